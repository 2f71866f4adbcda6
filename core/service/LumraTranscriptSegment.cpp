#include "service/LumraTranscriptSegment.h"

#include "service/JsonObjectReader.h"

#include <utf8proc.h>

#include <algorithm>

namespace lumra {

namespace {

// White space and line breaks: the separator categories plus the control
// characters tab, line feed, vertical tab, form feed, carriage return and
// next line.
bool isWhiteSpaceOrLineBreak(utf8proc_int32_t codePoint) {
    if ((codePoint >= 0x09 && codePoint <= 0x0D) || codePoint == 0x85) {
        return true;
    }
    switch (utf8proc_category(codePoint)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
        return true;
    default:
        return false;
    }
}

// Whether anything would remain after trimming white space from both ends.
// A byte that is not valid UTF-8 counts as content.
bool hasVisibleText(const std::string& text) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(text.size());
    while (remaining > 0) {
        utf8proc_int32_t codePoint = 0;
        const utf8proc_ssize_t length = utf8proc_iterate(bytes, remaining, &codePoint);
        if (length <= 0 || !isWhiteSpaceOrLineBreak(codePoint)) {
            return true;
        }
        bytes += length;
        remaining -= length;
    }
    return false;
}

double sharedSeconds(const LumraTranscriptSegment& segment, SecondsRange range) {
    return std::min(segment.endTime, range.upperExclusive) - std::max(segment.startTime, range.lower);
}

} // namespace

LumraTranscriptSegment LumraTranscriptSegment::decode(const nlohmann::json& value, const std::string& path) {
    const JsonObjectReader reader(value, path);
    return LumraTranscriptSegment{
        .text = reader.requiredString("text"),
        .startTime = reader.requiredSeconds("startTime"),
        .endTime = reader.requiredSeconds("endTime"),
    };
}

std::optional<LumraTranscriptSegment> LumraTranscriptSegment::bestMatch(
    const std::vector<LumraTranscriptSegment>& segments, SecondsRange range) {
    const LumraTranscriptSegment* best = nullptr;
    double bestOverlap = 0;
    for (const LumraTranscriptSegment& segment : segments) {
        const double overlap = sharedSeconds(segment, range);
        // `!(overlap > 0)` also rejects a NaN overlap from a NaN bound.
        if (!(overlap > 0) || !hasVisibleText(segment.text)) {
            continue;
        }
        if (best == nullptr || overlap > bestOverlap) {
            best = &segment;
            bestOverlap = overlap;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    return *best;
}

} // namespace lumra
