#pragma once

#include <QImage>
#include <QWidget>

#include <optional>

namespace lumra {

// The still of a saved moment in its row: a 58 × 38 inset with rounded
// corners that shows the picture scaled to fit, keeping its proportions, or
// the "film" symbol while there is none.
class MomentThumbnailView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 58;
    static constexpr int kHeight = 38;

    explicit MomentThumbnailView(std::optional<QImage> image, QWidget* parent = nullptr);

    // Nothing while the placeholder symbol shows.
    const std::optional<QImage>& image() const { return m_image; }
    // Where the picture is drawn: centred, as large as fits.
    QRectF imageRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QImage> m_image;
};

} // namespace lumra
