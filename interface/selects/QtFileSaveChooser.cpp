#include "selects/QtFileSaveChooser.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QStringList>

#include <utility>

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

// Qt's default suffix is added only to a name without any suffix. A name
// typed with another one ("cut.xml") gets the extension here, before the
// dialog asks about replacing a file, so that the question is about the file
// that will be written.
class SaveDialog : public QFileDialog {
public:
    SaveDialog(QWidget* parent, const QString& caption, QString extension)
        : QFileDialog(parent, caption), m_extension(std::move(extension)) {}

    void accept() override {
        const QStringList chosen = selectedFiles();
        if (!m_extension.isEmpty() && !chosen.isEmpty() && !chosen.front().isEmpty()) {
            const QFileInfo file(chosen.front());
            // A folder typed by name is entered, as the dialog does.
            if (!file.isDir() && file.suffix().compare(m_extension, Qt::CaseInsensitive) != 0) {
                selectFile(file.filePath() + QLatin1Char('.') + m_extension);
            }
        }
        QFileDialog::accept();
    }

private:
    QString m_extension;
};

} // namespace

QtFileSaveChooser::QtFileSaveChooser(std::function<QWidget*()> host) : m_host(std::move(host)) {}

std::shared_ptr<FileSaveChooser::Panel> QtFileSaveChooser::begin(const Request& request, Completion completion) {
    QWidget* window = m_host ? m_host() : nullptr;
    const QString extension = QString::fromStdString(request.extension);
    auto* dialog = new SaveDialog(window, QString::fromStdString(request.title), extension);
    dialog->setObjectName(kDialogName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // Qt's own dialog everywhere: a platform dialog would drop the message.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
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
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, outcome](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result != QDialog::Accepted || chosen.isEmpty() || chosen.front().isEmpty()) {
            outcome->finish(std::nullopt);
            return;
        }
        outcome->finish(std::filesystem::path(QFile::encodeName(chosen.front()).toStdString()));
    });
    QObject::connect(dialog, &QObject::destroyed, [outcome] { outcome->finish(std::nullopt); });
    dialog->open();
    return std::make_shared<DialogPanel>(dialog);
}

} // namespace lumra
