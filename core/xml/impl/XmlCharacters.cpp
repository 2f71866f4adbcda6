/*
 * Finds where UTF-8 text breaks XML 1.0's character rules, and tests XML names. firstFault does
 * the finding and backs both firstCharacterFault and scanCharacters. It passes over 64-byte blocks
 * that isPlainBlock accepts. Otherwise it walks one character at a time, stepping over runs of
 * two- and three-byte sequences whose form alone shows them allowed, and hands everything else to
 * decodeUtf8. firstInvalidUtf8 calls firstCharacterFault again after each Forbidden fault, while
 * holdsNonAscii and endOfAscii only look for bytes from 0x80 up.
 */
#include "xml/impl/XmlCharacters.h"

#include <utf8proc.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

namespace lumra::strict_xml {

namespace {

// firstFault tries the fast path only where this many bytes remain, so a shorter tail is always
// walked byte by byte.
constexpr size_t kBlock = 64;

// Whether the block holds only printable ASCII, tab, line feed and carriage
// return: the bulk of any document, passed over sixteen bytes at a time, or
// eight where the processor has no vector instructions.
bool isPlainBlock(const char* bytes) {
#if defined(__SSE2__)
    // Read as signed bytes, every byte from 0x80 up is below 0x20 as well.
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    __m128i faulty = _mm_setzero_si128();
    for (size_t offset = 0; offset < kBlock; offset += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + offset));
        const __m128i allowed = _mm_or_si128(_mm_cmpeq_epi8(block, tab),
                                             _mm_or_si128(_mm_cmpeq_epi8(block, lineFeed),
                                                          _mm_cmpeq_epi8(block, carriageReturn)));
        faulty = _mm_or_si128(faulty, _mm_andnot_si128(allowed, _mm_cmplt_epi8(block, space)));
    }
    // Each comparison leaves a lane all ones or all zeros, so the mask has a bit for every faulty
    // byte of every chunk.
    return _mm_movemask_epi8(faulty) == 0;
#else
    constexpr uint64_t kOnes = 0x0101010101010101;
    constexpr uint64_t kHigh = 0x8080808080808080;
    constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7F;
    constexpr size_t kWords = kBlock / 8;
    uint64_t words[kWords];
    std::memcpy(words, bytes, kBlock);
    uint64_t high = 0;
    uint64_t controls = 0;
    // Example: 0x1F + 0x60 is 0x7F, whose high bit, inverted, marks a control; 0x20 + 0x60 is
    // 0x80, whose inverted high bit is clear.
    for (const uint64_t word : words) {
        high |= word;
        // With every high bit clear, adding 0x60 sets it exactly in the
        // bytes from 0x20 up, and carries into no other byte.
        controls |= ~(word + 0x60 * kOnes);
    }
    // Any byte from 0x80 up fails the block outright, as in the vector path, leaving the character
    // walk to judge it.
    if ((high & kHigh) != 0) {
        return false;
    }
    if ((controls & kHigh) == 0) {
        return true;
    }
    // The high bit of each byte of `x` that is zero, exactly.
    const auto zeroBytes = [](uint64_t x) { return ~(((x & kLow) + kLow) | x | kLow); };
    for (const uint64_t word : words) {
        // Only reached when some byte is below 0x20; each word is checked again so that tab, line
        // feed and carriage return can be excused.
        const uint64_t wordControls = ~(word + 0x60 * kOnes) & kHigh;
        const uint64_t allowed =
            zeroBytes(word ^ ('\t' * kOnes)) | zeroBytes(word ^ ('\n' * kOnes)) | zeroBytes(word ^ ('\r' * kOnes));
        if ((wordControls & ~allowed) != 0) {
            return false;
        }
    }
    return true;
#endif
}

bool isNameStartCharacter(int32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameCharacter(int32_t c) {
    return isNameStartCharacter(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

} // namespace

// Negative values, such as the -1 of an undecoded Utf8CodePoint, fall in no range and are refused.
bool isXmlCharacter(int32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

namespace {

// `sawNonAscii` is only ever set to true here, never cleared, so callers start it at false; a
// `from` at or past the end returns nullopt at once.
std::optional<CharacterFault> firstFault(std::string_view text, size_t from, bool& sawNonAscii) {
    size_t offset = from;
    while (offset < text.size()) {
        if (text.size() - offset >= kBlock && isPlainBlock(text.data() + offset)) {
            offset += kBlock;
            continue;
        }
        // A block's worth one character at a time; the last character may
        // reach past it.
        const size_t stop = std::min(text.size(), offset + kBlock);
        while (offset < stop) {
            const auto byte = static_cast<unsigned char>(text[offset]);
            if (byte < 0x80) {
                if (!isXmlCharacter(byte)) {
                    return CharacterFault{.kind = CharacterFault::Kind::Forbidden, .offset = offset, .length = 1};
                }
                ++offset;
                continue;
            }
            sawNonAscii = true;
            // Characters of two bytes (the bulk of text beyond ASCII in
            // most scripts, every combining mark below U+0800) are all ones
            // XML allows, and those of three but surrogates, U+FFFE and
            // U+FFFF (letters written composed, most of the rest): a run of
            // them needs only its form checked.
            const auto lengthOfAllowed = [&](size_t at) -> size_t {
                const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
                const auto continues = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
                const unsigned char lead = byte(0);
                // C2 to DF with one continuation byte always decodes to U+0080 through U+07FF; C0
                // and C1 are overlong and get 0 here, so decodeUtf8 rejects them.
                if (lead >= 0xC2 && lead <= 0xDF) {
                    return at + 1 < text.size() && continues(1) ? 2 : 0;
                }
                // E0 may be overlong and ED a surrogate: those are read whole.
                if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
                    // EF BF BE and EF BF BF are U+FFFE and U+FFFF and get 0, to be decoded and
                    // reported; EF BF BD, U+FFFD, counts as 3.
                    return at + 2 < text.size() && continues(1) && continues(2) &&
                                   !(lead == 0xEF && byte(1) == 0xBF && byte(2) >= 0xBE)
                               ? 3
                               : 0;
                }
                return 0;
            };
            if (const size_t length = lengthOfAllowed(offset); length != 0) {
                offset += length;
                // This run ignores `stop`, so a long stretch of such characters is passed in one
                // go until ASCII or a sequence needing a full decode.
                for (size_t next = 0; offset < text.size() && (next = lengthOfAllowed(offset)) != 0;) {
                    offset += next;
                }
                continue;
            }
            const Utf8CodePoint point =
                decodeUtf8(reinterpret_cast<const unsigned char*>(text.data()) + offset, text.size() - offset);
            // The fault's length is 1, so a caller looking on restarts at the next byte.
            if (point.length == 0) {
                return CharacterFault{.kind = CharacterFault::Kind::InvalidUtf8, .offset = offset, .length = 1};
            }
            // Example: EF BF BF decodes to U+FFFF and is reported as Forbidden with length 3.
            if (!isXmlCharacter(point.value)) {
                return CharacterFault{.kind = CharacterFault::Kind::Forbidden, .offset = offset, .length = point.length};
            }
            offset += point.length;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<CharacterFault> firstCharacterFault(std::string_view text, size_t from) {
    bool sawNonAscii = false;
    return firstFault(text, from, sawNonAscii);
}

CharacterScan scanCharacters(std::string_view text) {
    CharacterScan scan;
    scan.fault = firstFault(text, 0, scan.holdsNonAscii);
    return scan;
}

bool holdsNonAscii(std::string_view text) {
    size_t offset = 0;
#if defined(__SSE2__)
    // The four 16-byte loads are ORed together, so the mask is non-zero when any of the 64 bytes
    // has its high bit set; the tail goes to std::any_of.
    for (; offset + 64 <= text.size(); offset += 64) {
        const auto* block = reinterpret_cast<const __m128i*>(text.data() + offset);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(block), _mm_loadu_si128(block + 1)),
                                         _mm_or_si128(_mm_loadu_si128(block + 2), _mm_loadu_si128(block + 3)));
        if (_mm_movemask_epi8(any) != 0) {
            return true;
        }
    }
#endif
    return std::any_of(text.begin() + static_cast<std::ptrdiff_t>(offset), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

size_t endOfAscii(std::string_view text, size_t from) {
    constexpr uint64_t kHighBits = 0x8080808080808080;
    size_t offset = from;
    // A word with a high byte ends this loop without finding which byte; the byte loop does.
    // Example: "abcdefg" then 0xC3 breaks at the word and returns offset 7.
    while (offset < text.size() && text.size() - offset >= 8) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + offset, sizeof word);
        if ((word & kHighBits) != 0) {
            break;
        }
        offset += 8;
    }
    while (offset < text.size() && static_cast<unsigned char>(text[offset]) < 0x80) {
        ++offset;
    }
    return offset;
}

bool isXmlName(std::string_view name) {
    size_t offset = 0;
    while (offset < name.size()) {
        utf8proc_int32_t codePoint = 0;
        const utf8proc_ssize_t length =
            utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(name.data() + offset),
                             static_cast<utf8proc_ssize_t>(name.size() - offset), &codePoint);
        // utf8proc_iterate gives a length below 1 for invalid UTF-8, which fails the name; the
        // first character alone is held to the start rules.
        if (length <= 0 || !(offset == 0 ? isNameStartCharacter(codePoint) : isNameCharacter(codePoint))) {
            return false;
        }
        offset += static_cast<size_t>(length);
    }
    return offset > 0;
}

std::optional<size_t> firstInvalidUtf8(std::string_view text, size_t from) {
    std::optional<CharacterFault> fault = firstCharacterFault(text, from);
    // Each Forbidden fault is stepped over by its length and the scan restarts there, so only an
    // InvalidUtf8 fault or none ends the loop.
    while (fault && fault->kind == CharacterFault::Kind::Forbidden) {
        fault = firstCharacterFault(text, fault->offset + fault->length);
    }
    return fault ? std::optional<size_t>(fault->offset) : std::nullopt;
}

} // namespace lumra::strict_xml
