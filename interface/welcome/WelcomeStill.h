#pragma once

#include <QPixmap>
#include <QWidget>

namespace lumra {

// One picture of the welcome illustration: a rounded `inset` area that shows
// its picture scaled to fill it, cropping what overflows; without a picture
// only the area.
class WelcomeStill : public QWidget {
    Q_OBJECT

public:
    // A null picture shows the empty area.
    WelcomeStill(const QPixmap& picture, qreal cornerRadius, QWidget* parent = nullptr);

    bool hasPicture() const { return !m_picture.isNull(); }
    qreal cornerRadius() const { return m_cornerRadius; }
    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);

    // Inside a column the still keeps the shape given by setAspectRatio.
    void setAspectRatio(qreal heightPerWidth);
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
    qreal m_cornerRadius;
    qreal m_opacity = 1.0;
    qreal m_heightPerWidth = 0.0;
};

} // namespace lumra
