/*
 * Tells whether UTF-8 text holds an over-long run of combining marks, looking each non-ASCII code
 * point up in the shared canonical tables and skipping ASCII stretches whole through endOfAscii. A
 * precomposed character adds the marks its decomposition begins with, and when it holds a starter
 * the count restarts from the marks after that starter.
 */
#include "service/CombiningMarks.h"

#include "service/impl/CanonicalTables.h"
#include "xml/impl/XmlCharacters.h"

namespace lumra {

bool hasLongCombiningRun(std::string_view text) {
    const CanonicalTables::Lookup tables = CanonicalTables::instance().lookup();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t run = 0;
    int32_t lastCodePoint = -1;
    const CanonicalTables::CodePoint* last = nullptr;
    for (size_t offset = 0; offset < text.size();) {
        if (bytes[offset] < 0x80) {
            // Every ASCII character is a starter.
            run = 0;
            offset = strict_xml::endOfAscii(text, offset);
            continue;
        }
        const strict_xml::Utf8CodePoint point = strict_xml::decodeUtf8(bytes + offset, text.size() - offset);
        // A malformed sequence is stepped over one byte at a time and, like a starter, ends the
        // run.
        if (point.length == 0) {
            run = 0;
            ++offset;
            continue;
        }
        offset += point.length;
        // Marks come in runs of the same few: the last one is kept at hand.
        if (point.value != lastCodePoint) {
            lastCodePoint = point.value;
            last = &tables.at(point.value);
        }
        const CanonicalTables::CodePoint& info = *last;
        if (!info.decomposes) {
            run = info.combiningClass == 0 ? 0 : run + 1;
        } else {
            run += info.leadingMarks;
            // The marks before the starter are checked first: with a run of 29 and two leading
            // marks, 31 exceeds 30 even if trailingMarks would reset the count.
            if (info.holdsStarter) {
                if (run > kMaximumCombiningRun) {
                    return true;
                }
                run = info.trailingMarks;
            }
        }
        if (run > kMaximumCombiningRun) {
            return true;
        }
    }
    return false;
}

} // namespace lumra
