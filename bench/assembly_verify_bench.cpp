// Verifying and annotating an assembly of 200 saved moments of about 8 MiB
// against a bare parse of the same bytes, side by side in one loop: the
// "ratio" column is the verification's time over the bare parse's. Beside
// the large plain assembly, shapes whose cost once grew with the number of
// moments times what they share, and one that a printer escaping every
// quote and ">" made six times as long, one of a value as long as fits, and
// one of thousands of resources on lines of their own, whose white space
// the reading once made nodes of;
// "peak_MB" is the most memory one verification adds, against "limit_MB".
#include "PeakMemory.h"
#include "Timing.h"
#include "RangeExport.h"
#include "SideBySide.h"
#include "ranges/FCPXMLDragPayload.h"
#include "selects/LumraAssemblyDocument.h"
#include "selects/LumraAssemblySource.h"
#include "service/LumraError.h"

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

// The document head and tail around `resources` and the spine's `items`.
std::string documentOf(const std::string& resources, const std::string& items, int64_t frameCount) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.10">
    <resources>
        <format id="r1" name="FFVideoFormat1080p24" frameDuration="1/24s" width="1920" height="1080"/>
)" + resources +
           R"(    </resources>
    <library>
        <event name="Lumra">
            <project name="Assembly">
                <sequence format="r1" tcStart="0s" duration=")" +
           frames(frameCount) + R"(">
                    <spine>
)" + items + R"(                    </spine>
                </sequence>
            </project>
        </event>
    </library>
</fcpxml>
)";
}

// The assembly the library service would answer, each clip carrying
// `markers` markers of transcript text: the bulk of a real one.
std::string assemblyOf(const std::vector<Moment>& all, size_t markers) {
    std::string resources;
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
    return documentOf(resources, spine, offset);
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

// The plain assembly's moments beside as many other assets as fit, on lines
// of their own: a library's resources exported whole with a selection.
const std::string& manyResources() {
    static const std::string xml = [] {
        std::string plain = assemblyOf(moments(), 0);
        const auto asset = [](size_t index) {
            const std::string n = std::to_string(index);
            return R"(        <asset id="u)" + n + R"(" name="unused-)" + n +
                   R"(" start="3600s" duration="100s" hasVideo="1" hasAudio="1" format="r1" audioChannels="2" audioRate="48000">
            <media-rep kind="original-media" src="file:///Volumes/Media/Library/unused-)" +
                   n + R"(.mov"/>
        </asset>
)";
        };
        std::string others;
        for (size_t i = 1; plain.size() + others.size() + asset(i).size() <= kMaximumBytes; ++i) {
            others += asset(i);
        }
        plain.insert(plain.find("    </resources>"), others);
        return plain;
    }();
    return xml;
}

const char* const kOneFile = "/Volumes/Media/Selects/one.mov";

// 200 moments of one file: each a range of its own, or all the same one.
std::vector<Moment> momentsOfOneFile(bool sameRange) {
    std::vector<Moment> all = moments();
    for (Moment& m : all) {
        m.path = kOneFile;
        m.nesting = 0;
        if (sameRange) {
            m.startFrame = 24;
        }
    }
    return all;
}

// 200 asset-clips of the one asset "a1", whose element holds `assetContent`
// and whose original representation is at `src`.
std::string oneAssetAssembly(const std::vector<Moment>& all, const std::string& src, const std::string& assetContent) {
    const std::string resources = R"(        <asset id="a1" name="one" start="3600s" duration="100s" hasVideo="1" hasAudio="1" format="r1"><media-rep kind="original-media" src=")" +
                                  src + R"("/>)" + assetContent + "</asset>\n";
    std::string items;
    int64_t offset = 0;
    for (const Moment& m : all) {
        items += R"(                        <asset-clip ref="a1" offset=")" + frames(offset) + R"(" start=")" +
                 frames(86400 + m.startFrame) + R"(" duration=")" + frames(m.frameCount) + R"(" format="r1"/>
)";
        offset += m.frameCount;
    }
    return documentOf(resources, items, offset);
}

// `unit` repeated to fill what the document leaves of the size limit.
std::string filling(const std::string& unit, size_t documentWithout) {
    std::string text;
    const size_t room = kMaximumBytes - documentWithout;
    text.reserve(room);
    while (text.size() + unit.size() <= room) {
        text += unit;
    }
    return text;
}

// One file for every moment, named through as many "./" (or "x/../")
// components as fit: the asset is one, and verified once.
std::string oneFileThrough(const std::string& step) {
    const std::vector<Moment> all = momentsOfOneFile(false);
    const std::string head = "file:///Volumes/Media/Selects/";
    const size_t without = oneAssetAssembly(all, head + "one.mov", "").size();
    return oneAssetAssembly(all, head + filling(step, without) + "one.mov", "");
}

const std::string& oneFileThroughDots() {
    static const std::string xml = oneFileThrough("./");
    return xml;
}

const std::string& oneFileThroughParents() {
    static const std::string xml = oneFileThrough("x/../");
    return xml;
}

// One asset whose element holds audio of the moment's range as often as
// fits; every moment is of that range.
const std::string& sharedAssetAudio() {
    static const std::string xml = [] {
        const std::vector<Moment> all = momentsOfOneFile(true);
        const std::string audio =
            R"(<audio ref="a1" lane="-1" offset="86424/24s" start="86424/24s" duration="48/24s"/>)";
        const std::string src = std::string("file://") + kOneFile;
        const size_t without = oneAssetAssembly(all, src, "").size();
        return oneAssetAssembly(all, src, filling(audio, without));
    }();
    return xml;
}

// One compound clip used by every moment, whose clip carries markers as
// many as fit.
const std::string& sharedCompoundLeaf() {
    static const std::string xml = [] {
        const std::vector<Moment> all = momentsOfOneFile(true);
        const auto assembly = [&](const std::string& markers) {
            const std::string resources =
                R"(        <asset id="a1" name="one" start="3600s" duration="100s" hasVideo="1" hasAudio="1" format="r1"><media-rep kind="original-media" src="file://)" +
                std::string(kOneFile) +
                R"("/></asset>
        <media id="m1" name="compound"><sequence format="r1" duration="48/24s"><spine><asset-clip ref="a1" offset="0s" start="86424/24s" duration="48/24s" format="r1">)" +
                markers + "</asset-clip></spine></sequence></media>\n";
            std::string items;
            int64_t offset = 0;
            for (const Moment& m : all) {
                items += R"(                        <ref-clip ref="m1" offset=")" + frames(offset) +
                         R"(" name="compound" duration=")" + frames(m.frameCount) + "\"/>\n";
                offset += m.frameCount;
            }
            return documentOf(resources, items, offset);
        };
        const std::string marker =
            R"(<marker start="86424/24s" duration="1/24s" value="and that is when the harbour lights came on"/>)";
        return assembly(filling(marker, assembly("").size()));
    }();
    return xml;
}

// The plain assembly's shape with every marker's value a run of double
// quotes between single quotes, and a note of ">" beside it in each clip.
const std::string& quotedAssembly() {
    static const std::string xml = [] {
        std::string text = largeAssembly();
        const std::string value = R"(value="and that is when the harbour lights came on, one after another, )";
        for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at)) {
            const size_t end = text.find('"', at + value.size());
            text.replace(at, end + 1 - at, "value='" + std::string(end - at - 7, '"') + "'");
        }
        const std::string clipEnd = "</asset-clip>";
        std::string withNotes;
        size_t from = 0;
        for (size_t at = text.find(clipEnd); at != std::string::npos; at = text.find(clipEnd, from)) {
            withNotes.append(text, from, at - from);
            withNotes += "<note>" + std::string(64, '>') + "</note>";
            from = at;
            withNotes += clipEnd;
            from += clipEnd.size();
        }
        withNotes.append(text, from);
        return withNotes;
    }();
    return xml;
}

using lumra::bench::sideBySide;

void verify(benchmark::State& state, const std::string& xml, const std::vector<lumra::LumraAssemblySource>& sources) {
    const auto work = [&] {
        const lumra::LumraAssemblyDocument document(xml, sources, "Selects");
        benchmark::DoNotOptimize(document.data().data());
    };
    lumra::bench::reportPeakMemory(state, xml, work);
    sideBySide(state, xml, work);
    state.counters["bytes"] = static_cast<double>(xml.size());
}

void hostileShape(benchmark::State& state, const std::string& (*document)(), bool sameRange) {
    verify(state, document(), sourcesOf(momentsOfOneFile(sameRange)));
}

void quoted(benchmark::State& state) {
    const std::string& xml = quotedAssembly();
    verify(state, xml, sourcesOf(moments()));
    const size_t written = lumra::LumraAssemblyDocument(xml, sourcesOf(moments()), "Selects").data().size();
    state.counters["out_per_in"] = static_cast<double>(written) / static_cast<double>(xml.size());
}

void assemblyVerify(benchmark::State& state) {
    const std::string& xml = largeAssembly();
    const std::vector<lumra::LumraAssemblySource> sources = sourcesOf(moments());
    verify(state, xml, sources);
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
    state.counters["nodes"] = static_cast<double>(nodes);
}

BENCHMARK(assemblyVerify)->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);

void assemblyOfManyResources(benchmark::State& state) {
    verify(state, manyResources(), sourcesOf(moments()));
}

BENCHMARK(assemblyOfManyResources)->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostileShape, oneFileThroughDots, oneFileThroughDots, false)
    ->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostileShape, oneFileThroughParents, oneFileThroughParents, false)
    ->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostileShape, sharedAssetAudio, sharedAssetAudio, true)
    ->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostileShape, sharedCompoundLeaf, sharedCompoundLeaf, true)
    ->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK(quoted)->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);

// One attribute value of the asset as long as fits, of "<" or a bare "&",
// which a printer escaping a character at a time once wrote out whole at
// four to five times its size before its bound refused it (XML forbids
// both: they are refused as the text is read), or of "&lt;", which is taken.
const std::string kLessThan = "<";
const std::string kAmpersand = "&";
const std::string kEscapedLessThan = "&lt;";

template <const std::string& unit>
const std::string& valuedAssembly() {
    static const std::string xml = [] {
        const std::vector<Moment> all = momentsOfOneFile(false);
        const std::string src = std::string("file://") + kOneFile;
        const auto metadata = [](const std::string& value) {
            return R"(<metadata><md key="k" value=")" + value + R"("/></metadata>)";
        };
        const size_t without = oneAssetAssembly(all, src, metadata("")).size();
        return oneAssetAssembly(all, src, metadata(filling(unit, without)));
    }();
    return xml;
}

// The verification's time to its verdict, a refusal included.
template <const std::string& unit>
void valuedAsset(benchmark::State& state) {
    const std::string& xml = valuedAssembly<unit>();
    const std::vector<lumra::LumraAssemblySource> sources = sourcesOf(momentsOfOneFile(false));
    bool refused = false;
    const auto work = [&] {
        try {
            const lumra::LumraAssemblyDocument document(xml, sources, "Selects");
            benchmark::DoNotOptimize(document.data().data());
        } catch (const lumra::LumraError&) {
            refused = true;
        }
    };
    lumra::bench::reportPeakMemory(state, xml, work);
    sideBySide(state, xml, work);
    state.counters["bytes"] = static_cast<double>(xml.size());
    state.counters["refused"] = refused ? 1 : 0;
}

BENCHMARK_TEMPLATE(valuedAsset, kLessThan)
    ->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(valuedAsset, kAmpersand)
    ->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(valuedAsset, kEscapedLessThan)
    ->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);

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
