#include "ChildProcess.h"

#include "HangBound.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumra {
namespace {

// The tests' own child processes: what a child wrote to its file of
// standard error on its way out reaches this process's standard error (what
// ctest shows with a failure) when it ends badly or is killed, and not when
// it ends well.
TEST(ChildProcessEnd, ShowsWhatAChildWroteWhenItEndsBadly) {
    struct Case {
        const char* name;
        const char* script;
        std::optional<int> status;  // nothing: still running as the object goes
        bool shown;
    };
    const Case cases[] = {
        {"an exit with 3", "echo 'on its way out' >&2; exit 3", 3, true},
        {"an abort", "echo 'on its way out' >&2; kill -ABRT $$", 128 + 6, true},
        {"an exit with 0", "echo 'on its way out' >&2; exit 0", 0, false},
        {"killed as its test ends", "echo 'on its way out' >&2; echo started; exec sleep 600", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScratchFolder scratch;
        ::testing::internal::CaptureStderr();
        {
            testing::ChildProcess child({.arguments = {"/bin/sh", "-c", c.script},
                                         .standardError = scratch / "errors.txt"});
            if (c.status) {
                EXPECT_EQ(child.waitForExit(testing::kHangBound), c.status);
            } else {
                EXPECT_EQ(child.readLine(testing::kHangBound), std::optional<std::string>("started"));
            }
            EXPECT_EQ(child.standardError(), "on its way out\n");
        }
        const std::string shown = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(shown.find("on its way out") != std::string::npos, c.shown) << shown;
        if (c.status && c.shown) {
            EXPECT_NE(shown.find("ended with status " + std::to_string(*c.status)), std::string::npos) << shown;
        }
    }
}

} // namespace
} // namespace lumra
