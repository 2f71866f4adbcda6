#pragma once

#include <QDBusConnection>

#include <chrono>
#include <filesystem>
#include <functional>

namespace lumra {

// Shows a file selected in the desktop's file manager: through the file
// manager's own service on the session bus when one is there and answers,
// else by opening the file's folder with the desktop's opener
// (DesktopOpener). Whether the file still exists is not tested.
class FileManagerReveal {
public:
    struct Options {
        // The bus to ask; the session bus when empty.
        std::function<QDBusConnection()> bus;
        // Opens a folder when the file manager did not show the file, and
        // throws when it cannot; the desktop's opener when empty.
        std::function<void(const std::filesystem::path& folder)> openFolder;
        // How long each call on the bus may wait for its answer.
        std::chrono::milliseconds timeout{2000};
    };

    FileManagerReveal() = delete;

    // Waits for the bus (connecting to it, and two calls of up to `timeout`
    // each) and for the opener to end, however long that is, so it runs on a
    // thread of its own, never on the main thread. No bus, no file manager,
    // an error or no answer in time all open the folder instead; throws what
    // opening the folder throws (DesktopOpenError from the desktop's opener)
    // when that fails too.
    static void show(const std::filesystem::path& file, const Options& options);
    static void show(const std::filesystem::path& file) { show(file, Options{}); }
};

} // namespace lumra
