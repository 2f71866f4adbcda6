#pragma once

#include "service/FrameRange.h"
#include "service/LumraSearchResult.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace lumra {

// One prepared passage: a range of whole frames of a library video, frames
// counted from 0 at the source file's first frame, at fpsNum / fpsDen frames
// per second. Decoding accepts any integers; `range()` says whether they make
// a usable passage.
struct LumraHandoffClip {
    std::string videoId;
    std::string fileName;
    std::string filePath;
    std::string name;
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    int64_t sourceFrames = 0;
    int64_t fpsNum = 0;
    int64_t fpsDen = 0;
    int64_t sourceTimecodeFrames = 0;

    // Throws LumraDecodingError naming the field under `path`.
    static LumraHandoffClip decode(const nlohmann::json& value, const std::string& path = "");

    // Seconds per frame; meaningful only when range() gives a range.
    double frameDuration() const;

    // startFrame up to endFrame, or nothing unless the rate is positive and
    // 0 <= startFrame < endFrame <= sourceFrames.
    std::optional<FrameRange> range() const;

    // The passage as a search hit with resultId `id`, its span in seconds and
    // its name as the snippet (empty when the name is just the file name);
    // nothing when range() gives nothing.
    std::optional<LumraSearchResult> searchResult(const std::string& id) const;

    bool operator==(const LumraHandoffClip&) const = default;
};

} // namespace lumra
