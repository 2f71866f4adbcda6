#pragma once

#include "service/FrameRange.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace lumra {

// A source range the user wants to keep, built by the search window from its
// frame-verified selection. Not a decoded record and without equality.
struct LumraSelectsRange {
    std::string videoID;
    std::string name;
    std::optional<std::string> snippet;
    // On the source's frame grid, counted from the media's first frame.
    FrameRange frames;
    // Seconds per frame; finite and above 0 (taken from a valid grid).
    double frameDuration = 0;
    // The source's start timecode in seconds: the grid's origin.
    double sourceOrigin = 0;
    // The clip's "tcFormat"; only "DF" and "NDF" are saved.
    std::optional<std::string> timecodeFormat;

    // The entry of the add-items request: media-relative seconds of the
    // bounds, the frame rate, the source start as an attribute written in the
    // shortest text that reads back exactly, and the start timecode in frames
    // only when the origin lies within 1e-6 of a whole frame.
    nlohmann::json input() const;
};

} // namespace lumra
