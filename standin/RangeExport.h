#pragma once

#include <optional>
#include <string>

namespace lumra::standin {

// The FCPXML that the library service exports for one range, with each part
// that the tests vary as a field. The defaults describe a valid export: a
// 100 s clip at 24 fps whose time line starts at 3600 s, and the range of
// its frames 24..<72. The service's own export also names the asset's
// format (assetFormat "r1"), which the defaults leave out.
struct RangeExport {
    std::string version = "1.10";
    std::string name = "interview";  // of the asset and its clip, already escaped for XML
    std::string frameDuration = "1/24s";
    std::optional<std::string> formatName = "FFVideoFormat1080p24";
    std::string width = "1920";
    std::string height = "1080";
    std::optional<std::string> assetFormat;  // the asset's format attribute
    std::string assetStart = "3600s";
    std::string assetDuration = "100s";
    std::optional<std::string> hasAudio = "1";
    std::optional<std::string> audioChannels = "2";
    std::string mediaReps = R"(<media-rep kind="original-media" src="file:///media/clips/interview.mov"/>)";
    std::string clipStart = "86424/24s";
    std::string clipDuration = "48/24s";
    std::string clipChildren;
    std::string spineExtra;

    std::string xml() const {
        std::string asset = R"(<asset id="r2" name=")" + name + R"(" start=")" + assetStart + R"(" duration=")" +
                            assetDuration + R"(" hasVideo="1")";
        if (assetFormat) {
            asset += R"( format=")" + *assetFormat + R"(")";
        }
        if (hasAudio) {
            asset += R"( hasAudio=")" + *hasAudio + R"(")";
        }
        if (audioChannels) {
            asset += R"( audioChannels=")" + *audioChannels + R"(")";
        }
        asset += ">\n            " + mediaReps + "\n        </asset>";
        return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version=")" + version + R"(">
    <resources>
        <format id="r1")" + (formatName ? R"( name=")" + *formatName + R"(")" : std::string()) +
               R"( frameDuration=")" + frameDuration + R"(" width=")" + width + R"(" height=")" + height + R"("/>
        )" + asset + R"(
    </resources>
    <library>
        <event name="Lumra">
            <project name="Range">
                <sequence format="r1" tcStart="0s" duration=")" + clipDuration + R"(">
                    <spine>
                        <asset-clip ref="r2" offset="0s" name=")" + name + R"(" start=")" + clipStart +
               R"(" duration=")" + clipDuration + R"(" format="r1">)" + clipChildren + R"(</asset-clip>)" +
               spineExtra + R"(
                    </spine>
                </sequence>
            </project>
        </event>
    </library>
</fcpxml>
)";
    }
};

inline const char* const kExportedMediaPath = "/media/clips/interview.mov";

} // namespace lumra::standin
