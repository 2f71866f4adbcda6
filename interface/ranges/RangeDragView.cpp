/*
 * Paints the drag area and turns a left press that moves far enough into one drag of the payload's
 * FCPXML. The owner sets the payload, frame count, thumbnail and placeholder; each setter
 * repaints, and those that change the title also refresh the accessible name, cursor and disabled
 * state. The same draw routine paints the widget and the drag picture, so the picture matches what
 * the user pressed. A drag goes through the injectable DragStarter, and the payload stays in
 * m_activePayload until its finished callback runs. The file also holds the cover-crop helpers
 * used for the thumbnail and the accessibility factory.
 */
#include "ranges/RangeDragView.h"

#include "chrome/LumraPalette.h"
#include "ranges/PreviewText.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDrag>
#include <QFontMetricsF>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace lumra {

// Both types carry identical bytes; pasteboardItem sets the versioned one first.
const QString RangeDragView::kVersionedXMLType = QStringLiteral("com.apple.finalcutpro.xml.v1-10");
const QString RangeDragView::kXMLType = QStringLiteral("com.apple.finalcutpro.xml");

namespace {

// A move counts as a drag only when its straight-line distance from the press is strictly greater
// than this.
constexpr qreal kDragThreshold = 4.0;
constexpr qreal kCornerRadius = 7.0;
// With a payload the title starts past the six-dot grip, whose dots span x 13 to 21.5.
constexpr qreal kTextStartWithGrip = 45.0;
constexpr qreal kTextStartWithoutGrip = 12.0;
constexpr qreal kTrailingInset = 10.0;
// The thumbnail: inset from the top, bottom and trailing edges, 16:9, and
// shown only while the title keeps at least this much room beside it.
constexpr qreal kThumbnailInset = 6.0;
constexpr qreal kThumbnailGap = 8.0;
constexpr qreal kTitleRoomBesideThumbnail = 80.0;

// The size is in pixels, so the title keeps the same height whatever the base font's point size.
QFont titleFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(13);
    return font;
}

// Qt owns the drag once it runs: on X11 the program that takes the drop
// asks for the document after exec() has returned, and Qt keeps the drag,
// and with it the item, until that program has read it.
void runQDrag(QWidget& source, RangeDragView::DragRequest request) {
    // The drag is parented to the source widget, and release() hands the mime data's ownership to
    // it.
    auto* drag = new QDrag(&source);
    drag->setMimeData(request.mimeData.release());
    drag->setPixmap(request.image);
    drag->setHotSpot(request.hotSpot);
    // exec() blocks in its own event loop, and finished runs only after it returns, whether the
    // drop was taken, refused or cancelled.
    drag->exec(request.actions, Qt::CopyAction);
    if (request.finished) {
        request.finished();
    }
}

// The view as an image for assistive technologies, labelled with its title,
// and enabled only while it holds a range.
class RangeDragAccessible : public QAccessibleWidget {
public:
    explicit RangeDragAccessible(RangeDragView* view) : QAccessibleWidget(view, QAccessible::Graphic) {}

    // The disabled flag follows the payload, so updateAppearance sends a state-change event
    // whenever the payload may have changed.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (!static_cast<const RangeDragView*>(widget())->payload()) {
            state.disabled = true;
        }
        return state;
    }
};

// Any other object gets nullptr, which leaves it to other factories or to Qt's default interface.
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(RangeDragView::staticMetaObject.className())) {
        if (auto* view = qobject_cast<RangeDragView*>(object)) {
            return new RangeDragAccessible(view);
        }
    }
    return nullptr;
}

void installAccessibleFactory() {
    // call_once keeps the factory from being registered twice, even when views are built on
    // several threads.
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(accessibleFactory); });
}

} // namespace

RangeDragView::RangeDragView(QWidget* parent, DragStarter dragStarter)
    : QWidget(parent),
      m_dragStarter(dragStarter ? std::move(dragStarter) : DragStarter(runQDrag)),
      m_placeholder(previewText("Select a result to prepare its range")) {
    installAccessibleFactory();
    setFont(titleFont(font()));
    setToolTip(previewText("Drag the selected source range to a Final Cut Pro event or timeline."));
    updateAppearance();
}

std::unique_ptr<QMimeData> RangeDragView::pasteboardItem(const FCPXMLDragPayload& payload) {
    auto item = std::make_unique<QMimeData>();
    const QByteArray bytes = QByteArray::fromStdString(payload.data());
    item->setData(kVersionedXMLType, bytes);
    item->setData(kXMLType, bytes);
    return item;
}

void RangeDragView::setPayload(std::optional<FCPXMLDragPayload> payload) {
    m_payload = std::move(payload);
    updateAppearance();
}

void RangeDragView::setFrameCount(int64_t frameCount) {
    m_frameCount = frameCount;
    updateAppearance();
}

void RangeDragView::setThumbnail(std::optional<QImage> thumbnail) {
    m_thumbnail = std::move(thumbnail);
    update();
}

void RangeDragView::setPlaceholder(QString placeholder) {
    m_placeholder = std::move(placeholder);
    updateAppearance();
}

// For example, a frame count of 1 gives "Drag 1 frame into Final Cut", and 0 gives "0 frames". The
// text is built in English and never passes through previewText.
QString RangeDragView::title() const {
    if (!m_payload) {
        return m_placeholder;
    }
    return QStringLiteral("Drag ") + QString::number(m_frameCount) +
           (m_frameCount == 1 ? QStringLiteral(" frame") : QStringLiteral(" frames")) +
           QStringLiteral(" into Final Cut");
}

QColor RangeDragView::textColor() const {
    return m_payload ? LumraPalette::foreground() : LumraPalette::muted();
}

// Worked example: at height 40 the frame is 28 high and round(49.78) = 50 wide. It fits only when
// width − 45 − 10 − 80 − 8 ≥ 50, that is width ≥ 193. At width 300 the rect is (244, 6, 50, 28).
// Below height 24 the frame would be under 12 high, so no thumbnail is shown.
std::optional<QRectF> RangeDragView::thumbnailRect() const {
    if (!m_payload || !m_thumbnail || m_thumbnail->isNull()) {
        return std::nullopt;
    }
    const qreal frameHeight = height() - 2 * kThumbnailInset;
    const qreal frameWidth = std::round(frameHeight * 16.0 / 9.0);
    if (frameHeight < 12 ||
        width() - kTextStartWithGrip - kTrailingInset - kTitleRoomBesideThumbnail - kThumbnailGap < frameWidth) {
        return std::nullopt;
    }
    return QRectF(width() - kThumbnailInset - frameWidth, kThumbnailInset, frameWidth, frameHeight);
}

// At width 300 with the thumbnail at x 244, the title runs from 45 to 236, 191 wide. Without a
// thumbnail it ends at width − 10. A very narrow view clamps the width to 0.
QRectF RangeDragView::titleRect() const {
    const qreal x = m_payload ? kTextStartWithGrip : kTextStartWithoutGrip;
    qreal right = width() - kTrailingInset;
    if (const auto thumbnail = thumbnailRect()) {
        right = thumbnail->left() - kThumbnailGap;
    }
    const qreal lineHeight = std::ceil(QFontMetricsF(font()).height());
    const qreal midY = height() / 2.0;
    return QRectF(x, midY - lineHeight / 2, std::max<qreal>(0, right - x), lineHeight);
}

QString RangeDragView::displayedTitle() const {
    return QFontMetricsF(font()).elidedText(title(), Qt::ElideRight, titleRect().width());
}

// Sent on every call, whether or not the payload actually changed, so assistive technology
// re-reads the disabled state.
void RangeDragView::updateAppearance() {
    update();
    setAccessibleName(title());
    if (m_payload) {
        setCursor(Qt::OpenHandCursor);
    } else {
        unsetCursor();
    }
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.disabled = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void RangeDragView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw(painter);
}

// startDrag also calls this on a transparent pixmap, so nothing in it may depend on the widget
// being on screen.
void RangeDragView::draw(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath shape;
    // Insetting by half a point puts the 1-point stroke on pixel centres inside the bounds.
    shape.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.fillPath(shape, m_payload ? LumraPalette::raised() : LumraPalette::panel());
    if (m_payload) {
        painter.strokePath(shape, QPen(LumraPalette::withAlpha(LumraPalette::muted(), 0.28), 1));
    }

    const QColor color = textColor();
    if (m_payload) {
        // Six dots, two columns by three rows, centred on the middle.
        const qreal midY = bounds.height() / 2.0;
        painter.setPen(Qt::NoPen);
        painter.setBrush(LumraPalette::withAlpha(color, 0.85));
        for (int column = 0; column < 2; ++column) {
            for (int row = 0; row < 3; ++row) {
                // The columns sit at x 13 and 19. With midY 20 the rows are at y 23.5, 18.5 and
                // 13.5, each dot 2.5 across.
                painter.drawEllipse(QRectF(13 + 6 * column, midY + 3.5 - 5 * row, 2.5, 2.5));
            }
        }
        painter.setBrush(Qt::NoBrush);
    }

    if (const auto thumbnail = thumbnailRect()) {
        // The clip only limits the fill and image. The border is stroked after restore(), so its
        // outer half is not cut off.
        painter.save();
        QPainterPath frame;
        frame.addRoundedRect(*thumbnail, 4, 4);
        painter.setClipPath(frame);
        painter.fillPath(frame, LumraPalette::inset());
        drawFilling(painter, *m_thumbnail, *thumbnail);
        painter.restore();
        painter.strokePath(frame, QPen(LumraPalette::edge(), 1));
    }

    painter.setFont(font());
    painter.setPen(color);
    painter.drawText(titleRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, displayedTitle());
}

void RangeDragView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Only a left press records an origin. The press is accepted even for other buttons.
        m_mouseOrigin = event->scenePosition();
    }
    event->accept();
}

void RangeDragView::mouseMoveEvent(QMouseEvent* event) {
    // A move starts nothing unless the left button is still held, a press was recorded and there
    // is a payload to drag.
    if (!(event->buttons() & Qt::LeftButton) || !m_mouseOrigin || !m_payload) {
        return;
    }
    const QPointF delta = event->scenePosition() - *m_mouseOrigin;
    if (std::hypot(delta.x(), delta.y()) <= kDragThreshold) {
        return;
    }
    // The origin is cleared before the drag runs, and the drag may block. Further moves from the
    // same press therefore cannot start a second drag.
    m_mouseOrigin.reset();
    // Subtracting the scene delta from the current widget position recovers the press point, which
    // becomes the hot spot in the drag picture.
    startDrag(event->position() - delta);
}

// Clearing the origin on release keeps a later move without a new press from starting a drag.
void RangeDragView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_mouseOrigin.reset();
    }
}

void RangeDragView::startDrag(QPointF pressedAt) {
    // The payload is copied, so changing m_payload during the drag does not change what
    // activePayload reports.
    m_activePayload = m_payload;

    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels, at least 1×1. It is filled transparent so the rounded
    // corners stay see-through.
    QPixmap image(std::max(1, qRound(width() * ratio)), std::max(1, qRound(height() * ratio)));
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        draw(painter);
    }

    DragRequest request;
    request.mimeData = pasteboardItem(*m_activePayload);
    request.image = image;
    request.hotSpot = pressedAt.toPoint();
    request.actions = Qt::CopyAction;
    // The view can be destroyed while the drag runs or before finished is called, so the guarded
    // pointer skips the reset in that case.
    request.finished = [view = QPointer<RangeDragView>(this)] {
        if (view) {
            view->m_activePayload.reset();
        }
    };
    m_dragStarter(*this, std::move(request));
}

// Example: a 1920×1080 image into a 50×50 target. scale = max(0.026, 0.0463) = 0.0463, so the
// source is 1080×1080 at (420, 0), the centre square. The negated comparisons also reject NaN
// sizes.
std::optional<QRectF> fillingSourceRect(QSizeF imageSize, QSizeF target) {
    if (!(imageSize.width() > 0) || !(imageSize.height() > 0) || !(target.width() > 0) || !(target.height() > 0)) {
        return std::nullopt;
    }
    const qreal scale = std::max(target.width() / imageSize.width(), target.height() / imageSize.height());
    const QSizeF source(target.width() / scale, target.height() / scale);
    return QRectF(QPointF((imageSize.width() - source.width()) / 2, (imageSize.height() - source.height()) / 2),
                  source);
}

void drawFilling(QPainter& painter, const QImage& image, const QRectF& target) {
    // The crop is worked out in logical units and scaled to the image's own pixels below.
    const auto source = fillingSourceRect(image.deviceIndependentSize(), target.size());
    if (!source) {
        return;
    }
    painter.save();
    // Composition mode and opacity are set explicitly so the caller's painter state cannot fade or
    // blend the thumbnail. restore() puts the caller's state back.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The source rectangle is in the image's own pixels.
    const qreal ratio = image.devicePixelRatio();
    painter.drawImage(target, image,
                      QRectF(source->x() * ratio, source->y() * ratio, source->width() * ratio,
                             source->height() * ratio));
    painter.restore();
}

} // namespace lumra
