/*
 * Runs the selects panel's assembly action end to end against a library that holds a real
 * two-second clip. A press of the assembly button makes the integration check the list, ask a
 * scripted save chooser for a target, write the document and try to open it with an editing
 * application found by bundle identifier. The fixture seeds a list, binds the model, chooses the
 * list and opens the panel, while settle, pumpUntil and pumpFor run the event loop between steps.
 * Tests check the notice for each outcome, what lands on disk and with which mode, which
 * application record appears, and how long a notice survives reloads.
 */
#include "selects/LumraSelectsIntegration.h"

#include "FakeClip.h"
#include "FinalCutDocumentType.h"
#include "SelectsIntegrationFixture.h"
#include "selects/AssemblyFileName.h"
#include "selects/SelectsTable.h"
#include "HangBound.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>

namespace lumra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using standin::FakeClip;
using standin::FakeSelectsMethods;
using standin::FakeVideo;
using testing::pumpFor;
using testing::pumpUntil;
using testing::ScriptedFileSaveChooser;
using testing::SelectsIntegrationFixture;
using testing::SelectsLibrary;

// The workspace the seeded library is bound to, used when the tests change the list behind the
// panel's back.
const std::string kWorkspace = SelectsLibrary::kWorkspace;
// Notices are compared verbatim with the label's text, so any change of wording must be made here
// too.
const std::string kPrepared = "Assembly prepared. Your saved moments are still in Lumra.";
const std::string kCancelled = "Assembly cancelled. Your saved moments are unchanged.";
const std::string kListChanged = "This selection changed in Lumra. Refresh before creating the assembly.";
const std::string kImportByHand = "Assembly saved. Open the FCPXML in Final Cut using File > Import > XML.";
// Message the save panel request is expected to carry when the assembly uses ProRes copies instead
// of the original files.
const std::string kProRes =
    "This assembly uses ProRes copies in Movies/Lumra Final Cut Media. Keep those files available for Final Cut.";

// Reads a whole file as bytes. A missing file yields an empty string, because the stream fails and
// both iterators compare equal.
std::string contents(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Counts matches that may overlap, since each search resumes one past the previous hit. For
// example, "aa" occurs twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A current list of two moments of a real two-second clip (25 fps, from one
// hour), shown in the open panel, whose assembly the service builds and the
// integration verifies for real.
class AssemblySaveTest : public SelectsIntegrationFixture {
protected:
    void SetUp() override {
        SelectsIntegrationFixture::SetUp();
        // cachedFile() gives a media file on disk, registered as video v1 of the library.
        clip = FakeClip{}.cachedFile();
        library.addVideo("v1", clip);
    }

    void open(const std::string& title = "Day 2: Scene 4/5") {
        // Two moments of v1, labelled Opening and Close and kept in that order. The default title
        // holds a colon and slashes, so the proposed file name shows their replacement.
        open(title, {library.range("v1", {0, 25}, "Opening"), library.range("v1", {30, 50}, "Close")});
    }
    // A list of these moments, current and shown in the open panel.
    void open(const std::string& title, const std::vector<LumraSelectsRange>& ranges) {
        // The list is seeded and the model binds and chooses it before the panel opens, so the
        // panel opens on a current, loaded list.
        list = library.seedList(title, ranges);
        bind();
        model().choose(list);
        settle();
        integration->open();
        settle();
    }
    QLabel* notice() { return panel().findChild<QLabel*>("notice"); }
    QPushButton* button(const char* name) { return panel().findChild<QPushButton*>(name); }
    // A hidden label means no notice. A visible empty label therefore still counts as a shown
    // notice.
    std::optional<std::string> shownNotice() {
        return notice()->isHidden() ? std::nullopt : std::optional(notice()->text().toStdString());
    }
    void build() {
        // A click on the assembly button must start assembling at once, before any event-loop
        // pumping.
        QTest::mouseClick(button("assembly"), Qt::LeftButton);
        ASSERT_TRUE(integration->isAssembling());
    }
    void waitForSavePanel() {
        // Blocks on the event loop until the scripted chooser has its save panel open, or fails on
        // timeout.
        ASSERT_TRUE(pumpUntil([&] { return chooser->isOpen(); }));
    }
    void waitUntilBuilt() {
        ASSERT_TRUE(pumpUntil([&] { return !integration->isAssembling(); }));
    }

    fs::path clip;
    std::string list;
};

TEST_F(AssemblySaveTest, SavesTheVerifiedAssemblyAndOpensItInFinalCut) {
    const fs::path opened = makeApplication("Final Cut Pro", "com.apple.FinalCutApp");
    open();
    build();
    EXPECT_TRUE(panel().isBuilding());
    // While building, the button's text shows progress and the cancel button appears.
    EXPECT_EQ(button("assembly")->text(), "Preparing assembly…");
    EXPECT_FALSE(button("cancel")->isHidden());
    EXPECT_EQ(shownNotice(), "Checking the saved ranges…");
    waitForSavePanel();

    // The panel stays in its building state while the save panel is open,
    // showing the builder's last progress text.
    EXPECT_TRUE(panel().isBuilding());
    // The notice now holds the builder's latest progress text, not the first one shown at start.
    EXPECT_EQ(shownNotice(), "Preparing the sequence…");
    EXPECT_TRUE(integration->isSavePanelOpen());
    ASSERT_EQ(chooser->requests().size(), 1u);
    const FileSaveChooser::Request& request = chooser->requests()[0];
    EXPECT_EQ(request.title, "Save assembly for Final Cut");
    EXPECT_EQ(request.message, std::nullopt);
    // The title "Day 2: Scene 4/5" becomes "Day 2- Scene 4-5.fcpxml", with the colon and each
    // slash turned into a hyphen.
    EXPECT_EQ(request.proposedName, "Day 2- Scene 4-5.fcpxml");
    EXPECT_EQ(request.extension, "fcpxml");

    // Saved for the team to open: a new file gets the mode the user's umask
    // gives, not a private one.
    const fs::path target = scratch / "Day 2.fcpxml";
    // With umask 002 a new file created with mode 0666 gets 0666 & ~002 = 0664. The previous umask
    // is restored once the build ends.
    const mode_t umask = ::umask(002);
    chooser->answer(target);
    waitUntilBuilt();
    ::umask(umask);
    EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0664));
    EXPECT_EQ(shownNotice(), kPrepared);
    EXPECT_EQ(integration->assemblyNotice(), kPrepared);
    EXPECT_FALSE(panel().isBuilding());
    EXPECT_FALSE(integration->isSavePanelOpen());
    EXPECT_TRUE(button("cancel")->isHidden());

    // The file holds the verified sequence: both moments, with their provenance.
    const std::string saved = contents(target);
    // The document declares its version, holds one asset-clip per moment and at least two
    // provenance lines for v1. It contains no entity declarations.
    EXPECT_NE(saved.find("<fcpxml version=\"1.10\">"), std::string::npos);
    EXPECT_EQ(occurrences(saved, "<asset-clip "), 2u);
    EXPECT_GE(occurrences(saved, "Lumra video ID: v1"), 2u);
    EXPECT_NE(saved.find("Opening"), std::string::npos);
    // The moments keep the list's order in the saved file.
    EXPECT_LT(saved.find("Opening"), saved.find("Close"));
    EXPECT_EQ(saved.find("<!ENTITY"), std::string::npos);
    // Final Cut Pro was started with the saved file.
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(opened); }));
    EXPECT_EQ(openedWith(opened), std::vector<std::string>{target.string()});

    // The outcome survives re-renders until the user refreshes.
    model().refresh();
    settle();
    EXPECT_EQ(shownNotice(), kPrepared);
    QTest::mouseClick(button("refreshButton"), Qt::LeftButton);
    settle();
    EXPECT_EQ(shownNotice(), std::nullopt);
}

TEST_F(AssemblySaveTest, CancellingTheSavePanelWritesNothing) {
    const fs::path opened = makeApplication("Final Cut Pro", "com.apple.FinalCutApp");
    // The scripted chooser cancels its panel as soon as the panel opens.
    chooser->setBehaviour(ScriptedFileSaveChooser::Behaviour::Cancel);
    open();
    build();
    waitUntilBuilt();
    EXPECT_EQ(chooser->requests().size(), 1u);
    EXPECT_EQ(shownNotice(), kCancelled);
    EXPECT_FALSE(panel().isBuilding());
    pumpFor(100ms);
    EXPECT_FALSE(fs::exists(opened));
    // After a cancel, no file with the document's extension exists anywhere under scratch.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch.path())) {
        EXPECT_NE(entry.path().extension(), ".fcpxml") << entry.path();
    }
}

TEST_F(AssemblySaveTest, AListChangedWhileTheSavePanelIsOpenIsNotSaved) {
    const fs::path opened = makeApplication("Final Cut Pro", "com.apple.FinalCutApp");
    open();
    build();
    waitForSavePanel();
    // The list is reordered in the Lumra application meanwhile.
    std::vector<std::string> ids = library.selects->itemIDs(kWorkspace, list);
    std::swap(ids[0], ids[1]);
    library.selects->reorder(kWorkspace, list, ids);
    const fs::path target = scratch / "stale.fcpxml";
    chooser->answer(target);
    waitUntilBuilt();
    EXPECT_EQ(shownNotice(), kListChanged);
    // The stale list is refused after the target was chosen, so nothing is written to that target.
    EXPECT_FALSE(fs::exists(target));
    // The panel's own reloads, and the window's as it becomes active again,
    // then show the reordered list; the sentence stays with it.
    ASSERT_TRUE(pumpUntil([&] { return model().detail() && model().detail()->items[0].id == ids[0]; }));
    model().refresh();
    settle();
    pumpFor(200ms);
    EXPECT_EQ(shownNotice(), kListChanged);
    EXPECT_FALSE(fs::exists(opened));
    settle();
    QTest::mouseClick(button("refreshButton"), Qt::LeftButton);
    settle();
    EXPECT_EQ(shownNotice(), std::nullopt);
}

TEST_F(AssemblySaveTest, FinalCutIsFoundByItsNewerIdentifierFirst) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> applications;  // folder name, identifier
        std::optional<std::string> opener;                               // the folder that opens the file
        std::string notice;
    };
    // Each case names the application folders to create and their identifiers, the folder expected
    // to open the file, and the expected notice. For example, in "both" the folder with the newer
    // identifier opens the file although its folder name sorts second. In "neither" the file is
    // still saved, and the notice asks the user to import it by hand.
    const Case cases[] = {
        {"both", {{"A Final Cut", "com.apple.FinalCut"}, {"B Final Cut", "com.apple.FinalCutApp"}}, "B Final Cut",
         kPrepared},
        {"only the older identifier", {{"Final Cut Pro", "com.apple.FinalCut"}}, "Final Cut Pro", kPrepared},
        {"neither", {{"Motion", "com.apple.motionapp"}}, std::nullopt, kImportByHand},
    };
    open();
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The applications folder is rebuilt per case, so records from an earlier case cannot be
        // taken for this one.
        fs::remove_all(scratch / "Applications");
        fs::create_directories(scratch / "Applications");
        std::map<std::string, fs::path> records;
        for (const auto& [folder, identifier] : c.applications) {
            records[folder] = makeApplication(folder, identifier);
        }
        // A distinct target per run keeps one case's file from satisfying the next case's
        // existence check.
        const fs::path target = scratch / ("run " + std::to_string(++run) + ".fcpxml");
        chooser->setBehaviour(ScriptedFileSaveChooser::Behaviour::Save, target);
        build();
        waitUntilBuilt();
        EXPECT_EQ(shownNotice(), c.notice);
        EXPECT_TRUE(fs::exists(target));
        if (c.opener) {
            ASSERT_TRUE(pumpUntil([&] { return fs::exists(records[*c.opener]); }));
            EXPECT_EQ(openedWith(records[*c.opener]), std::vector<std::string>{target.string()});
        }
        pumpFor(100ms);
        // After 100 ms no other installed application has been launched.
        for (const auto& [folder, record] : records) {
            if (folder != c.opener) {
                EXPECT_FALSE(fs::exists(record)) << folder;
            }
        }
    }
}

TEST_F(AssemblySaveTest, HidingThePanelClosesTheSavePanelAndCancels) {
    makeApplication("Final Cut Pro", "com.apple.FinalCutApp");
    open();
    build();
    waitForSavePanel();
    // Hiding the panel cancels the open save panel once and ends the build as cancelled.
    integration->didHide();
    EXPECT_EQ(chooser->cancelled(), 1);
    waitUntilBuilt();
    EXPECT_FALSE(integration->isSavePanelOpen());
    EXPECT_FALSE(panel().isBuilding());
    EXPECT_EQ(shownNotice(), kCancelled);
    // Shown again after later re-renders.
    model().refresh();
    settle();
    EXPECT_EQ(shownNotice(), kCancelled);
    // Choosing a list clears it.
    panel().onChoose(list);
    settle();
    EXPECT_EQ(shownNotice(), std::nullopt);
}

TEST_F(AssemblySaveTest, CancelStopsTheBuildAndASecondBuildIsIgnoredMeanwhile) {
    open();
    build();
    // The button is disabled while building; the action alone starts nothing.
    panel().createAssembly();
    waitForSavePanel();
    EXPECT_EQ(chooser->requests().size(), 1u);
    QTest::mouseClick(button("cancel"), Qt::LeftButton);
    waitUntilBuilt();
    EXPECT_EQ(shownNotice(), kCancelled);
    EXPECT_EQ(chooser->requests().size(), 1u);
}

TEST_F(AssemblySaveTest, AnotherWorkspaceEndsTheBuildingAtOnceAndSilencesIt) {
    open();
    build();
    waitForSavePanel();
    // The same binding again cancels nothing.
    integration->configure(library.client, kWorkspace);
    EXPECT_TRUE(integration->isSavePanelOpen());
    EXPECT_TRUE(panel().isBuilding());

    library.library.setActiveWorkspace("workspace-2");
    // A different workspace ends the building state at once and cancels the save panel, without
    // waiting for the old task to finish.
    integration->configure(library.client, "workspace-2");
    EXPECT_FALSE(panel().isBuilding());
    EXPECT_FALSE(integration->isAssembling());
    EXPECT_EQ(chooser->cancelled(), 1);
    // The old task has left the save step once it let go of its panel.
    ASSERT_TRUE(pumpUntil([&] { return !integration->isSavePanelOpen(); }));
    settle();
    pumpFor(200ms);
    // The old task's cancellation shows nowhere.
    EXPECT_EQ(shownNotice(), std::nullopt);
    EXPECT_EQ(integration->assemblyNotice(), std::nullopt);
}

TEST_F(AssemblySaveTest, TheTimerDoesNotReloadDuringAnAssembly) {
    open();
    build();
    waitForSavePanel();
    settle();
    // The number of list requests made so far. It must not grow while the save panel waits,
    // because the timer's reloads pause during an assembly.
    const size_t lists = library.selects->received(FakeSelectsMethods::kListsMethod).size();
    pumpFor(300ms);
    EXPECT_EQ(library.selects->received(FakeSelectsMethods::kListsMethod).size(), lists);
    chooser->answer(std::nullopt);
    waitUntilBuilt();
    // Once the save panel is answered with no file, the timed reloads resume.
    EXPECT_TRUE(pumpUntil([&] { return library.selects->received(FakeSelectsMethods::kListsMethod).size() > lists; }));
}

TEST_F(AssemblySaveTest, ABuilderFailureIsShownAndNothingIsAskedFor) {
    // A second video marked missing, so the builder refuses the list before any save panel is
    // opened.
    library.library.addVideo(kWorkspace, FakeVideo{.id = "gone",
                                                   .filePath = clip.string(),
                                                   .duration = 2.0,
                                                   .availabilityStatus = "missing"});
    open("Cut", {library.range("v1", {0, 25}), library.range("gone", {0, 25})});
    build();
    waitUntilBuilt();
    EXPECT_EQ(shownNotice(),
              "A saved source is unavailable or needs attention. Review it in Lumra; no partial assembly was created.");
    EXPECT_TRUE(chooser->requests().empty());
}

// A failure's notice goes with the editor's own change of the list in the
// panel; a change made elsewhere, which the reloads then show, is what a
// refused assembly may be about, and leaves it until Refresh.
TEST_F(AssemblySaveTest, AFailureGoesWithTheEditorsOwnChangeOnly) {
    library.library.addVideo(kWorkspace, FakeVideo{.id = "gone",
                                                   .filePath = clip.string(),
                                                   .duration = 2.0,
                                                   .availabilityStatus = "missing"});
    const std::string unavailable =
        "A saved source is unavailable or needs attention. Review it in Lumra; no partial assembly was created.";
    // Selects the first row of the table, presses the named panel button and lets the result
    // settle. This is how the editor changes the list from inside the panel.
    const auto clickRowThen = [&](const char* name) {
        auto* table = panel().findChild<SelectsTable*>("table");
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                          table->visualRect(table->model()->index(0, 0)).center());
        QTest::mouseClick(button(name), Qt::LeftButton);
        settle();
    };
    // Makes a change through the library, waits until the panel's reloads show a new revision,
    // then pumps further so any reaction to the change has run.
    const auto elsewhere = [&](const std::function<void()>& change) {
        const std::string before = model().detail()->revision();
        change();
        // The panel's own reloads show it.
        ASSERT_TRUE(pumpUntil([&] { return model().detail() && model().detail()->revision() != before; }));
        pumpFor(200ms);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        std::optional<std::string> noticeAfter;
    };
    const Case cases[] = {
        {"the editor moves a moment down", [&] { clickRowThen("moveDown"); }, std::nullopt},
        {"the editor removes a moment", [&] { clickRowThen("remove"); }, std::nullopt},
        {"another client removes one",
         [&] { elsewhere([&] { library.selects->removeItem(kWorkspace, model().detail()->items[0].id); }); },
         unavailable},
        {"another client reorders the list",
         [&] {
             elsewhere([&] {
                 std::vector<std::string> ids = library.selects->itemIDs(kWorkspace, list);
                 std::swap(ids[0], ids[1]);
                 library.selects->reorder(kWorkspace, list, ids);
             });
         },
         unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Three moments with the missing one in the middle, so the first row can be moved down or
        // removed and the list still has items.
        open("Cut", {library.range("v1", {0, 25}), library.range("gone", {0, 25}), library.range("v1", {30, 40})});
        build();
        waitUntilBuilt();
        ASSERT_EQ(shownNotice(), unavailable);
        // A reload alone does not clear the failure notice.
        model().refresh();
        settle();
        EXPECT_EQ(shownNotice(), unavailable);
        c.change();
        EXPECT_EQ(shownNotice(), c.noticeAfter);
        // Refresh waits while a reload of the timer runs.
        settle();
        QTest::mouseClick(button("refreshButton"), Qt::LeftButton);
        settle();
        EXPECT_EQ(shownNotice(), std::nullopt);
    }
}

TEST_F(AssemblySaveTest, AFileThatCannotBeWrittenIsReported) {
    const fs::path opened = makeApplication("Final Cut Pro", "com.apple.FinalCutApp");
    // The parent folder does not exist, so writing the chosen target fails.
    chooser->setBehaviour(ScriptedFileSaveChooser::Behaviour::Save, scratch / "missing folder" / "cut.fcpxml");
    open();
    build();
    waitUntilBuilt();
    // The notice names only the file name and the system's error text.
    EXPECT_EQ(shownNotice(), "The assembly could not be saved to \"cut.fcpxml\": No such file or directory.");
    pumpFor(100ms);
    EXPECT_FALSE(fs::exists(opened));
}

TEST_F(AssemblySaveTest, AnAssemblyOfProResCopiesSaysSoInTheSavePanel) {
    fs::create_directories(scratch / "home" / "Movies" / "Lumra Final Cut Media");
    // Reporting that the original cannot be transferred makes the builder use copies from the
    // account's Movies folder.
    services.assembly.canTransferOriginal = [](std::string, LumraAssemblyBuilder::Client) -> Task<bool> {
        co_return false;
    };
    services.assembly.accountHome = [this] { return scratch / "home"; };
    // The integration is rebuilt so the changed services above take effect.
    makeIntegration();
    chooser->setBehaviour(ScriptedFileSaveChooser::Behaviour::Cancel);
    open();
    build();
    waitUntilBuilt();
    ASSERT_EQ(chooser->requests().size(), 1u);
    EXPECT_EQ(chooser->requests()[0].message, kProRes);
    EXPECT_EQ(shownNotice(), kCancelled);
}

// The stand-in of the Lumra application builds the sequence. A moment that
// ends on its clip's last frame, and the whole ProRes copy of an AV1 moment,
// reach it with the end pulled back into that frame and the full length as
// the duration; it takes both, and the saved document is one that Final Cut
// imports.
TEST_F(AssemblySaveTest, MomentsEndingOnTheirMediasLastFrameAssembleThroughTheLibrarysExport) {
    // An AV1 clip, whose moment reaches the export as its ProRes copy.
    library.addVideo("av1", FakeClip{.seconds = 2.0, .videoCodec = "libaom-av1"}.cachedFile());
    const fs::path copies = scratch / "home" / "Movies" / "Lumra Final Cut Media";
    fs::create_directories(copies);
    services.assembly.accountHome = [this] { return scratch / "home"; };
    makeIntegration();
    // The v1 moment ends on its clip's last frame. The av1 moment goes through its copy.
    open("Ends", {library.range("v1", {25, 50}, "To the end"), library.range("av1", {10, 35}, "Cliffs")});
    build();
    waitForSavePanel();
    ASSERT_EQ(chooser->requests().size(), 1u);
    EXPECT_EQ(chooser->requests()[0].message, kProRes);
    const fs::path target = scratch / "Ends.fcpxml";
    chooser->answer(target);
    waitUntilBuilt();
    EXPECT_EQ(shownNotice(), kImportByHand);  // no Final Cut Pro here

    // What the panel sent: both clips end inside their media's last frame.
    const std::vector<standin::FakeLibraryMethods::Call> exports = library.library.calls("export.export_fcpxml");
    ASSERT_FALSE(exports.empty());
    const nlohmann::json clips = exports.back().params.at("clips");
    ASSERT_EQ(clips.size(), 2u);
    // For each clip, start plus duration lies past the end, but by less than half a frame at 25
    // fps (0.02 s), so the end sits just inside the last frame.
    for (const nlohmann::json& sent : clips) {
        SCOPED_TRACE(sent.dump());
        EXPECT_LT(sent.at("startSeconds").get<double>() + sent.at("durationSeconds").get<double>() -
                      sent.at("endSeconds").get<double>(),
                  0.5 / 25);
        EXPECT_GT(sent.at("startSeconds").get<double>() + sent.at("durationSeconds").get<double>(),
                  sent.at("endSeconds").get<double>());
    }
    // The second clip's path begins with the copies folder.
    EXPECT_EQ(clips[1].at("filePath").get<std::string>().rfind(copies.string(), 0), 0u);

    const std::string saved = contents(target);
    EXPECT_EQ(occurrences(saved, "<asset-clip "), 2u);
    // The document type check returns an empty string when the saved document has no errors.
    EXPECT_EQ(testing::finalCutDocumentTypeErrors(saved), "") << saved;
}

TEST(AssemblyFileName, ProposesASafeNameFromTheTitle) {
    struct Case {
        std::string title;
        std::string name;
    };
    // A 200-character title is cut to 120 characters before the extension is added.
    const std::string long200(200, 'a');
    const Case cases[] = {
        {"Day 2: Scene 4/5", "Day 2- Scene 4-5.fcpxml"},
        {"Tab\there\nand there", "Tab here and there.fcpxml"},
        {long200, std::string(120, 'a') + ".fcpxml"},
        {"", "Assembly.fcpxml"}, // never a hidden file
        {"Soft\u00ADhyphen", "Soft hyphen.fcpxml"},                        // a format character
        {std::string(119, 'b') + "e\u0301x", std::string(119, 'b') + "e\u0301.fcpxml"},  // one character, two code points
        {"a\x7f" "b", "a b.fcpxml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(assemblyFileName(c.title), c.name);
    }
}

} // namespace
} // namespace lumra
