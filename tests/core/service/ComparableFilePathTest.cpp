#include "service/ComparableFilePath.h"

#include "ScratchFolder.h"
#include "Utf8procReference.h"
#include "service/CombiningMarks.h"
#include "service/ResolvedStandardPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lumra {
namespace {

namespace fs = std::filesystem;

// The comparison as the video lookup once made it, one library call for each
// step.
std::optional<std::string> comparableOnceSo(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    const std::string resolved = resolvedStandardPath(fs::path(path));
    if (hasLongCombiningRun(resolved)) {
        return std::nullopt;
    }
    return testing::utf8procComposed(resolved);
}

std::string times(const std::string& text, size_t count) {
    std::string all;
    for (size_t i = 0; i < count; ++i) {
        all += text;
    }
    return all;
}

const std::string acute = "\xCC\x81";

// A folder named with a precomposed letter, and a link to it.
struct LinkedFolder {
    LinkedFolder() {
        fs::create_directories(root / "caf\xC3\xA9");
        fs::create_directory_symlink(root / "caf\xC3\xA9", root / "link");
    }

    testing::ScratchFolder scratch;
    const fs::path root = fs::canonical(scratch.path());
};

TEST(ComparableFilePath, ComparesAsTheLookupDid) {
    const LinkedFolder folder;
    const fs::path& root = folder.root;
    const std::string graphemeJoiner = "\xCD\x8F";
    const std::string zeroWidthJoiner = "\xE2\x80\x8D";
    const std::vector<std::string> paths = {
        (root / "link" / "take.mov").string(),
        (root / "cafe").string() + acute + "/./take.mov",
        "/media/e" + times(acute, 30) + ".mov",
        "/media/e" + times(acute, 31) + ".mov",
        "/media/" + times(times(acute, 30) + graphemeJoiner, 200) + ".mov",
        "/media/" + times(times(acute, 30) + zeroWidthJoiner, 200) + ".mov",
        "/media/" + times("e" + acute, 3'000) + "/../x.mov",
        "/media/\xEA\xB0\x80\xE1\x86\xA8/\xE1\x84\x80\xE1\x85\xA1.mov",
        "/media/cafe" + acute + "\xFF.mov",
        "relative/cafe" + acute + ".mov",
        "",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path.substr(0, 80));
        EXPECT_EQ(comparableFilePath(path), comparableOnceSo(path));
    }
    // A decomposed and a precomposed name of the same file are one.
    EXPECT_EQ(comparableFilePath((root / "cafe").string() + acute), comparableFilePath((root / "link").string()));
}

// A record names the file asked for when it is written as the path asked,
// as the path made comparable, or as another path of the same file; the
// lookup takes the first two at once, as they compare the same.
TEST(ComparableFilePath, NamesTheSameFileWrittenAnyWay) {
    const LinkedFolder folder;
    const fs::path& root = folder.root;
    const std::string asked = (root / "cafe").string() + acute + "/./e" + acute + "\xCC\xA3.mov";
    const std::optional<std::string> wanted = comparableFilePath(asked);
    ASSERT_TRUE(wanted);
    const struct {
        const char* name;
        std::string candidate;
        bool isSame;
    } cases[] = {
        {"as asked", asked, true},
        {"made comparable", *wanted, true},
        {"through the link", (root / "link").string() + "/e\xCC\xA3" + acute + ".mov", true},
        {"composed, another order", (root / "caf\xC3\xA9").string() + "/\xE1\xBA\xB9" + acute + ".mov", true},
        {"another file", (root / "link").string() + "/e.mov", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(namesSameFile(c.candidate, asked, wanted), c.isSame);
        EXPECT_EQ(namesSameFile(c.candidate, asked, wanted), comparableFilePath(c.candidate) == wanted);
    }
    // Where the path asked names no file, no record does.
    EXPECT_FALSE(namesSameFile("", "", comparableFilePath("")));
}

} // namespace
} // namespace lumra
