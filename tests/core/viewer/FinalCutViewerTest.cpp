/*
 * Runs FinalCutViewer, which takes one reveal request file, against an in-memory fake editor,
 * scripted accessibility trust and a recording logger, all driven by a manual executor and an
 * instant clock. The RevealViewer fixture prepares a private reveal folder, writes requests with
 * AtomicFile and builds a viewer from an Environment. It then calls applicationDidFinishLaunching
 * and open as the workspace would, and runs until the viewer asks to terminate. StatusWatchClock
 * reads the request's status file at every wait, so tests see the sequence of states the viewer
 * wrote. Tests check which requests are refused without a status, which failures are written as
 * status, the log lines, the permission window and the lock under the caches folder.
 */
#include "viewer/FinalCutViewer.h"

#include "../reveal/ClipDocument.h"
#include "InMemoryFinalCut.h"
#include "QuotedExport.h"
#include "RecordingLogger.h"
#include "ScratchFolder.h"
#include "ScriptedAccessibilityTrust.h"
#include "ranges/FCPXMLDragPayload.h"
#include "reveal/AtomicFile.h"
#include "reveal/FinalCutRevealRequest.h"
#include "reveal/RevealError.h"
#include "reveal/RevealFolder.h"
#include "tasks/InstantClock.h"
#include "tasks/ManualExecutor.h"
#include "tasks/TaskRuntime.h"
#include "viewer/RevealLock.h"
#include "viewer/RevealRequestFile.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace lumra {
namespace {

namespace fs = std::filesystem;
using State = FinalCutRevealStatus::State;
using testing::InMemoryFinalCut;

// Also names the viewer's folder under cachesFolder, where the lock file reveal.lock lives.
const char* const kBundleIdentifier = "com.lumra.FinalCut.Viewer";
// Status messages expected for a held lock and for a cancel in the permission window.
const std::string kBusy = "Another range is opening in Final Cut. Try again in a moment.";
const std::string kCancelled = "Show in Final Cut was cancelled. You can still drag your selected range.";

// nullopt when the file cannot be opened, as before the viewer writes it; otherwise whatever
// FinalCutRevealStatus::decoded makes of the file's whole text.
std::optional<FinalCutRevealStatus> readStatus(const fs::path& file) {
    std::ifstream stream(file);
    if (!stream) {
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    return FinalCutRevealStatus::decoded(text);
}

// An instant clock that looks at the status file whenever the viewer waits,
// so that every state it writes between two waits is seen.
class StatusWatchClock : public Clock {
public:
    double now() const override { return m_clock.now(); }
    // Looks before the sleep count rises, so onSleep(n) sees n counting the earlier sleeps from
    // zero; the wait itself is left to the wrapped InstantClock.
    void schedule(double deadline, const CancellationToken& token, std::function<void()> fire) override {
        look();
        if (onSleep) {
            onSleep(m_sleeps);
        }
        ++m_sleeps;
        m_clock.schedule(deadline, token, std::move(fire));
    }
    // A state is recorded only when it differs from the last one, so repeated writes of one state
    // appear once; a missing or undecodable file records nothing.
    void look() {
        if (!statusFile) {
            return;
        }
        if (const std::optional<FinalCutRevealStatus> status = readStatus(*statusFile)) {
            if (states.empty() || states.back() != status->state) {
                states.push_back(status->state);
            }
        }
    }
    double slept() const { return m_clock.slept(); }

    // Set by writeRequest(); while unset, look() does nothing.
    std::optional<fs::path> statusFile;
    std::vector<State> states;
    // Called at each sleep with that sleep's zero-based index, so a test can act at a chosen point
    // in a wait.
    std::function<void(int sleep)> onSleep;

private:
    InstantClock m_clock;
    int m_sleeps = 0;
};

// makeViewer() rebuilds only the viewer, while the fake, trust, log and folders persist, so loops
// over cases share their state unless they reset it.
class RevealViewer : public ::testing::Test {
public:
    RevealViewer() {
        // The runtime folder is made owner-only before RevealFolder prepares the reveal folder
        // inside it.
        fs::create_directory(runtimeFolder);
        ::chmod(runtimeFolder.c_str(), 0700);
        revealFolder = RevealFolder(runtimeFolder).prepare();
        // A real media file whose file URL the document names, so the viewer's media check can
        // find it.
        std::ofstream(media) << "media";
        document.mediaSource = "file://" + media.string();
        fake.addEvent("Lumra Search");
        makeViewer();
    }

    void makeViewer() {
        viewer.reset();
        // The lock is taken under cachesFolder/kBundleIdentifier, and a relative request path is
        // resolved against currentFolder, which is the scratch folder.
        viewer.emplace(FinalCutViewer::Environment{
            .bundleIdentifier = kBundleIdentifier,
            .runtime = runtime,
            .workspace = fake,
            .accessibility = fake,
            .trust = trust,
            .log = log,
            .revealParent = runtimeFolder,
            .cachesFolder = scratch / "caches",
            .currentFolder = scratch.path(),
        });
        // Window callbacks are recorded as "show" and "close", and each terminate request is
        // counted; runUntilTerminated waits on that count.
        viewer->onShowPermissionWindow = [this] { windowEvents.push_back("show"); };
        viewer->onClosePermissionWindow = [this] { windowEvents.push_back("close"); };
        viewer->onTerminate = [this] { ++terminations; };
    }

    // A fresh, valid request in the reveal folder.
    fs::path writeRequest() {
        // A fresh id and the current time, carrying the fixture document's XML.
        const FinalCutRevealRequest request(Uuid::random(), FinalCutRevealRequest::currentTime(), document.xml());
        const fs::path file = RevealFolder::requestFile(revealFolder, request.id());
        AtomicFile::write(file, request.json());
        // Points the clock at this request's status file, which is the request's name with .status
        // appended.
        clock.statusFile = RevealFolder::statusFile(file);
        return file;
    }

    // Starts the reveal of `file` the way the workspace does and runs the
    // viewer until it asks to terminate.
    void reveal(const fs::path& file) {
        // Empty arguments, so the request reaches the viewer only through open().
        viewer->applicationDidFinishLaunching({});
        viewer->open({file});
        runUntilTerminated();
    }
    void runUntilTerminated() {
        // Done once termination is requested and either no reveal started or the started one
        // finished; kHangBound stops a stuck viewer from looping forever.
        ASSERT_TRUE(executor.runUntil(
            [&] { return terminations > 0 && (!viewer->hasStarted() || viewer->isFinished()); }, testing::kHangBound));
        // One last look catches the final state, which is written after the viewer's last wait.
        clock.look();
    }

    // Also asserts that every log line is an error in the handoff category.
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.category, "handoff");
            EXPECT_EQ(line.level, Logger::Level::Error);
            lines.push_back(line.text);
        }
        return lines;
    }
    std::vector<std::string> revealFolderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(revealFolder)) {
            names.push_back(entry.path().filename().string());
        }
        // Sorted because directory order is unspecified.
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::ScratchFolder scratch;
    const fs::path runtimeFolder = scratch / "run";
    fs::path revealFolder;
    const fs::path media = scratch / "clip.mov";
    testing::ClipDocument document;
    // Declared before runtime and fake, which take it and are built in declaration order.
    StatusWatchClock clock;
    ManualExecutor executor;
    TaskRuntime runtime{executor, clock};
    InMemoryFinalCut fake{&clock};
    testing::ScriptedAccessibilityTrust trust;
    testing::RecordingLogger log;
    std::optional<FinalCutViewer> viewer;
    std::vector<std::string> windowEvents;
    int terminations = 0;
};

TEST_F(RevealViewer, RevealsTheRangeAndReportsEachState) {
    const fs::path request = writeRequest();
    reveal(request);
    // Each of the three states written between waits is seen in order; there is no Permission
    // state because the first trust check passes.
    EXPECT_EQ(clock.states, (std::vector<State>{State::Importing, State::Revealing, State::Complete}));
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(windowEvents.empty());
    // The request stays for the bridge to remove; the work folder is gone.
    EXPECT_EQ(revealFolderNames(), (std::vector<std::string>{request.filename().string(),
                                                             request.filename().string() + ".status"}));
    // Exactly one clip selected in the fake.
    EXPECT_EQ(fake.selectedClipTitles().size(), 1u);
    // The lock went with the reveal.
    EXPECT_NO_THROW(RevealLock::acquire(scratch / "caches" / kBundleIdentifier));
}

// The request of the largest payload the panel makes, far longer than a
// request of the fixture's document, is read and revealed.
TEST_F(RevealViewer, RevealsTheLargestRangeThePanelMakes) {
    // The largest export the panel allows, quoted, pointing at the fixture's media file.
    const std::string exported =
        testing::quotedExport(FCPXMLDragPayload::kMaximumExportBytes, "file://" + media.string());
    const FCPXMLDragPayload payload(exported, "video-7", media.string(), nullptr);
    const FinalCutRevealRequest request(payload);
    const fs::path file = RevealFolder::requestFile(revealFolder, request.id());
    AtomicFile::write(file, request.json());
    clock.statusFile = RevealFolder::statusFile(file);
    // More than 3 MiB (3 << 20 = 3,145,728 bytes) on disk.
    EXPECT_GT(fs::file_size(file), 3u << 20);
    reveal(file);
    EXPECT_EQ(clock.states, (std::vector<State>{State::Importing, State::Revealing, State::Complete}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(RevealViewer, RefusesRequestFilesItCannotTrustWithoutWritingAnything) {
    struct Case {
        const char* what;
        std::function<fs::path(RevealViewer&)> make;
        std::string logged;
    };
    // Every refused request logs RevealError code 0, the code the invalidRequest failure logs
    // below, with its detail replaced by <private>.
    const std::string invalid = "Reveal failed: lumra.RevealError 0, <private>";
    // Moves the written request to a new path, creating that path's folder, and returns the new
    // path.
    const auto moved = [](const fs::path& request, const fs::path& to) {
        fs::create_directories(to.parent_path());
        fs::rename(request, to);
        return to;
    };
    std::vector<Case> cases = {
        {"a link to a request",
         [&](RevealViewer& t) {
             const fs::path request = t.writeRequest();
             const fs::path real = moved(request, t.scratch / "kept" / request.filename());
             // The reveal folder keeps a link at the expected name, pointing at the real file
             // elsewhere.
             fs::create_symlink(real, request);
             return request;
         },
         invalid},
        {"another folder's name",
         [&](RevealViewer& t) {
             const fs::path request = t.writeRequest();
             return moved(request, t.scratch / "Other" / request.filename());
         },
         invalid},
        {"a folder of the right name that is not the user's reveal folder",
         [&](RevealViewer& t) {
             const fs::path request = t.writeRequest();
             // The same folder name as the reveal folder, but under another parent.
             return moved(request, t.scratch / "elsewhere" / "LumraFinalCutReveal" / request.filename());
         },
         invalid},
        {"a name that is no UUID",
         [&](RevealViewer& t) { return moved(t.writeRequest(), t.revealFolder / "request.lumraviewer"); }, invalid},
        {"another extension",
         [&](RevealViewer& t) {
             const fs::path request = t.writeRequest();
             return moved(request, t.revealFolder / (request.stem().string() + ".json"));
         },
         invalid},
        {"the lower-case form of its id",
         [&](RevealViewer& t) {
             const fs::path request = t.writeRequest();
             std::string name = request.filename().string();
             // The file name must carry the id exactly as written; its lower-case spelling is
             // refused.
             std::transform(name.begin(), name.end(), name.begin(), ::tolower);
             return moved(request, t.revealFolder / name);
         },
         invalid},
        {"another id inside",
         [&](RevealViewer& t) {
             const fs::path request = t.writeRequest();
             // The contents keep the old id while the file name carries a new random one.
             return moved(request, RevealFolder::requestFile(t.revealFolder, Uuid::random()));
         },
         invalid},
        {"as long as the limit",
         [&](RevealViewer& t) {
             const fs::path request = t.writeRequest();
             // Pads with spaces to exactly kMaximumBytes, so a request of the limit's own size is
             // refused.
             std::ofstream(request, std::ios::app)
                 << std::string(RevealRequestFile::kMaximumBytes - fs::file_size(request), ' ');
             return request;
         },
         invalid},
        {"a named pipe",
         [&](RevealViewer& t) {
             // A FIFO at a valid request name, which must be refused without the viewer hanging on
             // it.
             const fs::path request = RevealFolder::requestFile(t.revealFolder, Uuid::random());
             ::mkfifo(request.c_str(), 0600);
             return request;
         },
         invalid},
        {"a missing file",
         [&](RevealViewer& t) { return RevealFolder::requestFile(t.revealFolder, Uuid::random()); },
         "Reveal failed: generic 2, <private>"},
        {"not a request",
         [&](RevealViewer& t) {
             // Valid JSON that is not a request fails in decoding, with its own log code.
             const fs::path request = RevealFolder::requestFile(t.revealFolder, Uuid::random());
             std::ofstream(request) << "{}";
             return request;
         },
         "Reveal failed: lumra.RevealDecodingError 1, <private>"},
    };
    // Only root can hand a file to another owner, so this case runs only then.
    if (::getuid() == 0) {
        cases.push_back({"another user's file",
                         [&](RevealViewer& t) {
                             const fs::path request = t.writeRequest();
                             EXPECT_EQ(::chown(request.c_str(), 65534, 65534), 0);
                             return request;
                         },
                         invalid});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets an empty, freshly prepared reveal folder and a new viewer.
        fs::remove_all(revealFolder);
        revealFolder = RevealFolder(runtimeFolder).prepare();
        const size_t linesBefore = log.lines().size();
        terminations = 0;
        makeViewer();
        const fs::path request = c.make(*this);
        reveal(request);
        EXPECT_EQ(terminations, 1);
        // Exactly one log line per refused request.
        ASSERT_EQ(log.lines().size(), linesBefore + 1);
        EXPECT_EQ(log.lines().back().text, c.logged);
        // No status file anywhere: a refused request leaves nothing behind in the folder.
        for (const std::string& name : revealFolderNames()) {
            EXPECT_FALSE(name.ends_with(".status")) << name;
        }
        EXPECT_FALSE(fs::exists(RevealFolder::statusFile(request)));
        EXPECT_TRUE(fake.openedDocuments().empty());
    }
}

TEST_F(RevealViewer, WritesFailuresOnceTheRequestIsAccepted) {
    struct Case {
        const char* what;
        std::function<void(RevealViewer&, const fs::path& request)> arrange;
        std::string message;
        std::string logged;
    };
    // Outlives the loop: the first case leaves the lock held and the second releases it, so the
    // cases must run in this order.
    std::optional<RevealLock> held;
    const Case cases[] = {
        {"another reveal holds the lock",
         [&](RevealViewer& t, const fs::path&) { held.emplace(RevealLock::acquire(t.scratch / "caches" / kBundleIdentifier)); },
         kBusy, "Reveal failed: lumra.LumraError 0, <private>"},
        {"the lock file is a link",
         [&](RevealViewer& t, const fs::path&) {
             // Releases the lock, then puts a link where the lock file was; the viewer refuses it
             // as an invalid request.
             held.reset();
             fs::remove(t.scratch / "caches" / kBundleIdentifier / "reveal.lock");
             fs::create_symlink(t.scratch / "target", t.scratch / "caches" / kBundleIdentifier / "reveal.lock");
         },
         RevealError::invalidRequest().errorDescription(), "Reveal failed: lumra.RevealError 0, <private>"},
        {"the media is offline",
         [&](RevealViewer& t, const fs::path&) {
             // Removes the link left by the previous case.
             fs::remove(t.scratch / "caches" / kBundleIdentifier / "reveal.lock");
             fs::remove(t.media);
         },
         RevealError::missingMedia().errorDescription(), "Reveal failed: lumra.RevealError 1, <private>"},
        {"no Final Cut Pro, and no trust either",
         [&](RevealViewer& t, const fs::path&) {
             // Restores the media so that the missing editor is the failure; noFinalCut comes even
             // though trust would never be granted, and no window is shown.
             std::ofstream(t.media) << "media";
             t.fake.quit();
             t.trust.setTrustedFromCheck(std::nullopt);
         },
         RevealError::noFinalCut().errorDescription(), "Reveal failed: lumra.RevealError 2, <private>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeViewer();
        terminations = 0;
        clock.states.clear();
        const fs::path request = writeRequest();
        c.arrange(*this, request);
        reveal(request);
        // Failed is the only state seen, because each failure comes before Permission or Importing
        // is written.
        EXPECT_EQ(clock.states, std::vector<State>{State::Failed});
        EXPECT_EQ(readStatus(RevealFolder::statusFile(request))->message, c.message);
        EXPECT_EQ(log.lines().back().text, c.logged);
        EXPECT_TRUE(windowEvents.empty());
    }
}

TEST_F(RevealViewer, AWorkFolderInTheWayFailsWithThePlatformsWordsButLogsNoPath) {
    const fs::path request = writeRequest();
    const Uuid id = *Uuid::parse(request.stem().string());
    // A folder already at the work folder's path makes the viewer's own creation of it fail.
    fs::create_directory(RevealFolder::workFolder(revealFolder, id));
    reveal(request);
    const std::optional<FinalCutRevealStatus> status = readStatus(RevealFolder::statusFile(request));
    ASSERT_TRUE(status && status->message);
    EXPECT_EQ(status->state, State::Failed);
    // The status carries the platform's error text.
    EXPECT_NE(status->message->find("File exists"), std::string::npos) << *status->message;
    // The log gives only the error category and code, never the path.
    EXPECT_EQ(logLines(), std::vector<std::string>{"Reveal failed: generic 17, <private>"});
    // The existing folder was not the viewer's to remove.
    EXPECT_TRUE(fs::is_directory(RevealFolder::workFolder(revealFolder, id)));
}

TEST_F(RevealViewer, WaitsForTrustWithItsWindow) {
    trust.setTrustedFromCheck(4); // the first check, then three during the wait
    const fs::path request = writeRequest();
    reveal(request);
    // Permission is written while the window shows; once trust arrives the reveal runs as usual
    // and the window closes.
    EXPECT_EQ(clock.states, (std::vector<State>{State::Permission, State::Importing, State::Revealing, State::Complete}));
    EXPECT_EQ(windowEvents, (std::vector<std::string>{"show", "close"}));
    EXPECT_EQ(trust.checks(), 4);
}

TEST_F(RevealViewer, GivesUpOnTrustAfterFiveMinutes) {
    trust.setTrustedFromCheck(std::nullopt);
    const fs::path request = writeRequest();
    reveal(request);
    EXPECT_EQ(clock.states, (std::vector<State>{State::Permission, State::Failed}));
    EXPECT_EQ(readStatus(RevealFolder::statusFile(request))->message, RevealError::permissionRequired().errorDescription());
    // The first check plus 1,200 checks during the five-minute wait, after which the viewer gives
    // up.
    EXPECT_EQ(trust.checks(), 1201);
    EXPECT_GE(clock.slept(), 300.0);
    EXPECT_EQ(windowEvents, std::vector<std::string>{"show"}); // stays until the process ends
}

TEST_F(RevealViewer, StopsQuietlyWhenTheBridgeGivesUp) {
    trust.setTrustedFromCheck(std::nullopt);
    const fs::path request = writeRequest();
    // At the fourth sleep (index 3), during the permission wait, the request file is deleted.
    clock.onSleep = [&](int sleep) {
        if (sleep == 3) {
            fs::remove(request);
        }
    };
    reveal(request);
    EXPECT_EQ(clock.states, std::vector<State>{State::Permission});
    // The viewer removes even the Permission status it had written, and it logs nothing.
    EXPECT_FALSE(fs::exists(RevealFolder::statusFile(request)));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(terminations, 1);
}

TEST_F(RevealViewer, CancelInTheWindowIsTheLastWord) {
    trust.setTrustedFromCheck(std::nullopt);
    const fs::path request = writeRequest();
    clock.onSleep = [&](int sleep) {
        // At the third sleep, settings are opened and then the window is cancelled.
        if (sleep == 2) {
            viewer->openSettings();
            viewer->cancel();
        }
    };
    reveal(request);
    // Exactly one prompt and one settings opening; the cancel is written as Failed with kCancelled
    // and no log line.
    EXPECT_EQ(trust.prompts(), 1);
    EXPECT_EQ(trust.settingsOpened(), 1);
    const std::optional<FinalCutRevealStatus> status = readStatus(RevealFolder::statusFile(request));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, State::Failed);
    EXPECT_EQ(status->message, kCancelled);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(terminations, 1);
}

TEST_F(RevealViewer, TakesOneRequestAndQuitsWithoutOne) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<fs::path> opened;
        bool starts;
    };
    // One request shared by all cases; its status file shows whether a case started the reveal.
    const fs::path request = writeRequest();
    // Relative to scratch, the viewer's currentFolder, so the viewer must resolve it against that
    // folder.
    const fs::path relative = fs::relative(request, scratch.path());
    const Case cases[] = {
        {"nothing", {}, {}, false},
        {"--request without a path", {"--request"}, {}, false},
        {"two files at once", {}, {request, request}, false},
        {"--request with a relative path", {"-x", "--request", relative.string(), "--request", "other"}, {}, true},
        {"one opened file", {}, {request}, true},
    };
    // Without arguments or files nothing starts, and --request without a value or two opened files
    // are refused; with a relative path the first --request is used, and -x and the later
    // --request are ignored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed so that the existence check below reflects only this case.
        fs::remove(RevealFolder::statusFile(request));
        terminations = 0;
        makeViewer();
        const double launched = clock.now();
        viewer->applicationDidFinishLaunching(c.arguments);
        viewer->open(c.opened);
        runUntilTerminated();
        EXPECT_EQ(terminations, 1);
        EXPECT_EQ(viewer->hasStarted(), c.starts);
        EXPECT_EQ(fs::exists(RevealFolder::statusFile(request)), c.starts);
        if (!c.starts) {
            // Without a request it quits once the launch wait has passed on
            // its clock, neither sooner nor later.
            EXPECT_DOUBLE_EQ(clock.now() - launched, FinalCutViewer::kLaunchWait);
        }
    }

    // A second open after the reveal started is ignored: no status for it.
    makeViewer();
    // A second request, whose path arrives through open() after the launch arguments have already
    // started the first.
    const fs::path other = writeRequest();
    viewer->applicationDidFinishLaunching({"--request", request.string()});
    viewer->open({other});
    runUntilTerminated();
    EXPECT_FALSE(fs::exists(RevealFolder::statusFile(other)));
}

} // namespace
} // namespace lumra
