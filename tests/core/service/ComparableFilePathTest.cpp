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

TEST(ComparableFilePath, ComparesAsTheLookupDid) {
    testing::ScratchFolder scratch;
    const fs::path root = fs::canonical(scratch.path());
    fs::create_directories(root / "caf\xC3\xA9");
    fs::create_directory_symlink(root / "caf\xC3\xA9", root / "link");
    const std::string acute = "\xCC\x81";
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

} // namespace
} // namespace lumra
