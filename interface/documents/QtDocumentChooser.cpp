/*
 * Implements the programs' document chooser with Qt's own file dialog, extended so that a folder
 * carrying a requested extension is chosen as a whole. begin() sets the dialog up as read-only,
 * limited to existing files, window-modal and deleted on close, with a name filter built from the
 * extensions, and returns at once. When the dialog finishes, the completion receives the chosen
 * bundle, the first selected file, or nothing.
 */
#include "documents/QtDocumentChooser.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include <utility>

namespace lumra {

namespace {

std::filesystem::path localPath(const QString& path) {
    // Cleans the path and converts it with QFile::encodeName, the local file-name encoding, so the
    // filesystem path names the same file on disk.
    return std::filesystem::path(QFile::encodeName(QDir::cleanPath(path)).toStdString());
}

// Qt's file dialog, which treats a folder with one of the document extensions
// as one document: opening it, by the Open button or by entering it, chooses
// it instead of browsing into it.
class BundleFileDialog : public QFileDialog {
public:
    BundleFileDialog(QWidget* parent, const QString& title, QStringList extensions)
        : QFileDialog(parent, title), m_extensions(std::move(extensions)) {
        // Entering a bundle folder, by double-click or by typing its path, chooses it instead of
        // showing its contents.
        connect(this, &QFileDialog::directoryEntered, this, [this](const QString& path) {
            if (isBundle(path)) {
                chooseBundle(path);
            }
        });
    }

    const std::optional<QString>& bundle() const { return m_bundle; }

    void accept() override {
        const QStringList files = selectedFiles();
        // A single selection that is a bundle is chosen directly. Anything else goes through the
        // normal accept with its existing-file rules.
        if (files.size() == 1 && isBundle(files.front())) {
            chooseBundle(files.front());
            return;
        }
        QFileDialog::accept();
    }

private:
    bool isBundle(const QString& path) const {
        const QFileInfo info(QDir::cleanPath(path));
        // A bundle is an existing directory whose lower-cased suffix is listed. For example,
        // "Edit.Bundle" qualifies when "bundle" is among the extensions.
        return info.isDir() && m_extensions.contains(info.suffix().toLower());
    }

    void chooseBundle(const QString& path) {
        // Both accept() and directoryEntered can reach this. The first choice wins, so done() runs
        // only once.
        if (m_bundle) {
            return;
        }
        m_bundle = path;
        done(QDialog::Accepted);
    }

    QStringList m_extensions;
    std::optional<QString> m_bundle;
};

} // namespace

void QtDocumentChooser::begin(QWidget& window, const Request& request, Completion completion) {
    auto* dialog = new BundleFileDialog(&window, request.title, request.extensions);
    dialog->setObjectName("documentChooser");
    // Qt's own dialog everywhere: a platform dialog would browse into bundles.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ReadOnly);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    QStringList patterns;
    for (const QString& extension : request.extensions) {
        patterns.append(QStringLiteral("*.") + extension);
    }
    // With no extensions, no filter is set and every file is listed.
    if (!patterns.isEmpty()) {
        dialog->setNameFilter(request.title + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")"));
    }
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);

    // Runs once, when the dialog finishes. An accepted dialog yields its bundle if one was chosen,
    // otherwise the first non-empty selected file. A cancelled or empty result passes nothing.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion = std::move(completion)](int result) {
        std::optional<std::filesystem::path> chosen;
        if (result == QDialog::Accepted) {
            if (dialog->bundle()) {
                chosen = localPath(*dialog->bundle());
            } else if (const QStringList files = dialog->selectedFiles(); !files.isEmpty() && !files.front().isEmpty()) {
                chosen = localPath(files.front());
            }
        }
        if (completion) {
            completion(chosen);
        }
    });
    // open() shows the dialog modal to the window only and returns at once.
    dialog->open();
}

} // namespace lumra
