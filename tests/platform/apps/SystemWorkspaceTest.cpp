/*
 * Launches bundles through SystemWorkspace and follows the processes it starts or lists. Helper
 * bundles carry shell scripts or a copied program, and the tests check their output files, their
 * exit status and /proc.
 */
#include "apps/SystemWorkspace.h"

#include "HangBound.h"
#include "ScratchFolder.h"
#include "apps/ApplicationLaunchError.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace lumra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An empty script leaves the named program missing. A script is written with owner read, write and
// execute permission.
void makeBundle(const fs::path& bundle, const std::string& identifier, const std::string& program,
                const std::string& script) {
    fs::create_directories(bundle / "Contents" / "MacOS");
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        << "<key>CFBundleIdentifier</key><string>" << identifier << "</string>"
        << "<key>CFBundleExecutable</key><string>" << program << "</string></dict></plist>";
    if (!script.empty()) {
        std::ofstream(bundle / "Contents" / "MacOS" / program) << script;
        fs::permissions(bundle / "Contents" / "MacOS" / program, fs::perms::owner_all);
    }
}

std::string waitForFile(const fs::path& file) {
    testing::pollUntil([&] { return fs::exists(file); });
    std::this_thread::sleep_for(20ms); // let the writer finish its lines
    std::ifstream stream(file);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}


// What open's callback delivered: an application on success or an error on failure.
struct Opened {
    std::shared_ptr<RunningApplication> application;
    std::exception_ptr error;
};

// Expects the callback to run before open returns. The lambda captures local variables by
// reference.
Opened openWith(SystemWorkspace& workspace, const fs::path& bundle, const OpenConfiguration& configuration) {
    Opened opened;
    bool called = false;
    workspace.open(bundle, configuration, [&](std::shared_ptr<RunningApplication> application, std::exception_ptr error) {
        called = true;
        opened = {std::move(application), error};
    });
    EXPECT_TRUE(called);
    return opened;
}

TEST(SystemWorkspaceOpen, PassesEachDocumentAsOneArgumentWithoutAShell) {
    const testing::ScratchFolder scratch;
    const fs::path out = scratch / "out.txt";
    // Prints each argument in angle brackets, the daemon port variable and whether standard input
    // had a line. It then renames the file so it appears whole.
    makeBundle(scratch / "Echo.app", "com.example.echo", "echo-arguments",
               "#!/bin/sh\n"
               "for argument in \"$@\"; do printf '<%s>\\n' \"$argument\"; done > '" + out.string() + ".tmp'\n"
               "printf 'env=%s\\n' \"$LUMRA_DAEMON_PORT\" >> '" + out.string() + ".tmp'\n"
               "if read -r line; then echo stdin=data; else echo stdin=empty; fi >> '" + out.string() + ".tmp'\n"
               "mv '" + out.string() + ".tmp' '" + out.string() + "'\n");
    SystemWorkspace workspace;
    // The name carries a semicolon, a command substitution and quotes. If a shell ever saw it,
    // "injected" would be created.
    const fs::path document = scratch / "a file; $(touch injected) 'quoted'.lumraviewer";
    const Opened opened = openWith(workspace, scratch / "Echo.app",
                                   {.documents = {document},
                                    .instance = OpenConfiguration::Instance::New,
                                    .activation = OpenConfiguration::Activation::Background,
                                    .environment = {{"LUMRA_DAEMON_PORT", "4711"}}});
    ASSERT_FALSE(opened.error);
    ASSERT_TRUE(opened.application);
    EXPECT_GT(opened.application->processIdentifier(), 0);
    EXPECT_EQ(opened.application->bundleIdentifier(), "com.example.echo");
    EXPECT_EQ(opened.application->bundleLocation(), scratch / "Echo.app");

    // One bracketed line shows the name arrived as a single argument. "stdin=empty" shows the
    // child read nothing on standard input.
    EXPECT_EQ(waitForFile(out), "<" + document.string() + ">\nenv=4711\nstdin=empty\n");
    EXPECT_FALSE(fs::exists(scratch / "injected"));
    // Ended and collected: no zombie stays behind.
    EXPECT_TRUE(testing::pollUntil([&] { return opened.application->isTerminated(); }));
    // Once the /proc entry is gone, the ended child has been reaped. Activating it then fails.
    EXPECT_TRUE(testing::pollUntil([&] { return !fs::exists("/proc/" + std::to_string(opened.application->processIdentifier())); }));
    EXPECT_FALSE(opened.application->activate());
}

TEST(SystemWorkspaceOpen, ReportsWhatCannotBeLaunched) {
    const testing::ScratchFolder scratch;
    // The bundles stand for a missing folder, a named program that does not exist, a text file
    // without execute permission and a folder with no Info.plist.
    makeBundle(scratch / "NoProgram.app", "com.example.none", "missing", "");
    makeBundle(scratch / "NotRunnable.app", "com.example.text", "text", "plain text, no program\n");
    fs::permissions(scratch / "NotRunnable.app/Contents/MacOS/text", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(scratch / "Empty.app");
    SystemWorkspace workspace;
    for (const char* bundle : {"Missing.app", "NoProgram.app", "NotRunnable.app", "Empty.app"}) {
        SCOPED_TRACE(bundle);
        const Opened opened = openWith(workspace, scratch / bundle, {});
        EXPECT_FALSE(opened.application);
        ASSERT_TRUE(opened.error);
        try {
            std::rethrow_exception(opened.error);
        } catch (const ApplicationLaunchError& error) {
            // The message starts with the bundle's name without .app, as in "NotRunnable could not
            // be launched". Any other exception type leaves the test with an error.
            EXPECT_TRUE(std::string(error.what()).starts_with(fs::path(bundle).stem().string() + " could not be launched"))
                << error.what();
        }
    }
}

TEST(SystemWorkspaceRunning, ListsBundledProcessesAndSeesThemEnd) {
    const testing::ScratchFolder scratch;
    // Not Final Cut Pro's identifier: viewers tested at the same time must
    // keep finding none.
    const fs::path bundle = scratch / "Editor.app";
    makeBundle(bundle, "com.example.editor", "Editor", "");
    // A real program inside the bundle, so that /proc names the bundle.
    fs::copy_file("/bin/sleep", bundle / "Contents/MacOS/Editor");
    SystemWorkspace workspace;
    const Opened opened = openWith(workspace, bundle, {.documents = {"30"}});
    ASSERT_FALSE(opened.error);
    const pid_t pid = opened.application->processIdentifier();

    std::shared_ptr<RunningApplication> found;
    // Polls the listing until the launched process id appears, because the new process may not be
    // listed at once.
    ASSERT_TRUE(testing::pollUntil([&] {
        for (const auto& application : workspace.runningApplications()) {
            if (application->processIdentifier() == pid) {
                found = application;
            }
        }
        return found != nullptr;
    }));
    EXPECT_EQ(found->bundleIdentifier(), "com.example.editor");
    EXPECT_EQ(found->bundleLocation(), bundle);
    EXPECT_FALSE(found->isTerminated());
    EXPECT_TRUE(found->activate());

    // An existing instance is reused when no document is given.
    const Opened again = openWith(workspace, bundle, {.instance = OpenConfiguration::Instance::Existing});
    ASSERT_TRUE(again.application);
    EXPECT_EQ(again.application->processIdentifier(), pid);

    ::kill(pid, SIGTERM);
    EXPECT_TRUE(testing::pollUntil([&] { return found->isTerminated(); }));
    EXPECT_TRUE(opened.application->isTerminated());
}

} // namespace
} // namespace lumra
