/*
 * Paints one rounded still: the constructor stores the picture and the radius, setAspectRatio ties
 * height to width for layouts, and paintEvent fills the clipped shape with the inset colour, then
 * covers it with the centred, cropped picture at the set opacity.
 */
#include "welcome/WelcomeStill.h"

#include "chrome/LumraPalette.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace lumra {

WelcomeStill::WelcomeStill(const QPixmap& picture, qreal cornerRadius, QWidget* parent)
    : QWidget(parent), m_picture(picture), m_cornerRadius(cornerRadius) {
    // Clicks and hovers pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WelcomeStill::setOpacity(qreal opacity) {
    m_opacity = opacity;
    update();
}

void WelcomeStill::setAspectRatio(qreal heightPerWidth) {
    m_heightPerWidth = heightPerWidth;
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Only a positive ratio asks layouts for height-for-width; zero or less leaves the still
    // free-sized.
    policy.setHeightForWidth(heightPerWidth > 0);
    setSizePolicy(policy);
    updateGeometry();
}

bool WelcomeStill::hasHeightForWidth() const {
    return m_heightPerWidth > 0;
}

int WelcomeStill::heightForWidth(int width) const {
    // Width 320 at ratio 0.5625 gives 180; -1 tells the layout that there is no such height.
    return m_heightPerWidth > 0 ? static_cast<int>(std::lround(width * m_heightPerWidth)) : -1;
}

QSize WelcomeStill::sizeHint() const {
    const int width = 320;
    return QSize(width, m_heightPerWidth > 0 ? heightForWidth(width) : 180);
}

void WelcomeStill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(m_opacity);
    const QRectF bounds = rect();
    QPainterPath shape;
    shape.addRoundedRect(bounds, m_cornerRadius, m_cornerRadius);
    painter.setClipPath(shape);
    painter.fillRect(bounds, LumraPalette::inset());
    if (m_picture.isNull() || bounds.isEmpty()) {
        return;
    }
    // Fill the whole still, keep the proportions, crop evenly on both sides.
    const QSizeF pictureSize = m_picture.deviceIndependentSize();
    // The larger factor covers both sides: a 400×400 picture in 320×180 scales by 0.8 to 320×320,
    // with its top at -70, so 70 units are cropped above and below.
    const qreal scale = std::max(bounds.width() / pictureSize.width(), bounds.height() / pictureSize.height());
    const QSizeF drawn = pictureSize * scale;
    const QRectF target(bounds.center().x() - drawn.width() / 2, bounds.center().y() - drawn.height() / 2,
                        drawn.width(), drawn.height());
    // The source rectangle is in device pixels, so a high-density picture keeps its full
    // resolution.
    painter.drawPixmap(target, m_picture, QRectF(QPointF(0, 0), QSizeF(m_picture.size())));
}

} // namespace lumra
