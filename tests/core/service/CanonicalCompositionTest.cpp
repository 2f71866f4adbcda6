#include "service/CanonicalComposition.h"

#include "Utf8procReference.h"
#include "service/CombiningMarks.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace lumra {
namespace {

using testing::utf8;
using testing::utf8procComposed;
using testing::utf8procDecomposed;

std::string times(const std::string& text, size_t count) {
    std::string all;
    for (size_t i = 0; i < count; ++i) {
        all += text;
    }
    return all;
}

// What the video lookup once compared: utf8proc's composition, text that is
// not UTF-8 as it is, and nothing past the run of marks that real names
// never exceed.
std::optional<std::string> composedByUtf8proc(const std::string& text) {
    if (hasLongCombiningRun(text)) {
        return std::nullopt;
    }
    return utf8procComposed(text);
}

const std::string kAcute = "\xCC\x81";     // U+0301, class 230
const std::string kDotBelow = "\xCC\xA3";  // U+0323, class 220
const std::string kCircumflex = "\xCC\x82";  // U+0302, class 230

TEST(StreamSafeComposed, ComposesAsUtf8procDoes) {
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> composed;
    } cases[] = {
        {"ASCII", "/Volumes/Media/clip.mov", "/Volumes/Media/clip.mov"},
        {"a letter and its accent", "cafe" + kAcute, "caf\xC3\xA9"},
        {"already composed", "caf\xC3\xA9", "caf\xC3\xA9"},
        // Marks are put in canonical order before composing: dot below first.
        {"marks out of order", "e" + kCircumflex + kDotBelow, "\xE1\xBB\x87"},
        {"a composed letter taking one more", "\xC3\xAA" + kDotBelow, "\xE1\xBB\x87"},
        {"a mark blocked by one of its class", "e" + kAcute + kAcute, "\xC3\xA9" + kAcute},
        {"30 marks after a letter", "e" + times(kAcute, 30), "\xC3\xA9" + times(kAcute, 29)},
        {"31 marks after a letter", "e" + times(kAcute, 31), std::nullopt},
        {"marks before any letter", kAcute + "e", kAcute + "e"},
        {"a singleton", "\xE2\x84\xAB", "\xC3\x85"},                        // U+212B to U+00C5
        {"an excluded composite", "\xE0\xA5\x98", "\xE0\xA4\x95\xE0\xA4\xBC"},  // U+0958 stays apart
        {"two starters that compose", "\xE0\xAD\x87\xE0\xAC\xBE", "\xE0\xAD\x8B"},  // U+0B47 U+0B3E
        {"Hangul jamo", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", "\xEA\xB0\x81"},    // to U+AC01
        {"a syllable and a trailing jamo", "\xEA\xB0\x80\xE1\x86\xA8", "\xEA\xB0\x81"},
        // utf8proc takes U+11A7 into the syllable, which stays as it was.
        {"a syllable and U+11A7", "\xEA\xB0\x80\xE1\x86\xA7", "\xEA\xB0\x80"},
        {"a grapheme joiner between", "e\xCD\x8F" + kAcute, "e\xCD\x8F" + kAcute},
        {"not UTF-8", "cafe" + kAcute + "\xFF", "cafe" + kAcute + "\xFF"},
        {"not UTF-8, with a long run", "e" + times(kAcute, 31) + "\xFF", std::nullopt},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(streamSafeComposed(c.text), c.composed);
        EXPECT_EQ(composedByUtf8proc(c.text), c.composed);
    }
}

// Each code point alone, then random texts of what composes: letters that
// begin composites, the marks and jamo that end them, composites written
// decomposed, in runs up to the limit and past it.
TEST(StreamSafeComposed, AgreesWithUtf8procOnEveryCodePointAndMixture) {
    std::vector<std::string> composing;
    std::vector<std::string> decomposed;
    for (int32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
            continue;
        }
        const std::string text = utf8(codePoint);
        ASSERT_EQ(streamSafeComposed(text), composedByUtf8proc(text)) << std::hex << codePoint;
        const utf8proc_property_t* property = utf8proc_get_property(codePoint);
        if (property->decomp_seqindex != UINT16_MAX && property->decomp_type == 0) {
            composing.push_back(text);
            decomposed.push_back(utf8procDecomposed(text));
        } else if (property->combining_class != 0 || (codePoint >= 0x1100 && codePoint <= 0x11FF) ||
                   (codePoint >= 'A' && codePoint <= 'z')) {
            composing.push_back(text);
        }
    }
    std::mt19937 random(36);
    for (int i = 0; i < 100'000; ++i) {
        std::string text;
        for (size_t parts = 1 + random() % 8; parts > 0; --parts) {
            text += random() % 3 == 0 ? decomposed[random() % decomposed.size()]
                                      : composing[random() % composing.size()];
        }
        SCOPED_TRACE(text);
        ASSERT_EQ(streamSafeComposed(text), composedByUtf8proc(text));
    }
    for (int i = 0; i < 2'000; ++i) {
        std::string text = decomposed[random() % decomposed.size()];
        for (size_t marks = 25 + random() % 10; marks > 0; --marks) {
            text += composing[random() % composing.size()];
        }
        SCOPED_TRACE(text);
        ASSERT_EQ(streamSafeComposed(text), composedByUtf8proc(text));
    }
}

// Runs of marks in every order their classes can come in, which composing
// must sort, and letters written composed, which it may keep as they stand
// only where nothing after them changes them.
TEST(StreamSafeComposed, AgreesWithUtf8procOnMarksInAnyOrderAndComposedLetters) {
    // One mark of two bytes for each class, from the highest class down.
    std::map<int, int32_t, std::greater<>> markOfClass;
    for (int32_t codePoint = 0x0300; codePoint <= 0x07FF; ++codePoint) {
        const utf8proc_property_t* property = utf8proc_get_property(codePoint);
        if (property->combining_class != 0 && property->decomp_seqindex == UINT16_MAX) {
            markOfClass.emplace(property->combining_class, codePoint);
        }
    }
    std::vector<std::string> descending;
    for (const auto& [combiningClass, codePoint] : markOfClass) {
        descending.push_back(utf8(codePoint));
    }
    ASSERT_GE(descending.size(), 30U);

    // Every composed letter of Latin Extended Additional and a Hangul
    // syllable of each shape, before what keeps it and what changes it.
    std::vector<std::string> composed;
    for (int32_t codePoint = 0x1E00; codePoint <= 0x1EFF; ++codePoint) {
        composed.push_back(utf8(codePoint));
    }
    composed.push_back("\xEA\xB0\x80"); // U+AC00, a syllable that takes a trailing jamo
    composed.push_back("\xEA\xB0\x81"); // U+AC01, one that has it
    const std::string followers[] = {
        "", "a", "/", kAcute, kDotBelow, "\xC3\xA9", "\xE1\xBB\x87", "\xE1\x86\xA8" /* U+11A8 */,
        "\xE1\x85\xA1" /* U+1161 */, "\xE0\xAC\xBE" /* U+0B3E, a starter that composes */,
        "\xEA\xB0\x80", "\xFF",
    };
    for (const std::string& letter : composed) {
        for (const std::string& after : followers) {
            const std::string text = "Nguy" + letter + after + letter;
            SCOPED_TRACE(text);
            ASSERT_EQ(streamSafeComposed(text), composedByUtf8proc(text));
        }
    }

    const std::string descendingRun = [&] {
        std::string run;
        for (size_t i = 0; i < 30; ++i) {
            run += descending[i];
        }
        return run;
    }();
    std::mt19937 random(42);
    for (const std::string& letter : {std::string("e"), std::string("o"), std::string("\xC3\xAA")}) {
        SCOPED_TRACE(letter);
        EXPECT_EQ(streamSafeComposed(letter + descendingRun), composedByUtf8proc(letter + descendingRun));
        EXPECT_EQ(streamSafeComposed(letter + times(kAcute + kDotBelow, 15) + letter),
                  composedByUtf8proc(letter + times(kAcute + kDotBelow, 15) + letter));
        for (int i = 0; i < 200; ++i) {
            std::vector<std::string> marks(descending.begin(), descending.begin() + 30);
            marks.insert(marks.end(), {kAcute, kDotBelow, kCircumflex, kAcute});
            std::shuffle(marks.begin(), marks.end(), random);
            std::string text = letter;
            for (size_t m = 0, count = 1 + random() % 30; m < count; ++m) {
                text += marks[m];
            }
            SCOPED_TRACE(text);
            ASSERT_EQ(streamSafeComposed(text + "x"), composedByUtf8proc(text + "x"));
        }
    }
}

// Code points that decompose to marks alone (U+0344 to two of class 230,
// U+0F73 and U+0F75 to two of classes 129 and 130, U+0340 and U+0341 to
// one) are taken into the run of marks around them, to be sorted with it;
// each counts for all its marks against the run's limit.
TEST(StreamSafeComposed, AgreesWithUtf8procOnMarksThatDecomposeAmongOthers) {
    const std::string dialytikaTonos = utf8(0x344);
    const auto hebrewPoints = [&](size_t count, const std::string& between) {
        std::string run;
        for (size_t i = 0; i < count; ++i) {
            run += between + utf8(0x5B0 + static_cast<int32_t>(i % 10));
        }
        return run;
    };
    const struct {
        const char* name;
        std::string text;
        bool composes;
    } cases[] = {
        {"each before a point of a lower class, 30 marks", "a" + hebrewPoints(10, dialytikaTonos) + "/", true},
        {"the same twice", times("a" + hebrewPoints(10, dialytikaTonos), 2), true},
        {"28 marks, then two from one code point", "a" + times(kDotBelow, 28) + dialytikaTonos + "b", true},
        {"29 marks, then two from one code point", "a" + times(kDotBelow, 29) + dialytikaTonos + "b", false},
        {"a run that begins with one", dialytikaTonos + kDotBelow + "e" + dialytikaTonos, true},
        {"Tibetan vowel signs among marks", "\xE0\xBD\x80" + utf8(0xF73) + kDotBelow + utf8(0xF75) + utf8(0xF71), true},
        {"marks of one each", "o" + utf8(0x340) + kDotBelow + utf8(0x341) + kDotBelow + utf8(0x343), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> expected = composedByUtf8proc(c.text);
        EXPECT_EQ(expected.has_value(), c.composes);
        EXPECT_EQ(streamSafeComposed(c.text), expected);
    }
    // Every such code point, often, in random runs with marks of every class.
    std::vector<std::string> marks;
    for (int32_t codePoint = 0x0300; codePoint <= 0x1FFF; ++codePoint) {
        if (utf8proc_get_property(codePoint)->combining_class != 0) {
            marks.push_back(utf8(codePoint));
        }
    }
    for (int copies = 0; copies < 20; ++copies) {
        for (const int32_t decomposing : {0x344, 0x340, 0x341, 0x343, 0xF73, 0xF75, 0xF81}) {
            marks.push_back(utf8(decomposing));
        }
    }
    std::mt19937 random(48);
    for (int i = 0; i < 20'000; ++i) {
        std::string text = i % 2 == 0 ? "a" : "\xC3\xAA";
        for (size_t count = 1 + random() % 24; count > 0; --count) {
            text += marks[random() % marks.size()];
        }
        text += "x";
        SCOPED_TRACE(text);
        ASSERT_EQ(streamSafeComposed(text), composedByUtf8proc(text));
    }
}

} // namespace
} // namespace lumra
