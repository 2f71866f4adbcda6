#pragma once

#include <QList>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

#include <array>

namespace lumra {

class WelcomeStill;

// Three pictures side by side on a `panel` strip, the middle one marked as a
// selected range with a frame and two handles, as the source timeline shows a
// chosen range. The outer pictures are dimmed.
class WelcomeFilmstrip : public QWidget {
    Q_OBJECT

public:
    // One still per picture; a null picture shows an empty still.
    explicit WelcomeFilmstrip(const QList<QPixmap>& pictures, QWidget* parent = nullptr);

    const QList<WelcomeStill*>& frames() const { return m_frames; }
    // The marked range in the strip's coordinates.
    QRectF selectionRect() const;
    // The two handles in the selection's coordinates.
    std::array<QRectF, 2> handleRects() const;
    // Each handle's grip in its handle's coordinates.
    std::array<QRectF, 2> gripRects() const;

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF stripRect() const;
    void placeParts();

    QList<WelcomeStill*> m_frames;
    QWidget* m_overlay;
};

} // namespace lumra
