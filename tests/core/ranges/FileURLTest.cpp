/*
 * Tests how FileURL turns a filesystem path into file URL text, reads that text back, and decides
 * whether a given path names the same file. fromPath standardises a path lexically, resolving
 * relative paths against the working folder, and percent-escapes it; path() gives the decoded form
 * and parse() must read text() back to an equal URL. namesFile compares a path with the URL only
 * after both are standardised. Byte-at-a-time escaping and decoding helpers serve as the
 * references that the library's output must match byte for byte.
 */
#include "ranges/FileURL.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {
namespace {

// Each case pairs a path with the exact URL text and decoded path it must give: repeated slashes
// and dot segments collapse, '%', '#', '?', space and bytes from 0x80 up are escaped,
// sub-delimiters stay literal, and ".." above the root stays at "/".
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
        // The raw, unstandardised input path must still name the file, so naming compares
        // standardised forms rather than the text as written.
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
    // A URL with a trailing slash does not name the same path without one. The last case is 16
    // bytes ending in a NUL, which must not be cut short at the NUL and so match.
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

// path() must equal what std::filesystem's lexically_normal gives, for hand-picked paths and for
// every generated one. Root-only inputs are the one exception.
TEST(FileURLFromPath, StandardisesAsLexicalNormalisationDoes) {
    std::vector<std::string> paths = {
        "/", "//", "/.", "/..", "/./", "/../", "/a", "/a/", "/a/.", "/a/..", "/a/./", "/a/../", "/a//b",
        "//a", "/a/b/..", "/a/b/../", "/a/b/../..", "/a/b/../../..", "/../a", "/a/../../b", "/a/./b/./",
        "/a/b/../.", "/...", "/a/.../b", "/a/..b/c", "/a/b./c", "/a/.b/..", "/a//.//b//..//",
    };
    // Every path of up to five components from a small alphabet, empty ones
    // (repeated slashes) included.
    const std::vector<std::string> components = {"", ".", "..", "a", "b.mov"};
    // Depth 0 yields the five paths "/", "/.", "/..", "/a" and "/b.mov", and each further depth
    // multiplies the count by five. That gives 5+25+125+625+3125 = 3905 generated paths on top of
    // the list above.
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
        // A trailing ".." keeps its separator: "/a/b/.." normalises to "/a/", so path() must keep
        // that trailing slash too.
        EXPECT_EQ(url->path(), isRoot ? "/" : std::filesystem::path(path).lexically_normal().string());
        EXPECT_EQ(FileURL::parse(url->text()), url);
    }
}

// A relative path is joined to current_path() before standardising, so "takes/../clip.mov" becomes
// <cwd>/clip.mov. The relative "clip.mov" names it, and the absolute form gives an equal URL.
TEST(FileURLFromPath, RelativePathsStartAtTheWorkingFolder) {
    const std::filesystem::path here = std::filesystem::current_path();
    const std::optional<FileURL> url = FileURL::fromPath("takes/../clip.mov");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), (here / "clip.mov").string());
    EXPECT_TRUE(url->namesFile("clip.mov"));
    EXPECT_EQ(FileURL::fromPath((here / "clip.mov").string()), url);
}

// The byte-at-a-time forms that parse() and fromPath() once used, as
// references for the faster ones: what a path may hold as it is, its
// escaping, and its decoding.
bool isPlainPathByte(unsigned char c) {
    // Letters, digits and the listed punctuation pass through as they are. Every other byte is
    // escaped, including space, '%', '#', '?', '"', '<', '\' and every byte from 0x80 up.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string escapedByteByByte(std::string_view path) {
    std::string text = "file://";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (isPlainPathByte(byte)) {
            text += c;
        } else {
            text += '%';
            text += "0123456789ABCDEF"[byte >> 4];
            text += "0123456789ABCDEF"[byte & 0xF];
        }
    }
    return text;
}

// Decoding rejects any raw ASCII byte that would have been escaped, but passes raw bytes from 0x80
// up as they are. Each '%' needs two hex digits of either case, and "%00" is refused.
std::optional<std::string> decodedByteByByte(std::string_view path) {
    const auto hex = [](char c) {
        const std::string_view digits = "0123456789abcdef";
        // Upper-case A to F are folded to lower case before the lookup. Any other non-digit maps
        // to -1, which makes the escape invalid.
        const size_t lower = digits.find(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
        return lower == std::string_view::npos ? -1 : static_cast<int>(lower);
    };
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
        const auto byte = static_cast<unsigned char>(path[i]);
        if (byte != '%') {
            if (byte < 0x80 && !isPlainPathByte(byte)) {
                return std::nullopt;
            }
            decoded += path[i];
            continue;
        }
        // For "/media/100%2" the '%' sits at index 10 of 12 bytes, and 10+2 >= 12, so a truncated
        // escape is refused before reading past the end.
        if (i + 2 >= path.size() || hex(path[i + 1]) < 0 || hex(path[i + 2]) < 0 ||
            hex(path[i + 1]) * 16 + hex(path[i + 2]) == 0) {
            return std::nullopt;
        }
        decoded += static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2]));
        // Skips the two hex digits just consumed; the loop's own increment then moves past the
        // escape.
        i += 2;
    }
    return decoded;
}

std::string repeated(std::string_view text, size_t count) {
    std::string all;
    for (size_t i = 0; i < count; ++i) {
        all += text;
    }
    return all;
}

// Paths dense in what is escaped or decoded, runs of bytes beyond ASCII
// longer and shorter than a word among them, read and written as the byte-
// at-a-time forms did.
TEST(FileURLPaths, ReadAndWrittenAsByteByByte) {
    const std::string acute = "\xCC\x81";
    const std::vector<std::string> paths = {
        "/media/clip.mov",
        "/media/e" + repeated(acute, 30) + ".mov",
        "/" + repeated(repeated(acute, 29) + "\xCD\x8F", 9),             // runs split by U+034F
        "/" + repeated(repeated(acute, 30) + "\xE2\x80\x8D", 9),         // and by U+200D
        "/m\xC3\xA9" "dia/\xE6\x98\xA0\xE5\x83\x8F/\xF0\x9F\x8E\xAC a#?%.mov",  // mixed scripts
        "/" + repeated("\xE6\x98\xA0", 5) + "x" + repeated("\xCC\x81", 3) + "y" + repeated("\xCC", 7),
        "/bytes/\xFF\xFE\x80 \x01\x7F",                                // not UTF-8, controls
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::optional<FileURL> url = FileURL::fromPath(path);
        ASSERT_TRUE(url);
        // The library's text must equal the reference exactly, including upper-case hex digits.
        EXPECT_EQ(url->text(), escapedByteByByte(path));
        EXPECT_EQ(FileURL::parse(url->text()), url);
    }

    // URL path forms that are valid or invalid: lower-case and mixed escapes, raw multibyte runs
    // beside escapes, truncated or non-hex escapes, "%00", and raw space, backslash, '<' and '"'.
    const std::vector<std::string> written = {
        "/media/clip.mov",
        "/media/e" + repeated("%CC%81", 30) + ".mov",
        "/media/e" + repeated("%cc%81", 15) + repeated(acute, 15) + ".mov",
        "/media/" + repeated(acute, 20) + "%20" + repeated(acute, 3) + "%2F%3f",
        "/media/100%",
        "/media/100%2",
        "/media/%zz",
        "/media/%00.mov",
        "/media/a b.mov",
        "/media/a\\b.mov",
        "/media/" + repeated(acute, 8) + "<" + repeated(acute, 8),
        "/media/" + repeated(acute, 9) + "\"",
        "/",
    };
    for (const std::string& path : written) {
        SCOPED_TRACE(path);
        const std::optional<FileURL> url = FileURL::parse("file://" + path);
        const std::optional<std::string> expected = decodedByteByByte(path);
        // parse() must accept exactly the inputs the reference decoder accepts; when both accept,
        // the decoded paths must match too.
        ASSERT_EQ(url.has_value(), expected.has_value());
        if (url) {
            EXPECT_EQ(url->path(), *expected);
        }
    }
}

// The 14-byte string holds a NUL between "a" and "b". Like the empty path, it yields no URL at
// all.
TEST(FileURLFromPath, NamesNothingForAnEmptyPathOrNUL) {
    EXPECT_FALSE(FileURL::fromPath(""));
    EXPECT_FALSE(FileURL::fromPath(std::string("/media/a\0b.mov", 14)));
}

} // namespace
} // namespace lumra
