#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumra {

// Asks the user for one existing folder, modally: the programs show a file
// dialog, tests answer in its place.
class FolderChooser {
public:
    struct Request {
        std::string title;
        std::string message;
        std::string prompt; // the confirming button
        std::filesystem::path startFolder;
    };

    virtual ~FolderChooser() = default;
    // The chosen folder, or nullopt when the user closed the dialog without one.
    virtual std::optional<std::filesystem::path> chooseFolder(const Request& request) = 0;
};

} // namespace lumra
