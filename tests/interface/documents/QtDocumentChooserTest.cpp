/*
 * Drives QtDocumentChooser's real file dialog on a shown window and checks what reaches its
 * callback. SetUp fills a scratch folder with a flat document, a folder whose name ends in a
 * requested extension, and a plain folder. begin starts the chooser, finds its dialog by object
 * name as a child of the window, and points the dialog at the scratch folder. Each reply the
 * chooser sends is appended to answers, so the vector's size counts the replies and each element
 * holds a chosen path or nothing.
 */
#include "documents/QtDocumentChooser.h"

#include "DocumentViewTestSupport.h"
#include "ScratchFolder.h"
#include "HangBound.h"

#include <QFileDialog>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace lumra {
namespace {

namespace fs = std::filesystem;

// The real dialog on a shown window, answered as the user would.
class QtDocumentChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The bundle is a real directory whose name ends in ".fcpxmld", so it can be told apart
        // from the plain "Exports" folder only by its extension.
        std::ofstream(scratch / "Rough cut.fcpxml") << "<fcpxml/>";
        fs::create_directories(scratch / "Fine cut.fcpxmld");
        std::ofstream(scratch / "Fine cut.fcpxmld" / "Info.fcpxml") << "<fcpxml/>";
        fs::create_directories(scratch / "Exports");
        window.resize(400, 300);
        window.show();
        // An ASSERT in SetUp ends the test before its body runs if the window is not exposed
        // within the hang bound.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing::kHangBoundMilliseconds));
    }

    QFileDialog* begin() {
        chooser.begin(window,
                      DocumentChooser::Request{.title = "Open a Final Cut project snapshot",
                                               .extensions = {"fcpxml", "fcpxmld"}},
                      [this](std::optional<fs::path> file) { answers.push_back(std::move(file)); });
        // Null when the chooser opened no dialog, which every test asserts against before using
        // it.
        auto* dialog = window.findChild<QFileDialog*>("documentChooser");
        if (dialog) {
            // Setting the directory after begin makes the bare names given to selectFile resolve
            // inside the scratch folder.
            dialog->setDirectory(QString::fromStdString(scratch.path().string()));
        }
        return dialog;
    }

    testing::ScratchFolder scratch;
    QWidget window;
    QtDocumentChooser chooser;
    std::vector<std::optional<fs::path>> answers;
};

TEST_F(QtDocumentChooserTest, ASheetOfTheWindowForTheRequestedDocuments) {
    QFileDialog* dialog = begin();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Open a Final Cut project snapshot");
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    ASSERT_EQ(dialog->nameFilters().size(), 1);
    EXPECT_TRUE(dialog->nameFilters().front().endsWith("(*.fcpxml *.fcpxmld)"));
    EXPECT_TRUE(answers.empty());

    dialog->selectFile("Rough cut.fcpxml");
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], scratch / "Rough cut.fcpxml");
    // The dialog goes away some time after accepting rather than at once, so the test polls for
    // its absence.
    EXPECT_TRUE(testing::waitUntil([this] { return !window.findChild<QFileDialog*>("documentChooser"); }));
}

TEST_F(QtDocumentChooserTest, OpeningABundleChoosesIt) {
    QFileDialog* dialog = begin();
    ASSERT_TRUE(dialog);
    // A plain folder is browsed into.
    dialog->selectFile("Exports");
    static_cast<QDialog*>(dialog)->accept();
    // Accepting a plain folder sends no reply and leaves the dialog open, so the next line returns
    // it to the scratch folder before a second selection.
    EXPECT_TRUE(answers.empty());
    dialog->setDirectory(QString::fromStdString(scratch.path().string()));

    dialog->selectFile("Fine cut.fcpxmld");
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], scratch / "Fine cut.fcpxmld");

    // Entering a bundle, as a double click does, chooses it too.
    ASSERT_TRUE(testing::waitUntil([this] { return !window.findChild<QFileDialog*>("documentChooser"); }));
    // A fresh begin is needed because the previous dialog closed after it answered.
    dialog = begin();
    ASSERT_TRUE(dialog);
    emit dialog->directoryEntered(QString::fromStdString((scratch / "Fine cut.fcpxmld").string()));
    // The reply arrives during the emit itself, with no event loop run between.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], scratch / "Fine cut.fcpxmld");
}

TEST_F(QtDocumentChooserTest, CancellingAnswersNothing) {
    QFileDialog* dialog = begin();
    ASSERT_TRUE(dialog);
    dialog->reject();
    // Cancelling still replies exactly once, with an empty optional.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]);
}

} // namespace
} // namespace lumra
