#include "assets/FinalCutMediaSupport.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace lumra {

namespace {

// The decoder library's demuxer names: one demuxer reads the whole QuickTime
// and MP4 family.
constexpr std::array<std::string_view, 2> kContainers = {"mov,mp4,m4a,3gp,3g2,mj2", "mxf"};

// The decoder library's codec names of what Final Cut Pro imports: H.264
// (AVC-Intra, XAVC and AVCHD included), HEVC, every ProRes, DNxHD and DNxHR
// (one codec here), MPEG-2 (XDCAM, HDV), DV (DVCPRO and DVCPRO HD included),
// MPEG-4 Part 2, Photo JPEG, Animation, Apple Intermediate Codec and
// uncompressed 10-bit 4:2:2. Not AV1, VP8, VP9 or Theora.
constexpr std::array<std::string_view, 11> kCodecs = {"h264",     "hevc",  "prores", "dnxhd", "mpeg2video", "dvvideo",
                                                      "mpeg4", "mjpeg", "qtrle",  "aic",   "v210"};

template <size_t N>
bool isListed(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

} // namespace

bool FinalCutMediaSupport::importsUnchanged(const MediaAssetProperties& properties) {
    const std::optional<MediaVideoTrack> track = properties.firstDecodableVideoTrack();
    return track && isListed(kContainers, properties.containerName) && isListed(kCodecs, track->codecName);
}

} // namespace lumra
