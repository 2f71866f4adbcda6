#pragma once

#include "ranges/SourceFrameGrid.h"
#include "ranges/TimelineHandle.h"
#include "service/FrameRange.h"
#include "tasks/TaskSlot.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace lumra {

class MediaAsset;
class TaskRuntime;
struct TimelineRuler;

// The frame-accurate timeline of the selected source clip: a window of the
// clip's frames on a strip under a time ruler, with a filmstrip of
// thumbnails, the selected range between an In and an Out handle, and the
// playhead. The user trims the range by dragging a handle or stepping it a
// frame, and moves the playhead by pressing or dragging on the strip or
// stepping it a frame. Everything it reports is a whole frame or frame
// boundary of the clip's grid; it converts between points and frames, never
// between points and seconds.
//
// In frame-picker mode (choosing a reference frame) the handles are hidden,
// the window is exactly the selection, trimming is off and the playhead stays
// inside the selection.
class ClipTimelineView : public QWidget {
    Q_OBJECT

public:
    enum class Mode { Trimming, FramePicker };

    static constexpr double kHandleWidth = 17;
    static constexpr double kStripTop = 30.5;
    static constexpr double kStripBottomMargin = 3;

    // The runtime runs the thumbnail task on the main thread.
    explicit ClipTimelineView(TaskRuntime& runtime, QWidget* parent = nullptr);
    // Cancels a running thumbnail task; it would store nothing anyway, but
    // need not go on decoding for a view that is gone.
    ~ClipTimelineView() override;

    // A handle changed the selection: the new range and the frame to preview
    // (its first frame when In moved, its last frame when Out moved). Never
    // for setSelection or configure, never when the range stayed the same.
    std::function<void(FrameRange selection, int64_t previewFrame)> onTrim;
    // A handle was released (moved or not), or a handle step changed the range.
    std::function<void()> onTrimEnd;
    // The user pressed or dragged on the strip (also when the frame stayed),
    // or a playhead step moved the playhead. Never for showPlayhead.
    std::function<void(int64_t frame)> onScrub;

    // Loads a clip. `selection` must be a non-empty range inside the grid's
    // clip. The playhead goes to the selection's first frame (its middle
    // frame when picking a frame); the window is the zoom window around
    // `match`, or the selection itself when picking a frame.
    void configure(const SourceFrameGrid& grid, int64_t match, FrameRange selection, Mode mode = Mode::Trimming);
    // Back to the empty timeline. The selection, window and match stay until
    // the next configure.
    void reset();
    // The clip's media, source of the thumbnails; nullptr for none.
    void setAsset(std::shared_ptr<MediaAsset> asset);
    // Moves the selection without calling onTrim; the zoom window follows it
    // when it leaves the window, unless the whole clip is shown.
    void setSelection(FrameRange selection);
    // Places the playhead without calling onScrub; not clamped (a frame
    // outside the window is kept but not drawn).
    void showPlayhead(int64_t frame);
    // Whether toggleFitClip would change the window.
    bool canZoom() const;
    // Between the zoom window and the whole clip; nothing when !canZoom().
    void toggleFitClip();
    // Moves the playhead by `step` frames inside the window and reports it
    // through onScrub; false (and nothing reported) when it did not move or no
    // clip is loaded.
    bool stepPlayhead(int64_t step);

    FrameRange selection() const { return m_selection; }
    std::optional<int64_t> playhead() const { return m_playhead; }
    bool fitsClip() const { return m_fitsClip; }
    const std::optional<SourceFrameGrid>& grid() const { return m_grid; }
    int64_t match() const { return m_match; }
    FrameRange visibleFrames() const { return m_visibleFrames; }
    Mode mode() const { return m_mode; }
    const QColor& accent() const { return m_accent; }
    TimelineHandle* inHandle() const { return m_inHandle; }
    TimelineHandle* outHandle() const { return m_outHandle; }

    // Geometry, in the view's coordinates (origin top left). The strip spans
    // the width between the handles' margins, from below the ruler to 3 points
    // above the bottom.
    QRectF strip() const;
    // The x of boundary `boundary` of the window: its lower boundary on the
    // strip's left edge, its upper boundary on the right edge.
    double x(int64_t boundary) const;
    // The boundary nearest to `x`, clamped to the window.
    int64_t boundary(double x) const;
    // Each handle stands just outside the selection with its inner edge on
    // the boundary it marks, 2 points taller than the strip at each end.
    QRectF handleFrame(const TimelineHandle& handle) const;

    // The size of a control that its owner lays over the view's top trailing
    // corner; the ruler leaves out the labels it would cover. Empty: none.
    void setTopTrailingCover(QSizeF size);

    struct RulerLabel {
        QString text;
        QRectF rect;  // in the view's coordinates
        bool operator==(const RulerLabel&) const = default;
    };
    // The ruler's labels as drawn at the present size, left to right; none
    // without a clip.
    std::vector<RulerLabel> rulerLabels() const;

    // The playhead's displayTime while a clip is loaded; nothing after reset.
    const std::optional<QString>& accessibilityValue() const { return m_accessibilityValue; }

    // Thumbnails fetched so far by slot; slots without one are drawn empty.
    const std::map<int, QImage>& filmstrip() const { return m_filmstrip; }
    bool isFetchingFilmstrip() const { return m_filmstripWork.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QSize sizeHint() const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Whether a trim may move the window to keep the new selection in view.
    enum class WindowMove { Stay, Reveal };

    TimelineHandle* makeHandle(TimelineHandle::Edge edge);
    void setWindow(FrameRange window);
    void refresh();
    void placeHandles();
    bool trim(const TimelineHandle& handle, int64_t boundary, WindowMove move);
    void stepHandle(const TimelineHandle& handle, int step);
    void scrub(double x);
    void updateFilmstrip();
    TimelineRuler ruler(const SourceFrameGrid& grid) const;
    QFont rulerFont() const;
    void drawRuler(QPainter& painter, const SourceFrameGrid& grid) const;
    void drawThumbnail(QPainter& painter, const QImage& image, const QRectF& slot) const;

    TaskRuntime& m_runtime;
    QColor m_accent;
    std::optional<SourceFrameGrid> m_grid;
    int64_t m_match = 0;
    FrameRange m_visibleFrames{0, 1};
    std::optional<int64_t> m_playhead;
    Mode m_mode = Mode::Trimming;
    std::shared_ptr<MediaAsset> m_asset;
    std::map<int, QImage> m_filmstrip;
    TaskSlot m_filmstripWork;
    TimelineHandle* m_inHandle;
    TimelineHandle* m_outHandle;
    FrameRange m_selection{0, 1};
    bool m_fitsClip = false;
    std::optional<QString> m_accessibilityValue;
    QSizeF m_topTrailingCover;
};

} // namespace lumra
