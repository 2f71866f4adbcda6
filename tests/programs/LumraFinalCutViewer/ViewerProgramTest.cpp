#include "HangBound.h"
#include "RangeExport.h"
#include "ScratchFolder.h"
#include "TaskTestSupport.h"
#include "apps/ApplicationBundle.h"
#include "apps/SystemWorkspace.h"
#include "reveal/AtomicFile.h"
#include "reveal/FinalCutRevealBridge.h"
#include "reveal/FinalCutRevealRequest.h"
#include "reveal/RevealError.h"
#include "reveal/RevealFolder.h"
#include "service/LumraError.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "viewer/FinalCutViewer.h"
#include "viewer/RevealLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lumra {
namespace {

namespace fs = std::filesystem;
using State = FinalCutRevealStatus::State;
using namespace std::chrono_literals;

const fs::path kViewerBundle = LUMRA_VIEWER_BUNDLE;
const char* const kBundleIdentifier = LUMRA_VIEWER_BUNDLE_IDENTIFIER;

struct Finished {
    int exitStatus = -1;
    std::string standardError;
    std::chrono::steady_clock::duration took{};
};

// Runs the viewer program itself with these arguments; its standard error
// goes to a file that is returned.
Finished runViewer(const std::vector<std::string>& arguments, const fs::path& errorFile) {
    std::vector<std::string> argv{(kViewerBundle / "Contents/MacOS/LumraFinalCutViewer").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int error = posix_spawn(&pid, pointers.front(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0);
    Finished finished;
    int status = 0;
    testing::pollUntil([&] {
        if (waitpid(pid, &status, WNOHANG) != pid) {
            return false;
        }
        finished.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    });
    if (finished.exitStatus < 0) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the viewer did not end";
    }
    finished.took = std::chrono::steady_clock::now() - started;
    std::ifstream stream(errorFile);
    finished.standardError.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    return finished;
}

// The user's folders of this test, which the viewer inherits through its
// environment.
class ViewerProgram : public ::testing::Test {
public:
    ViewerProgram() {
        fs::create_directory(runtimeFolder);
        ::chmod(runtimeFolder.c_str(), 0700);
        setVariable("XDG_RUNTIME_DIR", runtimeFolder.string());
        setVariable("XDG_CACHE_HOME", (scratch / "cache").string());
        setVariable("XDG_CONFIG_HOME", (scratch / "config").string());
        setVariable("QT_QPA_PLATFORM", "offscreen");

        // The container application carries the viewer in its Helpers folder.
        fs::create_directories(container / "Contents/Helpers");
        fs::create_directory_symlink(kViewerBundle, container / FinalCutRevealBridge::kViewerPath);

        std::ofstream(media) << "media";
        standin::RangeExport exported;
        exported.mediaReps = R"(<media-rep kind="original-media" src="file://)" + media.string() + R"("/>)";
        std::string xml = exported.xml();
        xml.replace(xml.find("<asset id=\"r2\""), 14, "<asset id=\"r2\" format=\"r1\"");
        payload.emplace(xml, "video-7", media.string(), nullptr);
    }
    ~ViewerProgram() override {
        for (const auto& [name, value] : saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    void setVariable(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    // One reveal through the bridge and the real viewer; the error's text,
    // or "" when it completed.
    std::string reveal() {
        ManualExecutor executor;
        SystemClock clock;
        TaskRuntime runtime(executor, clock);
        SystemWorkspace workspace;
        auto body = [&]() -> Task<void> {
            co_await FinalCutRevealBridge::show(
                *payload, [&](State state) { progress.push_back(state); },
                {.bundle = container, .workspace = workspace, .revealParent = RevealFolder::defaultParent()});
        };
        try {
            testing::runToEnd(runtime, executor, body());
            return "";
        } catch (const LumraError& error) {
            return error.errorDescription();
        }
    }

    testing::ScratchFolder scratch;
    const fs::path runtimeFolder = scratch / "run";
    const fs::path container = scratch / "Lumra for Final Cut.app";
    const fs::path media = scratch / "clip.mov";
    std::optional<FCPXMLDragPayload> payload;
    std::vector<State> progress;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(ViewerProgram, IsLaidOutAsABundle) {
    const std::optional<ApplicationBundle> bundle = ApplicationBundle::read(kViewerBundle);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundleIdentifier(), kBundleIdentifier);
    EXPECT_EQ(bundle->displayName(), "Lumra Final Cut Viewer");
    EXPECT_TRUE(fs::exists(bundle->executablePath()));
}

TEST_F(ViewerProgram, TheBridgeFollowsTheRealViewerToItsLastStatus) {
    // The bridge's polls give up only after 420 s, far past the bound on the
    // reveal's run: a reveal that ends within it followed the viewer's status.
    static_assert(testing::kHangBound.count() <
                  FinalCutRevealBridge::kMaximumPolls * FinalCutRevealBridge::kPollInterval);
    // No Final Cut Pro runs on this machine.
    EXPECT_EQ(reveal(), RevealError::noFinalCut().errorDescription());
    EXPECT_EQ(progress, std::vector<State>{State::Failed});
    const fs::path folder = runtimeFolder / RevealFolder::kName;
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(ViewerProgram, ASecondRevealDoesNotWaitForTheFirst) {
    // Another viewer holds the user's reveal lock.
    const RevealLock held = RevealLock::acquire(scratch / "cache" / kBundleIdentifier);
    EXPECT_EQ(reveal(), "Another range is opening in Final Cut. Try again in a moment.");
    EXPECT_TRUE(fs::is_empty(runtimeFolder / RevealFolder::kName));
}

TEST_F(ViewerProgram, LogsARefusedRequestWithoutItsPathAndWritesNothing) {
    const fs::path folder = RevealFolder(runtimeFolder).prepare();
    const FinalCutRevealRequest request(*payload);
    // A request of another user's making would sit elsewhere: a folder of the
    // right name that is not this user's reveal folder.
    const fs::path decoy = scratch / "decoy" / RevealFolder::kName;
    fs::create_directories(decoy);
    const fs::path file = RevealFolder::requestFile(decoy, request.id());
    AtomicFile::write(file, request.json());

    const Finished finished = runViewer({"--request", file.string()}, scratch / "stderr.txt");
    EXPECT_EQ(finished.exitStatus, 0);
    EXPECT_NE(finished.standardError.find("[handoff] Reveal failed: lumra.RevealError 0, <private>"), std::string::npos)
        << finished.standardError;
    EXPECT_NE(finished.standardError.find(kBundleIdentifier), std::string::npos);
    EXPECT_EQ(finished.standardError.find(scratch.path().string()), std::string::npos) << finished.standardError;
    EXPECT_FALSE(fs::exists(RevealFolder::statusFile(file)));
    EXPECT_TRUE(fs::is_empty(folder));
}

// The program, on the system's clock, ends by itself, and not before its
// 3 s have passed; that it ends at them, on the clock it is given, is the
// viewer's own test, since a loaded machine may take seconds more to start
// and end a program.
TEST_F(ViewerProgram, QuitsAfterThreeSecondsWithoutARequest) {
    const Finished finished = runViewer({"--request"}, scratch / "stderr.txt");
    EXPECT_EQ(finished.exitStatus, 0);
    EXPECT_GE(finished.took, std::chrono::duration<double>(FinalCutViewer::kLaunchWait));
    EXPECT_EQ(finished.standardError.find("Reveal failed"), std::string::npos) << finished.standardError;
}

} // namespace
} // namespace lumra
