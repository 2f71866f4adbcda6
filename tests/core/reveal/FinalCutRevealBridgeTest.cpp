/*
 * Tests FinalCutRevealBridge::show. It writes a reveal request for a verified payload into a
 * private reveal folder, opens the bundled viewer on that request through a workspace, and then
 * polls the request's status file. It reports each new state until one of these happens: complete,
 * failed, a launch error, a viewer that quit, cancellation, or a give-up after 1680 polls.
 * FakeWorkspace records each open and can hold back the launch completion. PollClock runs the
 * test's script at every sleep, so status writes land between polls. Each test that reaches the
 * viewer expects the reveal folder to be left empty.
 */
#include "reveal/FinalCutRevealBridge.h"

#include "RangeExport.h"
#include "ScratchFolder.h"
#include "TaskTestSupport.h"
#include "apps/ApplicationLaunchError.h"
#include "apps/SystemWorkspace.h"
#include "reveal/AtomicFile.h"
#include "reveal/FinalCutRevealRequest.h"
#include "reveal/RevealBundleMarker.h"
#include "reveal/RevealFolder.h"
#include "service/LumraError.h"
#include "tasks/CancellationError.h"
#include "tasks/InstantClock.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumra {
namespace {

namespace fs = std::filesystem;
using State = FinalCutRevealStatus::State;
using testing::ScratchFolder;

// Fallback text when the viewer fails without a message or quits without a final status.
const std::string kRangeNotVerified = "Final Cut did not confirm the selected range. You can still drag it from Lumra.";
// Text after the bridge gives up polling.
const std::string kTooLong = "Final Cut took too long to respond. Try again when it is ready.";

// An instant clock that runs the test's viewer script at every sleep, so that
// what the viewer does lands between two polls of the bridge.
class PollClock : public Clock {
public:
    double now() const override { return m_clock.now(); }
    // Counts the sleep and runs the script before passing the deadline to the instant clock, so
    // whatever the script writes is in place when the next poll wakes. The count is not reset
    // between runs in one fixture.
    void schedule(double deadline, const CancellationToken& token, std::function<void()> fire) override {
        const int sleep = m_sleeps++;
        if (onSleep) {
            onSleep(sleep);
        }
        m_clock.schedule(deadline, token, std::move(fire));
    }
    int sleeps() const { return m_sleeps; }
    double slept() const { return m_clock.slept(); }

    std::function<void(int sleep)> onSleep;

private:
    InstantClock m_clock;
    int m_sleeps = 0;
};

// Setting terminated makes the viewer look quit to the bridge's next poll.
class FakeViewerProcess : public RunningApplication {
public:
    pid_t processIdentifier() const override { return 999; }
    std::string bundleIdentifier() const override { return "com.lumra.FinalCut.Viewer"; }
    std::optional<fs::path> bundleLocation() const override { return std::nullopt; }
    bool isTerminated() const override { return terminated; }
    bool activate() override { return true; }
    bool terminated = false;
};

// Records the launch; its completion comes at once, or when the test says.
class FakeWorkspace : public Workspace {
public:
    enum class Reply {
        Immediately,
        Later,
    };

    std::vector<std::shared_ptr<RunningApplication>> runningApplications() override { return {}; }
    // Reads the request file's permission bits and text at the moment of opening, before show
    // removes it. With Reply::Later the completion is kept in pending for the test to call.
    void open(const fs::path& bundlePath, const OpenConfiguration& configuration, OpenCompletion completion) override {
        opened.push_back({bundlePath, configuration});
        if (!configuration.documents.empty()) {
            struct stat status {};
            ::stat(configuration.documents.front().c_str(), &status);
            requestMode = status.st_mode & 07777;
            std::ifstream file(configuration.documents.front());
            requestText.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        if (reply == Reply::Immediately) {
            completion(process, nullptr);
        } else {
            pending = std::move(completion);
        }
    }

    struct Open {
        fs::path bundle;
        OpenConfiguration configuration;
    };
    Reply reply = Reply::Immediately;
    std::shared_ptr<FakeViewerProcess> process = std::make_shared<FakeViewerProcess>();
    std::vector<Open> opened;
    OpenCompletion pending;
    std::string requestText;
    mode_t requestMode = 0;
};

class RevealBridge : public ::testing::Test {
public:
    // Creates the viewer path inside the container so the bridge finds its viewer, and writes a
    // media file. The export's asset also gains format="r1": the first 14 characters, <asset
    // id="r2", are replaced before verification.
    RevealBridge() {
        fs::create_directories(container / FinalCutRevealBridge::kViewerPath);
        std::ofstream(media) << "media";
        standin::RangeExport exported;
        exported.mediaReps = R"(<media-rep kind="original-media" src="file://)" + media.string() + R"("/>)";
        std::string xml = exported.xml();
        xml.replace(xml.find("<asset id=\"r2\""), 14, "<asset id=\"r2\" format=\"r1\"");
        payload.emplace(xml, "video-7", media.string(), nullptr);
    }

    // The reveal folder is created under the scratch folder, as revealFolder() expects.
    FinalCutRevealBridge::Host host() { return {.bundle = container, .workspace = workspace, .revealParent = scratch.path()}; }
    fs::path revealFolder() const { return scratch / RevealFolder::kName; }

    // The status file of the one request in the reveal folder.
    std::optional<fs::path> statusFile() const {
        for (const auto& entry : fs::directory_iterator(revealFolder())) {
            if (entry.path().extension() == ".lumraviewer") {
                return RevealFolder::statusFile(entry.path());
            }
        }
        return std::nullopt;
    }
    // Decodes the request text captured by the open, so it is only meaningful after show has
    // opened the viewer.
    Uuid requestId() const {
        return FinalCutRevealRequest::decoded(workspace.requestText).id();
    }
    // Goes through AtomicFile so the bridge reads a whole JSON; partial text is written with
    // writeRaw instead.
    void writeStatus(State state, std::optional<std::string> message = std::nullopt) {
        AtomicFile::write(*statusFile(), FinalCutRevealStatus{.id = requestId(), .state = state, .message = message}.json());
    }
    void writeRaw(const std::string& text) { AtomicFile::write(*statusFile(), text); }

    // Runs show() to its end; returns the LumraError text, "" when it
    // returned, "cancelled" for a cancellation.
    std::string run() {
        // Progress appends every state that show reports.
        auto body = [&]() -> Task<void> {
            co_await FinalCutRevealBridge::show(*payload, [&](State state) { progress.push_back(state); }, host());
        };
        try {
            // Errors other than LumraError and CancellationError propagate out of run.
            testing::runToEnd(runtime, executor, body());
            return "";
        } catch (const LumraError& error) {
            return error.errorDescription();
        } catch (const CancellationError&) {
            return "cancelled";
        }
    }

    // The folder itself stays in place; only its contents must be gone.
    void expectCleanedUp() const {
        ASSERT_TRUE(fs::is_directory(revealFolder()));
        EXPECT_TRUE(fs::is_empty(revealFolder())) << "files left in the reveal folder";
    }

    ScratchFolder scratch;
    const fs::path container = scratch / "Lumra for Final Cut.app";
    const fs::path media = scratch / "clip.mov";
    std::optional<FCPXMLDragPayload> payload;
    FakeWorkspace workspace;
    ManualExecutor executor;
    PollClock clock;
    TaskRuntime runtime{executor, clock};
    std::vector<State> progress;
    // Sleep count at the start of a run, used to key scripts from zero across repeated runs.
    int baseSleep = 0;
};

// The viewer is found from the app or from an appex in PlugIns, with or without a trailing slash.
// bundleOf returns the enclosing .app of an executable, and nothing outside one. Without Helpers,
// show fails before creating the reveal folder or opening anything.
TEST_F(RevealBridge, FindsTheViewerFromTheApplicationAndFromItsExtension) {
    const fs::path viewer = container / "Contents/Helpers/Lumra Final Cut Viewer.app";
    EXPECT_EQ(FinalCutRevealBridge::viewerLocation(container), viewer);
    EXPECT_EQ(FinalCutRevealBridge::viewerLocation(container / "Contents/PlugIns/Lumra Search.appex"), viewer);
    EXPECT_EQ(FinalCutRevealBridge::viewerLocation(container / "Contents/PlugIns/Lumra Search.appex/"), viewer);

    EXPECT_EQ(RevealBundleMarker::bundleOf("/A/Lumra for Final Cut.app/Contents/MacOS/LumraFinalCut"),
              fs::path("/A/Lumra for Final Cut.app"));
    EXPECT_FALSE(RevealBundleMarker::bundleOf("/usr/bin/LumraFinalCut"));

    fs::remove_all(container / "Contents/Helpers");
    EXPECT_EQ(run(), "Reinstall Lumra for Final Cut to enable this action.");
    EXPECT_FALSE(fs::exists(revealFolder()));
    EXPECT_TRUE(workspace.opened.empty());
}

// Complete is written at the first sleep, so one poll ends the reveal. The checks cover a new
// background instance with one document, named by the request's id, holding the payload XML with
// mode 0600.
TEST_F(RevealBridge, WritesThePrivateRequestAndOpensItWithANewBackgroundViewer) {
    clock.onSleep = [&](int) { writeStatus(State::Complete); };
    EXPECT_EQ(run(), "");
    EXPECT_EQ(progress, std::vector<State>{State::Complete});

    ASSERT_EQ(workspace.opened.size(), 1u);
    const FakeWorkspace::Open& open = workspace.opened.front();
    EXPECT_EQ(open.bundle, container / "Contents/Helpers/Lumra Final Cut Viewer.app");
    EXPECT_EQ(open.configuration.instance, OpenConfiguration::Instance::New);
    EXPECT_EQ(open.configuration.activation, OpenConfiguration::Activation::Background);
    ASSERT_EQ(open.configuration.documents.size(), 1u);
    const FinalCutRevealRequest request = FinalCutRevealRequest::decoded(workspace.requestText);
    EXPECT_EQ(open.configuration.documents.front(), RevealFolder::requestFile(revealFolder(), request.id()));
    EXPECT_EQ(request.xml(), payload->data());
    EXPECT_EQ(workspace.requestMode, 0600u);
    EXPECT_EQ(clock.sleeps(), 1);
    expectCleanedUp();
}

// The first case holds Permission over five polls yet reports it once. The third writes truncated
// JSON, a valid status for another id, and a state spelled with a capital; none is reported, and
// only the final Complete is.
TEST_F(RevealBridge, ReportsEachNewStateOnceAndSkipsWhatItCannotRead) {
    struct Case {
        const char* what;
        std::map<int, std::function<void(RevealBridge&)>> script; // by sleep
        std::vector<State> progress;
    };
    const auto status = [](State state) { return [state](RevealBridge& test) { test.writeStatus(state); }; };
    const auto raw = [](std::string text) { return [text](RevealBridge& test) { test.writeRaw(text); }; };
    const Case cases[] = {
        {"permission for five polls", {{0, status(State::Permission)}, {5, status(State::Importing)}, {6, status(State::Revealing)}, {7, status(State::Complete)}},
         {State::Permission, State::Importing, State::Revealing, State::Complete}},
        {"importing straight to complete", {{0, status(State::Importing)}, {1, status(State::Complete)}}, {State::Importing, State::Complete}},
        {"half written, unknown state, another id",
         {{0, raw(R"({"id":"6F9619FF-8B86-D0)")},
          {1, raw(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","state":"complete"})")},
          {2, [](RevealBridge& test) { test.writeRaw(R"({"id":")" + test.requestId().text() + R"(","state":"Complete"})"); }},
          {3, status(State::Complete)}},
         {State::Complete}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        progress.clear();
        // Captures c by reference; it is only called within the run below.
        clock.onSleep = [&](int sleep) {
            const auto step = c.script.find(sleep - baseSleep);
            if (step != c.script.end()) {
                step->second(*this);
            }
        };
        baseSleep = clock.sleeps();
        EXPECT_EQ(run(), "");
        EXPECT_EQ(progress, c.progress);
        expectCleanedUp();
    }
}

// A Failed status ends show with the viewer's message, or with kRangeNotVerified when the message
// is absent or empty; Failed is still reported as progress.
TEST_F(RevealBridge, FailsWithTheViewersSentenceOrTheFallback) {
    struct Case {
        std::optional<std::string> message;
        std::string expected;
    };
    for (const Case& c : {Case{"Open Final Cut Pro, then try again.", "Open Final Cut Pro, then try again."},
                          Case{std::nullopt, kRangeNotVerified}, Case{"", kRangeNotVerified}}) {
        SCOPED_TRACE(c.message.value_or("(none)"));
        progress.clear();
        clock.onSleep = [&](int) { writeStatus(State::Failed, c.message); };
        EXPECT_EQ(run(), c.expected);
        EXPECT_EQ(progress, std::vector<State>{State::Failed});
        expectCleanedUp();
    }
}

// The held completion delivers a launch error at sleep 3, and show rethrows that
// ApplicationLaunchError itself rather than a LumraError.
TEST_F(RevealBridge, FailsSoonAfterALaunchErrorOrAViewerThatQuitWithoutAWord) {
    workspace.reply = FakeWorkspace::Reply::Later;
    clock.onSleep = [&](int sleep) {
        if (sleep == 3) {
            workspace.pending(nullptr, std::make_exception_ptr(ApplicationLaunchError(
                                           std::make_error_code(std::errc::permission_denied), "Lumra Final Cut Viewer")));
        }
    };
    auto body = [&]() -> Task<void> { co_await FinalCutRevealBridge::show(*payload, nullptr, host()); };
    EXPECT_THROW(testing::runToEnd(runtime, executor, body()), ApplicationLaunchError);
    EXPECT_EQ(clock.sleeps(), 4); // noticed at the end of the poll after the report
    expectCleanedUp();

    // The viewer refused the request and quit: no need to wait 420 s.
    workspace.reply = FakeWorkspace::Reply::Immediately;
    const int before = clock.sleeps();
    clock.onSleep = [&](int sleep) {
        if (sleep - before == 2) {
            writeStatus(State::Permission);
            workspace.process->terminated = true;
        }
    };
    EXPECT_EQ(run(), kRangeNotVerified);
    // Sleeps 0–2 pass, the quit is seen at the poll after sleep 2, and show fails with the
    // fallback.
    EXPECT_EQ(clock.sleeps() - before, 3);
    expectCleanedUp();

    // It wrote its last status and quit before the next poll: the status wins.
    workspace.process = std::make_shared<FakeViewerProcess>();
    clock.onSleep = [&](int) {
        writeStatus(State::Complete);
        workspace.process->terminated = true;
    };
    EXPECT_EQ(run(), "");
}

// Cancels at sleep 2 while the launch is still pending, after the viewer has written a status and
// a per-request folder holding a file; cancellation must remove those too.
TEST_F(RevealBridge, CancellationRemovesTheFilesAndALateLaunchChangesNothing) {
    workspace.reply = FakeWorkspace::Reply::Later;
    TaskHandle handle;
    clock.onSleep = [&](int sleep) {
        if (sleep == 0) {
            writeStatus(State::Permission);
            fs::create_directory(revealFolder() / requestId().text());
            std::ofstream(revealFolder() / requestId().text() / "source.fcpxml") << "x";
        }
        if (sleep == 2) {
            handle.cancel();
        }
    };
    bool cancelled = false;
    auto body = [&]() -> Task<void> {
        try {
            co_await FinalCutRevealBridge::show(*payload, nullptr, host());
        } catch (const CancellationError&) {
            cancelled = true;
        }
    };
    // Spawned rather than run to end so that the clock script can cancel through the handle.
    handle = runtime.spawn(body());
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, testing::kHangBound));
    EXPECT_TRUE(cancelled);
    expectCleanedUp();

    // A Launch that has ended before it receives an error keeps no error; the held workspace
    // completion is then called after show has finished.
    FinalCutRevealBridge::Launch launch;
    launch.end();
    launch.receive(nullptr, std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_FALSE(launch.error());
    ASSERT_TRUE(workspace.pending);
    workspace.pending(nullptr, std::make_exception_ptr(std::runtime_error("late"))); // must not crash
    executor.runPending();
}

TEST_F(RevealBridge, GivesUpAfter1680Polls) {
    EXPECT_EQ(run(), kTooLong);
    EXPECT_EQ(clock.sleeps(), 1680);
    EXPECT_GE(clock.slept(), 420.0);
    EXPECT_TRUE(progress.empty());
    expectCleanedUp();
}

// A reveal folder that exists with mode 0777 is refused before any request is written or the
// viewer is opened.
TEST_F(RevealBridge, RefusesARevealFolderOthersCanReach) {
    fs::create_directory(revealFolder());
    ::chmod(revealFolder().c_str(), 0777);
    EXPECT_EQ(run(), "Lumra could not use a private folder to hand the range to Final Cut.");
    EXPECT_TRUE(workspace.opened.empty());
    EXPECT_TRUE(fs::is_empty(revealFolder()));
}

// The real workspace: a viewer that starts and quits at once ends the reveal
// at the next poll instead of after 420 s.
TEST_F(RevealBridge, NoticesARealViewerProcessThatQuit) {
    // A minimal viewer bundle: an Info.plist naming the identifier and executable, and a shell
    // script that exits 0, made executable by its owner.
    const fs::path viewer = container / FinalCutRevealBridge::kViewerPath;
    fs::create_directories(viewer / "Contents/MacOS");
    std::ofstream(viewer / "Contents/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        << R"(<key>CFBundleIdentifier</key><string>com.lumra.FinalCut.Viewer</string>)"
        << R"(<key>CFBundleExecutable</key><string>viewer</string></dict></plist>)";
    std::ofstream(viewer / "Contents/MacOS/viewer") << "#!/bin/sh\nexit 0\n";
    fs::permissions(viewer / "Contents/MacOS/viewer", fs::perms::owner_all);

    // Real workspace and clock, driven on the fixture's executor.
    SystemWorkspace system;
    SystemClock realClock;
    TaskRuntime realRuntime(executor, realClock);
    auto body = [&]() -> Task<void> {
        co_await FinalCutRevealBridge::show(*payload, nullptr,
                                            {.bundle = container, .workspace = system, .revealParent = scratch.path()});
    };
    // Its polls give up only after 420 s, far past the bound on the run's
    // wait: a reveal that ends within it noticed the quit.
    static_assert(testing::kHangBound.count() <
                  FinalCutRevealBridge::kMaximumPolls * FinalCutRevealBridge::kPollInterval);
    // Returning normally counts as a failure; the quit must end show with the fallback text.
    try {
        testing::runToEnd(realRuntime, executor, body());
        ADD_FAILURE() << "returned";
    } catch (const LumraError& error) {
        EXPECT_EQ(error.errorDescription(), kRangeNotVerified);
    }
    expectCleanedUp();
}

} // namespace
} // namespace lumra
