#pragma once

#include <string>

namespace lumra::testing {

// The clip-only FCPXML document that the panel sends in a reveal request,
// with each part a test varies as a field. The defaults: a 25 fps source
// whose time line starts at 3600 s, 100 s long, and its frames 25..<75.
struct ClipDocument {
    std::string version = "1.10";
    std::string frameDuration = R"( frameDuration="1/25s")";
    std::string formatId = R"( id="r1")";
    std::string formatChildren;
    std::string assetAttributes = R"( id="r2" format="r1" start="3600s" duration="100s" hasVideo="1")";
    std::string mediaSource = "file:///media/clip.mov";
    std::string mediaKind = "original-media";
    std::string assetChildren; // besides the media-rep
    std::string resourcesExtra;
    std::string clipAttributes =
        R"( ref="r2" offset="0s" name="Interview" start="3601s" duration="2s" format="r1" tcFormat="NDF" audioRole="dialogue")";
    std::string clipChildren = "<note>Lumra video ID: video-7</note>";
    std::string rootExtra;
    std::string clipElement; // replaces the clip under the root when set

    std::string xml() const {
        const std::string clip = clipElement.empty()
                                     ? "<asset-clip" + clipAttributes + ">" + clipChildren + "</asset-clip>"
                                     : clipElement;
        return R"(<?xml version="1.0" encoding="UTF-8"?>
<fcpxml version=")" + version + R"(">
    <import-options>
        <option key="copy assets" value="0"/>
    </import-options>
    <resources>
        <format)" + formatId + R"( name="FFVideoFormat1080p25")" + frameDuration + R"( width="1920" height="1080">)" +
               formatChildren + R"(</format>
        <asset)" + assetAttributes + R"(>
            <media-rep kind=")" + mediaKind + R"(" src=")" + mediaSource + R"("/>)" + assetChildren + R"(
        </asset>)" + resourcesExtra + R"(
    </resources>
    )" + clip + rootExtra + R"(
</fcpxml>
)";
    }
};

} // namespace lumra::testing
