/*
 * Checks how LumraStandin::options picks the port and data folder from command-line arguments,
 * environment variables and an optional bundle path. The fixture writes two bundles in a scratch
 * folder, one whose Info.plist names an identifier and one that does not. The first test walks a
 * table of cases where the more specific source wins, and expects the start mode WhenStarted in
 * every case. The second test expects std::invalid_argument for input that cannot be served.
 */
#include "LumraStandin.h"

#include "ScratchFolder.h"
#include "service/LumraConnection.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace lumra::standin {
namespace {

namespace fs = std::filesystem;

class LumraStandinOptions : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so both bundle paths already exist here.
    LumraStandinOptions() {
        writeBundle(identified, "<key>CFBundleIdentifier</key><string>com.lumra.Lumra.options</string>");
        writeBundle(anonymous, "");
    }

    // An empty identifierEntry leaves only the executable key, which is how the anonymous bundle
    // is made.
    static void writeBundle(const fs::path& bundle, const std::string& identifierEntry) {
        fs::create_directories(bundle / "Contents" / "MacOS");
        std::ofstream(bundle / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << identifierEntry
            << "<key>CFBundleExecutable</key><string>Lumra</string></dict></plist>\n";
    }

    // Declared before the paths below, which are built from it in declaration order.
    testing::ScratchFolder scratch;
    const fs::path identified = scratch / "Lumra.app";
    const fs::path anonymous = scratch / "Nameless.app";
    // Expected folder for the identified bundle; its last component matches the identifier that
    // the constructor writes.
    const fs::path installedFolder =
        LumraConnection::accountHome() / "Library" / "Application Support" / "com.lumra.Lumra.options";
};

TEST_F(LumraStandinOptions, TheMostSpecificSourceWins) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        LumraStandin::Environment environment;
        std::optional<fs::path> bundle;
        uint16_t port;
        fs::path folder;
    };
    // For example, "options over variables" gets --port 7 over LUMRA_DAEMON_PORT=4242. An empty
    // LUMRA_FAKE_DATA_DIR falls back to the installed folder. The LUMRA_NLE_ variables are not
    // read at all.
    const Case cases[] = {
        {"a tool, told nothing", {}, {}, std::nullopt, 0, ""},
        {"opened from its bundle", {}, {}, identified, 59666, installedFolder},
        {"a bundle without an identifier", {}, {}, anonymous, 0, ""},
        {"a folder that is not a bundle", {}, {}, scratch / "missing.app", 0, ""},
        {"opened with a port", {}, {{"LUMRA_DAEMON_PORT", "4242"}}, identified, 4242, installedFolder},
        {"an empty folder variable", {}, {{"LUMRA_FAKE_DATA_DIR", ""}}, identified, 59666, installedFolder},
        {"a folder variable", {}, {{"LUMRA_FAKE_DATA_DIR", "/data/a"}}, identified, 59666, "/data/a"},
        {"options over variables",
         {"--port", "7", "--data-dir", "/data/b"},
         {{"LUMRA_DAEMON_PORT", "4242"}, {"LUMRA_FAKE_DATA_DIR", "/data/a"}},
         identified, 7, "/data/b"},
        {"files to open are ignored", {"request.lumraviewer", "--port", "5", "other"}, {}, std::nullopt, 5, ""},
        {"the last option counts", {"--port", "5", "--port", "6"}, {}, std::nullopt, 6, ""},
        {"the client's variables are not the service's",
         {},
         {{"LUMRA_NLE_DAEMON_PORT", "1234"}, {"LUMRA_NLE_DATA_DIR", "/data/c"}},
         std::nullopt, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeLibraryService::Options options = LumraStandin::options(c.arguments, c.environment, c.bundle);
        EXPECT_EQ(options.port, c.port);
        EXPECT_EQ(options.dataDirectory, c.folder);
        EXPECT_EQ(options.start, FakeLibraryService::Start::WhenStarted);
    }
}

TEST_F(LumraStandinOptions, RefusesWhatItCannotServe) {
    struct Case {
        std::vector<std::string> arguments;
        LumraStandin::Environment environment;
    };
    // Covers a missing value, a non-number, 65536 beyond uint16_t, a negative or empty port, an
    // empty or missing data folder, and an unknown option.
    const Case cases[] = {
        {{"--port"}, {}},
        {{"--port", "x"}, {}},
        {{"--port", "65536"}, {}},
        {{"--port", "-1"}, {}},
        {{"--port", ""}, {}},
        {{"--data-dir", ""}, {}},
        {{"--data-dir"}, {}},
        {{"--verbose", "1"}, {}},
        {{}, {{"LUMRA_DAEMON_PORT", "port"}}},
        {{}, {{"LUMRA_DAEMON_PORT", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "environment" : c.arguments.front());
        // The identified bundle is valid, so each throw comes from the arguments or the
        // environment alone.
        EXPECT_THROW(LumraStandin::options(c.arguments, c.environment, identified), std::invalid_argument);
    }
}

} // namespace
} // namespace lumra::standin
