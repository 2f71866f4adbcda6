/*
 * Decodes one saved moment from a service JSON object and checks it against the source's current
 * frame grid. decode fills every field through JsonObjectReader. frames() accepts the saved range
 * only after the frame rate, the bounds and each recorded source start agree with the grid;
 * otherwise it throws SourceFrameGrid::changed(). contains() and thumbnailKey() answer from the
 * decoded fields alone. decimalNumber reads the source-start attribute strictly, so text that is
 * not a plain decimal skips that check instead of failing it.
 */
#include "selects/LumraSelectsItem.h"

#include "ranges/SourceFrameGrid.h"
#include "selects/DoubleText.h"
#include "service/JsonObjectReader.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace lumra {

namespace {

// Seconds per frame. Example: a moment saved at 24 fps has 1/24 = 0.0416667 s, and a 23.976 grid
// has 0.0417084 s; they differ by about 4.2e-5, far above this, so they do not match.
constexpr double kFrameDurationTolerance = 1e-8;
const char* const kSourceStartKey = "lumra_source_start_seconds";

// A plain decimal number (optional sign, digits, point, exponent) filling the
// whole text. Words such as "inf" or "nan" and hexadecimal do not count as
// numbers; a decimal that overflows reads as infinity and fails any
// tolerance test after.
std::optional<double> decimalNumber(std::string_view text) {
    // Only these characters may appear, so "inf", "nan", "0x1p3" and any text with spaces are
    // refused before parsing.
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string_view::npos) {
        return std::nullopt;
    }
    // from_chars takes no leading '+', so one is stripped here. "+" alone and "+-1" are refused,
    // so a number cannot carry two signs.
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') {
            return std::nullopt;
        }
    }
    double value = 0;
    const char* end = text.data() + text.size();
    // In general format both fixed and scientific text are read. Requiring stop == end refuses
    // trailing text such as "1.5.2" or "1e", where parsing would stop early.
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (stop != end || (error != std::errc() && error != std::errc::result_out_of_range)) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on overflow and underflow.
        const bool negative = text.front() == '-';
        const size_t exponent = text.find_first_of("eE");
        const bool tiny = exponent != std::string_view::npos && exponent + 1 < text.size() &&
                          text[exponent + 1] == '-';
        // Example: "1e400" becomes +infinity and "-1e-400" becomes -0.0. An 'e' followed by '-' is
        // taken as underflow.
        value = tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
    }
    return value;
}

bool matchesFrameDuration(double frameRate, double frameDuration) {
    // A frame rate of 0 gives an infinite reciprocal and NaN gives NaN. Neither passes the < test.
    return std::abs(1.0 / frameRate - frameDuration) < kFrameDurationTolerance;
}

} // namespace

LumraSelectsItem LumraSelectsItem::decode(const nlohmann::json& value, const std::string& path) {
    // The designated initializers run in the order written, so when several members are bad, the
    // first one in this list is the one reported.
    const JsonObjectReader reader(value, path);
    return LumraSelectsItem{
        .id = reader.requiredString("id"),
        .selectsId = reader.requiredString("selectsId"),
        .videoId = reader.requiredString("videoId"),
        .displayName = reader.requiredString("displayName"),
        .sourceFileName = reader.requiredString("sourceFileName"),
        .sourceFilePath = reader.requiredString("sourceFilePath"),
        .sourceFileIsProxy = reader.requiredBool("sourceFileIsProxy"),
        .originalFilePath = reader.optionalString("originalFilePath"),
        .startSeconds = reader.requiredSeconds("startSeconds"),
        .endSeconds = reader.requiredSeconds("endSeconds"),
        .startFrames = reader.optionalInteger("startFrames"),
        .endFrames = reader.optionalInteger("endFrames"),
        .frameRate = reader.optionalSeconds("frameRate"),
        .sourceTimecodeStartFrames = reader.optionalInteger("sourceTimecodeStartFrames"),
        .conformStatus = reader.requiredString("conformStatus"),
        .conformWarnings = reader.requiredStringArray("conformWarnings"),
        .notes = reader.optionalString("notes"),
        .orderIndex = reader.requiredInteger("orderIndex"),
        .updatedAt = reader.requiredString("updatedAt"),
        .attributes = reader.requiredArray("attributes",
                                           [](const nlohmann::json& element, const std::string& elementPath) {
                                               // Each attribute gets its own element path from the
                                               // reader, and one bad attribute fails the whole
                                               // moment.
                                               return LumraSelectsAttribute::decode(element, elementPath);
                                           }),
    };
}

const std::string& LumraSelectsItem::originalPath() const {
    return originalFilePath ? *originalFilePath : sourceFilePath;
}

bool LumraSelectsItem::contains(const std::string& videoID, FrameRange frames, double frameDuration) const {
    // Each optional is tested before it is dereferenced; the && chain stops at the first absent
    // one.
    return videoId == videoID && frameRate && matchesFrameDuration(*frameRate, frameDuration) && startFrames &&
           *startFrames == frames.start && endFrames && *endFrames == frames.endExclusive;
}

std::string LumraSelectsItem::thumbnailKey() const {
    // The seconds are written with doubleText, so any change to either double changes the key.
    return id + '\n' + originalPath() + '\n' + doubleText(startSeconds) + '\n' + doubleText(endSeconds);
}

FrameRange LumraSelectsItem::frames(const SourceFrameGrid& grid) const {
    const double frameDuration = grid.frameDuration();
    // A thousandth of a frame: at 25 fps this is 0.04 / 1000 = 4e-5 s.
    const double tolerance = frameDuration / 1000;
    // The negated > 0 test also refuses NaN, which every comparison fails.
    if (!frameRate || !std::isfinite(*frameRate) || !(*frameRate > 0) ||
        !matchesFrameDuration(*frameRate, frameDuration)) {
        throw SourceFrameGrid::changed();
    }
    // Example: on a grid of 100 frames, 90..100 passes, 90..101 throws, and 50..50 throws because
    // the range would be empty.
    if (!startFrames || !endFrames || *startFrames < 0 || *startFrames >= *endFrames ||
        *endFrames > grid.frameCount()) {
        throw SourceFrameGrid::changed();
    }
    // Only the first attribute with this key counts. The loop breaks even when that value does not
    // read as a number, so the check is skipped and later duplicates are never looked at.
    for (const LumraSelectsAttribute& attribute : attributes) {
        if (attribute.key != kSourceStartKey) {
            continue;
        }
        if (const std::optional<double> start = decimalNumber(attribute.value)) {
            // Written as !(<=) so that an infinite start or a NaN origin fails instead of slipping
            // through.
            if (!(std::abs(*start - grid.origin()) <= tolerance)) {
                throw SourceFrameGrid::changed();
            }
        }
        break;
    }
    if (sourceTimecodeStartFrames) {
        // Example: 86400 frames at 1/24 s is 3600 s, which must lie within 1/24000 s of the grid's
        // origin.
        const double start = static_cast<double>(*sourceTimecodeStartFrames) * frameDuration;
        if (!(std::abs(start - grid.origin()) <= tolerance)) {
            throw SourceFrameGrid::changed();
        }
    }
    // The saved frames are returned as stored, without any conversion to the grid.
    return FrameRange{.start = *startFrames, .endExclusive = *endFrames};
}

} // namespace lumra
