/*
 * Draws a rounded panel holding one still per picture, each a third of an inset strip, with a
 * transparent overlay on top that paints a selection frame around the middle cell with a handle
 * and a grip at each side. Through heightForWidth the height is a fifth of the width. placeParts
 * sets the stills' whole-pixel geometry and the overlay's size on construction and every resize;
 * the overlay asks the strip for selectionRect, handleRects and gripRects each time it paints, so
 * all three follow the current size.
 */
#include "welcome/WelcomeFilmstrip.h"

#include "chrome/LumraPalette.h"
#include "welcome/WelcomeStill.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace lumra {

namespace {

// The sizeHint of 320 wide gives 64 high.
constexpr qreal heightPerWidth = 0.2;

// Draws the selection, its handles and their grips above the stills.
class SelectionOverlay : public QWidget {
public:
    SelectionOverlay(const WelcomeFilmstrip& strip, QWidget* parent) : QWidget(parent), m_strip(strip) {
        // Clicks and hovering pass through the overlay to the stills beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QRectF selection = m_strip.selectionRect();
        // Nothing is drawn while the strip is too small to hold a selection, such as a height of 2
        // or less.
        if (selection.isEmpty()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath frame;
        frame.addRoundedRect(selection, 4, 4);
        painter.fillPath(frame, LumraPalette::selected());
        // A 2-point border drawn inside the frame's edge.
        QPainterPath border;
        border.addRoundedRect(selection.adjusted(1, 1, -1, -1), 3, 3);
        painter.strokePath(border, QPen(LumraPalette::active(), 2));
        const std::array<QRectF, 2> handles = m_strip.handleRects();
        const std::array<QRectF, 2> grips = m_strip.gripRects();
        for (size_t index = 0; index < handles.size(); ++index) {
            // Handles are relative to the selection and grips relative to their handle, hence the
            // two translations.
            const QRectF handle = handles[index].translated(selection.topLeft());
            QPainterPath handleShape;
            handleShape.addRoundedRect(handle, 3, 3);
            painter.fillPath(handleShape, LumraPalette::active());
            QPainterPath grip;
            grip.addRoundedRect(grips[index].translated(handle.topLeft()), 1, 1);
            painter.fillPath(grip, Qt::white);
        }
    }

private:
    const WelcomeFilmstrip& m_strip;
};

} // namespace

WelcomeFilmstrip::WelcomeFilmstrip(const QList<QPixmap>& pictures, QWidget* parent) : QWidget(parent) {
    for (qsizetype index = 0; index < pictures.size(); ++index) {
        auto* still = new WelcomeStill(pictures[index], 0, this);
        // The middle picture is the moment; its neighbours recede.
        still->setOpacity(index == 1 ? 1.0 : 0.7);
        m_frames.append(still);
    }
    m_overlay = new SelectionOverlay(*this, this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    placeParts();
}

bool WelcomeFilmstrip::hasHeightForWidth() const {
    return true;
}

int WelcomeFilmstrip::heightForWidth(int width) const {
    return static_cast<int>(std::lround(width * heightPerWidth));
}

QSize WelcomeFilmstrip::sizeHint() const {
    return QSize(320, heightForWidth(320));
}

void WelcomeFilmstrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, LumraPalette::panel());
}

void WelcomeFilmstrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeParts();
}

QRectF WelcomeFilmstrip::stripRect() const {
    return QRectF(rect()).adjusted(8, 5, -8, -5);
}

QRectF WelcomeFilmstrip::selectionRect() const {
    const QRectF strip = stripRect();
    const qreal cell = strip.width() / 3;
    // The frame is 1.28 cells wide and centred on the strip, reaching 0.14 cell into each
    // neighbour: a strip 300 wide gives cells of 100 and a frame 128 wide from the centre minus
    // 64, leaving 1 pixel at top and bottom.
    return QRectF(strip.center().x() - 0.64 * cell, 1, 1.28 * cell, std::max<qreal>(0, height() - 2));
}

std::array<QRectF, 2> WelcomeFilmstrip::handleRects() const {
    const QRectF selection = selectionRect();
    return {QRectF(0, 0, 6, selection.height()), QRectF(selection.width() - 6, 0, 6, selection.height())};
}

std::array<QRectF, 2> WelcomeFilmstrip::gripRects() const {
    std::array<QRectF, 2> grips;
    const std::array<QRectF, 2> handles = handleRects();
    for (size_t index = 0; index < grips.size(); ++index) {
        // Each grip is 2 wide and 14 high, 2 from its handle's left edge and centred on the handle
        // vertically.
        grips[index] = QRectF(2, handles[index].center().y() - 7, 2, 14);
    }
    return grips;
}

void WelcomeFilmstrip::placeParts() {
    const QRectF strip = stripRect();
    const qreal cell = strip.width() / 3;
    for (qsizetype index = 0; index < m_frames.size(); ++index) {
        // Whole pixels, with shared edges so neighbouring stills never overlap.
        const int left = static_cast<int>(std::lround(strip.left() + index * cell));
        const int right = static_cast<int>(std::lround(strip.left() + (index + 1) * cell));
        const int top = static_cast<int>(std::lround(strip.top()));
        const int bottom = static_cast<int>(std::lround(strip.bottom()));
        m_frames[index]->setGeometry(left, top, std::max(0, right - left), std::max(0, bottom - top));
    }
    m_overlay->setGeometry(rect());
    // Raised and repainted so the frame stays above the stills and follows the new size.
    m_overlay->raise();
    m_overlay->update();
}

} // namespace lumra
