#pragma once

#include "dialogs/FolderChooser.h"

#include <QPointer>
#include <QWidget>

namespace lumra {

// The folder chooser of the programs: Qt's own file dialog, run
// application-modally (never as a sheet of a window). It lists folders only
// and cannot make, rename or delete them; the request's title names the
// window, its message stands under the file list and its prompt labels the
// confirming button.
class QtFolderChooser : public FolderChooser {
public:
    // `parent` only centres the dialog; it may be null or go away meanwhile.
    explicit QtFolderChooser(QWidget* parent = nullptr);

    // Blocks in the dialog's own event loop until the user closes it. A start
    // folder that does not exist leaves the dialog at Qt's default folder.
    std::optional<std::filesystem::path> chooseFolder(const Request& request) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace lumra
