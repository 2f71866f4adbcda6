#pragma once

#include "windowing/ViewController.h"

#include <QSize>
#include <QWidget>

#include <memory>

namespace lumra {

// A top-level window whose content is a view controller's view: the window
// owns the controller, builds its view when made and lets it fill the window.
// Titled, closable, minimisable and resizable like any window; sizes are of
// the content, without the frame.
class ViewControllerWindow : public QWidget {
    Q_OBJECT

public:
    // `controller` must not be null.
    explicit ViewControllerWindow(std::unique_ptr<ViewController> controller);
    ~ViewControllerWindow() override;

    ViewController& contentViewController() const { return *m_controller; }

    void setContentSize(QSize size) { resize(size); }
    void setContentMinSize(QSize size) { setMinimumSize(size); }
    // Centres the window on the available part of its screen.
    void center();
    // Shows it in front of other windows and gives it the keyboard.
    void makeKeyAndOrderFront();

private:
    std::unique_ptr<ViewController> m_controller;
};

} // namespace lumra
