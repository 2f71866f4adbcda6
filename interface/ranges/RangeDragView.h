#pragma once

#include "ranges/FCPXMLDragPayload.h"

#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QMimeData;
class QPainter;

namespace lumra {

// The area from which the user drags the range that is ready into Final Cut
// Pro. Its owner hands it the verified payload of the range (or of its ProRes
// copy) with the frame count; without a payload it shows a placeholder and
// ignores drags. A press starts at most one drag, and only once the pointer
// has moved more than 4 points from where it was pressed.
class RangeDragView : public QWidget {
    Q_OBJECT

public:
    // The pasteboard types Final Cut Pro imports clip FCPXML from, in the
    // order the item carries them.
    static const QString kVersionedXMLType; // "com.apple.finalcutpro.xml.v1-10"
    static const QString kXMLType;          // "com.apple.finalcutpro.xml"

    // One drag, ready to run: the item, a picture of the view, where in that
    // picture the pointer was pressed, and what to call once the drag is over
    // (dropped, refused or cancelled).
    struct DragRequest {
        std::unique_ptr<QMimeData> mimeData;
        QPixmap image;
        QPoint hotSpot;
        Qt::DropActions actions;
        std::function<void()> finished;
    };
    // Runs a drag. The default runs a QDrag, which blocks in its own event
    // loop until the drop, and leaves it to Qt, which keeps its item until
    // the program that took the drop has read it; tests pass one that keeps
    // the request instead.
    using DragStarter = std::function<void(QWidget& source, DragRequest request)>;

    explicit RangeDragView(QWidget* parent = nullptr, DragStarter dragStarter = {});

    // The item Final Cut Pro reads: the payload's FCPXML document under the
    // versioned type, then the same bytes under the plain type.
    static std::unique_ptr<QMimeData> pasteboardItem(const FCPXMLDragPayload& payload);

    // Nothing means nothing can be dragged.
    const std::optional<FCPXMLDragPayload>& payload() const { return m_payload; }
    void setPayload(std::optional<FCPXMLDragPayload> payload);
    int64_t frameCount() const { return m_frameCount; }
    void setFrameCount(int64_t frameCount);
    // A still of the range, drawn at the trailing end while a range is ready.
    const std::optional<QImage>& thumbnail() const { return m_thumbnail; }
    void setThumbnail(std::optional<QImage> thumbnail);
    // Shown while there is no payload.
    const QString& placeholder() const { return m_placeholder; }
    void setPlaceholder(QString placeholder);

    // "Drag 48 frames into Final Cut" ("frame" for exactly 1) with a payload,
    // else the placeholder; shown as it is, never translated.
    QString title() const;
    // The payload of the drag that runs now, held until that drag ends.
    const std::optional<FCPXMLDragPayload>& activePayload() const { return m_activePayload; }

    // What a paint draws, in widget coordinates, for the current state.
    QColor textColor() const;
    QRectF titleRect() const; // never of negative width
    QString displayedTitle() const; // the title, cut with an ellipsis to fit
    std::optional<QRectF> thumbnailRect() const; // nothing without a payload or a thumbnail

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updateAppearance();
    void draw(QPainter& painter) const;
    void startDrag(QPointF pressedAt);

    DragStarter m_dragStarter;
    std::optional<FCPXMLDragPayload> m_payload;
    int64_t m_frameCount = 0;
    std::optional<QImage> m_thumbnail;
    QString m_placeholder;
    // Where the last press happened, in window coordinates; cleared once its
    // drag starts, so one press starts at most one drag.
    std::optional<QPointF> m_mouseOrigin;
    std::optional<FCPXMLDragPayload> m_activePayload;
};

// The part of `imageSize` that, scaled to cover `target` without distortion,
// fills it: the image's centre, cropped along one axis. Nothing when the
// image or the target has no area.
std::optional<QRectF> fillingSourceRect(QSizeF imageSize, QSizeF target);
// Draws `image` into `target` cropped to fill it, source-over at full
// opacity; nothing for an image without area.
void drawFilling(QPainter& painter, const QImage& image, const QRectF& target);

} // namespace lumra
