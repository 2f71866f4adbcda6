#pragma once

#include <string>

namespace lumra {

// Hands a folder or a web address to the desktop's opener, "xdg-open", which
// opens it with the application that the desktop's settings choose.
class DesktopOpener {
public:
    struct Options {
        // The opener's program; looked for in PATH when it has no slash.
        std::string program = "xdg-open";
    };

    DesktopOpener() = delete;

    // Passes `target` as the opener's one argument, never through a shell,
    // and waits until the opener has ended: only its exit status says whether
    // anything opened `target`, and it may come late (the opener may look
    // through every application of the machine first, or wait for the one it
    // started). So it runs on a thread of its own, never on the main thread
    // nor on a worker that others wait for. Throws DesktopOpenError when the
    // opener cannot be started or ends with a failure, as it does when
    // nothing on the machine can open `target`.
    static void open(const std::string& target, const Options& options);
    static void open(const std::string& target) { open(target, Options{}); }
};

} // namespace lumra
