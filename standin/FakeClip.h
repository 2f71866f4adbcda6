#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumra::standin {

// A small generated test clip: moving test pattern and a tone, written by
// the ffmpeg program. Keep them short and small; each one costs a run of
// ffmpeg.
struct FakeClip {
    std::string frameRate = "25";  // as ffmpeg reads it: "25", "30000/1001"
    double seconds = 2.0;
    int width = 160;
    int height = 90;
    std::optional<int> audioChannels = 2;  // nothing: no audio track
    std::string videoCodec = "libx264";    // "libaom-av1" for AV1
    std::optional<std::string> timecode = "01:00:00:00";

    // Writes the clip to `file` (the extension picks the container); throws
    // std::runtime_error when ffmpeg fails.
    void render(const std::filesystem::path& file) const;
    // The clip as a .mov file (.mp4 for AV1) in a cache folder under the temporary folder,
    // rendered on first use and shared by the test programs that follow
    // (each test runs in a process of its own). Never modify it.
    std::filesystem::path cachedFile() const;
};

// Puts `rendered`, a file made beside `file`, in its place, unless another
// process put its own there first: that one stays, since one put over it
// would be another file under a reader already holding it (a player takes
// a file that changed as failed). `rendered` is gone afterwards.
void placeUnlessPlaced(const std::filesystem::path& rendered, const std::filesystem::path& file);

} // namespace lumra::standin
