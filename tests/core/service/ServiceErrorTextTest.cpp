/*
 * Tests serviceErrorText, which turns error text from the service into text fit to show. It drops
 * NUL, C0 and C1 controls and bidirectional embedding, override and isolate marks, turns line
 * breaks into single spaces, and trims the ends. Invalid UTF-8 bytes become U+FFFD. The result is
 * capped at kMaxServiceErrorText characters plus an ellipsis, cut only at a grapheme boundary
 * where one fits.
 */
#include "service/ServiceErrorText.h"

#include <gtest/gtest.h>

#include <string>

namespace lumra {
namespace {

using namespace std::string_literals;

// Needed because std::string(count, ch) repeats a single byte, while these tests repeat multi-byte
// characters.
std::string repeated(const std::string& text, size_t times) {
    std::string result;
    for (size_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// Example: "\r\n\tline one\r\nline two\n\n" loses its leading and trailing breaks and turns each
// inner break into one space, giving "line one line two"; an escape sequence keeps its printable
// remainder and loses only the ESC byte.
TEST(ServiceErrorText, DropsWhatCouldHideOrReorderText) {
    struct Case {
        const char* name;
        std::string sent;
        std::string shown;
    };
    const Case cases[] = {
        {"a plain sentence", "Video not found", "Video not found"},
        {"a code word", "LIBRARY_NLE_SOURCE_CHANGED", "LIBRARY_NLE_SOURCE_CHANGED"},
        {"empty", "", ""},
        {"accents and a joined emoji", "Caf\u00e9 cafe\u0301 \U0001F469\u200D\U0001F4BB",
         "Caf\u00e9 cafe\u0301 \U0001F469\u200D\U0001F4BB"},
        {"line breaks and tabs", "\r\n\tline one\r\nline two\n\n", "line one line two"},
        {"Unicode line breaks", "a\u2028b\u2029c\u0085d", "a b c d"},
        {"a NUL", "before\0after"s, "beforeafter"},
        {"terminal escapes lose their escape", "\x1b[31mred\x1b[0m \x1b]0;title\x07", "[31mred[0m ]0;title"},
        {"C1 controls", "a\u009b31mb\u0080c", "a31mbc"},
        {"a right-to-left override", "invoice\u202Efdp.exe", "invoicefdp.exe"},
        {"every embedding, override and isolate", "\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee\u2066f\u2067g\u2068h\u2069",
         "abcdefgh"},
        {"invalid UTF-8", "a\xff" "b\xc3", "a\uFFFDb\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serviceErrorText(c.sent), c.shown);
    }
}

// The limit counts characters, not bytes, as the repeated "é" case shows. A grapheme that would
// cross the limit is dropped whole, so the "e" with its accent goes. Dropped controls are not
// counted, so limit pairs of "a\x01" fit without an ellipsis. A line break at the cut becomes a
// space, and that space is trimmed before the ellipsis.
TEST(ServiceErrorText, KeepsAFewHundredCharactersCutAtAGrapheme) {
    const size_t limit = kMaxServiceErrorText;
    const std::string acute = "\u0301";
    struct Case {
        const char* name;
        std::string sent;
        std::string shown;
    };
    const Case cases[] = {
        {"exactly the limit", std::string(limit, 'a'), std::string(limit, 'a')},
        {"one more", std::string(limit + 1, 'a'), std::string(limit, 'a') + "\u2026"},
        {"5,000,000 bytes", std::string(5'000'000, 'x'), std::string(limit, 'x') + "\u2026"},
        // The last character would be an "e" without its accent.
        {"a grapheme across the limit", std::string(limit - 1, 'a') + "e" + acute + "b",
         std::string(limit - 1, 'a') + "\u2026"},
        {"a grapheme ending at the limit", std::string(limit - 2, 'a') + "e" + acute + "b",
         std::string(limit - 2, 'a') + "e" + acute + "\u2026"},
        // One grapheme longer than the limit is cut between code points.
        {"one endless grapheme", "e" + repeated(acute, 2 * limit), "e" + repeated(acute, limit - 1) + "\u2026"},
        {"multi-byte letters", repeated("\u00e9", limit + 1), repeated("\u00e9", limit) + "\u2026"},
        // A dropped character does not count; a space before the cut does not stay.
        {"controls past the limit are not counted", repeated("a\x01", limit), std::string(limit, 'a')},
        {"a line break at the cut", std::string(limit - 1, 'a') + "\nb", std::string(limit - 1, 'a') + "\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serviceErrorText(c.sent), c.shown);
    }
}

} // namespace
} // namespace lumra
