#include "windowing/ViewControllerWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <stdexcept>

namespace lumra {

ViewControllerWindow::ViewControllerWindow(std::unique_ptr<ViewController> controller)
    : m_controller(std::move(controller)) {
    if (!m_controller) {
        throw std::invalid_argument("a window needs a content view controller");
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (QWidget* content = m_controller->view()) {
        layout->addWidget(content);
    }
}

// The controller goes before the widget tree and takes its view with it; the
// view's pointer in the controller is guarded, so nothing is deleted twice.
ViewControllerWindow::~ViewControllerWindow() = default;

void ViewControllerWindow::center() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    // A window is placed by its frame, whose margins only a native window
    // knows; before it is mapped they may still be none.
    create();
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    QRect frame(QPoint(0, 0), size().grownBy(margins));
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void ViewControllerWindow::makeKeyAndOrderFront() {
    show();
    raise();
    activateWindow();
}

} // namespace lumra
