#pragma once

#include <chrono>
#include <string>

namespace lumra {

// Hands a folder or a web address to the desktop's opener, "xdg-open", which
// opens it with the application that the desktop's settings choose.
class DesktopOpener {
public:
    struct Options {
        // The opener's program; looked for in PATH when it has no slash.
        std::string program = "xdg-open";
        // How long the opener may take to report a failure. One that still
        // runs then has started an application (it may wait for that
        // application to end) and is left to run.
        std::chrono::milliseconds answerTime{3000};
    };

    DesktopOpener() = delete;

    // Passes `target` as the opener's one argument, never through a shell.
    // Waits up to answerTime, so it runs on a worker thread, never on the
    // main thread. Throws DesktopOpenError when the opener cannot be started
    // or ends within answerTime with a failure, as it does when nothing on
    // the machine can open `target`.
    static void open(const std::string& target, const Options& options);
    static void open(const std::string& target) { open(target, Options{}); }
};

} // namespace lumra
