#include "apps/ApplicationLocator.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace lumra {
namespace {

namespace fs = std::filesystem;

void makeBundle(const fs::path& path, const std::string& identifier) {
    fs::create_directories(path / "Contents" / "MacOS");
    std::ofstream(path / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>CFBundleIdentifier</key><string>" << identifier << "</string>"
        << "<key>CFBundleExecutable</key><string>run</string></dict></plist>\n";
}

TEST(ApplicationLocator, FindsTheFirstBundleWithTheIdentifier) {
    const fs::path root = fs::temp_directory_path() / ("locator-" + std::to_string(getpid()));
    fs::remove_all(root);
    makeBundle(root / "first" / "Other.app", "com.example.other");
    makeBundle(root / "first" / "Zed.app", "com.lumra.Lumra");
    makeBundle(root / "second" / "Lumra.app", "com.lumra.Lumra");
    makeBundle(root / "second" / "Alpha.app", "com.lumra.Lumra");
    fs::create_directories(root / "second" / "NotABundle");

    const ApplicationLocator locator({root / "missing", root / "first", root / "second"});
    EXPECT_EQ(locator.applicationPath("com.lumra.Lumra"), root / "first" / "Zed.app");
    EXPECT_EQ(ApplicationLocator({root / "second"}).applicationPath("com.lumra.Lumra"), root / "second" / "Alpha.app");
    EXPECT_FALSE(locator.applicationPath("com.example.none"));
    EXPECT_FALSE(locator.applicationPath(""));
    fs::remove_all(root);
}

} // namespace
} // namespace lumra
