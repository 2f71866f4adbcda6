/*
 * Runs a Qt file dialog that picks one folder and turns the result into a path. The request's
 * title, prompt, optional start folder and optional message set up the dialog, and exec blocks
 * until the dialog closes. Anything other than an accepted, non-empty selection yields no path.
 */
#include "dialogs/QtFolderChooser.h"

#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QString>
#include <QStringList>

namespace lumra {

QtFolderChooser::QtFolderChooser(QWidget* parent) : m_parent(parent) {}

std::optional<std::filesystem::path> QtFolderChooser::chooseFolder(const Request& request) {
    // The QPointer gives null once the parent is gone, and the dialog then opens without one.
    QFileDialog dialog(m_parent.data(), QString::fromStdString(request.title));
    dialog.setWindowModality(Qt::ApplicationModal);
    // Qt's own dialog everywhere: a platform dialog would ignore the read-only
    // option and the button label.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    if (!request.startFolder.empty()) {
        // decodeName and encodeName convert between QString and the local file-system encoding in
        // both directions.
        dialog.setDirectory(QFile::decodeName(request.startFolder.c_str()));
    }
    if (!request.message.empty()) {
        auto* message = new QLabel(QString::fromStdString(request.message), &dialog);
        message->setObjectName(QStringLiteral("folderChooserMessage"));
        message->setWordWrap(true);
        // Adds the message as a new bottom row spanning every column of the dialog's grid. Without
        // a grid, the message joins the window title instead, and the label stays hidden.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
        } else {
            dialog.setWindowTitle(dialog.windowTitle() + QStringLiteral(": ") + message->text());
            message->hide();
        }
    }

    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList chosen = dialog.selectedFiles();
    // An empty selection, or an empty first entry, counts as no choice.
    if (chosen.isEmpty() || chosen.front().isEmpty()) {
        return std::nullopt;
    }
    return std::filesystem::path(QFile::encodeName(chosen.front()).toStdString());
}

} // namespace lumra
