/*
 * Checks that a formatted line puts the category in brackets before the message, with newline, tab
 * and DEL each turned into a space. It also checks that a logger echoing to standard error writes
 * its identifier, the process id and the line there.
 */
#include "logging/SyslogLogger.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace lumra {
namespace {

TEST(SyslogLoggerTest, WritesOneLineWithIdentifierAndCategory) {
    EXPECT_EQ(SyslogLogger::line("handoff", "Reveal failed: generic 2, <private>"),
              "[handoff] Reveal failed: generic 2, <private>");
    EXPECT_EQ(SyslogLogger::line("handoff", "two\nlines\tand\x7f"), "[handoff] two lines and ");

    // The echo on standard error is what a parent process sees.
    const testing::ScratchFolder scratch;
    const std::string file = (scratch / "stderr.txt").string();
    // Standard error is duplicated, pointed at a scratch file for the logger's scope and then put
    // back, so the echo can be read without reaching the test output.
    const int saved = ::dup(STDERR_FILENO);
    const int redirected = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(redirected, 0);
    ::dup2(redirected, STDERR_FILENO);
    {
        SyslogLogger log("com.lumra.FinalCut.Viewer", SyslogLogger::Echo::StandardError);
        // The logger is destroyed inside this block, before standard error is restored.
        log.write(Logger::Level::Error, "handoff", "Reveal failed: lumra.RevealError 2, <private>");
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(redirected);
    std::ifstream stream(file);
    const std::string written((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("com.lumra.FinalCut.Viewer[" + std::to_string(::getpid()) + "]"), std::string::npos)
        << written;
    EXPECT_NE(written.find("[handoff] Reveal failed: lumra.RevealError 2, <private>\n"), std::string::npos) << written;
}

} // namespace
} // namespace lumra
