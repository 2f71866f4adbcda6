// The three programs started where no display can be reached: each says so
// in one sentence and ends with status 1, as scripts/run does, rather than
// aborting with Qt's own page.
#include "ChildProcess.h"
#include "ScratchFolder.h"
#include "windowing/DisplayRequired.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kContainer = LUMRA_CONTAINER_BUNDLE;

// A display number that no X server on this machine serves.
std::string unservedDisplay() {
    for (int number = 990;; ++number) {
        const std::string n = std::to_string(number);
        if (!fs::exists("/tmp/.X11-unix/X" + n) && !fs::exists("/tmp/.X" + n + "-lock")) {
            return ":" + n;
        }
    }
}

TEST(ProgramsWithoutADisplay, SayInOneSentenceThatTheyNeedOneAndEndWithStatusOne) {
    const ScratchFolder scratch;
    const fs::path runtime = scratch / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    using Environment = std::map<std::string, std::optional<std::string>>;
    struct Case {
        const char* name;
        fs::path program;
        Environment display;
    };
    const Environment noDisplay{{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                                {"QT_QPA_PLATFORM", std::nullopt}};
    const Environment unserved{{"DISPLAY", unservedDisplay()}, {"WAYLAND_DISPLAY", std::nullopt},
                               {"QT_QPA_PLATFORM", "xcb"}};
    const fs::path container = kContainer / "Contents/MacOS/LumraFinalCut";
    const fs::path extension = kContainer / "Contents/PlugIns/LumraSearch.appex/Contents/MacOS/LumraSearch";
    const fs::path viewer =
        kContainer / "Contents/Helpers/Lumra Final Cut Viewer.app/Contents/MacOS/LumraFinalCutViewer";
    // The viewer runs without a display, on Qt's offscreen platform (its
    // reveal reports all the same); a display that does not answer stops it.
    const Case cases[] = {
        {"the container, no display", container, noDisplay},
        {"the container, a display that does not answer", container, unserved},
        {"the extension, no display", extension, noDisplay},
        {"the extension, a display that does not answer", extension, unserved},
        {"the viewer, a display that does not answer", viewer, unserved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path errors = scratch / "stderr.txt";
        Environment environment = c.display;
        environment["XDG_CONFIG_HOME"] = (scratch / "config").string();
        environment["XDG_RUNTIME_DIR"] = runtime.string();
        environment["LUMRA_NLE_DAEMON_PORT"] = "1";
        ChildProcess program({.arguments = {c.program.string()}, .environment = environment, .standardError = errors});
        EXPECT_EQ(program.waitForExit(kHangBound), std::optional<int>(1));
        std::ifstream stream(errors);
        const std::string written((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        EXPECT_EQ(written, DisplayRequired::sentence(c.program.filename().string()) + "\n");
    }
}

} // namespace
} // namespace lumra::testing
