/*
 * Builds the canonical tables once from utf8proc. A first pass over every code point records its
 * combining class and, for each canonical decomposition, the decomposition itself and its mark
 * counts, and it collects primary composites as pairs. The sorted pairs then become a composition
 * list for each starter, and a second pass marks which code points start inert or stay as they
 * are. Finally the full table is split into 256-entry blocks shared between equal ranges, with the
 * two-byte range copied flat.
 */
#include "service/impl/CanonicalTables.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>

namespace lumra {

namespace {

constexpr int32_t kLastCodePoint = 0x10FFFF;
constexpr int32_t kHangulFirst = 0xAC00;
constexpr int32_t kHangulCount = 11'172;

bool isHangulSyllable(int32_t codePoint) {
    return codePoint >= kHangulFirst && codePoint < kHangulFirst + kHangulCount;
}

// utf8proc's canonical composition of `codePoints`, decomposing them first.
std::vector<int32_t> composed(const std::vector<int32_t>& codePoints) {
    std::string text;
    for (const int32_t codePoint : codePoints) {
        utf8proc_uint8_t bytes[4];
        text.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(utf8proc_encode_char(codePoint, bytes)));
    }
    utf8proc_uint8_t* output = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &output, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    // utf8proc_map allocates its result with malloc. On an error the returned length is negative,
    // the loop below never runs, and the result is empty.
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(output, &std::free);
    std::vector<int32_t> result;
    for (utf8proc_ssize_t offset = 0; offset < length;) {
        utf8proc_int32_t codePoint = 0;
        offset += utf8proc_iterate(output + offset, length - offset, &codePoint);
        result.push_back(codePoint);
    }
    return result;
}

// Whether utf8proc composes `first` and `second`, as they stand, into
// `composite`.
bool composesDirectly(int32_t first, int32_t second, int32_t composite) {
    // Normalising leaves one code point only when the pair merged; that code point is then
    // compared with composite.
    utf8proc_int32_t pair[2] = {first, second};
    return utf8proc_normalize_utf32(pair, 2, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE)) == 1 &&
           pair[0] == composite;
}

struct Pair {
    int32_t first = 0;
    int32_t second = 0;
    int32_t composite = 0;
};

// Mixes every field of every code point, so equal blocks always hash alike. Unequal blocks can
// still collide, and the caller settles that by comparing whole blocks.
uint64_t hashOf(const std::array<CanonicalTables::CodePoint, 256>& block) {
    uint64_t hash = 1469598103934665603ULL;
    for (const CanonicalTables::CodePoint& point : block) {
        for (const uint64_t field : {uint64_t{point.combiningClass}, uint64_t{point.decomposes},
                                     uint64_t{point.composesSecond}, uint64_t{point.compositionCount},
                                     uint64_t{point.composition}, uint64_t{point.decomposition},
                                     uint64_t{point.startsInert}, uint64_t{point.staysAsItIs},
                                     uint64_t{point.leadingMarks}, uint64_t{point.holdsStarter},
                                     uint64_t{point.trailingMarks}}) {
            hash = (hash ^ field) * 1099511628211ULL;
        }
    }
    return hash;
}

} // namespace

// Built on the first call; C++ runs the constructor once even when several threads make that first
// call together.
const CanonicalTables& CanonicalTables::instance() {
    static const CanonicalTables tables;
    return tables;
}

CanonicalTables::CanonicalTables() {
    // One entry per code point, 0x110000 in all, kept only while building.
    std::vector<CodePoint> all(static_cast<size_t>(kLastCodePoint) + 1);
    std::vector<Pair> pairs;
    for (int32_t codePoint = 0; codePoint <= kLastCodePoint; ++codePoint) {
        const utf8proc_property_t* property = utf8proc_get_property(codePoint);
        CodePoint& point = all[static_cast<size_t>(codePoint)];
        point.combiningClass = static_cast<uint8_t>(property->combining_class);
        // The combining class is set before this test, so every code point has one. The test skips
        // Hangul syllables, code points without any decomposition, and compatibility
        // decompositions, whose type is not 0.
        if (isHangulSyllable(codePoint) || property->decomp_seqindex == UINT16_MAX || property->decomp_type != 0) {
            continue;
        }
        std::array<utf8proc_int32_t, 8> decomposed{};
        int boundClass = 0;
        const utf8proc_ssize_t count = utf8proc_decompose_char(
            codePoint, decomposed.data(), static_cast<utf8proc_ssize_t>(decomposed.size()), UTF8PROC_DECOMPOSE,
            &boundClass);
        // No canonical decomposition is longer than four code points.
        if (count <= 0 || count > 4) {
            continue;
        }
        Decomposition decomposition;
        decomposition.length = static_cast<uint8_t>(count);
        // Each starter resets the trailing count, so trailingMarks counts only the marks after the
        // last starter. For a decomposition of a starter and two marks, leadingMarks is 0,
        // holdsStarter true and trailingMarks 2; for two marks alone, leadingMarks is 2 and
        // holdsStarter stays false.
        for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
            decomposition.codePoints[i] = decomposed[i];
            if (utf8proc_get_property(decomposed[i])->combining_class == 0) {
                point.holdsStarter = true;
                point.trailingMarks = 0;
            } else if (point.holdsStarter) {
                ++point.trailingMarks;
            } else {
                ++point.leadingMarks;
            }
        }
        point.decomposes = true;
        point.decomposition = static_cast<uint16_t>(m_decompositions.size());
        m_decompositions.push_back(decomposition);

        // A primary composite: the composition of all but its last code
        // point, with the last, composes to it.
        if (count >= 2) {
            // For a decomposition X, m1, m2, the code points X and m1 must compose to a single Y,
            // and Y with m2 must give this code point. A composition exclusion fails
            // composesDirectly and makes no pair.
            const std::vector<int32_t> first =
                composed(std::vector<int32_t>(decomposed.begin(), decomposed.begin() + count - 1));
            const int32_t second = decomposed[static_cast<size_t>(count - 1)];
            if (first.size() == 1 && composesDirectly(first.front(), second, codePoint)) {
                pairs.push_back(Pair{first.front(), second, codePoint});
            }
        }
    }

    // Sorted by first, then by second, so that each starter's composites lie together, ordered by
    // second as composite() searches them.
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        return std::tie(a.first, a.second) < std::tie(b.first, b.second);
    });
    for (const Pair& pair : pairs) {
        CodePoint& first = all[static_cast<size_t>(pair.first)];
        // The first pair of a starter fixes where its run begins.
        if (first.compositionCount == 0) {
            first.composition = static_cast<uint16_t>(m_compositions.size());
        }
        ++first.compositionCount;
        all[static_cast<size_t>(pair.second)].composesSecond = true;
        m_compositions.push_back(Composition{pair.second, pair.composite});
    }
    // This is a separate pass because composesSecond is known for every code point only once all
    // pairs are in.
    for (Decomposition& decomposition : m_decompositions) {
        for (size_t i = 0; i < decomposition.length; ++i) {
            const CodePoint& part = all[static_cast<size_t>(decomposition.codePoints[i])];
            decomposition.combiningClasses[i] = part.combiningClass;
            decomposition.composesSecond[i] = part.composesSecond;
        }
    }

    // A Hangul syllable begins with a leading jamo, which follows nothing;
    // vowel and trailing jamo compose into what precedes them by rule (as
    // utf8proc has it, U+11A7 too).
    const auto isInertStarter = [&all](int32_t codePoint) {
        const CodePoint& point = all[static_cast<size_t>(codePoint)];
        return point.combiningClass == 0 && !point.composesSecond && !(codePoint >= 0x1161 && codePoint <= 0x1175) &&
               !(codePoint >= 0x11A7 && codePoint <= 0x11C2);
    };
    // Runs after all pairs are in, since isInertStarter reads composesSecond of any code point.
    for (int32_t codePoint = 0; codePoint <= kLastCodePoint; ++codePoint) {
        CodePoint& point = all[static_cast<size_t>(codePoint)];
        if (!point.decomposes) {
            // Nothing to compose back, or a Hangul syllable, whose jamo
            // compose back into it by rule.
            point.startsInert = isInertStarter(codePoint);
            point.staysAsItIs = point.startsInert;
            continue;
        }
        const Decomposition& decomposition = m_decompositions[point.decomposition];
        point.startsInert = isInertStarter(decomposition.codePoints[0]);
        // True only when the decomposition composes back to this single code point. A singleton
        // decomposition composes to its target instead, so it is false.
        point.staysAsItIs =
            point.startsInert &&
            composed(std::vector<int32_t>(decomposition.codePoints.begin(),
                                          decomposition.codePoints.begin() + decomposition.length)) ==
                std::vector<int32_t>{codePoint};
    }

    // The first kTwoBytes entries are kept flat, so at() reads them without going through a block.
    m_twoBytes.assign(all.begin(), all.begin() + kTwoBytes);
    // Blocks of 256 code points, each distinct one kept once: most of the
    // code space is alike.
    std::unordered_multimap<uint64_t, uint16_t> blocksByHash;
    // The 0x110000 entries form 4352 blocks, and m_blockOf gets one index per block. A block is
    // compared whole with each earlier block of the same hash, so a collision never merges
    // different blocks.
    for (size_t start = 0; start < all.size(); start += 256) {
        Block block;
        std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(start), 256, block.begin());
        const uint64_t hash = hashOf(block);
        std::optional<uint16_t> found;
        const auto [begin, end] = blocksByHash.equal_range(hash);
        for (auto it = begin; it != end && !found; ++it) {
            if (m_blocks[it->second] == block) {
                found = it->second;
            }
        }
        if (!found) {
            found = static_cast<uint16_t>(m_blocks.size());
            m_blocks.push_back(block);
            blocksByHash.emplace(hash, *found);
        }
        m_blockOf.push_back(*found);
    }
}

} // namespace lumra
