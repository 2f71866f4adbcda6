// Reading a project snapshot of about 8 MiB against a bare parse of the same
// bytes, side by side in one loop (the "ratio" column is the reader's time
// over the bare parse's), for a large plain project and for two shapes whose
// work once grew faster than their size; and the usage check of a window's results against
// a snapshot's uses, whose cost must grow with their sum, not their product.
#include "FakeLibraryMethods.h"
#include "FakeLibraryService.h"
#include "PeakMemory.h"
#include "Timing.h"
#include "SideBySide.h"
#include "documents/CutContextCoordinator.h"
#include "documents/FCPXMLCutContext.h"
#include "service/LumraConnection.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraSearchResult.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pugixml.hpp>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaximumBytes = 8'388'608;
// Story elements the reader walks at most; every clip here is one.
constexpr size_t kMaximumClips = 20'000;
constexpr size_t kMediaFiles = 10;

std::string mediaPath(size_t index) {
    return "/Volumes/Media/Library/clip-" + std::to_string(index) + ".mov";
}

// A project whose storyline holds `clips` clips of 2 s, one after another,
// cut from `kMediaFiles` files of 1800 s (time lines from 3600 s). Each clip
// carries a marker whose text is `padding` bytes long.
std::string project(size_t clips, size_t padding) {
    std::string resources = R"(        <format id="r1" name="FFVideoFormat1080p25" frameDuration="1/25s" width="1920" height="1080"/>
)";
    for (size_t m = 0; m < kMediaFiles; ++m) {
        resources += R"(        <asset id="m)" + std::to_string(m) + R"(" name="clip-)" + std::to_string(m) +
                     R"(" start="3600s" duration="1800s" hasVideo="1" hasAudio="1" format="r1" audioChannels="2">
            <media-rep kind="original-media" src="file://)" +
                     mediaPath(m) + R"("/>
        </asset>
)";
    }
    std::string spine;
    spine.reserve(clips * (300 + padding));
    const std::string words(padding, 'w');
    for (size_t i = 0; i < clips; ++i) {
        const size_t start = 3600 + (i * 37) % 1790;
        spine += R"(                        <asset-clip ref="m)" + std::to_string(i % kMediaFiles) + R"(" offset=")" +
                 std::to_string(2 * i) + R"(s" name="Interview answer )" + std::to_string(i) + R"(" start=")" +
                 std::to_string(start) + R"(s" duration="2s" format="r1" tcFormat="NDF" audioRole="dialogue">)";
        if (padding > 0) {
            spine += R"(<marker start=")" + std::to_string(start) + R"(s" duration="1/25s" value=")" + words +
                     R"("/>)";
        }
        spine += "</asset-clip>\n";
    }
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11">
    <resources>
)" + resources + R"(    </resources>
    <library>
        <event name="Edit">
            <project name="Feature cut">
                <sequence format="r1" tcStart="0s" duration=")" +
           std::to_string(2 * clips) + R"(s">
                    <spine>
)" + spine + R"(                    </spine>
                </sequence>
            </project>
        </event>
    </library>
</fcpxml>
)";
}

// The largest project the reader takes in both size and story elements:
// 19,990 clips with their markers, just under 8 MiB.
const std::string& largeProject() {
    static const std::string xml = [] {
        constexpr size_t kClips = kMaximumClips - 10;
        const size_t bare = project(kClips, 0).size();
        // A marker adds its markup and its text.
        const size_t markup = project(1, 1).size() - project(1, 0).size() - 1;
        const size_t padding = (kMaximumBytes - bare) / kClips - markup;
        return project(kClips, padding);
    }();
    return xml;
}

using lumra::bench::reportPeakMemory;
using lumra::bench::sideBySide;

const char* const kDocumentStart = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11">
)";

// One note of nearly 8 MiB above 19,000 clips of a ProRes editing copy: the
// notes of every clip's ancestors are its provenance, which must be read
// once, not once per clip.
const std::string& notedCopies() {
    static const std::string xml = [] {
        constexpr size_t kClips = 19'000;
        std::string copy = (lumra::LumraConnection::accountHome() / "Movies" / "Lumra Final Cut Media" /
                            "Lumra-0B7C4D21-9E3A-4F6B-8C1D-2E5F7A9B3C4D.mov")
                               .string();
        std::string url = "file://";
        for (const char c : copy) {
            url += c == ' ' ? std::string("%20") : std::string(1, c);
        }
        const std::string provenance =
            "Lumra video ID: 5f2c8e1a-3b4d-4c6e-9a7f-1d2e3f4a5b6c\nOriginal source: interview.mov\n"
            "Original start: 3610s\nOriginal duration: 4s\nOriginal frame duration: 1/25s";
        std::string head = std::string(kDocumentStart) + R"(<resources><format id="r1" frameDuration="1/25s"/>
<asset id="c" start="0s" duration="4s" hasVideo="1"><media-rep kind="original-media" src=")" +
                           url + R"("/><note>)" + provenance + R"(</note></asset></resources>
<library><event name="Edit"><project name="Copies"><sequence format="r1" duration="4s"><spine>
<clip offset="0s" start="0s" duration="4s"><note>)" + provenance + "\n";
        std::string clips;
        for (size_t i = 0; i < kClips; ++i) {
            clips += R"(<asset-clip ref="c" lane="1" offset="0s" duration="4s"/>)";
        }
        const std::string tail = "</clip></spine></sequence></project></event></library></fcpxml>\n";
        const std::string line = "Said on the day, and kept with the clip.\n";
        std::string filler;
        const size_t room = kMaximumBytes - head.size() - clips.size() - tail.size() - std::strlen("</note>");
        while (filler.size() + line.size() <= room) {
            filler += line;
        }
        return head + filler + "</note>" + clips + tail;
    }();
    return xml;
}

// 19,990 uses of a compound clip whose storyline holds one clip among
// 39,000 elements that are not story elements: every use walks them all.
const std::string& wideCompounds() {
    static const std::string xml = [] {
        std::string media = R"(<asset-clip ref="a" offset="0s" start="0s" duration="1s"/>)";
        for (size_t i = 0; i < 39'000; ++i) {
            media += "<x/>";
        }
        std::string spine;
        for (size_t i = 0; i < 19'990; ++i) {
            spine += R"(<ref-clip ref="m" offset="0s" duration="1s"/>)";
        }
        return std::string(kDocumentStart) + R"(<resources><format id="r1" frameDuration="1/25s"/>
<asset id="a" start="0s" duration="10s" hasVideo="1"><media-rep kind="original-media" src="file:///media/a.mov"/></asset>
<media id="m"><sequence duration="1s"><spine>)" +
               media + R"(</spine></sequence></media></resources>
<library><event name="Edit"><project name="Compounds"><sequence format="r1" duration="1s"><spine>)" +
               spine + "</spine></sequence></project></event></library></fcpxml>\n";
    }();
    return xml;
}

// `head`, then `unit` as often as the document stays within the size limit
// with `tail` after it.
std::string filled(const std::string& head, const std::string& unit, const std::string& tail) {
    std::string xml = head;
    const size_t room = kMaximumBytes - head.size() - tail.size();
    xml.reserve(kMaximumBytes);
    for (size_t used = 0; used + unit.size() <= room; used += unit.size()) {
        xml += unit;
    }
    return xml + tail;
}

// `count` copies of `text`.
std::string repeated(const std::string& text, size_t count) {
    std::string all;
    all.reserve(text.size() * count);
    for (size_t i = 0; i < count; ++i) {
        all += text;
    }
    return all;
}

// A project of one 10 s asset whose storyline holds `spine`, the asset's
// source being `source` and the project named `name`.
std::string projectOf(const std::string& resources, const std::string& spine, const std::string& name = "Cut") {
    return std::string(kDocumentStart) + R"(<resources><format id="r1" frameDuration="1/25s"/>)" + resources +
           R"(</resources>
<library><event name="Edit"><project name=")" +
           name + R"("><sequence format="r1" duration="1s"><spine>)" + spine +
           "</spine></sequence></project></event></library></fcpxml>\n";
}

const char* const kTenSeconds = R"(<asset id="a" start="0s" duration="10s" hasVideo="1"><media-rep kind="original-media" src=")";

// 9,990 uses of a compound clip whose one clip starts at a time written with
// nearly 8 MiB of digits: each element's times are read once, not at every
// use.
const std::string& longTimeCompounds() {
    static const std::string xml = [] {
        const std::string uses = repeated(R"(<ref-clip ref="m" offset="0s" duration="1s"/>)", 9'990);
        const std::string head = std::string(kDocumentStart) + R"(<resources><format id="r1" frameDuration="1/25s"/>)" +
                                 kTenSeconds + R"(file:///media/a.mov"/></asset>
<media id="m"><sequence duration="1s"><spine><asset-clip ref="a" offset="0s" duration="1s" start="1.)";
        const std::string tail = R"(s"/></spine></sequence></media></resources>
<library><event name="Edit"><project name="Compounds"><sequence format="r1" duration="1s"><spine>)" +
                                 uses + "</spine></sequence></project></event></library></fcpxml>\n";
        return filled(head, "0", tail);
    }();
    return xml;
}

// A binary tree of compound clips 13 deep: each compound's storyline uses the
// one below twice, so the walk passes the same two clips thousands of times
// before the 20,000 visits end it. Each carries thousands of attributes that
// the reader has no use for.
const std::string& compoundTree() {
    static const std::string xml = [] {
        constexpr size_t kDepth = 13;
        const size_t padding = kMaximumBytes / (2 * kDepth + 1) / 12;
        std::string attributes;
        for (size_t i = 0; i < padding; ++i) {
            attributes += " p" + std::to_string(i) + "=\"1\"";
        }
        const auto use = [&](size_t level) {
            return R"(<ref-clip ref="m)" + std::to_string(level) + R"(" offset="0s" duration="1s")" + attributes + "/>";
        };
        std::string resources = std::string(kTenSeconds) + R"(file:///media/a.mov"/></asset>)" +
                                R"(<media id="m0"><sequence duration="1s"><spine><asset-clip ref="a" offset="0s" duration="1s"/></spine></sequence></media>)";
        for (size_t level = 1; level <= kDepth; ++level) {
            resources += "<media id=\"m" + std::to_string(level) + R"("><sequence duration="1s"><spine>)" +
                         use(level - 1) + use(level - 1) + "</spine></sequence></media>";
        }
        return projectOf(resources, use(kDepth), "Compound tree");
    }();
    return xml;
}

// 19,990 uses of an asset whose path holds `unit` over and over, nearly
// 8 MiB of it: one long name, whose URL the uses share; "./" components,
// which a path is normalised of in one pass; or combining marks, a path no
// real file has.
std::string pathUses(const std::string& unit) {
    const std::string uses = repeated(R"(<asset-clip ref="a" offset="0s" duration="1s"/>)", 19'990);
    const std::string head = std::string(kDocumentStart) + R"(<resources><format id="r1" frameDuration="1/25s"/>)" +
                             kTenSeconds + "file:///media/";
    const std::string tail = R"(a.mov"/></asset></resources>
<library><event name="Edit"><project name="Paths"><sequence format="r1" duration="1s"><spine>)" +
                             uses + "</spine></sequence></project></event></library></fcpxml>\n";
    return filled(head, unit, tail);
}

const std::string& longURLUses() {
    static const std::string xml = pathUses("a");
    return xml;
}

const std::string& dottedPathUses() {
    static const std::string xml = pathUses("./");
    return xml;
}

// U+0301, the combining acute accent.
const std::string& markedPathUses() {
    static const std::string xml = pathUses("\xCC\x81");
    return xml;
}

// Paths dense in combining marks that the reader takes: runs of exactly 30
// after a letter, runs ended by a grapheme joiner (U+034F) or a zero-width
// joiner (U+200D), which are no marks, and runs written as percent escapes.
std::string thirtyTimes(const std::string& mark) {
    return repeated(mark, 30);
}

const std::string& markRunUses() {
    static const std::string xml = pathUses("e" + thirtyTimes("\xCC\x81"));
    return xml;
}

const std::string& graphemeJoinedRunUses() {
    static const std::string xml = pathUses(thirtyTimes("\xCC\x81") + "\xCD\x8F");
    return xml;
}

const std::string& zeroWidthJoinedRunUses() {
    static const std::string xml = pathUses(thirtyTimes("\xCC\x81") + "\xE2\x80\x8D");
    return xml;
}

const std::string& escapedMarkRunUses() {
    static const std::string xml = pathUses("e" + thirtyTimes("%CC%81"));
    return xml;
}

// A project named with nearly 8 MiB of short lines, of which 200 characters
// are kept.
const std::string& longName() {
    static const std::string xml = [] {
        const std::string head = std::string(kDocumentStart) + R"(<resources><format id="r1" frameDuration="1/25s"/>)" +
                                 kTenSeconds + R"(file:///media/a.mov"/></asset></resources>
<library><event name="Edit"><project name=")";
        const std::string tail = R"("><sequence format="r1" duration="1s"><spine><asset-clip ref="a" offset="0s" duration="1s"/></spine></sequence></project></event></library></fcpxml>
)";
        return filled(head, "Sc&#232;ne&#10; ", tail);
    }();
    return xml;
}

void projectSnapshot(benchmark::State& state) {
    const std::string& xml = largeProject();
    size_t uses = 0;
    sideBySide(state, xml, [&] {
        const lumra::FCPXMLCutContext snapshot(xml);
        uses = snapshot.uses().size();
    });
    reportPeakMemory(state, xml, [&] { const lumra::FCPXMLCutContext snapshot(xml); });
    state.counters["bytes"] = static_cast<double>(xml.size());
    state.counters["uses"] = static_cast<double>(uses);
}

// A document that may be refused: the reader's time to its verdict.
void hostileShape(benchmark::State& state, const std::string& (*document)()) {
    const std::string& xml = document();
    if (xml.size() > kMaximumBytes) {
        state.SkipWithError("the document is over the size limit");
        return;
    }
    size_t uses = 0;
    bool refused = false;
    const auto read = [&] {
        try {
            const lumra::FCPXMLCutContext snapshot(xml);
            uses = snapshot.uses().size();
        } catch (const lumra::LumraError&) {
            refused = true;
        }
    };
    sideBySide(state, xml, read);
    reportPeakMemory(state, xml, read);
    state.counters["bytes"] = static_cast<double>(xml.size());
    state.counters["uses"] = static_cast<double>(uses);
    state.counters["refused"] = refused ? 1 : 0;
}

// The usage check of `rows` results (over kMediaFiles videos) against a
// snapshot of `uses` uses, through the coordinator and the fake service:
// the two workspace checks and one video lookup per video are the same at
// every size, so what grows is the matching.
void usageCheck(benchmark::State& state, const char* /*series*/) {
    const auto rowCount = static_cast<size_t>(state.range(0));
    const auto useCount = static_cast<size_t>(state.range(1));

    lumra::standin::FakeLibraryService service;
    lumra::standin::FakeLibraryMethods library;
    library.install(service);
    library.addWorkspace("ws-1");
    for (size_t m = 0; m < kMediaFiles; ++m) {
        lumra::standin::FakeVideo video;
        video.id = "video-" + std::to_string(m);
        video.filePath = mediaPath(m);
        video.duration = 1800.0;
        library.addVideo("ws-1", video);
    }
    lumra::ManualExecutor executor;
    lumra::SystemClock clock;
    lumra::TaskRuntime runtime{executor, clock};
    const auto client = std::make_shared<const lumra::LumraDaemonClient>(
        lumra::LumraConnection(service.dataDirectory(), service.port()));
    const std::shared_ptr<lumra::CutContextCoordinator> coordinator = lumra::CutContextCoordinator::create(runtime);
    coordinator->configure(client, "ws-1");
    coordinator->attach(project(useCount, 0));
    const auto settled = [&] { return !coordinator->isLoading() && !coordinator->isChecking(); };
    if (!executor.runUntil(settled, lumra::testing::kHangBound) || !coordinator->snapshot() ||
        coordinator->snapshot()->uses().size() != useCount) {
        state.SkipWithError("the project did not load");
        return;
    }

    std::vector<lumra::LumraSearchResult> rows;
    for (size_t r = 0; r < rowCount; ++r) {
        lumra::LumraSearchResult row;
        const double start = static_cast<double>((r * 53) % 1790) + 0.25;
        row.resultId = "result-" + std::to_string(r);
        row.videoId = "video-" + std::to_string(r % kMediaFiles);
        row.timestamp = start;
        row.matchStartTime = start;
        row.matchEndTime = start + 1.5;
        row.contentType = "transcript";
        rows.push_back(row);
    }
    size_t used = 0;
    for (auto _ : state) {
        coordinator->setResults(rows);
        if (!executor.runUntil(settled, lumra::testing::kHangBound) || coordinator->usage().size() != rowCount) {
            state.SkipWithError("the check did not finish");
            break;
        }
        used = 0;
        for (const auto& [key, usage] : coordinator->usage()) {
            used += usage == lumra::CutContextCoordinator::Usage::Used ? 1 : 0;
        }
    }
    coordinator->remove();
    executor.runUntil([&] { return coordinator.use_count() == 1; }, lumra::testing::kHangBound);
    state.counters["rows"] = static_cast<double>(rowCount);
    state.counters["uses"] = static_cast<double>(useCount);
    state.counters["used"] = static_cast<double>(used);
}

BENCHMARK(projectSnapshot)->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
// The service calls alone: a snapshot without uses.
BENCHMARK_CAPTURE(usageCheck, service, "")
    ->Args({30, 0})
    ->MinTime(2)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Rows and uses doubling together: a check that grew with their product
// would take four times as long at each step.
BENCHMARK_CAPTURE(usageCheck, doubling, "")
    ->Args({15, 5'000})
    ->Args({30, 10'000})
    ->Args({60, 20'000})
    ->MinTime(2)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// A full page of results against the largest project, then ten and a
// hundred times the rows.
BENCHMARK_CAPTURE(usageCheck, rows, "")
    ->Args({30, 20'000})
    ->Args({300, 20'000})
    ->Args({3'000, 20'000})
    ->MinTime(2)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A marker whose value is nearly 8 MiB of "<" or a bare "&", which XML
// forbids and the reader refuses as it reads the text, or of "&lt;", which
// it takes.
std::string valuedMarker(const std::string& unit) {
    const std::string head = std::string(kDocumentStart) + R"(<resources><format id="r1" frameDuration="1/25s"/>)" +
                             kTenSeconds + R"(file:///media/a.mov"/></asset></resources>
<library><event name="Edit"><project name="Values"><sequence format="r1" duration="1s"><spine><asset-clip ref="a" offset="0s" duration="1s"><marker start="0s" duration="1/25s" value=")";
    const std::string tail = R"("/></asset-clip></spine></sequence></project></event></library></fcpxml>
)";
    return filled(head, unit, tail);
}

const std::string& lessThanValue() {
    static const std::string xml = valuedMarker("<");
    return xml;
}

const std::string& ampersandValue() {
    static const std::string xml = valuedMarker("&");
    return xml;
}

const std::string& escapedValue() {
    static const std::string xml = valuedMarker("&lt;");
    return xml;
}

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
    // Each shape whose reading once grew faster than its size.
    const struct {
        const char* name;
        const std::string& (*document)();
    } shapes[] = {
        {"notedCopies", notedCopies},       {"wideCompounds", wideCompounds},   {"longTimeCompounds", longTimeCompounds},
        {"compoundTree", compoundTree},     {"longURLUses", longURLUses},       {"dottedPathUses", dottedPathUses},
        {"markedPathUses", markedPathUses}, {"longName", longName},
        {"markRunUses", markRunUses},       {"graphemeJoinedRunUses", graphemeJoinedRunUses},
        {"zeroWidthJoinedRunUses", zeroWidthJoinedRunUses}, {"escapedMarkRunUses", escapedMarkRunUses},
        {"lessThanValue", lessThanValue},   {"ampersandValue", ampersandValue}, {"escapedValue", escapedValue},
    };
    for (const auto& shape : shapes) {
        benchmark::RegisterBenchmark((std::string("hostileShape/") + shape.name).c_str(), hostileShape, shape.document)
            ->UseManualTime()
            ->Apply(lumra::bench::warmedUpThenTimed)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
