/*
 * Searches a list of folders for the bundle with a given identifier, skipping folders and bundles
 * that cannot be read.
 */
#include "apps/ApplicationLocator.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace lumra {
namespace {

namespace fs = std::filesystem;

// The bundle names a program called "run" but writes no such file. Only the identifier matters to
// the search.
void makeBundle(const fs::path& path, const std::string& identifier) {
    fs::create_directories(path / "Contents" / "MacOS");
    std::ofstream(path / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>CFBundleIdentifier</key><string>" << identifier << "</string>"
        << "<key>CFBundleExecutable</key><string>run</string></dict></plist>\n";
}

TEST(ApplicationLocator, FindsTheFirstBundleWithTheIdentifier) {
    // A folder named after the process id keeps parallel runs apart, and clearing it first removes
    // what an aborted run left.
    const fs::path root = fs::temp_directory_path() / ("locator-" + std::to_string(getpid()));
    fs::remove_all(root);
    makeBundle(root / "first" / "Other.app", "com.example.other");
    makeBundle(root / "first" / "Zed.app", "com.lumra.Lumra");
    makeBundle(root / "second" / "Lumra.app", "com.lumra.Lumra");
    makeBundle(root / "second" / "Alpha.app", "com.lumra.Lumra");
    fs::create_directories(root / "second" / "NotABundle");

    // The folders are searched in the order given, and the missing one is skipped. Zed.app in
    // "first" wins over the two matches in "second".
    const ApplicationLocator locator({root / "missing", root / "first", root / "second"});
    EXPECT_EQ(locator.applicationPath("com.lumra.Lumra"), root / "first" / "Zed.app");
    // Alpha.app is expected ahead of Lumra.app, the first by name, although it was made later.
    // NotABundle is passed over.
    EXPECT_EQ(ApplicationLocator({root / "second"}).applicationPath("com.lumra.Lumra"), root / "second" / "Alpha.app");
    EXPECT_FALSE(locator.applicationPath("com.example.none"));
    EXPECT_FALSE(locator.applicationPath(""));
    fs::remove_all(root);
}

// A bundle that anyone may place in an application folder, whose property
// list nests 26,665 arrays in 400 KB, is skipped like any unreadable bundle.
TEST(ApplicationLocator, SkipsABundleWhosePropertyListNestsTooDeep) {
    const fs::path root = fs::temp_directory_path() / ("locator-deep-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "Deep.app" / "Contents");
    {
        std::ofstream info(root / "Deep.app" / "Contents" / "Info.plist");
        info << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
        // Each level adds 15 bytes, 7 opening and 8 closing, so 26,665 levels come to about
        // 400,000 bytes.
        for (int level = 0; level < 26'665; ++level) {
            info << "<array>";
        }
        for (int level = 0; level < 26'665; ++level) {
            info << "</array>";
        }
        info << "</plist>\n";
    }
    // Under 1 MiB, so the file size alone does not refuse the bundle; the nesting bound must.
    EXPECT_LT(fs::file_size(root / "Deep.app" / "Contents" / "Info.plist"), 1u << 20);
    makeBundle(root / "Later.app", "com.lumra.Lumra");

    // Deep.app sorts before Later.app, so it is reached first and has to be skipped rather than
    // end the search.
    EXPECT_EQ(ApplicationLocator({root}).applicationPath("com.lumra.Lumra"), root / "Later.app");
    fs::remove_all(root);
}

} // namespace
} // namespace lumra
