#include "apps/DesktopOpener.h"

#include "HangBound.h"
#include "HeldOpener.h"
#include "ScratchFolder.h"
#include "apps/DesktopOpenError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

namespace lumra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An opener of the test's own: a script that writes its arguments, one a
// line, to a file beside it, then runs `then`.
class DesktopOpenerTest : public ::testing::Test {
protected:
    DesktopOpener::Options opener(const std::string& then) {
        const fs::path program = scratch / "opener";
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << received.string() << ".part'\n"
                               << "mv '" << received.string() << ".part' '" << received.string() << "'\n"
                               << "echo 'no method available' >&2\n"
                               << then << "\n";
        fs::permissions(program, fs::perms::owner_all);
        return DesktopOpener::Options{.program = program.string()};
    }

    // Waits for the file: an opener left running may not have written it yet.
    std::string receivedArguments() const {
        testing::pollUntil([&] { return fs::exists(received); });
        std::ifstream stream(received);
        return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }

    testing::ScratchFolder scratch;
    const fs::path received = scratch / "arguments.txt";
};

TEST_F(DesktopOpenerTest, TheTargetIsTheOpenersOneArgumentAndItsAnswerCounts) {
    // A space, a quote and a shell's special characters reach it as they are.
    const std::string target = "/home/ann/Movies/Lumra Final Cut Media/it's $(here); `x`";
    struct Case {
        const char* name;
        const char* then;
        bool fails;
    };
    const Case cases[] = {
        {"opened", "exit 0", false},
        {"nothing opens it", "exit 3", true},
        {"the opener fails", "exit 4", true},
        {"killed", "kill -9 $$", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(received);
        const DesktopOpener::Options options = opener(c.then);
        if (c.fails) {
            EXPECT_THROW(DesktopOpener::open(target, options), DesktopOpenError);
        } else {
            EXPECT_NO_THROW(DesktopOpener::open(target, options));
        }
        EXPECT_EQ(receivedArguments(), target + "\n");
    }
}

TEST_F(DesktopOpenerTest, AnOpenerThatCannotStartFails) {
    for (const std::string& program : {std::string("lumra-no-such-opener"), (scratch / "missing").string()}) {
        SCOPED_TRACE(program);
        EXPECT_THROW(DesktopOpener::open("https://lumra.example/", DesktopOpener::Options{.program = program}),
                     DesktopOpenError);
    }
}

// An opener may take its time, looking through the machine's applications
// or waiting for the one it started: its answer counts whenever it comes.
TEST_F(DesktopOpenerTest, TheOpenersAnswerCountsHoweverLateItComes) {
    testing::HeldOpener held(scratch.path());
    const DesktopOpener::Options options{.program = held.program().string()};
    for (const int status : {3, 0}) {
        SCOPED_TRACE(status);
        auto opened = std::async(std::launch::async, [&] { DesktopOpener::open("https://lumra.example/", options); });
        testing::pollUntil([&] { return held.arguments().has_value(); });
        EXPECT_EQ(held.arguments(), "https://lumra.example/\n");
        // Started and held: nothing is known yet.
        EXPECT_EQ(opened.wait_for(0s), std::future_status::timeout);
        held.release(status);
        if (status == 0) {
            EXPECT_NO_THROW(opened.get());
        } else {
            EXPECT_THROW(opened.get(), DesktopOpenError);
        }
    }
}

} // namespace
} // namespace lumra
