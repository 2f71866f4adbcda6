#include "ranges/FileURL.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lumra {
namespace {

TEST(FileURLFromPath, WritesOneStandardURLPerFile) {
    struct Case {
        std::string path;
        std::string url;
        std::string decoded;
    };
    const Case cases[] = {
        {"/media/clip.mov", "file:///media/clip.mov", "/media/clip.mov"},
        {"/media//day 1/./takes/../clip.mov", "file:///media/day%201/clip.mov", "/media/day 1/clip.mov"},
        {"/media/100%.mov", "file:///media/100%25.mov", "/media/100%.mov"},
        {"/media/caf\xC3\xA9#2?.mov", "file:///media/caf%C3%A9%232%3F.mov", "/media/caf\xC3\xA9#2?.mov"},
        {"/media/a(1)+b,c;d=e@f:g~h!$&'*.mov", "file:///media/a(1)+b,c;d=e@f:g~h!$&'*.mov",
         "/media/a(1)+b,c;d=e@f:g~h!$&'*.mov"},
        {"/", "file:///", "/"},
        {"/..", "file:///", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::optional<FileURL> url = FileURL::fromPath(c.path);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->text(), c.url);
        EXPECT_EQ(url->path(), c.decoded);
        // What it writes, the parser reads back as the same URL.
        EXPECT_EQ(FileURL::parse(url->text()), url);
        EXPECT_TRUE(url->namesFile(c.path));
    }
}

// The same path written the same way, or written otherwise, names the file;
// only the lexical forms count.
TEST(FileURLNamesFile, SamePathOnceStandardised) {
    struct Case {
        const char* url;
        std::string path;
        bool names;
    };
    const Case cases[] = {
        {"file:///media/./takes/../clip.mov", "/media/./takes/../clip.mov", true},
        {"file:///media/./takes/../clip.mov", "/media/clip.mov", true},
        {"file:///media/clip.mov", "//media//clip.mov", true},
        {"file:///media/clip.mov", "/media/other.mov", false},
        {"file:///media/clip.mov/", "/media/clip.mov", false},
        {"file:///media/clip.mov", "", false},
        {"file:///media/clip.mov", std::string("/media/clip.mov\0", 16), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.path);
        const std::optional<FileURL> url = FileURL::parse(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->namesFile(c.path), c.names);
    }
}

TEST(FileURLFromPath, StandardisesAsLexicalNormalisationDoes) {
    std::vector<std::string> paths = {
        "/", "//", "/.", "/..", "/./", "/../", "/a", "/a/", "/a/.", "/a/..", "/a/./", "/a/../", "/a//b",
        "//a", "/a/b/..", "/a/b/../", "/a/b/../..", "/a/b/../../..", "/../a", "/a/../../b", "/a/./b/./",
        "/a/b/../.", "/...", "/a/.../b", "/a/..b/c", "/a/b./c", "/a/.b/..", "/a//.//b//..//",
    };
    // Every path of up to five components from a small alphabet, empty ones
    // (repeated slashes) included.
    const std::vector<std::string> components = {"", ".", "..", "a", "b.mov"};
    std::vector<std::string> level = {""};
    for (int depth = 0; depth < 5; ++depth) {
        std::vector<std::string> next;
        for (const std::string& path : level) {
            for (const std::string& component : components) {
                next.push_back(path + "/" + component);
            }
        }
        paths.insert(paths.end(), next.begin(), next.end());
        level = std::move(next);
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::optional<FileURL> url = FileURL::fromPath(path);
        ASSERT_TRUE(url);
        // Slashes alone name the root, which the library keeps as written.
        const bool isRoot = path.find_first_not_of('/') == std::string::npos;
        EXPECT_EQ(url->path(), isRoot ? "/" : std::filesystem::path(path).lexically_normal().string());
        EXPECT_EQ(FileURL::parse(url->text()), url);
    }
}

TEST(FileURLFromPath, RelativePathsStartAtTheWorkingFolder) {
    const std::filesystem::path here = std::filesystem::current_path();
    const std::optional<FileURL> url = FileURL::fromPath("takes/../clip.mov");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), (here / "clip.mov").string());
    EXPECT_TRUE(url->namesFile("clip.mov"));
    EXPECT_EQ(FileURL::fromPath((here / "clip.mov").string()), url);
}

TEST(FileURLFromPath, NamesNothingForAnEmptyPathOrNUL) {
    EXPECT_FALSE(FileURL::fromPath(""));
    EXPECT_FALSE(FileURL::fromPath(std::string("/media/a\0b.mov", 14)));
}

} // namespace
} // namespace lumra
