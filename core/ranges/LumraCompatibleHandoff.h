#pragma once

#include "ranges/FCPXMLDragPayload.h"
#include "service/LumraVideo.h"
#include "tasks/Task.h"

#include <filesystem>
#include <memory>
#include <string>

namespace lumra {

class LumraDaemonClient;

// The ProRes editing copy of a source range, for originals that Final Cut Pro
// cannot take as they are: the library service renders exactly the range into
// a new file and exports that file's clip, and the copy is handed on only
// when it has the original's frame duration, the range's frame count, a clip
// over the whole copy and the original's audio.
class LumraCompatibleHandoff {
public:
    LumraCompatibleHandoff() = delete;

    // Renders "Lumra-<random UUID>.mov" into `directory` (which must exist)
    // and returns the copy's payload, whose note names the original range.
    // Throws SourceFrameGrid::changed() when `original` is not a whole-frame
    // range of its grid or when the library now has the video elsewhere or
    // missing; "The ProRes copy did not match the selected frames or audio.
    // Try a different range." when the copy differs; the service's and the
    // payload's errors unchanged. A copy once written stays on disk whatever
    // happens next.
    static Task<FCPXMLDragPayload> prepare(FCPXMLDragPayload original, LumraVideo video,
                                           std::shared_ptr<const LumraDaemonClient> client,
                                           std::filesystem::path directory);

    // "Lumra-" followed by a new random UUID in upper-case hexadecimal and
    // ".mov", 46 characters.
    static std::string newCopyFileName();

private:
    static FCPXMLDragPayload verifiedCopy(const std::string& xml, const std::filesystem::path& output,
                                          const std::string& videoId, const FCPXMLDragPayload& original);
};

} // namespace lumra
