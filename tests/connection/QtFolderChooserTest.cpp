/*
 * Drives QtFolderChooser's real QFileDialog, on Qt's offscreen platform unless QT_QPA_PLATFORM is
 * already set. chooseFolder blocks in the dialog's modal loop, so choose first starts a polling
 * timer. The timer fires inside that loop, finds the active modal QFileDialog and runs the test's
 * action on it exactly once. That action checks the dialog and then accepts or rejects it, which
 * ends the loop and returns the chooser's answer.
 */
#include "dialogs/QtFolderChooser.h"

#include "ScratchFolder.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

// The dialog runs its own modal loop; the test acts on it from a timer inside
// that loop and reads its state there.
class QtFolderChooserTest : public ::testing::Test {
protected:
    // One QApplication is made for the suite, only if none exists yet. argc and argv are static
    // because QApplication keeps referring to them while it lives.
    static void SetUpTestSuite() {
        if (QApplication::instance() == nullptr) {
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
                qputenv("QT_QPA_PLATFORM", "offscreen");
            }
            static int argc = 1;
            static char name[] = "lumra_connection_tests";
            static char* argv[] = {name, nullptr};
            application = new QApplication(argc, argv);
        }
    }
    // Qt releases its font caches only with the application object.
    static void TearDownTestSuite() {
        // If another QApplication already existed, application stays null and this delete does
        // nothing.
        delete application;
        application = nullptr;
    }

    // Runs `act` on the dialog once it is up, then returns the chooser's answer.
    std::optional<fs::path> choose(const FolderChooser::Request& request, std::function<void(QFileDialog&)> act) {
        // The timer must exist before chooseFolder is called, because that call does not return
        // until the dialog closes; it polls every 10 ms.
        auto* poll = new QTimer;
        bool acted = false;
        QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible() || acted) {
                return;
            }
            // The flag is set and the timer stopped before acting, because act closes the dialog,
            // and a later tick must not act again.
            acted = true;
            poll->stop();
            act(*dialog);
        });
        poll->start(10);
        QtFolderChooser chooser;
        const auto chosen = chooser.chooseFolder(request);
        delete poll;
        // Fails if the dialog never showed up, since then act never ran.
        EXPECT_TRUE(acted);
        return chosen;
    }

    static inline QApplication* application = nullptr;
    ScratchFolder scratch;
};

TEST_F(QtFolderChooserTest, ShowsTheRequestAndReturnsTheChosenFolder) {
    const fs::path chosenFolder = scratch / "Library";
    fs::create_directories(chosenFolder);
    const FolderChooser::Request request{
        .title = "Connect to Lumra",
        .message = "Click Allow Connection once.",
        .prompt = "Allow Connection",
        .startFolder = scratch.path(),
    };
    const auto chosen = choose(request, [&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Connect to Lumra");
        EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(dialog.labelText(QFileDialog::Accept), "Allow Connection");
        EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog.testOption(QFileDialog::ShowDirsOnly));
        EXPECT_TRUE(dialog.testOption(QFileDialog::ReadOnly));
        EXPECT_EQ(fs::path(dialog.directory().absolutePath().toStdString()), scratch.path());
        const auto* message = dialog.findChild<QLabel*>("folderChooserMessage");
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), "Click Allow Connection once.");
        EXPECT_TRUE(message->isVisible());
        // No folder can be made from the dialog.
        const auto* newFolder = dialog.findChild<QToolButton*>("newFolderButton");
        // The button may be absent, disabled or hidden; any of the three means no folder can be
        // made.
        EXPECT_TRUE(newFolder == nullptr || !newFolder->isEnabled() || !newFolder->isVisible());
        dialog.setDirectory(QString::fromStdString(chosenFolder.string()));
        static_cast<QDialog&>(dialog).accept(); // the file dialog's own accept, through its base

    });
    EXPECT_EQ(chosen, chosenFolder);
}

TEST_F(QtFolderChooserTest, ClosingTheDialogChoosesNothing) {
    const FolderChooser::Request request{.title = "Connect to Lumra", .startFolder = scratch.path()};
    // Rejecting the dialog makes chooseFolder return an empty optional.
    EXPECT_FALSE(choose(request, [](QFileDialog& dialog) { dialog.reject(); }));
}

} // namespace
} // namespace lumra::testing
