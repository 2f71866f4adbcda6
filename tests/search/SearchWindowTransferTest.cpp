/*
 * Tests how the search window gets a range of an AV1 clip into Final Cut Pro: preparing a ProRes
 * copy, dragging it, showing it in the file manager, and the cases where that fails. The fixture
 * adds one AV1 clip and points the account home into the scratch folder, so every rendered copy
 * lands there. It also swaps the file-manager hook for one that records each file and the thread
 * it was called on, under a mutex. Each test calls showConnected, then selectTheTide, then presses
 * prepare and pumps until the CompatibleWork slot is idle before checking the result.
 */
#include "SearchWindowFixture.h"

#include "HeldOpener.h"
#include "apps/DesktopOpener.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"
#include "ranges/FCPXMLDragPayload.h"
#include "ranges/RangeDragView.h"
#include "reveal/FinalCutRevealBridge.h"
#include "HangBound.h"

#include <QLabel>
#include <QPushButton>

#include <mutex>
#include <thread>
#include <vector>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

// An AV1 original cannot go to Final Cut Pro unchanged: the window offers a
// ProRes editing copy of the range, rendered by the service with ffmpeg.
class SearchWindowTransferTest : public SearchWindowFixture {
protected:
    void SetUp() override {
        // The libaom-av1 codec is what makes canTransferOriginal come out false, so the window
        // offers a ProRes copy instead of the original.
        addClipVideo("av1-1", "the tide comes in", 1.0, 2.0, 3.0, "libaom-av1");
        useFakePlayers();
        environment->accountHome = [this] { return scratch / "home"; };
        // This hook may run on a worker thread, so both vectors are filled under shownMutex.
        environment->showInFileManager = [this](const fs::path& file) {
            const std::lock_guard lock(shownMutex);
            shownFiles.push_back(file);
            shownOn.push_back(std::this_thread::get_id());
        };
    }

    RangeDragView* drag() { return child<RangeDragView>("dragView"); }
    QPushButton* prepare() { return child<QPushButton>("prepareButton"); }
    QString statusText() { return child<QLabel>("status")->text(); }
    // Each ProRes render is one call to export.export_video_file on the fake library, so this
    // count is the number of renders.
    size_t renders() { return library.callCount("export.export_video_file"); }

    void selectTheTide() {
        selectTranscriptLine(QStringLiteral("tide"));
        // canTransferOriginal is an optional, so the wait ends once verification has produced an
        // answer, not once that answer is true.
        ASSERT_TRUE(pumpUntil([&] { return window->verifiedOriginal() && window->canTransferOriginal(); }));
    }

    // Returns a copy taken under the lock, because the worker may append while the test reads.
    std::vector<fs::path> shown() {
        const std::lock_guard lock(shownMutex);
        return shownFiles;
    }

    // Filled on the thread that shows the file.
    std::mutex shownMutex;
    // shownFiles and shownOn grow together, so the same index gives a file and the thread that
    // showed it.
    std::vector<fs::path> shownFiles;
    std::vector<std::thread::id> shownOn;
};

TEST_F(SearchWindowTransferTest, AProResCopyOfTheRangeReplacesWhatIsDragged) {
    showConnected();
    selectTheTide();
    ASSERT_EQ(window->canTransferOriginal(), std::optional<bool>(false));
    EXPECT_FALSE(prepare()->isHidden());
    EXPECT_TRUE(drag()->isHidden());
    EXPECT_FALSE(drag()->payload());
    EXPECT_FALSE(child<ClipPreviewView>("playerView")->canShowInFinalCut());
    // Nothing to show in the file manager before a copy exists.
    child<QPushButton>("revealButton")->click();
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(shown().empty());

    prepare()->click();
    EXPECT_FALSE(prepare()->isEnabled());
    EXPECT_EQ(prepare()->text(), QStringLiteral("Preparing ProRes…"));
    prepare()->click(); // a second press while it renders does nothing
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::CompatibleWork); }));
    // There is one render even though prepare was pressed twice.
    EXPECT_EQ(renders(), 1u);
    ASSERT_TRUE(drag()->payload()) << statusText().toStdString();
    const fs::path copy = drag()->payload()->sourceURL().path();
    EXPECT_EQ(copy.parent_path(), scratch / "home" / "Movies" / "Lumra Final Cut Media");
    EXPECT_TRUE(fs::is_regular_file(copy));
    // The payload's data differs from the verified original's, so the drag carries the copy and
    // not the AV1 file.
    EXPECT_NE(drag()->payload()->data(), window->verifiedOriginal()->data());
    EXPECT_TRUE(prepare()->isHidden());
    EXPECT_FALSE(drag()->isHidden());
    EXPECT_FALSE(child<QWidget>("copyDetails")->isHidden());
    EXPECT_TRUE(window->transferBesideCopy()->isActive());
    EXPECT_FALSE(window->fullTransferWidth()->isActive());
    EXPECT_TRUE(child<ClipPreviewView>("playerView")->canShowInFinalCut());

    // The file manager is asked on a worker: its bus may keep it waiting.
    child<QPushButton>("revealButton")->click();
    ASSERT_TRUE(pumpUntil([&] { return !shown().empty(); }));
    EXPECT_EQ(shown(), std::vector<fs::path>{copy});
    {
        const std::lock_guard lock(shownMutex);
        // The request ran on a thread other than the test's, so a slow bus cannot block the event
        // loop.
        EXPECT_NE(shownOn.front(), std::this_thread::get_id());
    }
    EXPECT_TRUE(statusText().isEmpty());

    // The desktop's opener for real, in a process of its own that answers
    // only when the test lets it: the folder counts as shown only when it
    // says so, however late that is.
    HeldOpener opener(scratch.path());
    // The hook now opens the copy's parent folder through the held opener, which reports its
    // arguments as a newline-terminated line.
    environment->showInFileManager = [program = opener.program().string()](const fs::path& file) {
        DesktopOpener::open(file.parent_path().string(), DesktopOpener::Options{.program = program});
    };
    child<QPushButton>("revealButton")->click();
    ASSERT_TRUE(pumpUntil([&] { return opener.arguments().has_value(); }));
    EXPECT_EQ(opener.arguments(), copy.parent_path().string() + "\n");
    // Exit status 0 counts as shown, so the status line stays empty. The next wait lets the reveal
    // task finish before the next click.
    opener.release(0);
    ASSERT_TRUE(pumpUntil([&] { return runtime.unfinishedTasks() == 0; }));
    EXPECT_TRUE(statusText().isEmpty());

    // On a machine where nothing opens a folder ("no method available") the
    // status line says so, and where the copy is.
    child<QPushButton>("revealButton")->click();
    ASSERT_TRUE(pumpUntil([&] { return opener.arguments().has_value(); }));
    EXPECT_TRUE(statusText().isEmpty());
    // Exit status 3 is the case this test uses for "no method available". The status line then
    // names the copy's folder.
    opener.release(3);
    ASSERT_TRUE(pumpUntil([&] { return !statusText().isEmpty(); }));
    EXPECT_EQ(statusText(), QStringLiteral("No application could open the folder. The copy is in %1.")
                                .arg(QString::fromStdString(copy.parent_path().string())));
    EXPECT_FALSE(child<QLabel>("status")->isHidden());
    // A failed reveal keeps the prepared payload.
    EXPECT_TRUE(drag()->payload());
}

TEST_F(SearchWindowTransferTest, ACopyOfARangeThatChangedIsDroppedAndItsFileKept) {
    showConnected();
    selectTheTide();
    library.updateFaults([](standin::FakeLibraryMethods::Faults& faults) {
        // The 800 ms delay keeps the render running while the trim below happens.
        faults.delays["export.export_video_file"] = std::chrono::milliseconds(800);
    });
    prepare()->click();
    ASSERT_TRUE(window->isRunning(Slot::CompatibleWork));

    // A trim while the copy renders re-verifies another range.
    auto* timeline = child<ClipTimelineView>("timeline");
    // Shortens the selection by five frames, calling onTrim, setSelection and onTrimEnd in the
    // order a drag of the trim handle produces them.
    const FrameRange trimmed{timeline->selection().start, timeline->selection().endExclusive - 5};
    timeline->onTrim(trimmed, trimmed.start);
    timeline->setSelection(trimmed);
    timeline->onTrimEnd();
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::CompatibleWork); }));
    ASSERT_TRUE(pumpUntil([&] { return window->verifiedOriginal().has_value(); }));
    // The copy no longer matches the re-verified range, so it is not offered, and prepare is
    // offered again with no error shown.
    EXPECT_FALSE(drag()->payload());
    EXPECT_FALSE(prepare()->isHidden());
    EXPECT_TRUE(prepare()->isEnabled());
    EXPECT_TRUE(statusText().isEmpty());
    // The rendered file stays where it was written.
    const fs::path folder = scratch / "home" / "Movies" / "Lumra Final Cut Media";
    ASSERT_TRUE(fs::is_directory(folder));
    // Exactly one file remains in the folder: the dropped copy is not deleted.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(SearchWindowTransferTest, AFailedPreparationSaysSoAndOffersItAgain) {
    showConnected();
    selectTheTide();
    // Three extra frames make the rendered copy disagree with the selection, so the preparation
    // fails with the verification message.
    library.updateFaults([](standin::FakeLibraryMethods::Faults& faults) { faults.renderExtraFrames = 3; });
    prepare()->click();
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::CompatibleWork); }));
    EXPECT_EQ(statusText(), QStringLiteral("ProRes preparation failed. The ProRes copy did not match the selected "
                                           "frames or audio. Try a different range."))
        << statusText().toStdString();
    EXPECT_FALSE(drag()->payload());
    EXPECT_FALSE(prepare()->isHidden());
    EXPECT_TRUE(prepare()->isEnabled());
}

TEST_F(SearchWindowTransferTest, ShowInFinalCutReportsAMissingViewerAndEndsItsState) {
    // The bundle has a Contents folder but nothing inside it, which the bridge reports as a
    // missing viewer.
    environment->revealHost = [this] {
        // A container bundle that carries no viewer.
        fs::create_directories(scratch / "LumraFinalCut.app" / "Contents");
        return FinalCutRevealBridge::Host{
            .bundle = scratch / "LumraFinalCut.app", .workspace = workspace, .revealParent = scratch / "reveal"};
    };
    showConnected();
    selectTheTide();
    prepare()->click();
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::CompatibleWork); }));
    auto* preview = child<ClipPreviewView>("playerView");
    ASSERT_TRUE(preview->canShowInFinalCut());

    preview->onShowInFinalCut();
    EXPECT_TRUE(preview->isShowingInFinalCut());
    EXPECT_EQ(statusText(), QStringLiteral("Opening your range in Final Cut…"));
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::FinalCutWork); }));
    EXPECT_EQ(statusText(), QStringLiteral("Reinstall Lumra for Final Cut to enable this action."));
    EXPECT_FALSE(preview->isShowingInFinalCut());
    // Once the work ends, the FinalCutWork slot is released as well as the showing state.
    EXPECT_FALSE(window->holds(Slot::FinalCutWork));
}

} // namespace
} // namespace lumra::testing
