#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumra {

// What canonical decomposition and composition need to know of every code
// point, read from utf8proc once and then looked up in two array reads, so
// that a text of millions of marks costs a few nanoseconds a character, in
// whatever variety they come. Hangul syllables, which decompose and compose
// by rule, are left to the caller. Immutable once made; any thread.
class CanonicalTables {
public:
    struct CodePoint {
        uint8_t combiningClass = 0;
        // Whether it has a canonical decomposition of its own (not a Hangul
        // syllable's).
        bool decomposes = false;
        // Whether it ends some primary composite.
        bool composesSecond = false;
        // The composites that begin with it: compositions()[composition,
        // composition + compositionCount).
        uint8_t compositionCount = 0;
        uint16_t composition = 0;
        // Its full canonical decomposition, when it has one.
        uint16_t decomposition = 0;
        // Whether it begins, decomposed, with a starter that composes with
        // nothing before it: what precedes it is composed before it comes.
        bool startsInert = false;
        // Whether it startsInert and composition gives it back whole, as a
        // starter that has no decomposition, a Hangul syllable or a letter
        // written composed: followed by one that startsInert (or by
        // nothing), it is composed as it stands.
        bool staysAsItIs = false;
        // What its decomposition adds to a run of combining marks, at hand
        // where runs are only counted: the marks it begins with, whether a
        // starter follows them, and the marks after its last starter.
        uint8_t leadingMarks = 0;
        bool holdsStarter = false;
        uint8_t trailingMarks = 0;
        bool operator==(const CodePoint&) const = default;
    };

    // A full canonical decomposition, in canonical order, with what
    // composing needs of each code point at hand: its combining class, and
    // whether it ends some primary composite.
    struct Decomposition {
        std::array<int32_t, 4> codePoints{};
        std::array<uint8_t, 4> combiningClasses{};
        std::array<bool, 4> composesSecond{};
        uint8_t length = 0;
    };

    struct Composition {
        int32_t second = 0;
        int32_t composite = 0;
    };

    static const CanonicalTables& instance();

private:
    using Block = std::array<CodePoint, 256>;

public:
    // What `at` reads, with the tables' addresses held by the caller: a loop
    // that stores bytes would otherwise read them again after each store,
    // which may have changed them for all the compiler knows.
    class Lookup {
    public:
        Lookup(const CodePoint* twoBytes, const uint16_t* blockOf, const Block* blocks,
               const Decomposition* decompositions)
            : m_twoBytes(twoBytes), m_blockOf(blockOf), m_blocks(blocks), m_decompositions(decompositions) {}

        // `codePoint` must lie in 0…U+10FFFF. Those of one or two bytes of
        // UTF-8 (the combining marks of most scripts) are one read away.
        const CodePoint& at(int32_t codePoint) const {
            if (codePoint < kTwoBytes) {
                return m_twoBytes[codePoint];
            }
            return m_blocks[m_blockOf[static_cast<size_t>(codePoint) >> 8]][static_cast<size_t>(codePoint) & 0xFF];
        }
        // `point` must decompose.
        const Decomposition& decompositionOf(const CodePoint& point) const {
            return m_decompositions[point.decomposition];
        }

    private:
        const CodePoint* m_twoBytes;
        const uint16_t* m_blockOf;
        const Block* m_blocks;
        const Decomposition* m_decompositions;
    };

    Lookup lookup() const {
        return Lookup(m_twoBytes.data(), m_blockOf.data(), m_blocks.data(), m_decompositions.data());
    }

    // `codePoint` must lie in 0…U+10FFFF.
    const CodePoint& at(int32_t codePoint) const { return lookup().at(codePoint); }
    const Decomposition& decompositionOf(const CodePoint& point) const { return lookup().decompositionOf(point); }
    // The primary composite of `first` and `second`, as canonical composition
    // forms it (composition exclusions left out); nullopt when there is none.
    std::optional<int32_t> composite(const CodePoint& first, int32_t second) const {
        // A letter begins up to twenty composites, sorted by their second.
        const auto begin = m_compositions.begin() + first.composition;
        const auto end = begin + first.compositionCount;
        const auto found = std::lower_bound(begin, end, second,
                                            [](const Composition& c, int32_t value) { return c.second < value; });
        return found != end && found->second == second ? std::optional<int32_t>(found->composite) : std::nullopt;
    }

private:
    CanonicalTables();
    static constexpr int32_t kTwoBytes = 0x800;

    std::vector<CodePoint> m_twoBytes;
    std::vector<uint16_t> m_blockOf;
    std::vector<Block> m_blocks;
    std::vector<Decomposition> m_decompositions;
    std::vector<Composition> m_compositions;
};

} // namespace lumra
