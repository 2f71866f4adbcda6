#pragma once

#include "ChildProcess.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra::testing {

// An X server of the test's own (Xvfb, without a window manager) on a free
// display number, and a look at the windows that programs show on it, as a
// person would see them. The server stops when the object goes.
class VirtualDisplay {
public:
    // A top-level window as the X server knows it; sizes are of the content.
    struct Window {
        unsigned long id = 0;
        std::string title;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        // What the program asks a window manager for; 0 when it asks nothing.
        int minimumWidth = 0;
        int minimumHeight = 0;
    };

    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 800;

    // Throws std::runtime_error when the server cannot be started.
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":<n>", for DISPLAY.
    const std::string& name() const { return m_name; }

    // The shown top-level windows with a title of the process `pid`.
    std::vector<Window> windowsOf(pid_t pid) const;
    // The first that windowsOf() finds before the deadline.
    std::optional<Window> waitForWindow(pid_t pid, std::chrono::milliseconds timeout) const;
    // Asks the window's program to close it, as a window manager's close
    // button does (WM_DELETE_WINDOW).
    void close(const Window& window) const;

    // The pointer, moved and pressed through the server's XTEST extension:
    // the programs get the events of a real mouse, grabs and drags included.
    // Positions are on the screen; the button is the left one.
    void movePointer(int x, int y) const;
    void pressButton() const;
    void releaseButton() const;

    // The variables that a program started on this display runs with: this
    // display through xcb, its configuration, cache and runtime folders in
    // `scratch`, and no desktop bus (the test's session has none, and the
    // programs must not reach this machine's).
    std::map<std::string, std::optional<std::string>> programEnvironment(const std::filesystem::path& scratch) const;

private:
    struct Connection;

    std::unique_ptr<ChildProcess> m_server;
    std::string m_name;
    std::unique_ptr<Connection> m_connection;
};

} // namespace lumra::testing
