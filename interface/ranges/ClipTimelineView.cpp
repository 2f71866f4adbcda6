/*
 * Draws a timeline strip for one source clip: a time ruler, a row of filmstrip thumbnails, the
 * selected range with the area outside it shaded, in and out trim handles, and a playhead.
 * `configure` sets the frame grid, match, selection and mode, then picks the visible window.
 * `setWindow`, `setSelection` and `toggleFitClip` change that window, which restarts the thumbnail
 * fetch and places the handles again. Frame boundaries map to x positions through `strip`, `x` and
 * `boundary`, all relative to `m_visibleFrames`. Pointer and arrow keys move the playhead and
 * report through `onScrub`; handle drags and steps go through `trim` and report through `onTrim`
 * and `onTrimEnd`.
 */
#include "ranges/ClipTimelineView.h"

#include "assets/MediaAsset.h"
#include "chrome/LumraFont.h"
#include "chrome/LumraPalette.h"
#include "chrome/LumraStyle.h"
#include "ranges/TimelineAccessible.h"
#include "ranges/TimelineFilmstrip.h"
#include "ranges/TimelineRuler.h"
#include "tasks/TaskRuntime.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumra {

namespace {

// Frame count of a half-open range; [10, 25) gives 15.
int64_t countOf(FrameRange range) {
    return range.endExclusive - range.start;
}

// Keypad arrows count as plain, but any other modifier, such as Shift, sends the key on to
// QWidget.
bool isPlainArrow(const QKeyEvent& event) {
    return (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
           (event.key() == Qt::Key_Left || event.key() == Qt::Key_Right);
}

// Black at an opacity from 0 (clear) to 1; used to shade the frames outside the selection.
QColor black(double alpha) {
    QColor color(Qt::black);
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// Drawn centred in the strip whenever no grid is configured.
const QString placeholder = QStringLiteral("Select a result to trim its source clip.");

} // namespace

// `makeHandle` hands `m_accent` to each handle, so both handles rely on the accent colour being
// set before them.
ClipTimelineView::ClipTimelineView(TaskRuntime& runtime, QWidget* parent)
    : QWidget(parent),
      m_runtime(runtime),
      m_accent(LumraPalette::active()),
      m_inHandle(makeHandle(TimelineHandle::Edge::In)),
      m_outHandle(makeHandle(TimelineHandle::Edge::Out)) {
    TimelineAccessible::install();
    setObjectName("clipTimeline");
    // Without a clip there is nothing to focus; configure opens it up.
    setFocusPolicy(Qt::NoFocus);
    // Gives the hidden handles a first geometry; they stay hidden until a grid is set in trimming
    // mode.
    placeHandles();
}

ClipTimelineView::~ClipTimelineView() = default;

TimelineHandle* ClipTimelineView::makeHandle(TimelineHandle::Edge edge) {
    auto* handle = new TimelineHandle(edge, m_accent, this);
    const QPointer<ClipTimelineView> self(this);
    // The handle reports its displacement together with an x for its boundary; their sum maps back
    // to a frame boundary. The window stays still while dragging. The QPointer makes a late
    // callback do nothing once the view is gone.
    handle->onDrag = [self, handle](double displacement, double boundaryX) {
        if (self) {
            self->trim(*handle, self->boundary(boundaryX + displacement), WindowMove::Stay);
        }
    };
    handle->onStep = [self, handle](int step) {
        if (self) {
            self->stepHandle(*handle, step);
        }
    };
    handle->onEnd = [self] {
        if (self && self->onTrimEnd) {
            self->onTrimEnd();
        }
    };
    handle->hide();
    return handle;
}

QSize ClipTimelineView::sizeHint() const {
    return QSize(434, 84);
}

// ---- State ----

void ClipTimelineView::configure(const SourceFrameGrid& grid, int64_t match, FrameRange selection, Mode mode) {
    // Fit-to-clip is cleared and the playhead reset first, so `showPlayhead` always announces the
    // new frame, even one equal to the old.
    m_grid = grid;
    m_match = match;
    m_selection = selection;
    m_mode = mode;
    m_fitsClip = false;
    m_playhead.reset();
    setFocusPolicy(Qt::StrongFocus);
    // A frame picker starts the playhead mid-selection, so [100, 110) gives 105; trimming starts
    // it at the selection's first frame.
    showPlayhead(mode == Mode::FramePicker ? selection.start + countOf(selection) / 2 : selection.start);
    // A frame picker shows exactly the selection; trimming shows the grid's window zoomed around
    // the match and the selection.
    setWindow(mode == Mode::FramePicker ? selection : grid.zoomed(match, selection));
}

// Selection and fit-to-clip are left as they are; the next `configure` sets both again.
void ClipTimelineView::reset() {
    m_grid.reset();
    m_asset.reset();
    m_playhead.reset();
    m_mode = Mode::Trimming;
    // An empty value is announced only if a time was announced before.
    if (m_accessibilityValue) {
        m_accessibilityValue.reset();
        QAccessibleValueChangeEvent event(this, QString());
        QAccessible::updateAccessibility(&event);
    }
    setFocusPolicy(Qt::NoFocus);
    // With no grid or asset, this cancels any pending fetch and leaves the filmstrip empty.
    updateFilmstrip();
    refresh();
}

void ClipTimelineView::setAsset(std::shared_ptr<MediaAsset> asset) {
    m_asset = std::move(asset);
    updateFilmstrip();
}

void ClipTimelineView::setSelection(FrameRange selection) {
    m_selection = selection;
    // The window follows only when it is zoomed and the selection pokes out of it. With window [0,
    // 100), a selection of [90, 120) brings a new zoomed window, but [20, 40) keeps the old one.
    if (!m_fitsClip && m_grid &&
        (selection.start < m_visibleFrames.start || selection.endExclusive > m_visibleFrames.endExclusive)) {
        setWindow(m_grid->zoomed(m_match, selection));
    }
    refresh();
}

void ClipTimelineView::showPlayhead(int64_t frame) {
    // An unchanged frame returns early, so scrubbing within one frame repeats no accessibility
    // announcement.
    if (m_playhead == frame) {
        return;
    }
    m_playhead = frame;
    // Without a grid the frame is stored and drawn later, but nothing is announced.
    if (m_grid) {
        m_accessibilityValue = QString::fromStdString(SourceFrameGrid::displayTime(m_grid->seconds(frame)));
        QAccessibleValueChangeEvent event(this, *m_accessibilityValue);
        QAccessible::updateAccessibility(&event);
    }
    update();
}

bool ClipTimelineView::canZoom() const {
    // Zooming is offered only when the zoomed window differs from the whole clip; a frame picker
    // never zooms.
    return m_mode != Mode::FramePicker && m_grid && m_grid->zoomed(m_match, m_selection) != m_grid->wholeClip();
}

void ClipTimelineView::toggleFitClip() {
    if (!m_grid || !canZoom()) {
        return;
    }
    m_fitsClip = !m_fitsClip;
    // Toggles between the whole clip and the window zoomed around the match and the selection.
    setWindow(m_fitsClip ? m_grid->wholeClip() : m_grid->zoomed(m_match, m_selection));
}

void ClipTimelineView::setWindow(FrameRange window) {
    // Thumbnails are fetched per window, so every window change restarts the filmstrip.
    m_visibleFrames = window;
    updateFilmstrip();
    refresh();
}

void ClipTimelineView::refresh() {
    update();
    placeHandles();
}

// ---- Geometry ----

QRectF ClipTimelineView::strip() const {
    // The strip leaves one handle width free on each side, so handles at the window's ends stay
    // inside the widget. It is never smaller than 1 by 1, so the width that `boundary` divides by
    // is never zero.
    return QRectF(kHandleWidth, kStripTop, std::max(1.0, width() - 2 * kHandleWidth),
                  std::max(1.0, height() - kStripTop - kStripBottomMargin));
}

// Linear map from boundary to x. With window [100, 200) and a strip from x 10 that is 400 wide,
// boundary 150 gives 10 + 50/100 × 400 = 210. Boundaries outside the window land outside the
// strip.
double ClipTimelineView::x(int64_t boundary) const {
    const QRectF area = strip();
    return area.left() + static_cast<double>(boundary - m_visibleFrames.start) /
                             static_cast<double>(countOf(m_visibleFrames)) * area.width();
}

int64_t ClipTimelineView::boundary(double x) const {
    const QRectF area = strip();
    // The fraction is clamped, so a pointer left of the strip gives the window's start and one
    // right of it gives its exclusive end. With the numbers above, x 211 gives 0.5025, then 50.25
    // rounds to 50, then boundary 150.
    const double fraction = std::min(std::max((x - area.left()) / area.width(), 0.0), 1.0);
    // std::round takes halves away from zero, as the frame grid does; a
    // not-a-number position counts as the window's start.
    const double offset = std::round(fraction * static_cast<double>(countOf(m_visibleFrames)));
    return m_visibleFrames.start + (std::isnan(offset) ? 0 : static_cast<int64_t>(offset));
}

QRectF ClipTimelineView::handleFrame(const TimelineHandle& handle) const {
    const QRectF area = strip();
    // The in handle sits just left of its boundary and the out handle just right of its own, so
    // neither covers a selected frame; both reach 2 points above and below the strip.
    const double left = handle.isOut() ? x(m_selection.endExclusive) : x(m_selection.start) - kHandleWidth;
    return QRectF(left, area.top() - 2, kHandleWidth, area.height() + 4);
}

void ClipTimelineView::placeHandles() {
    for (TimelineHandle* handle : {m_inHandle, m_outHandle}) {
        handle->setExactFrame(handleFrame(*handle));
        // Handles show only in trimming mode with a grid.
        handle->setVisible(m_grid.has_value() && m_mode == Mode::Trimming);
        if (m_grid) {
            const int64_t edge = handle->isOut() ? m_selection.endExclusive : m_selection.start;
            // The out handle reports its exclusive end boundary as a time with three decimals.
            handle->setAccessibilityValue(QString::asprintf("%.3f seconds", m_grid->seconds(edge)));
        }
    }
}

void ClipTimelineView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeHandles();
}

// ---- Trimming, scrubbing and stepping ----

bool ClipTimelineView::trim(const TimelineHandle& handle, int64_t boundary, WindowMove move) {
    // Returns whether the selection changed; it refuses in frame-picker mode and without a grid.
    if (!m_grid || m_mode == Mode::FramePicker) {
        return false;
    }
    // The other end never moves, and the range keeps at least one frame:
    //   In:   [lower ... upper)  ->  [max(0, min(b, upper - 1)) ... upper)
    //   Out:  [lower ... upper)  ->  [lower ... min(count, max(lower + 1, b)))
    FrameRange next = m_selection;
    // With a selection of [10, 20), dragging the out edge to 5 gives max(11, 5) = 11, so [10, 11).
    // Dragging the in edge to 25 gives min(25, 19) = 19, so [19, 20).
    if (handle.isOut()) {
        next.endExclusive = std::min(m_grid->frameCount(), std::max(m_selection.start + 1, boundary));
    } else {
        next.start = std::max<int64_t>(0, std::min(boundary, m_selection.endExclusive - 1));
    }
    if (next == m_selection) {
        return false;
    }
    // Reveal, used for steps, lets `setSelection` move the window to keep the edge in view; a drag
    // keeps the window fixed.
    if (move == WindowMove::Reveal) {
        setSelection(next);
    } else {
        m_selection = next;
        refresh();
    }
    // The preview is the frame just inside the moved edge: an out edge at 20 previews frame 19.
    const int64_t previewFrame = handle.isOut() ? next.endExclusive - 1 : next.start;
    showPlayhead(previewFrame);
    if (onTrim) {
        onTrim(next, previewFrame);
    }
    return true;
}

void ClipTimelineView::stepHandle(const TimelineHandle& handle, int step) {
    const int64_t edge = handle.isOut() ? m_selection.endExclusive : m_selection.start;
    // A step is a complete trim, so it ends at once, but only if the selection actually changed.
    if (trim(handle, edge + step, WindowMove::Reveal) && onTrimEnd) {
        onTrimEnd();
    }
}

void ClipTimelineView::scrub(double pointerX) {
    if (!m_grid) {
        return;
    }
    // In frame-picker mode the window is the selection, so the playhead stays
    // inside it; otherwise the window's upper boundary may be reported as a
    // frame just past the window, which is not drawn.
    const int64_t limit = m_mode == Mode::FramePicker ? m_selection.endExclusive : m_grid->frameCount();
    // In a frame picker with selection [40, 50), the strip's right end yields frame 49.
    const int64_t frame = std::min(boundary(pointerX), limit - 1);
    showPlayhead(frame);
    if (onScrub) {
        onScrub(frame);
    }
}

bool ClipTimelineView::stepPlayhead(int64_t step) {
    if (!m_grid || !m_playhead) {
        return false;
    }
    const int64_t target = *m_playhead + step;
    // Steps, unlike scrubbing, stay inside the visible window. At its edge the clamped frame
    // equals the playhead, so nothing is reported and false comes back.
    const int64_t clamped = std::max(m_visibleFrames.start, std::min(target, m_visibleFrames.endExclusive - 1));
    if (clamped == *m_playhead) {
        return false;
    }
    showPlayhead(clamped);
    if (onScrub) {
        onScrub(clamped);
    }
    return true;
}

void ClipTimelineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (m_grid) {
        // Focus is taken only when a grid exists, matching the NoFocus policy that is used without
        // one; the press itself scrubs, so a click jumps the playhead.
        setFocus(Qt::MouseFocusReason);
    }
    scrub(event->position().x());
}

void ClipTimelineView::mouseMoveEvent(QMouseEvent* event) {
    // Moving only scrubs while the left button is held; hovering does nothing.
    if (event->buttons() & Qt::LeftButton) {
        scrub(event->position().x());
    }
}

void ClipTimelineView::keyPressEvent(QKeyEvent* event) {
    if (isPlainArrow(*event)) {
        stepPlayhead(event->key() == Qt::Key_Left ? -1 : +1);
        // The arrow is consumed even when the step changes nothing, so it never reaches a parent
        // widget.
        return;
    }
    QWidget::keyPressEvent(event);
}

void ClipTimelineView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Repaints because `paintEvent` draws the focus ring from `hasFocus`.
    update();
}

void ClipTimelineView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

// ---- Filmstrip ----

void ClipTimelineView::updateFilmstrip() {
    // The old fetch is cancelled and its thumbnails dropped before anything else, so empty slots
    // show their placeholder colours until new images arrive.
    m_filmstripWork.cancel();
    m_filmstrip.clear();
    update();
    if (!m_asset || !m_grid) {
        return;
    }
    const int slotCount = TimelineFilmstrip::kSlotCount;
    auto generator =
        TimelineFilmstrip::makeGenerator(m_asset, TimelineFilmstrip::tolerance(*m_grid, m_visibleFrames, slotCount));
    const QPointer<ClipTimelineView> self(this);
    // A cancelled fetch delivers nothing, so a thumbnail of an earlier window
    // or asset never lands in a later one.
    auto deliver = [self](int slot, QImage image) {
        if (self) {
            // Thumbnails are stored by slot index, so they can arrive in any order.
            self->m_filmstrip[slot] = std::move(image);
            self->update();
        }
    };
    // The spawned task is kept in `m_filmstripWork`, so the next update can cancel it.
    m_filmstripWork.set(m_runtime.spawn(
        TimelineFilmstrip::fetch(std::move(generator), *m_grid, m_visibleFrames, slotCount, std::move(deliver))));
}

// ---- Drawing ----

void ClipTimelineView::paintEvent(QPaintEvent*) {
    // Painted in order, each layer over the last: strip background, ruler, thumbnails, shading,
    // selection edges, playhead, focus rings.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area = strip();
    painter.fillRect(area, LumraPalette::inset());

    if (!m_grid) {
        QFont font = painter.font();
        font.setPixelSize(11);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        // The text is measured and drawn without clipping, so it stays centred even when wider
        // than the strip.
        const QSizeF size(metrics.horizontalAdvance(placeholder), metrics.height());
        painter.setPen(LumraPalette::muted());
        painter.drawText(QRectF(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2,
                                size.width(), size.height()),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, placeholder);
        return;
    }

    drawRuler(painter, *m_grid);

    const int slotCount = TimelineFilmstrip::kSlotCount;
    for (int slot = 0; slot < slotCount; ++slot) {
        const QRectF rect = TimelineFilmstrip::slotRect(area, slot, slotCount);
        const auto image = m_filmstrip.find(slot);
        if (image != m_filmstrip.end()) {
            drawThumbnail(painter, image->second, rect);
        } else {
            painter.fillRect(rect, TimelineFilmstrip::emptySlotColor(slot));
        }
    }

    const double inX = x(m_selection.start);
    const double outX = x(m_selection.endExclusive);
    const QColor shade = black(0.57);
    // Each side is shaded only where the selection ends inside the strip; a selection reaching
    // past the window leaves that side unshaded.
    if (inX > area.left()) {
        painter.fillRect(QRectF(area.left(), area.top(), inX - area.left(), area.height()), shade);
    }
    if (outX < area.right()) {
        painter.fillRect(QRectF(outX, area.top(), area.right() - outX, area.height()), shade);
    }
    // Accent bars 1.5 points tall mark the selection's top and bottom.
    painter.fillRect(QRectF(inX, area.top(), outX - inX, 1.5), m_accent);
    painter.fillRect(QRectF(inX, area.bottom() - 1.5, outX - inX, 1.5), m_accent);

    // A playhead outside the window, such as the frame just past it from scrubbing, is not drawn.
    if (m_playhead && *m_playhead >= m_visibleFrames.start && *m_playhead < m_visibleFrames.endExclusive) {
        const double px = x(*m_playhead);
        // The line is one point wide, centred on the frame's boundary; on a
        // screen of one pixel per point it would straddle two pixels at half
        // strength, so its left edge goes to the nearest pixel.
        const double ratio = devicePixelRatioF();
        // At px 100.3 and ratio 1, round(99.8) = 100, so the line fills pixel 100. At ratio 2,
        // round(199.6) / 2 = 100.
        const double lineLeft = std::round((px - 0.5) * ratio) / ratio;
        painter.fillRect(QRectF(lineLeft, area.top() - 4, 1, area.height() + 4), Qt::white);
        QPainterPath tip;
        // A white triangle 8 points wide and 5 tall that points down to the strip's top at the
        // playhead.
        tip.addPolygon(QPolygonF({QPointF(px - 4, area.top() - 5), QPointF(px + 4, area.top() - 5),
                                  QPointF(px, area.top())}));
        tip.closeSubpath();
        painter.fillPath(tip, Qt::white);
    }

    // The ring of the other controls, just outside the strip or, a point
    // away, around the handle that has the focus: a handle is drawn in the
    // ring's own colour.
    if (hasFocus()) {
        LumraStyle::paintBezel(painter, area.adjusted(-2, -2, 2, 2), std::nullopt, true);
    }
    for (const TimelineHandle* handle : {m_inHandle, m_outHandle}) {
        if (handle->hasFocus() && handle->isVisible()) {
            LumraStyle::paintBezel(painter, QRectF(handle->geometry()).adjusted(-3, -3, 3, 3), std::nullopt, true);
        }
    }
}

void ClipTimelineView::setTopTrailingCover(QSizeF size) {
    // The size of a control over the widget's top-right corner; `rulerLabels` drops labels under
    // it. It repaints only on a change.
    if (size != m_topTrailingCover) {
        m_topTrailingCover = size;
        update();
    }
}

TimelineRuler ClipTimelineView::ruler(const SourceFrameGrid& grid) const {
    const QRectF area = strip();
    // The ruler spans the strip, from the window's start time over the window's duration in
    // seconds.
    return TimelineRuler::of(grid.seconds(m_visibleFrames.start), grid.seconds(countOf(m_visibleFrames)), area.left(),
                             area.width());
}

QFont ClipTimelineView::rulerFont() const {
    return LumraFont::tabularDigits(font(), 10, QFont::Medium);
}

// Only major ticks get labels, placed by `TimelineRuler::labelLeft` from the tick's x, the label's
// width and the widget's width; with no grid there are none.
std::vector<ClipTimelineView::RulerLabel> ClipTimelineView::rulerLabels() const {
    if (!m_grid) {
        return {};
    }
    const TimelineRuler made = ruler(*m_grid);
    const QFontMetricsF metrics(rulerFont());
    // The cover is anchored at the widget's top-right corner; an empty size hides no label.
    const QRectF cover(width() - m_topTrailingCover.width(), 0, m_topTrailingCover.width(),
                       m_topTrailingCover.height());
    std::vector<RulerLabel> labels;
    for (const TimelineRuler::Tick& tick : made.ticks) {
        if (!tick.isMajor) {
            continue;
        }
        const QString text = made.label(tick.seconds);
        const double labelWidth = metrics.horizontalAdvance(text);
        const QRectF rect(TimelineRuler::labelLeft(tick.x, labelWidth, width()), 0, labelWidth, metrics.height());
        // Half hidden under the control, a label would read as another time.
        if (!cover.isEmpty() && rect.intersects(cover)) {
            continue;
        }
        labels.push_back(RulerLabel{text, rect});
    }
    return labels;
}

void ClipTimelineView::drawRuler(QPainter& painter, const SourceFrameGrid& grid) const {
    const QRectF area = strip();
    // Half-point hairlines would fade to half their colour on a screen of one
    // pixel per point; they stay at least one pixel wide.
    const double hairline = std::max(TimelineRuler::kTickWidth, 1.0 / devicePixelRatioF());
    const QColor& edge = LumraPalette::edge();
    // The baseline is drawn first; ticks then rise upward from it.
    painter.fillRect(QRectF(area.left(), TimelineRuler::kBaselineY, area.width(),
                            std::max(TimelineRuler::kBaselineHeight, hairline)),
                     edge);
    for (const TimelineRuler::Tick& tick : ruler(grid).ticks) {
        const double tall = tick.isMajor ? TimelineRuler::kMajorTickHeight : TimelineRuler::kMinorTickHeight;
        painter.fillRect(QRectF(tick.x, TimelineRuler::kBaselineY - tall, hairline, tall), edge);
    }

    painter.setFont(rulerFont());
    painter.setPen(LumraPalette::muted());
    for (const RulerLabel& label : rulerLabels()) {
        painter.drawText(label.rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, label.text);
    }
}

void ClipTimelineView::drawThumbnail(QPainter& painter, const QImage& image, const QRectF& slot) const {
    // Where the image goes within its slot comes from `TimelineFilmstrip::imageTarget`; an empty
    // target draws nothing.
    const QRectF target = TimelineFilmstrip::imageTarget(slot, QSizeF(image.size()));
    if (target.isEmpty()) {
        return;
    }
    painter.save();
    // Clipping to the slot keeps a target larger than the slot from spilling onto its neighbours.
    painter.setClipRect(slot);
    painter.drawImage(target, image);
    painter.restore();
}

} // namespace lumra
