// Verifying and annotating an assembly of 200 saved moments of about 8 MiB
// against a bare parse of the same bytes, side by side in one loop: the
// "ratio" column is the verification's time over the bare parse's.
#include "RangeExport.h"
#include "SideBySide.h"
#include "ranges/FCPXMLDragPayload.h"
#include "selects/LumraAssemblyDocument.h"
#include "selects/LumraAssemblySource.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

namespace {

constexpr size_t kMaximumBytes = 8'388'608;
constexpr size_t kMoments = 200;

// Frames at 24 fps as a time text.
std::string frames(int64_t count) {
    return count == 0 ? "0s" : std::to_string(count) + "/24s";
}

// One saved moment: 2 s of a file of its own whose time line starts at
// 3600 s; every tenth sits two compound clips deep, with its audio.
struct Moment {
    std::string path;
    int64_t startFrame = 0;
    int64_t frameCount = 48;
    int nesting = 0;
};

std::vector<Moment> moments() {
    std::vector<Moment> all;
    for (size_t i = 0; i < kMoments; ++i) {
        all.push_back({.path = "/Volumes/Media/Selects/moment-" + std::to_string(i + 1) + ".mov",
                       .startFrame = 24 + static_cast<int64_t>(i % 50) * 24,
                       .nesting = i % 10 == 0 ? 2 : 0});
    }
    return all;
}

std::vector<lumra::LumraAssemblySource> sourcesOf(const std::vector<Moment>& all) {
    std::vector<lumra::LumraAssemblySource> sources;
    for (size_t i = 0; i < all.size(); ++i) {
        const Moment& m = all[i];
        lumra::standin::RangeExport exported;
        exported.mediaReps = R"(<media-rep kind="original-media" src="file://)" + m.path + R"("/>)";
        exported.clipStart = frames(86400 + m.startFrame);
        exported.clipDuration = frames(m.frameCount);
        lumra::LumraSelectsItem item;
        item.id = "item-" + std::to_string(i + 1);
        item.selectsId = "list-1";
        item.videoId = "video-" + std::to_string(i + 1);
        item.sourceFilePath = m.path;
        sources.push_back(
            {item, lumra::FCPXMLDragPayload(exported.xml(), item.videoId, m.path, nullptr)});
    }
    return sources;
}

// The assembly the library service would answer, each clip carrying
// `markers` markers of transcript text: the bulk of a real one.
std::string assemblyOf(const std::vector<Moment>& all, size_t markers) {
    std::string resources =
        R"(        <format id="r1" name="FFVideoFormat1080p24" frameDuration="1/24s" width="1920" height="1080"/>
)";
    std::string spine;
    int64_t offset = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const Moment& m = all[i];
        const std::string n = std::to_string(i + 1);
        const std::string asset = "a" + n;
        const std::string start = frames(86400 + m.startFrame);
        const std::string duration = frames(m.frameCount);
        resources += R"(        <asset id=")" + asset + R"(" name="moment-)" + n +
                     R"(" start="3600s" duration="100s" hasVideo="1" hasAudio="1" format="r1" audioChannels="2" audioRate="48000">
            <media-rep kind="original-media" src="file://)" +
                     m.path + R"("/>
        </asset>
)";
        std::string body;
        for (size_t k = 0; k < markers; ++k) {
            body += R"(<marker start=")" + frames(86400 + m.startFrame + static_cast<int64_t>(k % 48)) +
                    R"(" duration="1/24s" value="and that is when the harbour lights came on, one after another, )"
                    R"(all the way along the quay, and we knew the boats would be back before morning )" +
                    std::to_string(k) + R"("/>)";
        }
        if (m.nesting > 0) {
            body += R"(<audio ref=")" + asset + R"(" lane="-1" offset=")" + start + R"(" start=")" + start +
                    R"(" duration=")" + duration + R"("/>)";
        }
        const auto clip = [&](const std::string& offsetText) {
            return R"(<asset-clip ref=")" + asset + R"(" offset=")" + offsetText + R"(" name="moment-)" + n +
                   R"(" start=")" + start + R"(" duration=")" + duration + R"(" format="r1" tcFormat="NDF">)" +
                   body + "</asset-clip>";
        };
        std::string inner = m.nesting == 0 ? clip(frames(offset)) : clip("0s");
        for (int level = m.nesting; level >= 1; --level) {
            const std::string media = "m" + n + "-" + std::to_string(level);
            resources += R"(        <media id=")" + media + R"(" name="compound"><sequence format="r1" duration=")" +
                         duration + R"("><spine>)" + inner + "</spine></sequence></media>\n";
            inner = R"(<ref-clip ref=")" + media + R"(" offset=")" + (level == 1 ? frames(offset) : "0s") +
                    R"(" name="compound-)" + n + R"(" duration=")" + duration + R"("/>)";
        }
        spine += "                        " + inner + "\n";
        offset += m.frameCount;
    }
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.10">
    <resources>
)" + resources +
           R"(    </resources>
    <library>
        <event name="Lumra">
            <project name="Assembly">
                <sequence format="r1" tcStart="0s" duration=")" +
           frames(offset) + R"(">
                    <spine>
)" + spine + R"(                    </spine>
                </sequence>
            </project>
        </event>
    </library>
</fcpxml>
)";
}

// As many markers per clip as keep the assembly under the size limit.
const std::string& largeAssembly() {
    static const std::string xml = [] {
        const std::vector<Moment> all = moments();
        // Markers grow with their number's digits: estimated, then trimmed.
        const size_t perMarker = (assemblyOf(all, 2).size() - assemblyOf(all, 1).size()) / kMoments;
        size_t markers = (kMaximumBytes - assemblyOf(all, 0).size()) / (perMarker * kMoments);
        std::string xml = assemblyOf(all, markers);
        while (xml.size() > kMaximumBytes) {
            xml = assemblyOf(all, --markers);
        }
        return xml;
    }();
    return xml;
}

using lumra::bench::sideBySide;

void assemblyVerify(benchmark::State& state) {
    const std::string& xml = largeAssembly();
    const std::vector<lumra::LumraAssemblySource> sources = sourcesOf(moments());
    sideBySide(state, xml, [&] {
        const lumra::LumraAssemblyDocument document(xml, sources, "Selects");
        benchmark::DoNotOptimize(document.data().data());
    });
    pugi::xml_document document;
    document.load_buffer(xml.data(), xml.size());
    size_t nodes = 0;
    for (pugi::xml_node node = document.first_child(); node;) {
        ++nodes;
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling()) {
            node = node.parent();
        }
        node = node ? node.next_sibling() : node;
    }
    state.counters["bytes"] = static_cast<double>(xml.size());
    state.counters["nodes"] = static_cast<double>(nodes);
}

BENCHMARK(assemblyVerify)->UseManualTime()->MinWarmUpTime(1)->MinTime(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Freed memory stays in the process: on a virtual machine whose page
    // faults are slow, handing megabytes back and faulting them in again on
    // every iteration would be most of what is measured, on both sides.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
