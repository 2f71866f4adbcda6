/*
 * Checks FinalCutMediaSupport::importsUnchanged against a table of cases. Each case sets only a
 * container name and a list of video tracks on a fresh properties object, and states whether the
 * clip passes unchanged.
 */
#include "assets/FinalCutMediaSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumra {
namespace {

// Sets only the codec and the decodable flag, so every case differs in those two fields alone.
MediaVideoTrack track(std::string codec, bool decodable = true) {
    MediaVideoTrack made;
    made.codecName = std::move(codec);
    made.isDecodable = decodable;
    return made;
}

// Both the container and the codec of the first decodable track decide.
TEST(FinalCutMediaSupport, NeedsAContainerAndACodecThatFinalCutImports) {
    // One comma-separated name list, shared by the MP4 and QuickTime cases, so a match has to
    // accept the whole list as given.
    const std::string quickTime = "mov,mp4,m4a,3gp,3g2,mj2";
    struct Case {
        const char* name;
        std::string container;
        std::vector<MediaVideoTrack> tracks;
        bool imports;
    };
    // The last rows show that undecodable tracks are skipped and only the first decodable one
    // decides. An undecodable H.264 before AV1 leaves AV1, which refuses, while an undecodable
    // track before H.264 leaves H.264, which imports.
    const Case cases[] = {
        {"H.264 in MP4", quickTime, {track("h264")}, true},
        {"ProRes in QuickTime", quickTime, {track("prores")}, true},
        {"HEVC in QuickTime", quickTime, {track("hevc")}, true},
        {"DNxHR in MXF", "mxf", {track("dnxhd")}, true},
        {"MPEG-2 in MXF", "mxf", {track("mpeg2video")}, true},
        {"AV1 in MP4", quickTime, {track("av1")}, false},
        {"VP9 in MP4", quickTime, {track("vp9")}, false},
        {"H.264 in Matroska", "matroska,webm", {track("h264")}, false},
        {"H.264 in MPEG-TS", "mpegts", {track("h264")}, false},
        {"H.264 in AVI", "avi", {track("h264")}, false},
        {"no container named", "", {track("h264")}, false},
        {"the first track decodes and is AV1", quickTime, {track("h264", false), track("av1")}, false},
        {"the first track does not decode, the second is H.264", quickTime, {track("", false), track("h264")}, true},
        {"no decodable video", quickTime, {track("h264", false)}, false},
        {"no video", quickTime, {}, false},
    };
    for (const Case& c : cases) {
        // Names the failing row, since every row runs through one EXPECT.
        SCOPED_TRACE(c.name);
        MediaAssetProperties properties;
        properties.containerName = c.container;
        properties.videoTracks = c.tracks;
        EXPECT_EQ(FinalCutMediaSupport::importsUnchanged(properties), c.imports);
    }
}

} // namespace
} // namespace lumra
