/*
 * Tests hasLongCombiningRun, which reports text where more than 30 combining marks follow one
 * another once each code point is canonically decomposed. A table of hand-made cases pins the
 * limit, the code points that decompose into marks or starters, the joiners, and the invalid bytes
 * that end a run. A second test builds its own count with utf8proc (decode, decompose, and count
 * nonzero classes) and requires the same answer on every mark, on every decomposing code point, on
 * a sample of the rest, and on random runs around the limit.
 */
#include "service/CombiningMarks.h"

#include "Utf8procReference.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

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
const std::string kGraphemeJoiner = "\xcd\x8f";  // U+034F, class 0
const std::string kZeroWidthJoiner = "\xe2\x80\x8d";  // U+200D, class 0

// The boundaries come in pairs: 30 acutes pass and 31 fail, and 15 copies of U+0344 give 30 marks
// while 16 give 32, so counting U+0344 as one mark would miss the long run.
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
        // Joiners are no marks: they end a run.
        {"runs of 30 split by grapheme joiners", times(times(kAcute, 30) + kGraphemeJoiner, 4), false},
        {"runs of 30 split by zero-width joiners", times(times(kAcute, 30) + kZeroWidthJoiner, 4), false},
        // Invalid UTF-8 ends a run.
        {"a broken byte between runs", "e" + times(kAcute, 30) + "\xff" + times(kAcute, 30), false},
        {"a cut sequence between runs", "e" + times(kAcute, 30) + "\xcc" + times(kAcute, 30), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hasLongCombiningRun(c.text), c.isLong);
    }
}

// The count as it once was made: every code point decomposed by utf8proc.
bool hasLongRunByDecomposing(std::string_view text) {
    // run counts consecutive decomposed code points of nonzero class. Any starter or invalid byte
    // sets it back to zero.
    size_t run = 0;
    for (size_t offset = 0; offset < text.size();) {
        utf8proc_int32_t codePoint = 0;
        const utf8proc_ssize_t length =
            utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset),
                             static_cast<utf8proc_ssize_t>(text.size() - offset), &codePoint);
        // A negative length means the bytes at offset are not valid UTF-8. Stepping one byte
        // always makes progress, so "\xcc" followed by an acute drops the lone lead byte, resets
        // the run and then reads the acute whole, as in the cut-sequence case.
        if (length <= 0) {
            run = 0;
            ++offset;
            continue;
        }
        offset += static_cast<size_t>(length);
        std::array<utf8proc_int32_t, 8> decomposed{};
        int boundClass = 0;
        // UTF8PROC_DECOMPOSE without the compatibility flag gives canonical decomposition only:
        // U+0344 becomes two marks and U+AC00 two jamo of class 0.
        const utf8proc_ssize_t count = utf8proc_decompose_char(
            codePoint, decomposed.data(), static_cast<utf8proc_ssize_t>(decomposed.size()), UTF8PROC_DECOMPOSE,
            &boundClass);
        for (utf8proc_ssize_t i = 0; i < count; ++i) {
            // The classes of the decomposed parts are counted, not the class of the code point
            // read. U+0F73 is itself class 0, yet it adds two marks.
            if (utf8proc_get_property(decomposed[static_cast<size_t>(i)])->combining_class == 0) {
                run = 0;
            } else if (++run > kMaximumCombiningRun) {
                return true;
            }
        }
    }
    return false;
}

using testing::utf8;

// Every character that decomposes, every mark and a sample of the rest, in
// runs around the limit and in random runs of marks ended by joiners,
// letters and broken bytes: counted as decomposing each one did.
TEST(CombiningMarks, CountsAsDecomposingEveryCharacterDid) {
    // Each separator should end a run: a letter, a slash, the two joiners, a syllable that
    // decomposes to starters, a byte invalid anywhere, and a lead byte left without its
    // continuation.
    const std::vector<std::string> separators = {"e", "/", kGraphemeJoiner, kZeroWidthJoiner, kHangulSyllable,
                                                 "\xff", "\xcc"};
    std::vector<std::string> marks;
    std::vector<std::string> others;
    // Starting past ASCII and skipping surrogates keeps only code points UTF-8 can carry. Every
    // 997th code point samples the rest.
    for (int32_t codePoint = 0x80; codePoint <= 0x10FFFF; ++codePoint) {
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
            continue;
        }
        const utf8proc_property_t* property = utf8proc_get_property(codePoint);
        if (property->combining_class != 0) {
            marks.push_back(utf8(codePoint));
        } else if (property->decomp_seqindex != UINT16_MAX || codePoint % 997 == 0) {
            others.push_back(utf8(codePoint));
        }
    }
    for (const std::vector<std::string>* characters : {&marks, &others}) {
        for (const std::string& character : *characters) {
            // 30 and 31 straddle the limit for single marks, and 15 and 16 straddle it for code
            // points that decompose to two marks.
            for (const size_t count : {size_t{15}, size_t{16}, size_t{30}, size_t{31}}) {
                const std::string text = "e" + times(character, count) + "x";
                SCOPED_TRACE(text);
                ASSERT_EQ(hasLongCombiningRun(text), hasLongRunByDecomposing(text));
            }
        }
    }
    std::mt19937 random(36);
    for (int i = 0; i < 20'000; ++i) {
        std::string text = "e";
        for (size_t runs = 1 + random() % 3; runs > 0; --runs) {
            // Runs of 20 to 33 characters, about one in five drawn from others, land on both sides
            // of the limit and are often split by a starter inside.
            for (size_t length = 20 + random() % 14; length > 0; --length) {
                text += random() % 5 == 0 ? others[random() % others.size()] : marks[random() % marks.size()];
            }
            text += separators[random() % separators.size()];
        }
        SCOPED_TRACE(text);
        ASSERT_EQ(hasLongCombiningRun(text), hasLongRunByDecomposing(text));
    }
}

} // namespace
} // namespace lumra
