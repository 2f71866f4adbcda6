#include "ranges/LumraCompatibleHandoff.h"

#include "ranges/SourceFrameGrid.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "tasks/TaskAwaiters.h"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace lumra {

namespace {

const char* const kCopyMismatch = "The ProRes copy did not match the selected frames or audio. Try a different range.";

// The copy's FCPXML is asked to end this much of a frame before its last
// boundary, so that the service's rounding lands on that boundary.
constexpr double kEndPullBackFrames = 0.499;

} // namespace

std::string LumraCompatibleHandoff::newCopyFileName() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("no random bytes for a file name");
    }
    // A version 4 UUID: random but for the version and variant bits.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    std::string name = "Lumra-";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            name += '-';
        }
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        name += digits;
    }
    return name + ".mov";
}

Task<FCPXMLDragPayload> LumraCompatibleHandoff::prepare(FCPXMLDragPayload original, LumraVideo video,
                                                        std::shared_ptr<const LumraDaemonClient> client,
                                                        std::filesystem::path directory) {
    const SourceFrameGrid grid(original);
    const FrameRange range = grid.verifiedSelection(original);

    const LumraVideo fresh = co_await client->video(video.id);
    if (fresh.filePath != video.filePath || fresh.availabilityStatus == "missing") {
        throw SourceFrameGrid::changed();
    }

    const std::filesystem::path output = directory / newCopyFileName();
    const std::string name = video.fileName + " (ProRes)";
    // Exact boundaries: the copy holds the whole last frame.
    co_await client->exportProRes(original.sourceURL().path(), name, grid.seconds(range.start),
                                  grid.seconds(range.endExclusive), output, original.audioChannels());
    co_await checkCancellation();

    // The copy's own time line starts at 0.
    const int64_t frames = range.endExclusive - range.start;
    const std::string xml = co_await client->rangeXML(
        output.string(), name, 0.0, grid.seconds(frames) - kEndPullBackFrames * grid.frameDuration());
    co_return verifiedCopy(xml, output, video.id, original);
}

FCPXMLDragPayload LumraCompatibleHandoff::verifiedCopy(const std::string& xml, const std::filesystem::path& output,
                                                       const std::string& videoId,
                                                       const FCPXMLDragPayload& original) {
    const SourceFrameGrid grid(original);
    const FrameRange range = grid.verifiedSelection(original);

    FCPXMLDragPayload copy(xml, videoId, output.string(), &original);
    const SourceFrameGrid copyGrid(copy);
    // The frame duration must be the very same number: a copy at a rate that
    // differs in the last digit would drift from the original's frames.
    const bool sameFrames = copyGrid.frameDuration() == grid.frameDuration() &&
                            copyGrid.frameCount() == range.endExclusive - range.start;
    if (!sameFrames || copyGrid.verifiedSelection(copy) != copyGrid.wholeClip()) {
        throw LumraError::message(kCopyMismatch);
    }
    const bool sameAudio = copy.hasAudio() == original.hasAudio() &&
                           (!original.audioChannels() || copy.audioChannels() == original.audioChannels());
    if (!sameAudio) {
        throw LumraError::message(kCopyMismatch);
    }
    return copy;
}

} // namespace lumra
