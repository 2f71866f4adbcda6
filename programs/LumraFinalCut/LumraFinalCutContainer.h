#pragma once

#include <QSize>

#include <memory>

namespace lumra {

class ViewControllerWindow;

// The container application: shows the search window in a window of its own
// and quits when that window closes.
class LumraFinalCutContainer {
public:
    static constexpr const char* kWindowTitle = "Lumra for Final Cut Pro";
    static constexpr QSize kContentSize{640, 380};
    static constexpr QSize kMinimumContentSize{440, 320};

    // The program: sets up the search window's settings (the application's
    // own, apart from the extension's; "-Key value" arguments override
    // them), runs the application with one container as its delegate until
    // its last window closes, or SIGTERM or SIGINT closes it.
    static void main(int argc, char** argv);

    LumraFinalCutContainer();
    ~LumraFinalCutContainer();
    LumraFinalCutContainer(const LumraFinalCutContainer&) = delete;
    LumraFinalCutContainer& operator=(const LumraFinalCutContainer&) = delete;

    // Needs the QApplication and the standard search environment. Opens the
    // one window: the search window at the content size, centred, key and
    // in front.
    void applicationDidFinishLaunching();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }

    // Null before launching finished.
    ViewControllerWindow* window() const { return m_window.get(); }

private:
    std::unique_ptr<ViewControllerWindow> m_window;
};

} // namespace lumra
