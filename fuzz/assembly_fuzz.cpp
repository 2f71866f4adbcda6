// The assembly: the service's sequence, verified against three saved moments
// (ranges of 24 fps files) and annotated. The sources are those of the
// assembly tests: frames 24..<72 of a.mov, 0..<24 of b.mov (nested two
// compound clips deep there) and the last 24 frames of c.mov. The annotated
// document must read the same to a second parser.
#include "RangeExport.h"
#include "SecondParser.h"
#include "selects/LumraAssemblyDocument.h"
#include "service/LumraError.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string frames(int64_t count) {
    return count == 0 ? "0s" : std::to_string(count) + "/24s";
}

std::vector<lumra::LumraAssemblySource> makeSources() {
    struct Moment {
        const char* path;
        int64_t startFrame;
        int64_t frames;
    };
    const Moment moments[] = {{"/media/a.mov", 24, 48}, {"/media/b.mov", 0, 24}, {"/media/c.mov", 2376, 24}};
    std::vector<lumra::LumraAssemblySource> sources;
    for (size_t i = 0; i < std::size(moments); ++i) {
        const Moment& m = moments[i];
        lumra::standin::RangeExport exported;
        exported.mediaReps = std::string(R"(<media-rep kind="original-media" src="file://)") + m.path + R"("/>)";
        exported.clipStart = frames(86400 + m.startFrame);
        exported.clipDuration = frames(m.frames);
        const std::string videoId = "video-" + std::to_string(i + 1);
        lumra::LumraSelectsItem item;
        item.id = "item-" + std::to_string(i + 1);
        item.selectsId = "list-1";
        item.videoId = videoId;
        item.sourceFilePath = m.path;
        sources.push_back({item, lumra::FCPXMLDragPayload(exported.xml(), videoId, m.path, nullptr)});
    }
    return sources;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<lumra::LumraAssemblySource> sources = makeSources();
    try {
        const lumra::LumraAssemblyDocument document(std::string_view(reinterpret_cast<const char*>(data), size),
                                                    sources, "Selects");
        lumra::fuzz::expectSameReading(document.data(), "the assembly");
    } catch (const lumra::LumraError&) {
    }
    return 0;
}
