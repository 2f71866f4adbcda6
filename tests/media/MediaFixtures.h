#pragma once

#include <QImage>
#include <QRect>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumra::testing {

// Clips that the ffmpeg program makes on first use, 160 × 90 and two seconds
// long unless said otherwise, kept in a folder beside the test program (keyed
// by the command that makes them) so that each test process does not make
// them again. In the indexed clips six black or white blocks
// along the top edge give the frame's index in binary, so a picture tells
// which frame it is, at any size; the rest is a moving test pattern. Key
// frames come every 12 frames, with B-frames between.
enum class FixtureClip {
    H264At25,             // indexed, 50 frames, no audio, .mp4 (index at the end)
    H264At2997WithAudio,  // indexed, 30000/1001 fps (60 frames), AAC audio
    H264At25Large,        // indexed, 640 × 360, one second
    H264At25LargeLong,    // indexed, 640 × 360, 60 frames
    // Indexed, 640 × 360, 12 s, index first (fast start), with noise that
    // makes it about 25 MB: a player streaming it reads ahead of playback
    // only so far, and meets a place in its middle only as it plays there.
    H264At25LongFastStart,
    H264Rotated,          // H264At25 shown turned a quarter counter-clockwise (270° clockwise)
    ProRes,               // indexed, 25 fps, ProRes 422 Proxy in .mov
    AV1,                  // indexed, 25 fps; only when hasAV1Encoder()
    FirstTrackUndecodable,// .mov: a red track of an unknown codec, then H264At25's picture
    AudioOnly,            // AAC only, .m4a
    // Containers that store times in milliseconds, so that most frames at
    // 29.97 fps lie a fraction of a millisecond off their true start: indexed,
    // 30000/1001 fps, 60 frames, no audio.
    H264At2997Matroska,   // H.264 in .mkv
    VP9At2997WebM,        // VP9 in .webm
    H264At2997Millisecond,// H.264 in .mp4 with a track time scale of 1000
};

bool hasAV1Encoder();

// Throws std::runtime_error when ffmpeg fails.
std::filesystem::path fixtureClip(FixtureClip clip);

// Runs a program with these arguments (no shell); its exit status, or -1
// when it cannot start. Standard output goes to `output` (none when empty),
// standard error nowhere.
int runProgram(const std::vector<std::string>& arguments, const std::filesystem::path& output = {});

// The frame index that an indexed picture shows (as stored, not turned);
// nullopt when its blocks are not clearly black or white.
std::optional<int> shownFrameIndex(const QImage& image);
// The picture turned by `clockwise` degrees (a multiple of 90).
QImage turned(const QImage& image, int clockwise);

// The frame that `ffmpeg -ss seconds -i clip -frames:v 1` extracts (rotation
// applied, as the program does by default), as an RGB888 image; kept in the
// cache folder.
QImage ffmpegFrame(const std::filesystem::path& clip, double seconds);
// Every frame of the clip in order as ffmpeg decodes it, pictures of `size`
// (unrotated clips only); one run per clip and process.
std::vector<QImage> ffmpegFrames(const std::filesystem::path& clip, QSize size);

// Mean absolute difference of two equally sized pictures per channel, 0-255;
// infinity when the sizes differ.
double meanDifference(const QImage& a, const QImage& b);

} // namespace lumra::testing
