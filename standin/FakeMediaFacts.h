#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumra::standin {

// What the fake library service knows of a media file when it exports it:
// the frame rate as a fraction, the number of video frames, the start of the
// media's own time line in frames (its timecode), the audio and the picture
// size.
struct FakeMediaFacts {
    int64_t frameRateNumerator = 25;  // frames per second = numerator / denominator
    int64_t frameRateDenominator = 1;
    int64_t frameCount = 0;
    int64_t timecodeFrames = 0;
    std::optional<int64_t> audioChannels;  // nothing: no audio
    int64_t width = 1920;
    int64_t height = 1080;

    // A Final Cut time value of `frames` frames: "<frames × denominator>/<numerator>s".
    std::string frames(int64_t count) const;
    double frameDuration() const { return double(frameRateDenominator) / double(frameRateNumerator); }

    // Reads the first video stream and the first audio stream with ffprobe.
    // Throws std::runtime_error when the file has no video stream or cannot
    // be read.
    static FakeMediaFacts probe(const std::filesystem::path& file);

    bool operator==(const FakeMediaFacts&) const = default;
};

} // namespace lumra::standin
