/*
 * Shows one content widget in a frameless Qt::Popup window placed over an anchor button. Each
 * toggle measures the content again at the fixed width, fixes the window to that size and places
 * it within the anchor's screen. Qt closes the popup on a press outside it; PopoverWindow only
 * keeps a press on the anchor from being replayed, so that press closes the popover for good.
 */
#include "chrome/LumraPopover.h"

#include "chrome/LumraPalette.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace lumra {

namespace {

constexpr int sideMargin = 16;
constexpr int verticalMargin = 14;
constexpr int gap = 4;

// The popup window: a `panel` surface with an `edge` hairline.
class PopoverWindow : public QWidget {
public:
    explicit PopoverWindow(QWidget* owner) : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint) {
        setPalette(LumraPalette::qtPalette());
        setAttribute(Qt::WA_StyledBackground, false);
    }

    // The button the popover was opened from.
    QPointer<QWidget> anchor;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), LumraPalette::panel());
        painter.setPen(QPen(LumraPalette::edge(), 1));
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

    void mousePressEvent(QMouseEvent* event) override {
        // A press on the opening button closes the popover; without this, Qt
        // replays the press to the button, whose click would open it again.
        if (!rect().contains(event->position().toPoint()) && anchor) {
            // The anchor's area in global coordinates, compared with the press's global position.
            const QRect anchorArea(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
            if (anchorArea.contains(event->globalPosition().toPoint())) {
                setAttribute(Qt::WA_NoMouseReplay);
            }
        }
        QWidget::mousePressEvent(event);
    }
};

} // namespace

LumraPopover::LumraPopover(QWidget* content, int width, QWidget* owner)
    : m_window(new PopoverWindow(owner)), m_content(content), m_width(width), m_ownsWindow(owner == nullptr) {
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(sideMargin, verticalMargin, sideMargin, verticalMargin);
    layout->setSpacing(0);
    layout->addWidget(content);
    // Only a first size; toggle fixes the size again on each opening.
    m_window->resize(measuredSize());
}

LumraPopover::~LumraPopover() {
    if (m_ownsWindow && m_window) {
        // QPointer becomes null once the window is deleted elsewhere, so this never deletes it a
        // second time.
        delete m_window.data();
    }
}

QSize LumraPopover::measuredSize() const {
    int contentHeight = 0;
    if (m_content) {
        // A width of 280 leaves 248 for the content; content 100 high then gives a window of 280
        // by 128.
        const int contentWidth = std::max(0, m_width - 2 * sideMargin);
        contentHeight = m_content->hasHeightForWidth() ? m_content->heightForWidth(contentWidth)
                                                       : m_content->sizeHint().height();
        // The content's minimum height wins over a smaller preferred or height-for-width height.
        contentHeight = std::max(contentHeight, m_content->minimumSizeHint().height());
    }
    return QSize(m_width, std::max(0, contentHeight) + 2 * verticalMargin);
}

void LumraPopover::toggle(QWidget& button) {
    if (!m_window) {
        return;
    }
    if (isShown()) {
        close();
        return;
    }
    static_cast<PopoverWindow*>(m_window.data())->anchor = &button;
    // Clears the flag that a closing press on the anchor may have set, so later outside presses
    // are replayed again.
    m_window->setAttribute(Qt::WA_NoMouseReplay, false);
    const QSize size = measuredSize();
    m_window->setFixedSize(size);

    const QRect anchor(button.mapToGlobal(QPoint(0, 0)), button.size());
    QScreen* screen = button.screen() ? button.screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(anchor.center(), QSize());
    // Centred above: an anchor from x 100 to 199 has centre 149, so a popover 280 wide starts at x
    // 9, its bottom 4 above the anchor's top.
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.top() - gap - size.height();
    if (screen) {
        if (y < available.top()) {
            // QRect::bottom() is the anchor's last row, so bottom() + 1 is the first row below it.
            y = anchor.bottom() + 1 + gap;
        }
        // The upper bound never falls below the left edge, so clamp stays valid for a popover
        // wider than the screen; on a screen 1920 wide from x 0, one 280 wide stays between 0 and
        // 1640.
        x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    }
    m_window->move(x, y);
    m_window->show();
}

void LumraPopover::close() {
    if (isShown()) {
        m_window->close();
    }
}

bool LumraPopover::isShown() const {
    return m_window && m_window->isVisible();
}

} // namespace lumra
