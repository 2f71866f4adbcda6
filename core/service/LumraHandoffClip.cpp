/*
 * Decodes a prepared passage from a JSON object through JsonObjectReader, then turns its frame
 * numbers into seconds. range() is the single validity gate. searchResult() calls it first, so
 * there frameDuration() never divides by a zero or negative fpsNum.
 */
#include "service/LumraHandoffClip.h"

#include "service/JsonObjectReader.h"

namespace lumra {

LumraHandoffClip LumraHandoffClip::decode(const nlohmann::json& value, const std::string& path) {
    const JsonObjectReader reader(value, path);
    return LumraHandoffClip{
        .videoId = reader.requiredString("videoId"),
        .fileName = reader.requiredString("fileName"),
        .filePath = reader.requiredString("filePath"),
        .name = reader.requiredString("name"),
        .startFrame = reader.requiredInteger("startFrame"),
        .endFrame = reader.requiredInteger("endFrame"),
        .sourceFrames = reader.requiredInteger("sourceFrames"),
        .fpsNum = reader.requiredInteger("fpsNum"),
        .fpsDen = reader.requiredInteger("fpsDen"),
        .sourceTimecodeFrames = reader.requiredInteger("sourceTimecodeFrames"),
    };
}

double LumraHandoffClip::frameDuration() const {
    // The result is fpsDen / fpsNum seconds. At 30000/1001 frames per second, one frame lasts
    // 1001/30000 ≈ 0.0334 s. An fpsNum of 0 would give infinity or NaN.
    return static_cast<double>(fpsDen) / static_cast<double>(fpsNum);
}

std::optional<FrameRange> LumraHandoffClip::range() const {
    // endFrame is exclusive. startFrame 10 with endFrame 10 fails as empty, and endFrame 101 with
    // sourceFrames 100 fails as running past the source.
    if (fpsNum <= 0 || fpsDen <= 0 || startFrame < 0 || startFrame >= endFrame || endFrame > sourceFrames) {
        return std::nullopt;
    }
    return FrameRange{.start = startFrame, .endExclusive = endFrame};
}

std::optional<LumraSearchResult> LumraHandoffClip::searchResult(const std::string& id) const {
    if (!range()) {
        return std::nullopt;
    }
    // Seconds are counted from the file's first frame; at 24/1, startFrame 48 gives 2.0 s.
    // sourceTimecodeFrames plays no part here.
    const double start = static_cast<double>(startFrame) * frameDuration();
    const double end = static_cast<double>(endFrame) * frameDuration();
    // The timestamp and the match start are the same instant, and the snippet is left empty when
    // the name only repeats the file name.
    return LumraSearchResult{
        .resultId = id,
        .videoId = videoId,
        .sourceId = std::nullopt,
        .fileName = fileName,
        .thumbnailPath = std::nullopt,
        .timestamp = start,
        .matchStartTime = start,
        .matchEndTime = end,
        .snippet = name == fileName ? std::string() : name,
        .contentType = std::nullopt,
        .mediaType = std::nullopt,
    };
}

} // namespace lumra
