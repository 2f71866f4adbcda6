#include "ranges/SourceFrameGrid.h"

#include "ranges/FCPXMLDragPayload.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace lumra {

namespace {

const char* const kInvalidGridMessage = "Lumra did not provide a valid source frame grid.";
const char* const kChangedMessage =
    "The verified source range changed. Select the result again to refresh its frame grid.";

// 2^61: frame numbers stay far from int64_t overflow in any range arithmetic.
constexpr double kFrameCountLimit = 2305843009213693952.0;
constexpr double kFrameTolerance = 0.0001;
constexpr double kLastBoundaryPullBack = 0.499;

// Halves away from zero: 2.5 gives 3, -2.5 gives -3.
double nearest(double x) {
    return std::round(x);
}

// Only for a whole number that the caller has already bounded to
// -2^61...2^61: a not-a-number or infinity here would be undefined behaviour.
int64_t frameNumber(double wholeAndBounded) {
    return static_cast<int64_t>(wholeAndBounded);
}

struct CodePoint {
    int32_t value = -1;
    size_t length = 1;
};

CodePoint codePointAt(std::string_view text, size_t offset) {
    utf8proc_int32_t value = -1;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset),
                         static_cast<utf8proc_ssize_t>(text.size() - offset), &value);
    return length > 0 ? CodePoint{value, static_cast<size_t>(length)} : CodePoint{};
}

bool isSpaceOrTab(int32_t c) {
    return c == '\t' || (c >= 0 && utf8proc_category(c) == UTF8PROC_CATEGORY_ZS);
}

bool isWhitespaceOrNewline(int32_t c) {
    return isSpaceOrTab(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 ||
           (c >= 0 && (utf8proc_category(c) == UTF8PROC_CATEGORY_ZL || utf8proc_category(c) == UTF8PROC_CATEGORY_ZP));
}

// `text` without the characters that `drop` accepts at either end.
std::string_view trimmed(std::string_view text, bool (*drop)(int32_t)) {
    size_t first = text.size();
    size_t end = 0;
    for (size_t offset = 0; offset < text.size();) {
        const CodePoint c = codePointAt(text, offset);
        if (!drop(c.value)) {
            first = std::min(first, offset);
            end = offset + c.length;
        }
        offset += c.length;
    }
    return first < end ? text.substr(first, end - first) : std::string_view();
}

// The C library's reading of a number in the C locale, whatever the process
// locale: decimal or hexadecimal, infinity and not-a-number words, overflow
// to infinity. nullopt unless the whole text is the number.
std::optional<double> cNumber(std::string_view text) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (cLocale == locale_t(nullptr) || text.empty() || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const char first = text.front();
    if (!(first == '+' || first == '-' || first == '.' || (first >= '0' && first <= '9') ||
          (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) {
        return std::nullopt;
    }
    const std::string terminated(text);
    char* stop = nullptr;
    const double value = strtod_l(terminated.c_str(), &stop, cLocale);
    if (stop != terminated.c_str() + terminated.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

SourceFrameGrid::SourceFrameGrid(const FCPXMLDragPayload& payload)
    : m_frameDuration(FCPXMLDragPayload::seconds(payload.frameDuration())), m_frameCount(0),
      m_origin(payload.sourceStartSeconds()) {
    const double count = nearest(payload.sourceDurationSeconds() / m_frameDuration);
    if (!std::isfinite(m_frameDuration) || !(m_frameDuration > 0) || !(count >= 1) || !(count < kFrameCountLimit)) {
        throw LumraError::message(kInvalidGridMessage);
    }
    m_frameCount = frameNumber(count);
}

LumraError SourceFrameGrid::changed() {
    return LumraError::message(kChangedMessage);
}

double SourceFrameGrid::seconds(int64_t frame) const {
    return static_cast<double>(frame) * m_frameDuration;
}

std::string SourceFrameGrid::displayTime(double seconds) {
    // to_chars ignores the locale. Fixed notation of the largest double needs
    // some 310 digits, so it always fits.
    char buffer[400];
    char* end = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 3).ptr;
    return std::string(buffer, end) + " s";
}

std::optional<double> SourceFrameGrid::seconds(std::string_view typed, int64_t shownBoundary) const {
    std::string_view text = trimmed(typed, isWhitespaceOrNewline);
    // The field shows three decimals; an untouched field means the exact
    // boundary, not the rounded time it displays.
    if (text == displayTime(seconds(shownBoundary))) {
        return seconds(shownBoundary);
    }
    if (text.ends_with('s')) {
        text.remove_suffix(1);
    }
    return cNumber(trimmed(text, isSpaceOrTab));
}

double SourceFrameGrid::exportEnd(int64_t boundary) const {
    // An end exactly at the media's end can land past it once the export
    // rounds; just under half a frame earlier still rounds to the last boundary.
    if (boundary == m_frameCount) {
        return seconds(boundary) - kLastBoundaryPullBack * m_frameDuration;
    }
    return seconds(boundary);
}

int64_t SourceFrameGrid::boundary(double seconds) const {
    const double frames = nearest(seconds / m_frameDuration);
    if (std::isnan(frames)) {
        return 0;
    }
    return frameNumber(std::min(std::max(frames, 0.0), static_cast<double>(m_frameCount)));
}

FrameRange SourceFrameGrid::selection(double start, double end) const {
    const int64_t lower = std::min(boundary(start), m_frameCount - 1);
    const int64_t upper = std::max(lower + 1, boundary(end));
    return FrameRange{.start = lower, .endExclusive = upper};
}

FrameRange SourceFrameGrid::verifiedSelection(const FCPXMLDragPayload& payload) const {
    if (SourceFrameGrid(payload) != *this) {
        throw changed();
    }
    const double startFrames = (FCPXMLDragPayload::seconds(payload.start()) - m_origin) / m_frameDuration;
    const double durationFrames = FCPXMLDragPayload::seconds(payload.duration()) / m_frameDuration;
    const double endFrames = startFrames + durationFrames;

    // Written so that a not-a-number fails every test.
    const bool isInside =
        startFrames >= -kFrameTolerance && endFrames <= static_cast<double>(m_frameCount) + kFrameTolerance;
    const bool startsOnBoundary = std::fabs(startFrames - nearest(startFrames)) < kFrameTolerance;
    const bool lastsWholeFrames = std::fabs(durationFrames - nearest(durationFrames)) < kFrameTolerance;
    const bool holdsAFrame = nearest(durationFrames) >= 1;
    if (!(isInside && startsOnBoundary && lastsWholeFrames && holdsAFrame)) {
        throw changed();
    }
    // The end comes from the exact sum; within the tolerances it agrees with
    // the rounded start plus the rounded duration.
    return FrameRange{.start = frameNumber(nearest(startFrames)), .endExclusive = frameNumber(nearest(endFrames))};
}

FrameRange SourceFrameGrid::zoomed(int64_t match, FrameRange including) const {
    const int64_t span = std::max<int64_t>(1, boundary(10.0));
    const int64_t lower = std::max<int64_t>(0, std::min({match - span / 2, m_frameCount - span, including.start - span / 8}));
    const int64_t upper = std::min(m_frameCount, std::max(lower + span, including.endExclusive + span / 8));
    return FrameRange{.start = lower, .endExclusive = upper};
}

} // namespace lumra
