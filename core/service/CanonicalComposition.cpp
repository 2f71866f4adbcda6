#include "service/CanonicalComposition.h"

#include "service/CombiningMarks.h"
#include "service/impl/CanonicalTables.h"
#include "xml/impl/XmlCharacters.h"

#include <algorithm>
#include <array>
#include <cstdint>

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

// No field is of a character type, which the compiler takes to alias
// everything: a run's count stays in a register while marks are stored.
// No initial values either: a run sorted into a fresh array writes every
// mark it reads.
struct Mark {
    int32_t codePoint;
    uint16_t combiningClass;
    // Whether it ends some primary composite: one that does not cannot
    // compose with the starter.
    bool composesSecond;
};

// Whether `point` stands for marks alone: a mark of its own, or a code point
// that decomposes to marks and no starter.
bool isMarks(const CanonicalTables::CodePoint& point) {
    return point.decomposes ? !point.holdsStarter : point.combiningClass != 0;
}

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
            if (marks[i].composesSecond && combiningClass > highestClass && m_hasStarter &&
                composes(marks[i].codePoint)) {
                continue;
            }
            tailLength += encodeUtf8(marks[i].codePoint, tail + tailLength);
            highestClass = std::max(highestClass, combiningClass);
        }
        m_highestClass = highestClass;
        m_tailLength = tailLength;
    }

    // Text after what was taken and flushed, that nothing taken later
    // composes into.
    void write(std::string_view text) { m_output.append(text); }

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
    // The marks that stand in `text` from `offset` on, as long as they come
    // (code points of a non-zero class and no decomposition, and those that
    // decompose to marks alone), in one loop that keeps the run's state at
    // hand: a text dense in marks is mostly this. Returns where they end;
    // nullopt when the run grows too long.
    std::optional<size_t> addMarks(std::string_view text, size_t offset, const CanonicalTables::Lookup& tables) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        size_t count = m_count;
        size_t descent = m_descent;
        bool descendsAgain = m_descendsAgain;
        uint16_t lastClass = count == 0 ? 0 : m_marks[count - 1].combiningClass;
        int32_t lastCodePoint = -1;
        const CanonicalTables::CodePoint* info = nullptr;
        while (offset < text.size() && bytes[offset] >= 0x80) {
            const strict_xml::Utf8CodePoint point = strict_xml::decodeUtf8(bytes + offset, text.size() - offset);
            if (point.length == 0) {
                break;
            }
            // Marks come in runs of the same few: the last one is kept at hand.
            if (point.value != lastCodePoint) {
                lastCodePoint = point.value;
                info = &tables.at(point.value);
            }
            if (!isMarks(*info)) {
                break;
            }
            if (info->decomposes) {
                // Its marks in turn (U+0344: two of class 230), here among
                // the others rather than a call apart for each.
                const CanonicalTables::Decomposition& decomposition = tables.decompositionOf(*info);
                if (m_marks.size() - count < decomposition.length) {
                    m_count = count;
                    return std::nullopt;
                }
                for (size_t i = 0; i < decomposition.length; ++i) {
                    const uint16_t combiningClass = decomposition.combiningClasses[i];
                    noteOrder(lastClass, combiningClass, count, descent, descendsAgain);
                    lastClass = combiningClass;
                    m_marks[count++] =
                        Mark{decomposition.codePoints[i], combiningClass, decomposition.composesSecond[i]};
                }
                offset += point.length;
                continue;
            }
            if (count == m_marks.size()) {
                m_count = count;
                return std::nullopt;
            }
            noteOrder(lastClass, info->combiningClass, count, descent, descendsAgain);
            lastClass = info->combiningClass;
            m_marks[count++] = Mark{point.value, info->combiningClass, info->composesSecond};
            offset += point.length;
        }
        m_count = count;
        m_descent = descent;
        m_descendsAgain = descendsAgain;
        return offset;
    }

    // One mark; false when it would make the run too long.
    bool add(int32_t codePoint, const CanonicalTables::CodePoint& info) {
        if (m_count == m_marks.size()) {
            return false;
        }
        if (m_count > 0) {
            noteOrder(m_marks[m_count - 1].combiningClass, info.combiningClass, m_count, m_descent, m_descendsAgain);
        }
        m_marks[m_count++] = Mark{codePoint, info.combiningClass, info.composesSecond};
        return true;
    }

    void composeInto(Composer& composer) {
        if (m_count == 0) {
            return;
        }
        if (m_descent == 0) {
            composer.takeMarks(m_marks.data(), m_count);
        } else {
            Sorted sorted;
            if (m_descendsAgain) {
                sortByClass(sorted);
            } else {
                mergeAtDescent(sorted);
            }
            composer.takeMarks(sorted.data(), m_count);
        }
        m_count = 0;
        m_descent = 0;
        m_descendsAgain = false;
    }

private:
    // Where the classes first go down and whether they do again, a mark of
    // class `next` at `at` following one of `previous`.
    static void noteOrder(uint16_t previous, uint16_t next, size_t at, size_t& descent, bool& descendsAgain) {
        if (previous > next) {
            descendsAgain = descendsAgain || descent != 0;
            descent = descent == 0 ? at : descent;
        }
    }

    // A run in canonical order, with room for one mark more: gathering
    // writes each mark whether it keeps it or not.
    using Sorted = std::array<Mark, kMaximumCombiningRun + 1>;

    // A run in order but for one place where the classes go down (a letter
    // written composed takes its own mark before those that follow it):
    // the two ordered parts merged, those of the first before the second's
    // of the same class.
    void mergeAtDescent(Sorted& sorted) const {
        size_t first = 0;
        size_t second = m_descent;
        for (size_t placed = 0; placed < m_count; ++placed) {
            const bool takesFirst =
                second == m_count ||
                (first < m_descent && m_marks[first].combiningClass <= m_marks[second].combiningClass);
            sorted[placed] = m_marks[takesFirst ? first++ : second++];
        }
    }

    // Stable, and linear in the run whatever order its classes come in,
    // where sorting by insertion grew with its square. A run of two parts in
    // order (marks of two classes, whatever their order, among them: a
    // letter's marks above and below) is merged; one of up to four classes
    // otherwise is gathered class by class; one of more, by a counting sort
    // over the classes it holds.
    void sortByClass(Sorted& sorted) {
        if (mergeTwoInOrder(sorted)) {
            return;
        }
        std::array<uint8_t, 4> classes{};
        size_t distinct = 0;
        for (size_t i = 0; i < m_count; ++i) {
            const auto end = classes.begin() + static_cast<std::ptrdiff_t>(distinct);
            if (std::find(classes.begin(), end, m_marks[i].combiningClass) == end) {
                if (distinct == classes.size()) {
                    countingSort(sorted);
                    return;
                }
                classes[distinct++] = m_marks[i].combiningClass;
            }
        }
        std::sort(classes.begin(), classes.begin() + static_cast<std::ptrdiff_t>(distinct));
        size_t placed = 0;
        for (size_t c = 0; c < distinct; ++c) {
            for (size_t i = 0; i < m_count; ++i) {
                // Written whatever its class, kept only when of this one:
                // no branch for the order the classes come in.
                sorted[placed] = m_marks[i];
                placed += m_marks[i].combiningClass == classes[c] ? 1 : 0;
            }
        }
    }

    // A run of two parts in order, interleaved: marks that decompose to two
    // of a high class each before one of a part in order (U+0344 before
    // Hebrew points), or a letter's marks above among its marks below. Each
    // mark goes to the part whose last class is the highest it follows,
    // then the two are merged, those of one class as they came. False, with
    // nothing sorted, for a mark that follows neither.
    bool mergeTwoInOrder(Sorted& sorted) const {
        std::array<uint8_t, kMaximumCombiningRun> first{};
        std::array<uint8_t, kMaximumCombiningRun> second{};
        size_t firstCount = 0;
        size_t secondCount = 0;
        int firstLast = -1;
        int secondLast = -1;
        for (size_t i = 0; i < m_count; ++i) {
            const int combiningClass = m_marks[i].combiningClass;
            const bool followsFirst = combiningClass >= firstLast;
            const bool followsSecond = combiningClass >= secondLast;
            if (followsFirst && (!followsSecond || firstLast >= secondLast)) {
                first[firstCount++] = static_cast<uint8_t>(i);
                firstLast = combiningClass;
            } else if (followsSecond) {
                second[secondCount++] = static_cast<uint8_t>(i);
                secondLast = combiningClass;
            } else {
                return false;
            }
        }
        size_t a = 0;
        size_t b = 0;
        for (size_t placed = 0; placed < m_count; ++placed) {
            const bool takesFirst =
                b == secondCount ||
                (a < firstCount && (m_marks[first[a]].combiningClass < m_marks[second[b]].combiningClass ||
                                    (m_marks[first[a]].combiningClass == m_marks[second[b]].combiningClass &&
                                     first[a] < second[b])));
            sorted[placed] = m_marks[takesFirst ? first[a++] : second[b++]];
        }
        return true;
    }

    // Over a bitmap of all 256 classes: each counter is stepped by marks of
    // its own class only, which come few to a run here.
    void countingSort(Sorted& sorted) {
        // Four words apart, held in registers: as one array in memory, each
        // mark's bit would wait for the last one's to be stored.
        uint64_t low = 0;
        uint64_t lower = 0;
        uint64_t higher = 0;
        uint64_t high = 0;
        for (size_t i = 0; i < m_count; ++i) {
            const uint16_t combiningClass = m_marks[i].combiningClass;
            ++m_counts[combiningClass];
            const uint64_t bit = uint64_t{1} << (combiningClass & 63);
            const unsigned word = combiningClass >> 6;
            low |= word == 0 ? bit : 0;
            lower |= word == 1 ? bit : 0;
            higher |= word == 2 ? bit : 0;
            high |= word == 3 ? bit : 0;
        }
        const std::array<uint64_t, 4> present = {low, lower, higher, high};
        // Each class present, ascending, gets where its marks begin; its
        // count is cleared for the next run.
        uint8_t next = 0;
        for (size_t word = 0; word < present.size(); ++word) {
            for (uint64_t bits = present[word]; bits != 0; bits &= bits - 1) {
                const size_t combiningClass = word * 64 + static_cast<size_t>(__builtin_ctzll(bits));
                m_starts[combiningClass] = next;
                next = static_cast<uint8_t>(next + m_counts[combiningClass]);
                m_counts[combiningClass] = 0;
            }
        }
        for (size_t i = 0; i < m_count; ++i) {
            sorted[m_starts[m_marks[i].combiningClass]++] = m_marks[i];
        }
    }

    std::array<Mark, kMaximumCombiningRun> m_marks{};
    size_t m_count = 0;
    // Where the classes first go down in the run (0 while they never do),
    // and whether they go down again after.
    size_t m_descent = 0;
    bool m_descendsAgain = false;
    // Marks of each class in the run being sorted; all zero between sorts.
    std::array<uint8_t, 256> m_counts{};
    std::array<uint8_t, 256> m_starts{};
};

// The canonical decomposition of the text, written one code point at a
// time: its starters, and the runs of marks between them, composed.
class Decomposed {
public:
    Decomposed(const CanonicalTables& tables, std::string& output) : m_tables(tables), m_composer(tables, output) {}

    // The marks from `offset` on, one at least; as MarkRun::addMarks.
    std::optional<size_t> marks(std::string_view text, size_t offset, const CanonicalTables::Lookup& tables) {
        return m_marks.addMarks(text, offset, tables);
    }

    // Any other code point but ASCII; false as above.
    [[gnu::noinline]] bool other(int32_t codePoint, const CanonicalTables::CodePoint& info) {
        if (info.decomposes) {
            const CanonicalTables::Decomposition& decomposition = m_tables.decompositionOf(info);
            for (size_t i = 0; i < decomposition.length; ++i) {
                const int32_t part = decomposition.codePoints[i];
                if (!take(part, m_tables.at(part))) {
                    return false;
                }
            }
            return true;
        }
        const int32_t syllable = codePoint - kSyllableBase;
        if (syllable >= 0 && syllable < kSyllableCount) {
            starter(kLeadingBase + syllable / (kVowelCount * kTrailingCount));
            starter(kVowelBase + (syllable % (kVowelCount * kTrailingCount)) / kTrailingCount);
            if (syllable % kTrailingCount != 0) {
                starter(kTrailingBase + syllable % kTrailingCount);
            }
            return true;
        }
        return take(codePoint, info);
    }

    // Composes all taken so far, when nothing after can compose with it.
    void flush() {
        m_marks.composeInto(m_composer);
        m_composer.flush();
    }

    // Text after what was flushed, given back by composition as it stands.
    void write(std::string_view text) { m_composer.write(text); }

    // An ASCII character that what follows it may compose with.
    [[gnu::noinline]] void ascii(char c) { starter(static_cast<unsigned char>(c)); }

    void finish() {
        m_marks.composeInto(m_composer);
        m_composer.flush();
    }

private:
    bool take(int32_t codePoint, const CanonicalTables::CodePoint& info) {
        if (info.combiningClass != 0) {
            return m_marks.add(codePoint, info);
        }
        starter(codePoint);
        return true;
    }

    void starter(int32_t codePoint) {
        m_marks.composeInto(m_composer);
        m_composer.take(codePoint, 0);
    }

    const CanonicalTables& m_tables;
    Composer m_composer;
    MarkRun m_marks;
};

// Whether the text from `offset` on is empty or begins with a character that
// composes with nothing before it; false for bytes that are not UTF-8.
bool startsInertAt(const CanonicalTables::Lookup& tables, std::string_view text, size_t offset) {
    if (offset == text.size()) {
        return true;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + offset;
    if (bytes[0] < 0x80) {
        return true;
    }
    const strict_xml::Utf8CodePoint next = strict_xml::decodeUtf8(bytes, text.size() - offset);
    return next.length != 0 && tables.at(next.value).startsInert;
}

} // namespace

std::optional<std::string> streamSafeComposed(std::string_view text) {
    const CanonicalTables::Lookup tables = CanonicalTables::instance().lookup();
    std::string output;
    output.reserve(text.size());
    Decomposed decomposed(CanonicalTables::instance(), output);
    // Characters that composition gives back as they stand (most of any
    // text, ASCII, letters written composed) are not decomposed and composed
    // again: from `verbatim` on they are copied, a run at a time, once the
    // next character is known to compose with nothing before it.
    size_t verbatim = std::string_view::npos;
    const auto copyFrom = [&](size_t start) {
        if (verbatim == std::string_view::npos) {
            decomposed.flush();
            verbatim = start;
        }
    };
    const auto copyUpTo = [&](size_t end) {
        if (verbatim != std::string_view::npos) {
            decomposed.write(text.substr(verbatim, end - verbatim));
            verbatim = std::string_view::npos;
        }
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t offset = 0; offset < text.size();) {
        if (bytes[offset] < 0x80) {
            // All but the last are followed by ASCII.
            const size_t end = strict_xml::endOfAscii(text, offset);
            if (startsInertAt(tables, text, end)) {
                copyFrom(offset);
            } else {
                if (end - offset > 1) {
                    copyFrom(offset);
                }
                copyUpTo(end - 1);
                decomposed.ascii(text[end - 1]);
            }
            offset = end;
            continue;
        }
        const strict_xml::Utf8CodePoint point = strict_xml::decodeUtf8(bytes + offset, text.size() - offset);
        if (point.length == 0) {
            // Text that is not UTF-8 stays as it is; an invalid byte ends a
            // run of marks.
            return hasLongCombiningRun(text) ? std::nullopt : std::optional<std::string>(text);
        }
        const CanonicalTables::CodePoint& info = tables.at(point.value);
        const size_t start = offset;
        offset += point.length;
        if (info.staysAsItIs && startsInertAt(tables, text, offset)) {
            copyFrom(start);
            continue;
        }
        copyUpTo(start);
        if (isMarks(info)) {
            const std::optional<size_t> end = decomposed.marks(text, start, tables);
            if (!end) {
                return std::nullopt;
            }
            offset = *end;
        } else if (!decomposed.other(point.value, info)) {
            return std::nullopt;
        }
    }
    copyUpTo(text.size());
    decomposed.finish();
    return output;
}

} // namespace lumra
