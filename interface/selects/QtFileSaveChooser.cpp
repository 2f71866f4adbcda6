#include "selects/QtFileSaveChooser.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QStringList>

namespace lumra {

const char* const QtFileSaveChooser::kDialogName = "fileSaveChooser";
const char* const QtFileSaveChooser::kMessageName = "fileSaveChooserMessage";

namespace {

// The completion runs once: on the dialog's end, or when the dialog is
// destroyed with its window before it ended.
struct Outcome {
    FileSaveChooser::Completion completion;
    bool done = false;

    void finish(std::optional<std::filesystem::path> chosen) {
        if (done) {
            return;
        }
        done = true;
        if (completion) {
            completion(std::move(chosen));
        }
    }
};

class DialogPanel : public FileSaveChooser::Panel {
public:
    explicit DialogPanel(QFileDialog* dialog) : m_dialog(dialog) {}

    void cancel() override {
        if (m_dialog) {
            m_dialog->reject();
        }
    }

private:
    QPointer<QFileDialog> m_dialog;
};

QString withExtension(const QString& file, const QString& extension) {
    if (extension.isEmpty() || QFileInfo(file).suffix().compare(extension, Qt::CaseInsensitive) == 0) {
        return file;
    }
    return file + QLatin1Char('.') + extension;
}

} // namespace

QtFileSaveChooser::QtFileSaveChooser(std::function<QWidget*()> host) : m_host(std::move(host)) {}

std::shared_ptr<FileSaveChooser::Panel> QtFileSaveChooser::begin(const Request& request, Completion completion) {
    QWidget* window = m_host ? m_host() : nullptr;
    auto* dialog = new QFileDialog(window, QString::fromStdString(request.title));
    dialog->setObjectName(kDialogName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // Qt's own dialog everywhere: a platform dialog would drop the message.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    const QString extension = QString::fromStdString(request.extension);
    if (!extension.isEmpty()) {
        dialog->setNameFilter(QString::fromStdString(request.typeName) + QStringLiteral(" (*.") + extension +
                              QLatin1Char(')'));
        dialog->setDefaultSuffix(extension);
    }
    dialog->selectFile(QString::fromStdString(request.proposedName));
    if (request.message) {
        auto* message = new QLabel(QString::fromStdString(*request.message), dialog);
        message->setObjectName(kMessageName);
        message->setWordWrap(true);
        if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
            grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
        } else {
            dialog->setWindowTitle(dialog->windowTitle() + QStringLiteral(": ") + message->text());
            message->hide();
        }
    }

    auto outcome = std::make_shared<Outcome>();
    outcome->completion = std::move(completion);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, outcome, extension](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result != QDialog::Accepted || chosen.isEmpty() || chosen.front().isEmpty()) {
            outcome->finish(std::nullopt);
            return;
        }
        const QString file = withExtension(chosen.front(), extension);
        outcome->finish(std::filesystem::path(QFile::encodeName(file).toStdString()));
    });
    QObject::connect(dialog, &QObject::destroyed, [outcome] { outcome->finish(std::nullopt); });
    dialog->open();
    return std::make_shared<DialogPanel>(dialog);
}

} // namespace lumra
