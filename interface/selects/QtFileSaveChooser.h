#pragma once

#include "dialogs/FileSaveChooser.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace lumra {

// The save panel of the programs: Qt's own file dialog in save mode, attached
// window-modally to a host window as a sheet would be. It offers the one
// allowed extension (added to a name typed without it, before the dialog asks
// about replacing a file), may make folders, shows the extension, asks before
// replacing a file, and shows the request's message under the file list.
class QtFileSaveChooser : public FileSaveChooser {
public:
    // `host` names the window the dialog attaches to when it opens; without
    // one, or when it gives none, the dialog is application-modal.
    explicit QtFileSaveChooser(std::function<QWidget*()> host = {});

    std::shared_ptr<Panel> begin(const Request& request, Completion completion) override;

    // Object names of the dialog and of its message label, for tests that
    // drive the dialog.
    static const char* const kDialogName;
    static const char* const kMessageName;

private:
    std::function<QWidget*()> m_host;
};

} // namespace lumra
