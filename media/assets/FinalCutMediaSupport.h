#pragma once

#include "assets/MediaAssetProperties.h"

namespace lumra {

// Which media Final Cut Pro imports as they are. This machine has no Final
// Cut Pro and no media framework of its own to ask, so the answer stands on
// the container and the codec of the video that would be edited: both must be
// ones Final Cut Pro reads. Everything else goes to Final Cut Pro as a ProRes
// copy.
class FinalCutMediaSupport {
public:
    FinalCutMediaSupport() = delete;

    // True when the container is of the QuickTime and MP4 family or MXF, and
    // the first video track that decodes here is in a codec that Final Cut Pro
    // imports. False for media without such a track or without a named
    // container.
    static bool importsUnchanged(const MediaAssetProperties& properties);
};

} // namespace lumra
