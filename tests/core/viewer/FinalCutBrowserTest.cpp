/*
 * Drives FinalCutBrowser against an in-memory fake of the editor's workspace and accessibility
 * tree, using a manual executor and an instant clock. The RevealBrowser fixture holds a selection
 * whose XML names a clip of kTitle. For each run() it builds a new browser over the fake and
 * records every progress state. It turns the outcome into one comparable string: "ok", a
 * RevealError case name, "cancelled" or the exception's text. Tests set the fake's switches and
 * tree shape, then check the documents opened for import, the selected clips, the handle values
 * and writes, and the time that passed on the clock.
 */
#include "viewer/FinalCutBrowser.h"

#include "InMemoryFinalCut.h"
#include "ScratchFolder.h"
#include "TaskTestSupport.h"
#include "apps/ApplicationLaunchError.h"
#include "reveal/RevealError.h"
#include "tasks/CancellationError.h"
#include "tasks/InstantClock.h"
#include "tasks/ManualExecutor.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumra {
namespace {

namespace fs = std::filesystem;
using State = FinalCutRevealStatus::State;
using testing::InMemoryFinalCut;
using Library = InMemoryFinalCut::Library;

// Shared by the clip name in the fixture's XML, every added clip and the selection; the neighbour
// in the shape test appends to it, so only exact title matching keeps the two clips apart.
const std::string kTitle = "Interview \xC2\xB7 Lumra 0123456789ab";
// Handle names as the fake's default shape gives them; handleWrites() pairs each written value
// with one of these names.
const char* const kStart = "range selection start";
const char* const kEnd = "range selection end";

// Lets run() report every RevealError case as a string, so one comparison covers success, each
// error case and other failures.
std::string caseName(RevealError::Case errorCase) {
    switch (errorCase) {
    case RevealError::Case::InvalidRequest:
        return "invalidRequest";
    case RevealError::Case::MissingMedia:
        return "missingMedia";
    case RevealError::Case::NoFinalCut:
        return "noFinalCut";
    case RevealError::Case::UnsupportedBrowser:
        return "unsupportedBrowser";
    case RevealError::Case::RangeNotVerified:
        return "rangeNotVerified";
    case RevealError::Case::PermissionRequired:
        return "permissionRequired";
    }
    // Reached only by a value outside the listed cases, since the switch has no default.
    return "?";
}

// Fixture for one browser reveal: the clock, executor and runtime drive the coroutine, the fake
// stands in for both interfaces the browser takes, and work is the folder passed to show().
class RevealBrowser : public ::testing::Test {
public:
    RevealBrowser() {
        // The asset-clip's name repeats kTitle byte for byte, so importing this XML gives the fake
        // a clip of that title; the range runs from 1 s to 3 s, with 0.04 s frames (25 a second).
        selection.xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fcpxml version=\"1.10\">\n"
                        "    <library>\n        <event name=\"Lumra Search\">\n"
                        "            <asset-clip ref=\"r2\" format=\"r1\" start=\"3601s\" duration=\"2s\" name=\"Interview "
                        "\xC2\xB7 Lumra 0123456789ab\"/>\n        </event>\n    </library>\n</fcpxml>\n";
        selection.title = kTitle;
        selection.start = 1.0;
        selection.end = 3.0;
        selection.frameDuration = 0.04;
        selection.sourceDuration = 100;
        // Two events, and only the second has the name the browser looks for; the first test
        // checks that only that row gets selected.
        fake->addEvent("Other");
        fake->addEvent("Lumra Search");
    }

    // A new Final Cut Pro with the event and nothing else.
    void freshFinalCut() {
        // emplace destroys the old fake first, so clips, switches, shape and counters from an
        // earlier case are gone; the new fake has no "Other" event.
        fake.emplace(&clock);
        fake->addEvent("Lumra Search");
    }

    // "ok", the RevealError case, "cancelled", or the error's text.
    std::string run(std::function<bool()> isCancelled = nullptr, std::optional<double> deadline = std::nullopt) {
        // Cleared here so that progress holds only this run's states.
        progress.clear();
        try {
            // Built inside the try, so a RevealError thrown by the constructor (as after the fake
            // quits) is reported the same way as one thrown by show().
            FinalCutBrowser browser(*fake, *fake);
            auto body = [&]() -> Task<void> {
                // Each reported state is appended to progress; deadline is an absolute time on the
                // fixture clock, built from clock.now() by the deadline test.
                co_await browser.show(selection, work.path(), isCancelled,
                                      [&](State state) { progress.push_back(state); }, deadline);
            };
            // Runs the task to its end on the manual executor; the catches below turn whatever
            // escapes into the returned string.
            testing::runToEnd(runtime, executor, body());
            return "ok";
        } catch (const RevealError& error) {
            return caseName(error.errorCase());
        } catch (const CancellationError&) {
            return "cancelled";
        } catch (const std::exception& error) {
            // Any other failure is compared by its message, as the failed-open case expects the
            // launch error's text.
            return error.what();
        }
    }

    // The import document is written into work and must be gone after every run, whether the run
    // succeeded or failed.
    bool importDocumentExists() const { return fs::exists(work / FinalCutBrowser::kImportDocumentName); }

    // Declared before runtime and fake, which both take the clock and are built in declaration
    // order.
    InstantClock clock;
    ManualExecutor executor;
    TaskRuntime runtime{executor, clock};
    // Optional only so that freshFinalCut() can rebuild it in place; it shares the fixture clock,
    // so its call delays show up in clock.now().
    std::optional<InMemoryFinalCut> fake{std::in_place, &clock};
    testing::ScratchFolder work;
    // The range to reveal, in seconds; tests that change start, end or frameDuration keep the
    // defaults for the rest.
    FinalCutRevealRequest::Selection selection;
    std::vector<State> progress;
};

TEST_F(RevealBrowser, ImportsAMissingClipThenSelectsAndVerifiesIt) {
    // With no clip of the title the browser imports first, so Importing is reported before
    // Revealing.
    EXPECT_EQ(run(), "ok");
    EXPECT_EQ(progress, (std::vector<State>{State::Importing, State::Revealing}));
    // The browser gives the fake a 2 s messaging timeout.
    EXPECT_EQ(fake->messagingTimeout(), 2.0);
    EXPECT_GE(fake->activations(), 1);
    EXPECT_EQ(fake->selectedEventRows(), std::vector<std::string>{"Lumra Search"});

    ASSERT_EQ(fake->openedDocuments().size(), 1u);
    const InMemoryFinalCut::OpenedDocument& opened = fake->openedDocuments().front();
    // The import document is source.fcpxml in work, holds the selection's XML unchanged and is
    // opened with activation.
    EXPECT_EQ(opened.path, work / "source.fcpxml");
    EXPECT_EQ(opened.content, selection.xml);
    EXPECT_EQ(opened.configuration.activation, OpenConfiguration::Activation::Activate);
    EXPECT_FALSE(importDocumentExists());

    // After the import there is exactly one clip of the title, and it is selected and focused with
    // its handles at 1 s and 3 s.
    EXPECT_EQ(fake->clipCount(kTitle), 1);
    EXPECT_EQ(fake->selectedClipTitles(), std::vector<std::string>{kTitle});
    EXPECT_TRUE(fake->isFocused());
    EXPECT_EQ(fake->handles(kTitle), std::make_pair(1.0, 3.0));
}

TEST_F(RevealBrowser, ReusesAnImportedClipAndMovesHandlesWithoutCrossingThem) {
    // A range from an earlier reveal lies after the new one: setting the
    // start first would have stopped it at the old end.
    fake->addClip(kTitle, Library::First, 40, 42);
    selection.start = 10;
    selection.end = 12;
    EXPECT_EQ(run(), "ok");
    // An existing clip skips the import, so Importing never appears and no document is opened.
    EXPECT_EQ(progress, std::vector<State>{State::Revealing});
    EXPECT_TRUE(fake->openedDocuments().empty());
    EXPECT_EQ(fake->handles(kTitle), std::make_pair(10.0, 12.0));
    // The start goes to 0, then the end to 12, then the start to 10, so whichever side the old
    // range lay on, no handle is ever asked to pass the other.
    const std::vector<std::pair<std::string, double>> writes{{kStart, 0.0}, {kEnd, 12.0}, {kStart, 10.0}};
    EXPECT_EQ(fake->handleWrites(), writes);
}

TEST_F(RevealBrowser, ARangeFromTheFirstFrameWritesTheStartTwiceAtZero) {
    fake->addClip(kTitle);
    selection.start = 0;
    EXPECT_EQ(run(), "ok");
    // The final start write is made even when it equals the 0 the start was parked at, so every
    // range produces the same three-write sequence.
    const std::vector<std::pair<std::string, double>> writes{{kStart, 0.0}, {kEnd, 3.0}, {kStart, 0.0}};
    EXPECT_EQ(fake->handleWrites(), writes);
}

TEST_F(RevealBrowser, LooksOnlyWhereTheBrowserIs) {
    // Two events of the name: none is chosen, and the reveal goes on.
    fake->addEvent("Lumra Search");
    // The menu bar is never searched, so a menu item of the title is no clip.
    fake->addMenuBarItem(kTitle);
    fake->addClip(kTitle);
    EXPECT_EQ(run(), "ok");
    // A duplicated event row is left unselected rather than guessed, yet the clip is still found
    // and revealed.
    EXPECT_TRUE(fake->selectedEventRows().empty());
}

TEST_F(RevealBrowser, FailsForEachBrowserFault) {
    // imports says whether the fault is met after the import document was opened, which decides
    // the expected count of opened documents.
    struct Case {
        const char* what;
        std::function<void(RevealBrowser&)> arrange;
        std::string expected;
        bool imports = false;
    };
    const Case cases[] = {
        {"the title twice", [](RevealBrowser& t) { t.fake->addClip(kTitle); t.fake->addClip(kTitle, Library::Second); },
         "unsupportedBrowser"},
        {"the import never shows", [](RevealBrowser& t) { t.fake->switches.importShowsClip = false; }, "unsupportedBrowser", true},
        {"the selection refused", [](RevealBrowser& t) { t.fake->addClip(kTitle); t.fake->switches.refusedWrites = {"AXSelectedChildren"}; },
         "unsupportedBrowser"},
        {"the focus refused", [](RevealBrowser& t) { t.fake->addClip(kTitle); t.fake->switches.refusedWrites = {"AXFocused"}; },
         "unsupportedBrowser"},
        {"the handles refused", [](RevealBrowser& t) { t.fake->addClip(kTitle); t.fake->switches.refusedWrites = {"AXValue"}; },
         "rangeNotVerified"},
        {"the event row refused", [](RevealBrowser& t) { t.fake->addClip(kTitle); t.fake->switches.refusedWrites = {"AXSelected"}; }, "ok"},
        {"a handle a thousandth of a frame off",
         [](RevealBrowser& t) {
             t.fake->addClip(kTitle);
             // With 0.5 s frames a thousandth of a frame is 0.0005 s; a handle that far off is
             // rejected and one 0.0004 s off is accepted, so the tolerance excludes its own bound.
             t.selection.frameDuration = 0.5;
             t.selection.start = 0;
             t.fake->switches.handleOffset = 0.0005;
         },
         "rangeNotVerified"},
        {"a handle just within a thousandth of a frame",
         [](RevealBrowser& t) {
             t.fake->addClip(kTitle);
             // Same setup as the case above, 0.0001 s closer.
             t.selection.frameDuration = 0.5;
             t.selection.start = 0;
             t.fake->switches.handleOffset = 0.0004;
         },
         "ok"},
        {"Final Cut Pro quits while importing", [](RevealBrowser& t) { t.fake->switches.quitAfterImportPolls = 2; }, "noFinalCut", true},
        {"no bundle location", [](RevealBrowser& t) { t.fake->switches.hasBundleLocation = false; }, "noFinalCut"},
        {"the open fails", [](RevealBrowser& t) { t.fake->switches.openFails = true; },
         "Final Cut Pro could not be launched: Input/output error", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshFinalCut();
        // Cases change frameDuration and start, and the fixture is not rebuilt between cases, so
        // both are restored before each arrange.
        selection.frameDuration = 0.04;
        selection.start = 1.0;
        c.arrange(*this);
        EXPECT_EQ(run(), c.expected);
        // Exactly one opened document for the cases that reach the import, none for the rest.
        EXPECT_EQ(fake->openedDocuments().size(), c.imports ? 1u : 0u);
        // The import document is removed on failure paths too.
        EXPECT_FALSE(importDocumentExists());
    }
}

TEST_F(RevealBrowser, AnIncompleteSearchNeverCountsAsNotFound) {
    struct Case {
        const char* what;
        std::function<void(InMemoryFinalCut::Switches&)> arrange;
        std::string expected;
        bool hasClip = true;
    };
    // Default tree: application, menu bar, window, sidebar, 3 elements per
    // event, browser, clip with 2 handles, second library: 12 elements and
    // the fillers; a search examines at most 7,999. The event's text field is
    // the deepest element, at depth 5 plus the wrapping groups; the clips sit
    // at 3 plus those.
    const Case cases[] = {
        {"the deepest element at depth 25", [](auto& s) { s.extraDepth = 20; }, "ok"},
        // Only the event's branch is cut; the clip is found beside it.
        {"an element at depth 26", [](auto& s) { s.extraDepth = 21; }, "ok"},
        {"the clip below depth 25", [](auto& s) { s.extraDepth = 23; }, "unsupportedBrowser"},
        {"7,999 elements", [](auto& s) { s.fillerElements = 7987; }, "ok"},
        // The search stops at the second library, after the clip.
        {"8,000 elements", [](auto& s) { s.fillerElements = 7988; }, "ok"},
        {"the clip the 8,000th element", [](auto& s) { s.fillerElements = 7991; }, "unsupportedBrowser"},
        // A large library: the clip comes first and is used.
        {"8,100 elements after the clip", [](auto& s) { s.fillerElementsAfter = 8100; }, "ok"},
        {"8,100 elements and no clip", [](auto& s) { s.fillerElementsAfter = 8100; }, "unsupportedBrowser", false},
        {"a hung element", [](auto& s) { s.hungElement = true; }, "unsupportedBrowser"},
    };
    // Every case ends as ok or unsupportedBrowser and none imports, so a search cut short by the
    // depth limit, the element limit or a hung element is treated as an unusable browser, never as
    // a missing clip.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshFinalCut();
        // The last case leaves the clip out: past the element limit, even an absent clip fails
        // instead of being imported.
        if (c.hasClip) {
            fake->addClip(kTitle);
        }
        c.arrange(fake->switches);
        // Elapsed clock time from here bounds how long a cut-short search may take.
        const double before = clock.now();
        EXPECT_EQ(run(), c.expected);
        // Never imported again into the user's library.
        EXPECT_TRUE(fake->openedDocuments().empty());
        // A successful case must still select the right clip and set the requested handles.
        if (c.expected == "ok") {
            EXPECT_EQ(fake->selectedClipTitles(), std::vector<std::string>{kTitle});
            EXPECT_EQ(fake->handles(kTitle), std::make_pair(1.0, 3.0));
        }
        // A hung element costs one messaging time-out per search that meets it.
        EXPECT_LE(clock.now() - before, 2 * FinalCutBrowser::kMessagingTimeout + 2 * FinalCutBrowser::kPause);
    }
}

TEST_F(RevealBrowser, OtherShapesOfTheBrowserNeverTouchAnotherClip) {
    using Shape = InMemoryFinalCut::Shape;
    struct Case {
        const char* what;
        std::function<void(Shape&)> arrange;
        // Where the clips of the title are.
        std::vector<Library> clips;
        std::string expected;
        bool imports = false;
    };
    const Case cases[] = {
        {"as it is", [](Shape&) {}, {Library::First}, "ok"},
        {"the end handle listed first", [](Shape& s) { s.endHandleFirst = true; }, {Library::First}, "ok"},
        {"the libraries before the sidebar", [](Shape& s) { s.librariesFirst = true; }, {Library::First}, "ok"},
        {"no sidebar", [](Shape& s) { s.hasSidebar = false; }, {Library::First}, "ok"},
        {"the libraries wrapped in a group", [](Shape& s) { s.librariesWrapped = true; }, {Library::First}, "ok"},
        {"the clip in the second library, listed first", [](Shape& s) { s.secondLibraryFirst = true; },
         {Library::Second}, "ok"},
        {"the clip in each library", [](Shape&) {}, {Library::First, Library::Second}, "unsupportedBrowser"},
        {"the clip twice in one library", [](Shape&) {}, {Library::First, Library::First}, "unsupportedBrowser"},
        {"each clip wrapped in a group", [](Shape& s) { s.clipsWrapped = true; }, {Library::First},
         "unsupportedBrowser"},
        {"the libraries' role renamed", [](Shape& s) { s.libraryRole = "AXList"; }, {Library::First},
         "unsupportedBrowser"},
        // Never recognised, so imported, and still never recognised.
        {"the clips' role renamed", [](Shape& s) { s.clipRole = "AXCell"; }, {Library::First}, "unsupportedBrowser",
         true},
        {"the handles renamed",
         [](Shape& s) {
             // Only letter case differs from kStart and kEnd, yet the handles are not found, so
             // handle names are matched exactly.
             s.startHandle = "Range Selection Start";
             s.endHandle = "Range Selection End";
         },
         {Library::First}, "rangeNotVerified"},
        {"no end handle", [](Shape& s) { s.hasEndHandle = false; }, {Library::First}, "rangeNotVerified"},
    };
    // A neighbour whose name starts with the title, in the first library.
    const std::string neighbour = kTitle + " 2";
    // Each case builds the shape first, then adds a neighbour at 5–6 whose title only starts with
    // kTitle, then the title's clips in the listed libraries.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshFinalCut();
        c.arrange(fake->switches.shape);
        fake->addClip(neighbour, Library::First, 5, 6);
        // Two clips of the title, whether in one library or across both, are ambiguous and fail.
        for (const Library where : c.clips) {
            fake->addClip(kTitle, where);
        }
        // Taken before the run: any change to the neighbour's handles would mean the clip was
        // matched by prefix.
        const auto neighbourHandles = fake->handles(neighbour);
        EXPECT_EQ(run(), c.expected);
        EXPECT_EQ(fake->openedDocuments().size(), c.imports ? 1u : 0u);
        EXPECT_EQ(fake->handles(neighbour), neighbourHandles);
        const std::vector<std::string> none;
        // On success the clip is selected and focused in the library that holds it, and nothing is
        // selected in the other library.
        if (c.expected == "ok") {
            const Library where = c.clips.front();
            const Library other = where == Library::First ? Library::Second : Library::First;
            EXPECT_EQ(fake->selectedClipTitles(where), std::vector<std::string>{kTitle});
            EXPECT_TRUE(fake->isFocused(where));
            EXPECT_EQ(fake->selectedClipTitles(other), none);
            EXPECT_EQ(fake->handles(kTitle), std::make_pair(1.0, 3.0));
        } else {
            // On rangeNotVerified the selection made before the handles failed stays in place;
            // every other failure selects nothing in either library.
            EXPECT_EQ(fake->selectedClipTitles(Library::First), c.expected == "rangeNotVerified"
                                                                    ? std::vector<std::string>{kTitle}
                                                                    : none);
            EXPECT_EQ(fake->selectedClipTitles(Library::Second), none);
        }
    }
}

TEST_F(RevealBrowser, ASlowFinalCutCannotOutlastTheDeadline) {
    fake->switches.callDelay = 0.1;
    fake->switches.fillerElements = 3000; // ~900 s of calls per search
    // An absolute deadline 420 s ahead, against roughly 900 s of calls per search; the run must
    // stop within one second past it, without importing.
    const double deadline = clock.now() + 420;
    EXPECT_EQ(run(nullptr, deadline), "unsupportedBrowser");
    EXPECT_LE(clock.now(), deadline + 1.0);
    EXPECT_TRUE(fake->openedDocuments().empty());

    // When the request went meanwhile, that is what the reveal reports.
    fake->switches.callDelay = 0;
    // The predicate is false on its first call and true from the second.
    int checks = 0;
    // With the deadline already reached, the predicate is still consulted at least twice, and the
    // vanished request turns the outcome into cancelled.
    EXPECT_EQ(run([&] { return ++checks > 1; }, clock.now()), "cancelled");
    checks = -100;
    // Starting from -100 the predicate would first return true on its 102nd call, so here the
    // expired deadline alone decides the result.
    EXPECT_EQ(run([&] { return ++checks > 1; }, clock.now()), "unsupportedBrowser");
}

TEST_F(RevealBrowser, StopsWhenTheRequestGoesOrTheTaskIsCancelled) {
    int checks = 0;
    // Gone during the import wait: the import document goes too.
    fake->switches.importShowsClip = false;
    // The predicate turns true on its sixth call.
    EXPECT_EQ(run([&] { return ++checks > 5; }), "cancelled");
    // Progress stops at Importing.
    EXPECT_EQ(progress, std::vector<State>{State::Importing});
    EXPECT_FALSE(importDocumentExists());

    // A second browser on the same fake; its task is cancelled before the executor runs any of it.
    FinalCutBrowser browser(*fake, *fake);
    auto body = [&]() -> Task<void> { co_await browser.show(selection, work.path(), nullptr, nullptr, std::nullopt); };
    const TaskHandle handle = runtime.spawn(body());
    // Cancelled before the first step, so show() never reaches the fake.
    handle.cancel();
    // Even a task cancelled before it starts must finish within the hang bound.
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_EQ(fake->activations(), 1); // only the first run activated it
}

TEST_F(RevealBrowser, NeedsARunningFinalCut) {
    fake->switches.bundleIdentifier = "com.apple.FinalCutApp";
    EXPECT_NO_THROW(FinalCutBrowser(*fake, *fake));
    // The lower-case form of the identifier restored below is refused, so the check is
    // case-sensitive.
    fake->switches.bundleIdentifier = "com.apple.finalcut";
    EXPECT_THROW(FinalCutBrowser(*fake, *fake), RevealError);
    fake->switches.bundleIdentifier = "com.apple.FinalCut";

    // Built while the fake runs; after quit() a new browser fails at once, and this browser's
    // show() fails with noFinalCut.
    FinalCutBrowser browser(*fake, *fake);
    fake->quit();
    EXPECT_THROW(FinalCutBrowser(*fake, *fake), RevealError);
    auto body = [&]() -> Task<void> { co_await browser.show(selection, work.path(), nullptr, nullptr, std::nullopt); };
    try {
        testing::runToEnd(runtime, executor, body());
        ADD_FAILURE() << "returned";
    } catch (const RevealError& error) {
        EXPECT_EQ(error, RevealError::noFinalCut());
    }
}

} // namespace
} // namespace lumra
