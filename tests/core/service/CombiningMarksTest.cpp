#include "service/CombiningMarks.h"

#include <gtest/gtest.h>

#include <string>

namespace lumra {
namespace {

std::string times(const std::string& text, size_t count) {
    std::string all;
    for (size_t i = 0; i < count; ++i) {
        all += text;
    }
    return all;
}

const std::string kAcute = "\xcc\x81";      // U+0301, class 230
const std::string kCedilla = "\xcc\xa7";    // U+0327, class 202
const std::string kDialytikaTonos = "\xcd\x84";  // U+0344: U+0308 U+0301, two marks
const std::string kTibetanII = "\xe0\xbd\xb3";   // U+0F73, class 0: U+0F71 U+0F72, two marks
const std::string kHangulSyllable = "\xea\xb0\x80";  // U+AC00: two jamo, class 0

TEST(CombiningMarks, RunsLongerThanThirtyAreFound) {
    const struct {
        const char* name;
        std::string text;
        bool isLong;
    } cases[] = {
        {"none", "/Volumes/Media/clip.mov", false},
        {"30 in a row", "/media/e" + times(kAcute, 30) + ".mov", false},
        {"31 in a row", "/media/e" + times(kAcute, 31) + ".mov", true},
        {"31 of two classes", "/media/e" + times(kAcute + kCedilla, 15) + kAcute + ".mov", true},
        {"two runs of 30", "e" + times(kAcute, 30) + "e" + times(kAcute, 30), false},
        {"a run at the very start", times(kAcute, 31), true},
        {"a run at the very end", "e" + times(kAcute, 31), true},
        // Counted as canonical decomposition gives them.
        {"15 precomposed pairs", "e" + times(kDialytikaTonos, 15), false},
        {"16 precomposed pairs", "e" + times(kDialytikaTonos, 16), true},
        {"16 vowel signs of class 0 that decompose to marks", "\xe0\xbd\x80" + times(kTibetanII, 16), true},
        {"a syllable that decomposes to starters", times(kAcute, 30) + kHangulSyllable + times(kAcute, 30), false},
        // Invalid UTF-8 ends a run.
        {"a broken byte between runs", "e" + times(kAcute, 30) + "\xff" + times(kAcute, 30), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hasLongCombiningRun(c.text), c.isLong);
    }
}

} // namespace
} // namespace lumra
