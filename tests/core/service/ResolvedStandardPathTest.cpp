#include "service/ResolvedStandardPath.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumra {
namespace {

namespace fs = std::filesystem;

TEST(ResolvedStandardPath, NamesOnePlaceOneWay) {
    testing::ScratchFolder scratch;
    const fs::path root = fs::canonical(scratch.path());
    fs::create_directories(root / "data" / "inner");
    fs::create_directory_symlink(root / "data", root / "link");
    fs::create_symlink("loop-b", root / "loop-a");
    fs::create_symlink("loop-a", root / "loop-b");
    fs::create_symlink("other-b", root / "other-a");
    fs::create_symlink("other-a", root / "other-b");
    const std::string data = (root / "data").string();

    struct Case {
        fs::path path;
        std::string expected;
    };
    const Case cases[] = {
        {root / "data", data},
        {root / "data" / "", data},  // trailing separator
        {root / "link", data},
        {root / "link" / "inner" / ".." / ".", data},
        {root / "data" / "missing" / ".." / "inner", data + "/inner"},
        {root / "link" / "not" / "there", data + "/not/there"},  // resolved as far as it exists
        {root / "data" / "inner" / "...", data + "/inner/..."},
        {"/", "/"},
        // A loop of links cannot be resolved; each keeps its own name.
        {root / "loop-a" / "x", (root / "loop-a" / "x").string()},
        {root / "other-a" / "x", (root / "other-a" / "x").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(resolvedStandardPath(c.path), c.expected);
    }

    const fs::path before = fs::current_path();
    fs::current_path(root / "link");
    EXPECT_EQ(resolvedStandardPath("inner/.."), data);
    EXPECT_EQ(resolvedStandardPath(""), "");
    fs::current_path(before);
}

// Text too long for the system to look up is standardised in one pass, to
// what the long way through std::filesystem gives; shorter text takes that
// way itself.
TEST(ResolvedStandardPath, TextGivesWhatThePathGives) {
    testing::ScratchFolder scratch;
    const fs::path root = fs::canonical(scratch.path());
    fs::create_directories(root / "data");
    fs::create_directory_symlink(root / "data", root / "link");
    // Every row but the first (short, the long way itself) is past PATH_MAX.
    std::string deep;
    for (int i = 0; i < 2'100; ++i) {
        deep += "x/";
    }
    const std::string acute = "\xCC\x81";
    std::string marks;
    for (int i = 0; i < 3'000; ++i) {
        marks += i % 30 == 29 ? "\xCD\x8F" : acute;
    }
    const std::vector<std::string> paths = {
        (root / "link" / "inner" / "..").string(),
        "/media/" + deep + "clip.mov",
        "/media/" + deep + "../../clip.mov/",
        "//media//./" + deep + "././/clip.mov//",
        "/media/" + deep + std::string(2'100 * 2, '.').replace(0, 3, "../") + "/a",
        "/media/e" + marks + ".mov",
        "/../../" + deep + "..",
        "relative/" + deep + "clip.mov",
        "/media/" + deep + "\xFF\xFE.mov",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path.substr(0, 80));
        EXPECT_EQ(resolvedStandardPathText(path), resolvedStandardPath(fs::path(path)));
    }
    EXPECT_EQ(resolvedStandardPathText(""), "");
}

} // namespace
} // namespace lumra
