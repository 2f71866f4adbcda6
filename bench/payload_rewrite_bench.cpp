// Validating and rewriting an exported clip range whose resources carry many
// assets, against a bare parse of the same bytes, side by side in one loop:
// the "ratio" column is the payload's time over the bare parse's.
#include "RangeExport.h"
#include "SideBySide.h"
#include "ranges/FCPXMLDragPayload.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

namespace {

constexpr size_t kMaximumBytes = 8'388'608;

// One asset beside the exported one, as a library holding many clips would
// put it into the export's resources.
std::string extraAsset(size_t index) {
    const std::string n = std::to_string(index);
    return R"(        <asset id="x)" + n + R"(" name="Interview take )" + n +
           R"(" uid="5F2C8E1A3B4D4C6E9A7F1D2E3F4A5B6C" start="3600s" duration="1800s" hasVideo="1" format="r1" hasAudio="1" videoSources="1" audioSources="1" audioChannels="2" audioRate="48000">
            <media-rep kind="original-media" sig="5F2C8E1A3B4D4C6E9A7F1D2E3F4A5B6C" src="file:///Volumes/Media/Interviews/Take%20)" +
           n + R"(.mov"/>
        </asset>
)";
}

// An export of about 8 MiB, just under the size limit.
const std::string& exportedXML() {
    static const std::string xml = [] {
        lumra::standin::RangeExport exported;
        const std::string base = exported.xml();
        const size_t at = base.find("    </resources>");
        std::string assets;
        for (size_t i = 1; base.size() + assets.size() + extraAsset(i).size() < kMaximumBytes; ++i) {
            assets += extraAsset(i);
        }
        return base.substr(0, at) + assets + base.substr(at);
    }();
    return xml;
}

using lumra::bench::sideBySide;

void payloadRewrite(benchmark::State& state) {
    const std::string& xml = exportedXML();
    sideBySide(state, xml, [&] {
        const lumra::FCPXMLDragPayload payload(xml, "video-1", lumra::standin::kExportedMediaPath, nullptr);
        benchmark::DoNotOptimize(payload.data().data());
    });
    state.counters["bytes"] = static_cast<double>(xml.size());
}

BENCHMARK(payloadRewrite)->UseManualTime()->MinWarmUpTime(1)->MinTime(3)->Unit(benchmark::kMillisecond);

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
