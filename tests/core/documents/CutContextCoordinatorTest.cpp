/*
 * Drives CutContextCoordinator through a ManualExecutor, so a load or a usage check moves on only
 * when the test runs the executor: attach and open return at once, and settle runs queued work
 * until neither a load nor a check is pending. The onChange hook installed in SetUp counts
 * notifications and records, for each one, whether a load was running and which snapshot name was
 * showing. This lets a test check the states in between, not only the final one. TearDown waits
 * until the fixture holds the only reference, because pending tasks keep the coordinator alive.
 * ProjectFileAccessTest swaps in a coordinator whose access hook links the document into place
 * only while access lasts, which shows that the read happens inside that access.
 */
#include "documents/CutContextCoordinator.h"

#include "DocumentTestSupport.h"
#include "FakeLibraryMethods.h"
#include "FakeLibraryService.h"
#include "documents/CutText.h"
#include "documents/ReferenceText.h"
#include "localization/Localization.h"
#include "service/LumraDaemonClient.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace lumra {
namespace {

namespace fs = std::filesystem;
using testing::assetClip;
using testing::projectDocument;

// Expected whenever a dropped or opened document is refused: when it fails to parse, and also when
// the file is too large, a folder or a pipe.
const std::string kInvalid = "Drop one Final Cut project, or open its exported FCPXML.";
// Expected when the same file is opened again with an unchanged modification time; the snapshot
// object is still replaced.
const std::string kUnchanged = "This export has not changed. Re-export from Final Cut to update the snapshot.";

class CutContextCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Records the state as seen from inside each notification, so a test can prove that a
        // value never appeared rather than only checking where things ended.
        coordinator->onChange = [this] {
            ++changes;
            seen.push_back(State{coordinator->isLoading(),
                                 coordinator->snapshot() ? coordinator->snapshot()->name() : std::string()});
        };
        // One folder per process and per test keeps concurrent runs and separate tests off each
        // other's files; removing it first clears leftovers from an interrupted run.
        folder = fs::temp_directory_path() / ("lumra-cut-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }

    void TearDown() override {
        // Tasks hold the coordinator until they end, cancelled ones included.
        EXPECT_TRUE(executor.runUntil([this] { return coordinator.use_count() == 1; }, testing::kHangBound));
        fs::remove_all(folder);
    }

    // The hang bound turns a coordinator that never finishes into a test failure instead of a
    // blocked run; ASSERT here only leaves this helper, so the caller carries on after a failure.
    void settle() {
        ASSERT_TRUE(executor.runUntil([this] { return !coordinator->isLoading() && !coordinator->isChecking(); },
                                      testing::kHangBound));
    }

    // Creates the parent folders so a nested name such as a bundle's inner document works, and
    // writes in binary so the byte count is exact, which the size-limit test relies on.
    fs::path write(const std::string& name, const std::string& contents) {
        const fs::path file = folder / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }

    struct State {
        bool isLoading;
        std::string name;
    };

    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
    // ProjectFileAccessTest reassigns this in its constructor, which runs before SetUp, so the
    // onChange hook always lands on the coordinator actually in use.
    std::shared_ptr<CutContextCoordinator> coordinator = CutContextCoordinator::create(runtime);
    int changes = 0;
    std::vector<State> seen;
    fs::path folder;
};

// Both cuts hold one clip of a1 lasting 3 s but differ in start and project name, so the name
// alone tells which snapshot is showing.
const std::string kCut = projectDocument(assetClip("a1", "0s", "12s", "3s"), "", "Rough cut");
const std::string kOtherCut = projectDocument(assetClip("a1", "0s", "40s", "3s"), "", "Fine cut");

// attach notifies once and reports loading before any task runs; the parsed snapshot exists only
// after settle, with no source file because nothing was opened from disk.
TEST_F(CutContextCoordinatorTest, ADropIsReadOffTheMainThread) {
    coordinator->attach(kCut);
    EXPECT_TRUE(coordinator->isLoading());
    EXPECT_FALSE(coordinator->snapshot());
    EXPECT_EQ(changes, 1);
    settle();
    ASSERT_TRUE(coordinator->snapshot());
    EXPECT_EQ(coordinator->snapshot()->name(), "Rough cut");
    EXPECT_EQ(coordinator->snapshot()->uses().size(), 1u);
    EXPECT_FALSE(coordinator->sourceFile());
    EXPECT_FALSE(coordinator->message());
    // Without a client nothing is checked.
    EXPECT_FALSE(coordinator->isChecking());
    EXPECT_TRUE(coordinator->usage().empty());
    EXPECT_FALSE(seen.back().isLoading);
}

// hideUsed is set before the broken load to show that a failed load leaves the filter untouched as
// well as the snapshot; the error message appears only when the load ends, not when it starts.
TEST_F(CutContextCoordinatorTest, AFailedLoadKeepsThePreviousSnapshot) {
    coordinator->attach(kCut);
    settle();
    const auto snapshot = coordinator->snapshot();
    coordinator->setHideUsed(true);
    coordinator->attach("<fcpxml version=\"1.10\">");
    EXPECT_FALSE(coordinator->message());
    settle();
    EXPECT_EQ(coordinator->snapshot(), snapshot);
    EXPECT_TRUE(coordinator->hideUsed());
    EXPECT_EQ(coordinator->message(), kInvalid);
}

// Two attaches happen before any task runs: the first load is superseded, so every notification
// but the last reports loading and none of them names the first cut.
TEST_F(CutContextCoordinatorTest, OnlyTheLatestLoadApplies) {
    coordinator->attach(kCut);
    coordinator->attach(kOtherCut);
    settle();
    ASSERT_TRUE(coordinator->snapshot());
    EXPECT_EQ(coordinator->snapshot()->name(), "Fine cut");
    // Loading until the second load's end, and never the first's snapshot.
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(seen[i].isLoading);
        EXPECT_NE(seen[i].name, "Rough cut");
    }
    EXPECT_FALSE(seen.back().isLoading);
}

// remove notifies twice by itself and changes the identity. The abandoned load's task still runs
// to its end but must neither install a snapshot nor notify. The unchanged count proves this,
// checked after the task has released the coordinator and runPending has drained whatever remained
// queued.
TEST_F(CutContextCoordinatorTest, RemoveDuringALoadDropsIt) {
    coordinator->setHideUsed(true);
    coordinator->attach(kCut);
    const auto identity = coordinator->identity();
    const int before = changes;
    coordinator->remove();
    EXPECT_FALSE(coordinator->isLoading());
    EXPECT_FALSE(coordinator->hideUsed());
    EXPECT_NE(coordinator->identity(), identity);
    EXPECT_EQ(changes, before + 2);
    ASSERT_TRUE(executor.runUntil([this] { return coordinator.use_count() == 1; }, testing::kHangBound));
    executor.runPending();
    EXPECT_FALSE(coordinator->snapshot());
    EXPECT_EQ(changes, before + 2);
}

// configure compares clients by object, not by value: the same pointer with the same workspace
// does nothing, while a new but equal client clears the snapshot and the filter and notifies.
// Passing no client also clears the snapshot.
TEST_F(CutContextCoordinatorTest, ConfigureActsOnlyOnAnotherClientOrWorkspace) {
    standin::FakeLibraryService service;
    // The connection points at the fake library service's data directory and port.
    const LumraConnection connection(service.dataDirectory(), service.port());
    const auto client = std::make_shared<const LumraDaemonClient>(connection);
    coordinator->configure(client, "ws-1");
    coordinator->attach(kCut);
    settle();
    coordinator->setHideUsed(true);
    const int before = changes;

    coordinator->configure(client, "ws-1");
    EXPECT_EQ(changes, before);
    EXPECT_TRUE(coordinator->snapshot());

    // Another client object, though equal in every way, starts afresh.
    coordinator->configure(std::make_shared<const LumraDaemonClient>(connection), "ws-1");
    EXPECT_GT(changes, before);
    EXPECT_FALSE(coordinator->snapshot());
    EXPECT_FALSE(coordinator->hideUsed());

    coordinator->attach(kCut);
    settle();
    coordinator->configure(nullptr, std::nullopt);
    EXPECT_FALSE(coordinator->snapshot());
}

// setHideUsed notifies even when the value does not change; with hiding on but no snapshot,
// visible keeps every result, duplicates included.
TEST_F(CutContextCoordinatorTest, HideUsedAlwaysNotifiesAndFiltersOnlyWithASnapshot) {
    coordinator->setHideUsed(false);
    coordinator->setHideUsed(false);
    EXPECT_EQ(changes, 2);
    coordinator->setHideUsed(true);
    LumraSearchResult result;
    result.videoId = "v";
    EXPECT_EQ(coordinator->visible({result, result}).size(), 2u);
}

// requestNewDrop and report each set the message and notify once; the text of a reported error is
// shown unchanged, not looked up in any table.
TEST_F(CutContextCoordinatorTest, MessagesOfTheUser) {
    coordinator->requestNewDrop();
    EXPECT_EQ(coordinator->message(),
              "Drop the updated project here. The current snapshot stays active until it is replaced.");
    // A reported error shows as it is, a workspace code included.
    coordinator->report(LumraError::message("selects.workspace_changed"));
    EXPECT_EQ(coordinator->message(), "selects.workspace_changed");
    EXPECT_EQ(changes, 2);
}

// Reopening a file whose modification time is unchanged still builds a new snapshot object but
// adds kUnchanged; a newer time counts as a re-export and clears the message.
TEST_F(CutContextCoordinatorTest, OpeningTheSameExportAgainSaysSo) {
    const fs::path file = write("Cut.fcpxml", kCut);
    coordinator->open(file);
    settle();
    ASSERT_TRUE(coordinator->snapshot());
    EXPECT_EQ(coordinator->sourceFile(), file);
    EXPECT_FALSE(coordinator->message());
    const auto first = coordinator->snapshot();

    coordinator->open(file);
    settle();
    EXPECT_NE(coordinator->snapshot(), first);
    EXPECT_EQ(coordinator->message(), kUnchanged);

    // Re-exported: another modification time.
    write("Cut.fcpxml", kOtherCut);
    // The time is moved forward explicitly so the check does not depend on the file system's
    // timestamp resolution when the rewrite lands within the same tick.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(10));
    coordinator->open(file);
    settle();
    EXPECT_EQ(coordinator->snapshot()->name(), "Fine cut");
    EXPECT_FALSE(coordinator->message());

    // A drop of the same bytes is never "unchanged", and has no file.
    coordinator->attach(kOtherCut);
    settle();
    EXPECT_FALSE(coordinator->message());
    EXPECT_FALSE(coordinator->sourceFile());
}

// The bundle is opened by its folder path, here with an upper-case extension; the snapshot comes
// from Info.fcpxml inside it, while sourceFile stays the folder.
TEST_F(CutContextCoordinatorTest, ABundleIsReadThroughItsInfoDocument) {
    const fs::path bundle = folder / "Cut.FCPXMLD";
    write("Cut.FCPXMLD/Info.fcpxml", kOtherCut);
    coordinator->open(bundle);
    settle();
    ASSERT_TRUE(coordinator->snapshot());
    EXPECT_EQ(coordinator->snapshot()->name(), "Fine cut");
    EXPECT_EQ(coordinator->sourceFile(), bundle);
}

// Pads a comment in front of the closing tag until the document is exactly 8,388,608 bytes. The
// filler length subtracts the current body, the tail and the 7 bytes of the comment markers: 4 for
// the opening marker and 3 for the closing one.
TEST_F(CutContextCoordinatorTest, OnlyARegularFileWithinTheLimitIsRead) {
    std::string document = kCut;
    const std::string tail = "</fcpxml>\n";
    document.resize(document.size() - tail.size());
    document += "<!--" + std::string(8'388'608 - document.size() - tail.size() - 7, 'x') + "-->" + tail;
    ASSERT_EQ(document.size(), 8'388'608u);
    coordinator->open(write("Exact.fcpxml", document));
    settle();
    EXPECT_FALSE(coordinator->message());
    ASSERT_TRUE(coordinator->snapshot());
    const auto good = coordinator->snapshot();

    const fs::path fifo = folder / "Pipe.fcpxml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(folder / "Folder.fcpxml");
    // Three inputs are refused: one byte over the limit, a folder named like a project, and a
    // named pipe. Each yields kInvalid and keeps the last good snapshot.
    const fs::path refused[] = {write("Large.fcpxml", document + " "), folder / "Folder.fcpxml", fifo};
    for (const fs::path& file : refused) {
        SCOPED_TRACE(file.filename().string());
        coordinator->open(file);
        settle();
        EXPECT_EQ(coordinator->message(), kInvalid);
        EXPECT_EQ(coordinator->snapshot(), good);
    }

    // A missing file does not give kInvalid: the message carries the file's name and the system's
    // error text.
    coordinator->open(folder / "Missing.fcpxml");
    settle();
    ASSERT_TRUE(coordinator->message());
    EXPECT_NE(coordinator->message()->find("Missing.fcpxml"), std::string::npos);
    EXPECT_NE(coordinator->message()->find("No such file or directory"), std::string::npos);
    EXPECT_EQ(coordinator->snapshot(), good);
}

// Access to a project file granted the way a sandbox would: the document is
// there (linked into place) only while the access lives. Records each start
// and end, and whether the read still had the document open at the end.
class ProjectFileAccessTest : public CutContextCoordinatorTest {
protected:
    // Replaces the base fixture's coordinator with one that asks grant for access to every file it
    // opens.
    ProjectFileAccessTest() {
        coordinator = CutContextCoordinator::create(runtime, [this](const fs::path& file) { return grant(file); });
    }

    // Records the request, then, unless refusing, hard-links the stored document into place. When
    // the name ends in the lower-case bundle extension, it first makes a folder and links the
    // document inside. Nothing is linked when stored does not exist, which is how a missing file
    // is staged. The returned access, when it ends, records whether the document is still open and
    // removes what was linked, so the file exists only while the access lives.
    std::unique_ptr<ScopedFileAccess> grant(const fs::path& file) {
        const std::lock_guard lock(mutex);
        events.push_back("start " + file.filename().string());
        if (refuses) {
            return nullptr;
        }
        if (fs::exists(stored)) {
            if (file.extension() == ".fcpxmld") {
                fs::create_directory(file);
                fs::create_hard_link(stored, file / "Info.fcpxml");
            } else {
                fs::create_hard_link(stored, file);
            }
        }
        return std::make_unique<ScopedFileAccess>(file, [this, file] {
            const std::lock_guard lock(mutex);
            // Checks stored rather than file: the hard link shares its inode, and file may be the
            // bundle folder.
            events.push_back(isOpen(stored) ? "end with the file open" : "end");
            std::error_code ignored;
            fs::remove_all(file, ignored);
        });
    }

    // Whether this process has a descriptor open on `file` (by inode, as a
    // hard link shares it).
    static bool isOpen(const fs::path& file) {
        // stat follows each /proc/self/fd link to the file it names, so matching device and inode
        // finds any descriptor open on the document under either of its names.
        struct stat wanted {};
        if (::stat(file.c_str(), &wanted) != 0) {
            return false;
        }
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
            struct stat status {};
            if (::stat(entry.path().c_str(), &status) == 0 && status.st_dev == wanted.st_dev &&
                status.st_ino == wanted.st_ino) {
                return true;
            }
        }
        return false;
    }

    // Returns and clears the events under the lock, so each check sees only what happened since
    // the previous one.
    std::vector<std::string> takeEvents() {
        const std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }

    std::mutex mutex;
    std::vector<std::string> events;
    fs::path stored;
    bool refuses = false;
};

// An end without the open-file note shows that the reader closed its descriptor before releasing
// access; removing the link on end leaves no file behind.
TEST_F(ProjectFileAccessTest, AccessIsHeldWhileTheFileIsReadAndEndsAfterItIsClosed) {
    stored = write("stored/Cut.fcpxml", kCut);
    const fs::path file = folder / "Cut.fcpxml";
    coordinator->open(file);
    settle();
    // The document existed only while access was held, so the read fell
    // inside it.
    ASSERT_TRUE(coordinator->snapshot()) << coordinator->message().value_or("");
    EXPECT_EQ(coordinator->snapshot()->name(), "Rough cut");
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"start Cut.fcpxml", "end"}));
    EXPECT_FALSE(fs::exists(file));

    // A bundle: access is to the bundle, the read is of its document.
    stored = write("stored/Info.fcpxml", kOtherCut);
    const fs::path bundle = folder / "Cut.fcpxmld";
    coordinator->open(bundle);
    settle();
    ASSERT_TRUE(coordinator->snapshot()) << coordinator->message().value_or("");
    EXPECT_EQ(coordinator->snapshot()->name(), "Fine cut");
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"start Cut.fcpxmld", "end"}));
    EXPECT_FALSE(fs::exists(bundle));
}

// Every failure still starts and ends access exactly once. The oversized case appends 8,388,608
// spaces to kCut, so it is over the limit whatever kCut's own length.
TEST_F(ProjectFileAccessTest, AccessEndsWhenTheReadFails) {
    std::string oversized = kCut;
    oversized += std::string(8'388'608, ' ');
    struct Case {
        const char* name;
        std::optional<std::string> contents;  // nothing: no file to grant
        std::string message;
    };
    const Case cases[] = {
        {"not a project", "<fcpxml version=\"1.10\">", kInvalid},
        {"over the size limit", oversized, kInvalid},
        {"missing", std::nullopt, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the missing case stored names a path that was never written, so grant links nothing
        // and the read finds no file.
        stored = folder / "stored" / c.name;
        fs::remove(stored);
        if (c.contents) {
            stored = write(std::string("stored/") + c.name, *c.contents);
        }
        const fs::path file = folder / "Cut.fcpxml";
        coordinator->open(file);
        settle();
        ASSERT_TRUE(coordinator->message());
        EXPECT_NE(coordinator->message()->find(c.message), std::string::npos) << *coordinator->message();
        EXPECT_EQ(takeEvents(), (std::vector<std::string>{"start Cut.fcpxml", "end"}));
        EXPECT_FALSE(fs::exists(file));
    }
}

// With grant returning no access object, the coordinator reads the file directly; only the start
// is recorded because there is nothing to end.
TEST_F(ProjectFileAccessTest, ARefusedAccessStillReads) {
    refuses = true;
    const fs::path file = write("Cut.fcpxml", kCut);
    coordinator->open(file);
    settle();
    ASSERT_TRUE(coordinator->snapshot());
    EXPECT_EQ(takeEvents(), std::vector<std::string>{"start Cut.fcpxml"});
}

// Each area has its own table: cutText looks only in the project-context area and referenceText
// only in the reference-clip area, and a key absent from that table comes back unchanged.
// Installing an empty table at the end keeps these translations from reaching other tests.
TEST(DocumentTexts, EachAreaHasItsOwnTexts) {
    const std::string key = "Drop the updated project here. The current snapshot stays active until it is replaced.";
    Localization::install({{"Final Cut project context", {{key, "Déposez le projet."}}},
                           {"Final Cut reference clip", {{"Reference clip", "Plan de référence"}}}});
    EXPECT_EQ(cutText(key), "Déposez le projet.");
    EXPECT_EQ(referenceText(key), key);
    EXPECT_EQ(referenceText("Reference clip"), "Plan de référence");
    EXPECT_EQ(cutText("Reference clip"), "Reference clip");
    Localization::install({});
}

} // namespace
} // namespace lumra
