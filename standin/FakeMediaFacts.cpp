/*
 * Reads a media file's frame rate, frame count, picture size, starting timecode and audio channel
 * count by running ffprobe with JSON output and parsing the streams it lists. probe takes these
 * from the first video stream and the channel count from the first audio stream. The timecode
 * conversion and frames() both depend on the rate fraction read here.
 */
#include "FakeMediaFacts.h"

#include "ExternalProgram.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace lumra::standin {

namespace {

// std::stoll already throws on text with no leading number or on overflow; this also refuses
// trailing characters, so "25x" or "25 " throws.
int64_t parseInteger(const std::string& text, const std::string& what) {
    size_t used = 0;
    const long long value = std::stoll(text, &used);
    if (used != text.size()) {
        throw std::runtime_error("unreadable " + what + ": " + text);
    }
    return value;
}

// "HH:MM:SS:FF" (or ";" before the frames) at a whole number of frames per
// second, counted without dropping frames.
int64_t framesOfTimecode(const std::string& timecode, int64_t numerator, int64_t denominator) {
    std::vector<int64_t> parts;
    size_t start = 0;
    // Running i up to size() treats the end of the text as one more separator, so the last field
    // is parsed too.
    for (size_t i = 0; i <= timecode.size(); ++i) {
        if (i == timecode.size() || timecode[i] == ':' || timecode[i] == ';') {
            parts.push_back(parseInteger(timecode.substr(start, i - start), "timecode"));
            start = i + 1;
        }
    }
    if (parts.size() != 4) {
        throw std::runtime_error("unreadable timecode: " + timecode);
    }
    // The rate is rounded to whole frames per second: 30000/1001 gives 30, so "01:00:00;00"
    // becomes 3600 × 30 = 108000 frames.
    const int64_t base = std::llround(double(numerator) / double(denominator));
    return ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * base + parts[3];
}

} // namespace

std::string FakeMediaFacts::frames(int64_t count) const {
    // For example, 3 frames at 30000/1001 gives "3003/30000s".
    return std::to_string(count * frameRateDenominator) + "/" + std::to_string(frameRateNumerator) + "s";
}

FakeMediaFacts FakeMediaFacts::probe(const std::filesystem::path& file) {
    const std::string output = runExternalProgram({
        "ffprobe", "-v", "error", "-show_entries",
        "stream=codec_type,r_frame_rate,nb_frames,channels,width,height:stream_tags=timecode", "-of", "json",
        file.string(),
    });
    const nlohmann::json probed = nlohmann::json::parse(output);
    FakeMediaFacts facts;
    bool hasVideo = false;
    for (const nlohmann::json& stream : probed.at("streams")) {
        const std::string type = stream.value("codec_type", "");
        if (type == "video" && !hasVideo) {
            hasVideo = true;
            const std::string rate = stream.at("r_frame_rate").get<std::string>();
            const size_t slash = rate.find('/');
            facts.frameRateNumerator = parseInteger(rate.substr(0, slash), "frame rate");
            facts.frameRateDenominator =
                slash == std::string::npos ? 1 : parseInteger(rate.substr(slash + 1), "frame rate");
            facts.frameCount = parseInteger(stream.at("nb_frames").get<std::string>(), "frame count");
            facts.width = stream.at("width").get<int64_t>();
            facts.height = stream.at("height").get<int64_t>();
            // Without a timecode tag, timecodeFrames keeps its default of 0.
            if (stream.contains("tags") && stream["tags"].contains("timecode")) {
                facts.timecodeFrames = framesOfTimecode(stream["tags"]["timecode"].get<std::string>(),
                                                      facts.frameRateNumerator, facts.frameRateDenominator);
            }
        } else if (type == "audio" && !facts.audioChannels) {
            facts.audioChannels = stream.at("channels").get<int64_t>();
        }
    }
    // A zero or negative rate part is refused, so frameDuration never divides by zero.
    if (!hasVideo || facts.frameRateNumerator <= 0 || facts.frameRateDenominator <= 0) {
        throw std::runtime_error("no usable video stream in " + file.string());
    }
    return facts;
}

} // namespace lumra::standin
