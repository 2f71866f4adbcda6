#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumra {

// Asks the user where to save one file, without blocking: the programs show a
// save dialog attached to a window, tests answer in its place.
class FileSaveChooser {
public:
    struct Request {
        std::string title;
        // A sentence shown with the file list; none shows nothing.
        std::optional<std::string> message;
        // The file name offered at first, extension included.
        std::string proposedName;
        // The one extension the file may have ("fcpxml"), without the dot, and
        // the name of that kind of file.
        std::string extension;
        std::string typeName;
    };

    // Gets the chosen file, or nullopt when the user cancelled or the panel
    // was cancelled. Called exactly once, on the main thread, never from
    // inside begin().
    using Completion = std::function<void(std::optional<std::filesystem::path>)>;

    // One open save panel.
    class Panel {
    public:
        virtual ~Panel() = default;
        // Closes the panel as its Cancel button would; nothing once it has
        // ended. Main thread only.
        virtual void cancel() = 0;
    };

    virtual ~FileSaveChooser() = default;
    // Opens the panel and returns at once.
    virtual std::shared_ptr<Panel> begin(const Request& request, Completion completion) = 0;
};

} // namespace lumra
