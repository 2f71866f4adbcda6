#include "service/CanonicalComposition.h"

#include "service/CombiningMarks.h"
#include "service/impl/CanonicalTables.h"
#include "xml/impl/XmlCharacters.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace lumra {

namespace {

// Hangul syllables decompose and compose by rule.
constexpr int32_t kSyllableBase = 0xAC00;
constexpr int32_t kLeadingBase = 0x1100;
constexpr int32_t kVowelBase = 0x1161;
constexpr int32_t kTrailingBase = 0x11A7;
constexpr int32_t kLeadingCount = 19;
constexpr int32_t kVowelCount = 21;
constexpr int32_t kTrailingCount = 28;
constexpr int32_t kSyllableCount = kLeadingCount * kVowelCount * kTrailingCount;

// The UTF-8 of `codePoint` at `out`, which has room for four bytes; its
// length.
size_t encodeUtf8(int32_t codePoint, char* out) {
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 4;
}

struct Mark {
    int32_t codePoint = 0;
    uint8_t combiningClass = 0;
};

// Composes decomposed text given in canonical order, as utf8proc does: a
// code point composes with the last starter when nothing between them is a
// starter or of its class or above (so a starter right after another may
// compose with it too); what does not compose follows the starter. Only the
// starter can still change, so what follows it waits as UTF-8.
class Composer {
public:
    Composer(const CanonicalTables& tables, std::string& output) : m_tables(tables), m_output(output) {}

    void take(int32_t codePoint, uint8_t combiningClass) {
        if (m_hasStarter && static_cast<int>(combiningClass) > m_highestClass && composes(codePoint)) {
            return;
        }
        if (combiningClass != 0) {
            m_tailLength += encodeUtf8(codePoint, m_tail.data() + m_tailLength);
            m_highestClass = std::max(m_highestClass, static_cast<int>(combiningClass));
            return;
        }
        flush();
        m_starter = codePoint;
        m_starterInfo = &m_tables.at(codePoint);
        m_hasStarter = true;
        m_highestClass = -1;
    }

    // A run of marks in canonical order. Its state is kept in locals while
    // it runs: each byte written to the tail could otherwise alias it.
    void takeMarks(const Mark* marks, size_t count) {
        int highestClass = m_highestClass;
        size_t tailLength = m_tailLength;
        char* tail = m_tail.data();
        for (size_t i = 0; i < count; ++i) {
            const int combiningClass = marks[i].combiningClass;
            if (combiningClass > highestClass && m_hasStarter && composes(marks[i].codePoint)) {
                continue;
            }
            tailLength += encodeUtf8(marks[i].codePoint, tail + tailLength);
            highestClass = std::max(highestClass, combiningClass);
        }
        m_highestClass = highestClass;
        m_tailLength = tailLength;
    }

    // A run of ASCII after what was taken: no ASCII character composes with
    // what comes before it, so all but the last are written as they are.
    void takeAscii(std::string_view run) {
        take(static_cast<unsigned char>(run.front()), 0);
        if (run.size() > 1) {
            flush();
            m_output.append(run.data() + 1, run.size() - 2);
            take(static_cast<unsigned char>(run.back()), 0);
        }
    }

    void flush() {
        if (m_hasStarter) {
            // Byte by byte: a call to copy a byte or two for every character
            // would cost more than all the rest.
            char bytes[4];
            const size_t length = encodeUtf8(m_starter, bytes);
            for (size_t i = 0; i < length; ++i) {
                m_output.push_back(bytes[i]);
            }
            m_hasStarter = false;
        }
        if (m_tailLength > 0) {
            m_output.append(m_tail.data(), m_tailLength);
            m_tailLength = 0;
        }
    }

private:
    // Whether `codePoint` composed into the starter.
    bool composes(int32_t codePoint) {
        const int32_t leading = m_starter - kLeadingBase;
        const int32_t vowel = codePoint - kVowelBase;
        if (leading >= 0 && leading < kLeadingCount && vowel >= 0 && vowel < kVowelCount) {
            replaceStarter(kSyllableBase + (leading * kVowelCount + vowel) * kTrailingCount);
            return true;
        }
        // As utf8proc does, U+11A7 (a trailing index of 0) composes into the
        // syllable and leaves it as it was.
        const int32_t syllable = m_starter - kSyllableBase;
        const int32_t trailing = codePoint - kTrailingBase;
        if (syllable >= 0 && syllable < kSyllableCount && syllable % kTrailingCount == 0 && trailing >= 0 &&
            trailing < kTrailingCount) {
            replaceStarter(m_starter + trailing);
            return true;
        }
        if (m_starterInfo->compositionCount == 0 || !m_tables.at(codePoint).composesSecond) {
            return false;
        }
        if (const std::optional<int32_t> composite = m_tables.composite(*m_starterInfo, codePoint)) {
            replaceStarter(*composite);
            return true;
        }
        return false;
    }

    void replaceStarter(int32_t codePoint) {
        m_starter = codePoint;
        m_starterInfo = &m_tables.at(codePoint);
    }

    const CanonicalTables& m_tables;
    std::string& m_output;
    bool m_hasStarter = false;
    int32_t m_starter = 0;
    const CanonicalTables::CodePoint* m_starterInfo = nullptr;
    // What followed the starter without composing (before the first
    // starter, the marks that began the text): one run of marks at most.
    std::array<char, 4 * kMaximumCombiningRun> m_tail{};
    size_t m_tailLength = 0;
    int m_highestClass = -1;
};

// The run of marks between two starters of the decomposed text, put in
// canonical order (by combining class, those of one class as they came)
// before it is composed. At most kMaximumCombiningRun long.
class MarkRun {
public:
    // False when the mark would make the run too long.
    [[gnu::always_inline]] bool add(int32_t codePoint, uint8_t combiningClass) {
        if (m_count == m_marks.size()) {
            return false;
        }
        m_isSorted = m_isSorted && (m_count == 0 || m_marks[m_count - 1].combiningClass <= combiningClass);
        m_marks[m_count++] = Mark{codePoint, combiningClass};
        return true;
    }

    void composeInto(Composer& composer) {
        if (m_count == 0) {
            return;
        }
        if (!m_isSorted) {
            for (size_t i = 1; i < m_count; ++i) {
                for (size_t j = i; j > 0 && m_marks[j].combiningClass < m_marks[j - 1].combiningClass; --j) {
                    std::swap(m_marks[j], m_marks[j - 1]);
                }
            }
        }
        composer.takeMarks(m_marks.data(), m_count);
        m_count = 0;
        m_isSorted = true;
    }

private:
    std::array<Mark, kMaximumCombiningRun> m_marks{};
    size_t m_count = 0;
    bool m_isSorted = true;
};

// The canonical decomposition of the text, written one code point at a
// time: its starters, and the runs of marks between them, composed.
class Decomposed {
public:
    Decomposed(const CanonicalTables& tables, std::string& output) : m_tables(tables), m_composer(tables, output) {}

    // A mark with no decomposition: the bulk of a text dense in marks, so
    // inlined. False when it makes a run of marks too long.
    [[gnu::always_inline]] bool mark(int32_t codePoint, uint8_t combiningClass) {
        return m_marks.add(codePoint, combiningClass);
    }

    // Any other code point but ASCII; false as above.
    [[gnu::noinline]] bool other(int32_t codePoint, const CanonicalTables::CodePoint& info) {
        if (info.decomposes) {
            const CanonicalTables::Decomposition& decomposition = m_tables.decompositionOf(info);
            for (size_t i = 0; i < decomposition.length; ++i) {
                const int32_t part = decomposition.codePoints[i];
                if (!take(part, m_tables.at(part).combiningClass)) {
                    return false;
                }
            }
            return true;
        }
        const int32_t syllable = codePoint - kSyllableBase;
        if (syllable >= 0 && syllable < kSyllableCount) {
            take(kLeadingBase + syllable / (kVowelCount * kTrailingCount), 0);
            take(kVowelBase + (syllable % (kVowelCount * kTrailingCount)) / kTrailingCount, 0);
            if (syllable % kTrailingCount != 0) {
                take(kTrailingBase + syllable % kTrailingCount, 0);
            }
            return true;
        }
        return take(codePoint, info.combiningClass);
    }

    [[gnu::noinline]] void ascii(std::string_view run) {
        m_marks.composeInto(m_composer);
        m_composer.takeAscii(run);
    }

    void finish() {
        m_marks.composeInto(m_composer);
        m_composer.flush();
    }

private:
    bool take(int32_t codePoint, uint8_t combiningClass) {
        if (combiningClass != 0) {
            return m_marks.add(codePoint, combiningClass);
        }
        m_marks.composeInto(m_composer);
        m_composer.take(codePoint, 0);
        return true;
    }

    const CanonicalTables& m_tables;
    Composer m_composer;
    MarkRun m_marks;
};

} // namespace

std::optional<std::string> streamSafeComposed(std::string_view text) {
    const CanonicalTables& tables = CanonicalTables::instance();
    std::string output;
    output.reserve(text.size());
    Decomposed decomposed(tables, output);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    int32_t lastCodePoint = -1;
    const CanonicalTables::CodePoint* last = nullptr;
    for (size_t offset = 0; offset < text.size();) {
        if (bytes[offset] < 0x80) {
            const size_t end = strict_xml::endOfAscii(text, offset);
            decomposed.ascii(text.substr(offset, end - offset));
            offset = end;
            continue;
        }
        const strict_xml::Utf8CodePoint point = strict_xml::decodeUtf8(bytes + offset, text.size() - offset);
        if (point.length == 0) {
            // Text that is not UTF-8 stays as it is; an invalid byte ends a
            // run of marks.
            return hasLongCombiningRun(text) ? std::nullopt : std::optional<std::string>(text);
        }
        offset += point.length;
        // Marks come in runs of the same few: the last one is kept at hand.
        if (point.value != lastCodePoint) {
            lastCodePoint = point.value;
            last = &tables.at(point.value);
        }
        const bool fits = !last->decomposes && last->combiningClass != 0
                              ? decomposed.mark(point.value, last->combiningClass)
                              : decomposed.other(point.value, *last);
        if (!fits) {
            return std::nullopt;
        }
    }
    decomposed.finish();
    return output;
}

} // namespace lumra
