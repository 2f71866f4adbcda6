#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>

class QWidget;

namespace lumra {

// Asks the user for one document to open, as a sheet on a window, without
// blocking: the programs show a file dialog, tests answer in its place.
class DocumentChooser {
public:
    struct Request {
        QString title;
        // Lower-case extensions without the dot. A folder named with one of
        // them is a document of its own (a bundle), chosen as a whole.
        QStringList extensions;
    };
    // Called once, on the main thread: the chosen document, or nothing when
    // the user cancelled. It may run after the one who asked is gone.
    using Completion = std::function<void(std::optional<std::filesystem::path>)>;

    virtual ~DocumentChooser() = default;
    // Returns at once; the sheet stays until the user closes it.
    virtual void begin(QWidget& window, const Request& request, Completion completion) = 0;
};

} // namespace lumra
