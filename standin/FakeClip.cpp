/*
 * Generates short synthetic clips with ffmpeg's lavfi test-pattern and sine sources, and caches
 * them in a per-user folder under the temporary folder so that later test processes reuse them.
 * cachedFile builds a file name from every field that shapes the output. It returns an existing
 * file at once, or has render write a uniquely named partial file beside it. placeUnlessPlaced
 * then links that file in, unless another process placed one first, and removes the partial file
 * in every case.
 */
#include "FakeClip.h"

#include "ExternalProgram.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <random>
#include <sstream>
#include <vector>

namespace lumra::standin {

void FakeClip::render(const std::filesystem::path& file) const {
    std::ostringstream video;
    // With the defaults (160, 90, "25") this yields testsrc2=size=160x90:rate=25.
    video << "testsrc2=size=" << width << "x" << height << ":rate=" << frameRate;
    std::vector<std::string> arguments = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", video.str()};
    if (audioChannels) {
        arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
    }
    // The lavfi sources do not end on their own, so -t is what bounds the clip's length.
    arguments.insert(arguments.end(), {"-t", std::to_string(seconds), "-c:v", videoCodec, "-pix_fmt", "yuv420p"});
    if (videoCodec == "libx264") {
        arguments.insert(arguments.end(), {"-preset", "ultrafast", "-g", "12"});
    } else if (videoCodec == "libaom-av1") {
        arguments.insert(arguments.end(), {"-cpu-used", "8", "-row-mt", "1"});
    }
    // Guarded by the same test as the second input, so audio options appear only when a sine
    // stream exists to encode.
    if (audioChannels) {
        arguments.insert(arguments.end(), {"-c:a", "aac", "-ac", std::to_string(*audioChannels)});
    }
    if (timecode) {
        arguments.insert(arguments.end(), {"-timecode", *timecode});
    }
    arguments.push_back(file.string());
    runExternalProgram(arguments);
}

} // namespace lumra::standin

namespace lumra::standin {

std::filesystem::path FakeClip::cachedFile() const {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder = std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
                                         ("lumra-fixture-clips-" + std::to_string(::getuid()));
    std::ostringstream key;
    // The key holds every field render reads, so clips differing in any of them get different
    // files; the leading tag keeps these names apart from names built any other way.
    key << "v1-" << frameRate << "-" << seconds << "-" << width << "x" << height << "-"
        << (audioChannels ? std::to_string(*audioChannels) : std::string("silent")) << "-" << videoCodec << "-"
        << timecode.value_or("notc");
    std::string name = key.str();
    // Keeps the name one safe path component: "30000/1001" becomes "30000_1001" and "01:00:00:00"
    // becomes "01_00_00_00".
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') {
            c = '_';
        }
    }
    // QuickTime files cannot carry AV1; MP4 can.
    const std::string extension = videoCodec == "libaom-av1" ? ".mp4" : ".mov";
    const std::filesystem::path file = folder / (name + extension);
    // Only finished renders are ever linked in under this name, so an existing file is complete.
    if (std::filesystem::exists(file)) {
        return file;
    }
    std::filesystem::create_directories(folder);
    // Rendered beside it, so that a parallel test never reads half a clip.
    std::random_device device;
    // The random number keeps two processes rendering the same clip from writing into one partial
    // file.
    const std::filesystem::path partial = folder / (name + "." + std::to_string(device()) + ".partial" + extension);
    render(partial);
    placeUnlessPlaced(partial, file);
    return file;
}

void placeUnlessPlaced(const std::filesystem::path& rendered, const std::filesystem::path& file) {
    // A link, unlike a rename, never takes the place of a file already there.
    std::error_code placedFirst;
    // The error_code overload reports an existing target instead of throwing, so a lost race is
    // not an exception here.
    std::filesystem::create_hard_link(rendered, file, placedFirst);
    std::filesystem::remove(rendered);
    // An error while the file exists means another process placed its clip first, and that clip
    // stays; only an error with no file there is a failure.
    if (placedFirst && !std::filesystem::exists(file)) {
        throw std::filesystem::filesystem_error("cannot place a rendered clip", file, placedFirst);
    }
}

} // namespace lumra::standin
