/*
 * Drives the real Qt save dialog that QtFileSaveChooser opens over a shown host widget, and checks
 * what its completion receives. Each test calls begin() with one fixed request, finds the dialog
 * by its object name under the host, then works it through its child widgets (name field, button
 * box) or through the returned panel's cancel(). Answers are gathered in order in a vector, so a
 * test can check both the path and that exactly one answer came. Questions about replacing a file
 * are answered by a timer that polls for the modal message box.
 */
#include "selects/QtFileSaveChooser.h"

#include "ScratchFolder.h"
#include "SelectsTestSupport.h"
#include "HangBound.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

namespace lumra {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;

// Replies to the next question box once it shows, and records its text.
void replyToQuestion(QMessageBox::StandardButton reply, QStringList& questions) {
    // The reply is scheduled rather than given now, because the question box is modal and only
    // appears once the Save click runs, inside its own nested event loop; a timer is what gets a
    // chance to run there.
    QTimer::singleShot(10, [reply, &questions] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No modal box yet: arm the timer again, so the reply waits however long the box takes to
        // show. questions is held by reference, so the caller's list must outlive the box.
        if (box == nullptr) {
            replyToQuestion(reply, questions);
            return;
        }
        questions.append(box->text());
        box->button(reply)->click();
    });
}

class QtFileSaveChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<QWidget>();
        host->resize(400, 300);
        host->show();
        // The dialog is expected as a window-modal child of host, so host must be exposed first;
        // the wait is bounded so a window that never shows fails the test instead of hanging it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get(), testing::kHangBoundMilliseconds));
    }

    // The message shows as a label only when given. Each completion call appends one entry to
    // answers.
    std::shared_ptr<FileSaveChooser::Panel> begin(std::optional<std::string> message = std::nullopt) {
        FileSaveChooser::Request request;
        request.title = "Save assembly for Final Cut";
        request.message = std::move(message);
        request.proposedName = "Day 2- Scene 4-5.fcpxml";
        request.extension = "fcpxml";
        request.typeName = "Final Cut Pro XML";
        return chooser.begin(request, [this](std::optional<fs::path> file) { answers.push_back(file); });
    }
    QFileDialog* dialog() const { return host->findChild<QFileDialog*>(QtFileSaveChooser::kDialogName); }

    testing::ScratchFolder scratch;
    std::unique_ptr<QWidget> host;
    // The chooser asks for its parent window through this callback, so host can be reset later, as
    // the last test does.
    QtFileSaveChooser chooser{[this] { return host.get(); }};
    std::vector<std::optional<fs::path>> answers;
};

TEST_F(QtFileSaveChooserTest, AttachesToItsWindowAndAnswersWithTheChosenFile) {
    const auto panel = begin("Keep those files available.");
    EXPECT_TRUE(answers.empty());
    QFileDialog* shown = dialog();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
    EXPECT_EQ(shown->windowTitle(), "Save assembly for Final Cut");
    EXPECT_EQ(shown->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(shown->nameFilters(), QStringList{"Final Cut Pro XML (*.fcpxml)"});
    EXPECT_EQ(shown->defaultSuffix(), "fcpxml");
    EXPECT_FALSE(shown->testOption(QFileDialog::ReadOnly));
    ASSERT_FALSE(shown->selectedFiles().isEmpty());
    EXPECT_TRUE(shown->selectedFiles().front().endsWith("/Day 2- Scene 4-5.fcpxml"));
    const auto* message = shown->findChild<QLabel*>(QtFileSaveChooser::kMessageName);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), "Keep those files available.");

    // A name typed without the extension gets it.
    shown->setDirectory(QString::fromStdString(scratch.path().string()));
    auto* name = shown->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->clear();
    QTest::keyClicks(name, "rough cut");
    auto* buttons = shown->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Save), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !answers.empty(); }));
    // "rough cut" plus the default suffix "fcpxml" gives "rough cut.fcpxml" in the scratch folder.
    EXPECT_EQ(answers, (std::vector<std::optional<fs::path>>{scratch / "rough cut.fcpxml"}));
    // Cancelling an ended panel changes nothing.
    panel->cancel();
    // Polled, since the finished dialog may be removed on a later turn of the event loop.
    EXPECT_TRUE(pumpUntil([&] { return dialog() == nullptr; }));
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(QtFileSaveChooserTest, AsksAboutReplacingTheFileThatWillBeWritten) {
    // "cut.xml" typed: the file written is "cut.xml.fcpxml", so that is the
    // file the question must be about, and "cut.xml" is never asked about.
    std::ofstream(scratch / "cut.xml") << "other";
    // Both files exist, so a question would appear for either name; only its text tells which file
    // it is about.
    std::ofstream(scratch / "cut.xml.fcpxml") << "earlier assembly";
    const auto panel = begin();
    QFileDialog* shown = dialog();
    ASSERT_NE(shown, nullptr);
    shown->setDirectory(QString::fromStdString(scratch.path().string()));
    auto* name = shown->findChild<QLineEdit*>("fileNameEdit");
    auto* buttons = shown->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_TRUE(name && buttons);

    struct Case {
        QMessageBox::StandardButton reply;
        std::vector<std::optional<fs::path>> answers;
    };
    const Case cases[] = {
        {QMessageBox::No, {}},
        {QMessageBox::Yes, {scratch / "cut.xml.fcpxml"}},
    };
    // No comes first: declining leaves the dialog open with no answer, so the same name field and
    // Save button can be used again for Yes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        name->clear();
        QTest::keyClicks(name, "cut.xml");
        QStringList questions;
        replyToQuestion(c.reply, questions);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Save), Qt::LeftButton);
        // The result is not asserted: after No no answer ever comes, so this wait just runs out
        // after 300 ms.
        pumpUntil([&] { return !answers.empty(); }, std::chrono::milliseconds(300));
        ASSERT_EQ(questions.size(), 1);
        EXPECT_TRUE(questions.front().startsWith("cut.xml.fcpxml already exists")) << questions.front().toStdString();
        EXPECT_EQ(answers, c.answers);
    }
}

TEST_F(QtFileSaveChooserTest, CancellingClosesThePanelWithoutAFile) {
    const auto panel = begin();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->findChild<QLabel*>(QtFileSaveChooser::kMessageName), nullptr);
    panel->cancel();
    // Cancelling twice must still give a single nullopt answer.
    panel->cancel();
    ASSERT_TRUE(pumpUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, (std::vector<std::optional<fs::path>>{std::nullopt}));
    EXPECT_TRUE(pumpUntil([&] { return dialog() == nullptr; }));
}

TEST_F(QtFileSaveChooserTest, APanelGoneWithItsWindowAnswersOnce) {
    const auto panel = begin();
    ASSERT_NE(dialog(), nullptr);
    host.reset();
    // Destroying the host takes the dialog with it, and the nullopt answer must already be there
    // without pumping the event loop.
    EXPECT_EQ(answers, (std::vector<std::optional<fs::path>>{std::nullopt}));
    panel->cancel();
    EXPECT_EQ(answers.size(), 1u);
}

} // namespace
} // namespace lumra
