/*
 * Cleans a service error text in one pass over its UTF-8. Each code point is decoded and then
 * dropped, turned into a pending space, or handed to keep. keep appends it, counts code points and
 * tracks where the last grapheme begins, so that a cut can fall at a grapheme boundary.
 */
#include "service/ServiceErrorText.h"

#include <utf8proc.h>

namespace lumra {

namespace {

bool isLineBreakOrTab(utf8proc_int32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Embeddings, overrides and their end (U+202A to U+202E) and isolates
// (U+2066 to U+2069): each can reorder the text that follows it.
bool isDirectionControl(utf8proc_int32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void appendUtf8(std::string& text, utf8proc_int32_t c) {
    utf8proc_uint8_t bytes[4];
    const utf8proc_ssize_t length = utf8proc_encode_char(c, bytes);
    text.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

} // namespace

std::string serviceErrorText(std::string_view text) {
    std::string kept;
    size_t keptCharacters = 0;
    size_t graphemeStart = 0; // where in `kept` the last grapheme begins
    // Stays -1 until the first character is kept, so a line break before any text adds no space.
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t breakState = 0;
    bool spaceDue = false;
    bool cut = false;

    // False once the text is full; `kept` then ends where it is cut.
    const auto keep = [&](utf8proc_int32_t c) {
        const bool startsGrapheme =
            previous < 0 || utf8proc_grapheme_break_stateful(previous, c, &breakState);
        // The limit is checked only when a further character arrives, so a text of exactly
        // kMaxServiceErrorText characters is not cut. When that character continues the last
        // grapheme, the whole grapheme is dropped; with graphemeStart 0, one grapheme fills the
        // text and is cut inside it.
        if (keptCharacters == kMaxServiceErrorText) {
            if (!startsGrapheme && graphemeStart > 0) {
                kept.resize(graphemeStart);
            }
            cut = true;
            return false;
        }
        if (startsGrapheme) {
            graphemeStart = kept.size();
        }
        appendUtf8(kept, c);
        ++keptCharacters;
        previous = c;
        return true;
    };

    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    size_t at = 0;
    while (at < text.size()) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &c);
        if (length < 0) {
            c = 0xFFFD;
            length = 1;
        }
        at += static_cast<size_t>(length);
        // These are tested before the control category, which also holds them, so that they become
        // a space instead of vanishing. Several breaks in a row still make only one space, because
        // previous does not change between them.
        if (isLineBreakOrTab(c)) {
            spaceDue = previous >= 0 && previous != ' ';
            continue;
        }
        if (utf8proc_category(c) == UTF8PROC_CATEGORY_CC || isDirectionControl(c)) {
            continue;
        }
        if (spaceDue) {
            spaceDue = false;
            if (!keep(' ')) {
                break;
            }
        }
        if (!keep(c)) {
            break;
        }
    }
    if (cut) {
        // A line break just before the cut leaves a space, which goes before the "…".
        while (!kept.empty() && kept.back() == ' ') {
            kept.pop_back();
        }
        kept += "\u2026";
    }
    return kept;
}

} // namespace lumra
