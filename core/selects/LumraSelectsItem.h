#pragma once

#include "selects/LumraSelectsAttribute.h"
#include "service/FrameRange.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

class SourceFrameGrid;

// One saved moment of a selects list, as the service returns it. Times are
// media-relative seconds (the source's start timecode not added); frames are
// a half-open range on the source's frame grid counted from the media's first
// frame.
struct LumraSelectsItem {
    std::string id;
    std::string selectsId;
    std::string videoId;
    std::string displayName;
    std::string sourceFileName;
    std::string sourceFilePath;
    bool sourceFileIsProxy = false;
    std::optional<std::string> originalFilePath;
    double startSeconds = 0;
    double endSeconds = 0;
    std::optional<int64_t> startFrames;
    std::optional<int64_t> endFrames;
    std::optional<double> frameRate;
    std::optional<int64_t> sourceTimecodeStartFrames;
    std::string conformStatus;
    std::vector<std::string> conformWarnings;
    std::optional<std::string> notes;
    int64_t orderIndex = 0;
    // The service's change stamp: compared for equality, never parsed.
    std::string updatedAt;
    std::vector<LumraSelectsAttribute> attributes;

    // Throws LumraDecodingError for a missing, null or mistyped required
    // member or a mistyped optional one; unknown members are ignored.
    static LumraSelectsItem decode(const nlohmann::json& value, const std::string& path = "");

    // The media the moment refers to: originalFilePath when present, even
    // empty, else sourceFilePath.
    const std::string& originalPath() const;

    // Whether this moment is exactly `frames` of `videoID` at `frameDuration`
    // seconds: needs frameRate (its reciprocal within 1e-8 s), startFrames
    // and endFrames. A frame rate of 0 matches nothing.
    bool contains(const std::string& videoID, FrameRange frames, double frameDuration) const;

    // The cache key of the moment's still: id, originalPath, startSeconds and
    // endSeconds on lines of their own, so moving or relinking the moment
    // changes it.
    std::string thumbnailKey() const;

    // The saved frames on `grid`, when the moment still fits it: the frame
    // rate matches the grid within 1e-8 s per frame, 0 <= start < end <=
    // frameCount, and the saved source start (the "lumra_source_start_seconds"
    // attribute when it reads as a number, and sourceTimecodeStartFrames when
    // present) lies within a thousandth of a frame of the grid's origin.
    // Throws SourceFrameGrid::changed() otherwise.
    FrameRange frames(const SourceFrameGrid& grid) const;

    bool operator==(const LumraSelectsItem&) const = default;
};

} // namespace lumra
