/*
 * Draws a saved moment's still in a fixed-size inset. The inset is filled with the palette's inset
 * colour and clipped to its rounded outline. Inside it goes either the image, scaled to fit and
 * centred, or a muted film symbol 22 units square, also centred.
 */
#include "selects/MomentThumbnailView.h"

#include "chrome/LumraPalette.h"
#include "chrome/SymbolImage.h"

#include <QPainter>
#include <QPainterPath>

namespace lumra {

namespace {

constexpr qreal kCornerRadius = 4.0;
constexpr qreal kSymbolSide = 22.0;

} // namespace

MomentThumbnailView::MomentThumbnailView(std::optional<QImage> image, QWidget* parent)
    : QWidget(parent), m_image(image && !image->isNull() ? std::move(image) : std::nullopt) {
    setFixedSize(kWidth, kHeight);
}

QRectF MomentThumbnailView::imageRect() const {
    if (!m_image) {
        return {};
    }
    // A 192 × 128 still in the 58 × 38 view scales by 38/128 to 57 × 38, so the rect is (0.5, 0,
    // 57, 38).
    const QSizeF fitted = QSizeF(m_image->size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void MomentThumbnailView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(outline, LumraPalette::inset());
    painter.setClipPath(outline);
    if (m_image) {
        painter.drawImage(imageRect(), *m_image);
    } else if (const auto film = SymbolImage::named(QStringLiteral("film"))) {
        const QRectF square((width() - kSymbolSide) / 2, (height() - kSymbolSide) / 2, kSymbolSide, kSymbolSide);
        film->draw(painter, square, LumraPalette::muted());
    }
}

} // namespace lumra
