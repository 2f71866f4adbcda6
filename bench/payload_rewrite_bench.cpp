// Validating and rewriting an exported clip range of about 8 MiB, against a
// bare parse of the same bytes, side by side in one loop: the "ratio" column
// is the payload's time over the bare parse's. The plain export's asset
// carries a large metadata block, as a camera's media would; another export's
// clip carries what a printer escaping every quote and ">" made six times as
// long. "peak_MB" is the most memory one payload adds, against
// "peak_bound_MB".
#include "PeakMemory.h"
#include "QuotedExport.h"
#include "RangeExport.h"
#include "SideBySide.h"
#include "ranges/FCPXMLDragPayload.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

namespace {

constexpr size_t kMaximumBytes = lumra::FCPXMLDragPayload::kMaximumExportBytes;

// One entry of the asset's metadata.
std::string metadataEntry(size_t index) {
    const std::string n = std::to_string(index);
    return R"(<md key="com.example.camera.take)" + n + R"(" value="Interview take )" + n +
           R"(, camera A, 5F2C8E1A3B4D4C6E9A7F1D2E3F4A5B6C, lens 35 mm, exposure 1/50 s"/>
)";
}

// An export of about 8 MiB, just under the size limit.
const std::string& exportedXML() {
    static const std::string xml = [] {
        lumra::standin::RangeExport exported;
        const size_t base = exported.xml().size() + std::string("<metadata></metadata>").size();
        std::string metadata;
        for (size_t i = 1; base + metadata.size() + metadataEntry(i).size() < kMaximumBytes; ++i) {
            metadata += metadataEntry(i);
        }
        exported.mediaReps += "<metadata>" + metadata + "</metadata>";
        return exported.xml();
    }();
    return xml;
}

const std::string& quotedXML() {
    static const std::string xml = lumra::testing::quotedExport(kMaximumBytes);
    return xml;
}

using lumra::bench::sideBySide;

void rewrite(benchmark::State& state, const std::string& (*exported)()) {
    const std::string& xml = exported();
    size_t written = 0;
    const auto work = [&] {
        const lumra::FCPXMLDragPayload payload(xml, "video-1", lumra::standin::kExportedMediaPath, nullptr);
        written = payload.data().size();
        benchmark::DoNotOptimize(payload.data().data());
    };
    state.counters["peak_MB"] = lumra::bench::peakMegabytes(work);
    state.counters["peak_bound_MB"] = lumra::bench::peakBoundMegabytes(xml.size());
    sideBySide(state, xml, work);
    state.counters["bytes"] = static_cast<double>(xml.size());
    state.counters["out_per_in"] = static_cast<double>(written) / static_cast<double>(xml.size());
}

void payloadRewrite(benchmark::State& state) {
    rewrite(state, exportedXML);
}

BENCHMARK(payloadRewrite)->UseManualTime()->MinWarmUpTime(1)->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rewrite, quotedClip, quotedXML)
    ->UseManualTime()->MinWarmUpTime(1)->MinTime(3)->Unit(benchmark::kMillisecond);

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
