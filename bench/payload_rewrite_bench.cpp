// Validating and rewriting an exported clip range of about 8 MiB, against a
// bare parse of the same bytes, side by side in one loop: the "ratio" column
// is the payload's time over the bare parse's. The plain export's asset
// carries a large metadata block, as a camera's media would; another export's
// clip carries what a printer escaping every quote and ">" made six times as
// long. Beside them, the payload and the reference clip reader on media paths
// of about 8 MiB (runs of marks in any order, names written composed among
// them), the video lookup of such a path and its composition alone, the
// viewer's check of a request named with one long character, the payload
// and the reveal on one attribute value as long as each takes, and the
// reveal on metadata of millions of small elements. "peak_MB" is the most
// memory one run adds, against "limit_MB".
#include "PeakMemory.h"
#include "Timing.h"
#include "QuotedExport.h"
#include "RangeExport.h"
#include "ScratchFolder.h"
#include "SideBySide.h"
#include "documents/FCPXMLReferenceClip.h"
#include "ranges/FCPXMLDragPayload.h"
#include "reveal/FinalCutRevealRequest.h"
#include "reveal/RevealError.h"
#include "service/CanonicalComposition.h"
#include "service/ComparableFilePath.h"
#include "service/LumraError.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <utf8proc.h>

#include <fstream>
#include <initializer_list>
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
    lumra::bench::reportPeakMemory(state, xml, work);
    sideBySide(state, xml, work);
    state.counters["bytes"] = static_cast<double>(xml.size());
    state.counters["out_per_in"] = static_cast<double>(written) / static_cast<double>(xml.size());
}

void payloadRewrite(benchmark::State& state) {
    rewrite(state, exportedXML);
}

// An export of about 8 MiB whose media path holds `unit` over and over
// before the file's name: "./" or "x/../" components, which a path is
// normalised of in one pass, or combining marks, which no real name holds
// more than 30 of in a row. The reference clip reader takes its clip as one
// dropped from a project.
std::string exportWithPath(const std::string& unit) {
    lumra::standin::RangeExport exported;
    const std::string marker = "@PATH@";
    exported.mediaReps = R"(<media-rep kind="original-media" src="file:///media/clips/)" + marker + R"(interview.mov"/>)";
    const std::string base = exported.xml();
    const size_t at = base.find(marker);
    std::string path;
    while (base.size() - marker.size() + path.size() + unit.size() <= kMaximumBytes) {
        path += unit;
    }
    return base.substr(0, at) + path + base.substr(at + marker.size());
}

const std::string kDots = "./";
const std::string kBacktracks = "x/../";
// U+0301, the combining acute accent.
const std::string kMarks = "\xCC\x81";

// Paths dense in combining marks that a reader takes: runs of exactly 30
// after a letter, runs ended by a grapheme joiner (U+034F) or a zero-width
// joiner (U+200D), which are no marks, and runs written as percent escapes.
std::string thirty(const std::string& mark) {
    std::string run;
    for (int i = 0; i < 30; ++i) {
        run += mark;
    }
    return run;
}
const std::string kMarkRuns = "e" + thirty(kMarks);
const std::string kGraphemeJoinedRuns = thirty(kMarks) + "\xCD\x8F";
const std::string kZeroWidthJoinedRuns = thirty(kMarks) + "\xE2\x80\x8D";
const std::string kEscapedMarkRuns = "e" + thirty("%CC%81");

// UTF-8 of code points given one by one.
std::string utf8Of(std::initializer_list<char32_t> codePoints) {
    std::string text;
    for (const char32_t c : codePoints) {
        utf8proc_uint8_t bytes[4];
        const utf8proc_ssize_t length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes);
        text.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    }
    return text;
}

// Runs of 30 marks whose classes come in the order composing puts last
// first, from 240 down to 16, which sorting by insertion took quadratic
// time on; runs of two classes in turn; marks that decompose among others;
// and names written composed (Vietnamese, and the whole of Latin Extended
// Additional), which need not be decomposed to be composed again.
const std::string kDescendingMarkRuns =
    "e" + utf8Of({0x345, 0x35D, 0x35C, 0x315, 0x300, 0x5AE, 0x59A, 0x316, 0x31B, 0x321, 0x711, 0x670, 0x652, 0x651, 0x61A,
                  0x619, 0x618, 0x64D, 0x64C, 0x64B, 0x5C2, 0x5C1, 0x5BF, 0x5BD, 0x5BC, 0x5BB, 0x5B9, 0x5B8, 0x5B7, 0x5B6});
// Runs of 30 after a letter of U+0344, which decomposes to two marks of
// class 230, each before one of a low class (the Hebrew points of 10 to 19):
// marks that decompose among marks of other classes, to sort.
const std::string kDecomposingMarkRuns = [] {
    std::string run = "a";
    for (char32_t point = 0x5B0; point <= 0x5B9; ++point) {
        run += utf8Of({0x344, point});
    }
    return run;
}();
const std::string kAlternatingMarkRuns = [] {
    std::string run = "e";
    for (int i = 0; i < 15; ++i) {
        run += "\xCC\x81\xCC\xA3";
    }
    return run;
}();
// Spaces as a file URL writes them.
const std::string kVietnameseNames = "Nguy\xE1\xBB\x85n%20Th\xE1\xBB\x8B%20Ph\xC6\xB0\xC6\xA1ng%20Th\xE1\xBA\xA3o/";
const std::string kLatinExtendedAdditional = [] {
    std::string all;
    for (char32_t c = 0x1E00; c <= 0x1EFF; ++c) {
        all += utf8Of({c});
    }
    return all + "/";
}();

template <const std::string& unit>
const std::string& exportOf() {
    static const std::string xml = exportWithPath(unit);
    return xml;
}

using lumra::bench::reportPeakMemory;

// One read of `xml` by `read`, side by side with a bare parse, and its peak
// memory; a refusal is a verdict like any other.
template <typename Read>
void readWithPeak(benchmark::State& state, const std::string& xml, Read read) {
    bool refused = false;
    const auto once = [&] {
        try {
            read();
        } catch (const lumra::LumraError&) {
            refused = true;
        }
    };
    sideBySide(state, xml, once);
    reportPeakMemory(state, xml, once);
    state.counters["bytes"] = static_cast<double>(xml.size());
    state.counters["refused"] = refused ? 1 : 0;
}

void payloadPath(benchmark::State& state, const std::string& (*document)()) {
    const std::string& xml = document();
    readWithPeak(state, xml, [&] {
        const lumra::FCPXMLDragPayload payload(xml, "video-1", lumra::standin::kExportedMediaPath, nullptr);
        benchmark::DoNotOptimize(payload.data().data());
    });
}

void referenceClipPath(benchmark::State& state, const std::string& (*document)()) {
    const std::string& xml = document();
    readWithPeak(state, xml, [&] {
        const lumra::FCPXMLReferenceClip clip(xml);
        benchmark::DoNotOptimize(clip.mediaURL().path().data());
    });
}

// A reveal request just under the viewer's size limit whose clip is named
// with one user-perceived character: a letter and millions of combining
// marks, of which the title keeps a short beginning.
void revealLongName(benchmark::State& state) {
    static const lumra::testing::ScratchFolder folder;
    const std::string media = (folder / "clip.mov").string();
    std::ofstream(media) << "media";
    const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?>
<fcpxml version="1.10">
    <resources>
        <format id="r1" frameDuration="1/25s" width="1920" height="1080"/>
        <asset id="r2" format="r1" start="3600s" duration="100s" hasVideo="1">
            <media-rep kind="original-media" src="file://)" + media + R"("/>
        </asset>
    </resources>
    <asset-clip ref="r2" start="3601s" duration="2s" format="r1" name="e)";
    const std::string tail = R"("><note>Lumra video ID: video-7</note></asset-clip>
</fcpxml>
)";
    std::string xml = head;
    while (xml.size() + kMarks.size() + tail.size() < lumra::FinalCutRevealRequest::kMaximumXMLBytes) {
        xml += kMarks;
    }
    xml += tail;
    const lumra::FinalCutRevealRequest request(lumra::Uuid::random(), lumra::FinalCutRevealRequest::currentTime(), xml);
    size_t titleBytes = 0;
    readWithPeak(state, xml, [&] {
        try {
            titleBytes = request.selection(request.createdAt()).title.size();
        } catch (const lumra::RevealError& error) {
            state.SkipWithError(error.what());
        }
    });
    state.counters["title_bytes"] = static_cast<double>(titleBytes);
}

// The video lookup of a dropped clip with such a path: the clip's path made
// comparable, and compared with the library's record of the same file,
// written composed.
void videoLookupPath(benchmark::State& state, const std::string& (*document)()) {
    const std::string& xml = document();
    const std::string path = lumra::FCPXMLReferenceClip(xml).mediaURL().path();
    const std::string recorded = lumra::streamSafeComposed(path).value_or("");
    readWithPeak(state, xml, [&] {
        const std::optional<std::string> wanted = lumra::comparableFilePath(path);
        benchmark::DoNotOptimize(lumra::namesSameFile(recorded, path, wanted));
    });
}

// The path made comparable alone: composed canonically, as the video lookup
// makes it before anything else.
void composedPath(benchmark::State& state, const std::string& (*document)()) {
    const std::string& xml = document();
    const std::string path = lumra::FCPXMLReferenceClip(xml).mediaURL().path();
    readWithPeak(state, xml, [&] { benchmark::DoNotOptimize(lumra::streamSafeComposed(path)); });
}

struct PathShape {
    const char* name;
    const std::string& (*document)();
};

struct PathReader {
    const char* name;
    void (*run)(benchmark::State&, const std::string& (*)());
};

// Each reader on each path, as "reader/shape".
void registerPaths(std::initializer_list<PathShape> paths, std::initializer_list<PathReader> readers) {
    for (const PathShape& path : paths) {
        for (const PathReader& reader : readers) {
            benchmark::RegisterBenchmark((std::string(reader.name) + path.name).c_str(), reader.run, path.document)
                ->UseManualTime()
                ->Apply(lumra::bench::warmedUpThenTimed)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

BENCHMARK(payloadRewrite)->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rewrite, quotedClip, quotedXML)
    ->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK(revealLongName)->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);

// One attribute value as long as a reader takes, of "<" or a bare "&", which
// a printer escaping a character at a time once wrote out whole at four to
// five times its size before its bound refused it (XML forbids both: they
// are refused as the text is read), or of "&lt;", which is taken and
// printed as it stood.
const std::string kLessThan = "<";
const std::string kAmpersand = "&";
const std::string kEscapedLessThan = "&lt;";

// `text` with its one "@VALUE@" replaced by `unit` over and over, to at
// most `bytes` in all.
std::string filledValue(const std::string& text, const std::string& unit, size_t bytes) {
    const std::string marker = "@VALUE@";
    const size_t at = text.find(marker);
    std::string value;
    value.reserve(bytes);
    while (text.size() - marker.size() + value.size() + unit.size() <= bytes) {
        value += unit;
    }
    return text.substr(0, at) + value + text.substr(at + marker.size());
}

// The media a revealed range names must exist.
const lumra::testing::ScratchFolder& mediaFolder() {
    static const lumra::testing::ScratchFolder folder;
    static const bool written = [] {
        std::ofstream(folder / "interview.mov") << "media";
        return true;
    }();
    (void)written;
    return folder;
}

// An export of nearly 8 MiB whose asset's metadata holds the value.
template <const std::string& unit>
const std::string& valuedExport() {
    static const std::string xml = [] {
        lumra::standin::RangeExport exported;
        exported.mediaReps += R"(<metadata><md key="k" value="@VALUE@"/></metadata>)";
        return filledValue(exported.xml(), unit, kMaximumBytes);
    }();
    return xml;
}

// The panel's clip document, as the reveal takes it, of just under the
// reveal's limit, whose asset's metadata holds the value.
template <const std::string& unit>
const std::string& valuedRevealRequest() {
    static const std::string xml = [] {
        const std::string media = (mediaFolder() / "interview.mov").string();
        lumra::standin::RangeExport exported;
        exported.mediaReps = R"(<media-rep kind="original-media" src="file://)" + media +
                             R"("/><metadata><md key="k" value="@VALUE@"/></metadata>)";
        const lumra::FCPXMLDragPayload payload(exported.xml(), "video-1", media, nullptr);
        return filledValue(payload.data(), unit, lumra::FinalCutRevealRequest::kMaximumXMLBytes - 1);
    }();
    return xml;
}

template <const std::string& unit>
void payloadValue(benchmark::State& state) {
    const std::string& xml = valuedExport<unit>();
    readWithPeak(state, xml, [&] {
        const lumra::FCPXMLDragPayload payload(xml, "video-1", lumra::standin::kExportedMediaPath, nullptr);
        benchmark::DoNotOptimize(payload.data().data());
    });
}

// Asset metadata of small elements to just under `bytes`: each holding one
// (a printer once looked over a parent's children again after each of
// them), or empty, on lines of their own or not (white space between them,
// which the reading keeps only in text, first comes as a node of its own).
// The import document once held a second tree of them.
std::string denseRevealRequest(const std::string& unit, size_t bytes) {
    const std::string media = (mediaFolder() / "interview.mov").string();
    lumra::standin::RangeExport exported;
    exported.mediaReps = R"(<media-rep kind="original-media" src="file://)" + media + R"("/><metadata>@VALUE@</metadata>)";
    const lumra::FCPXMLDragPayload payload(exported.xml(), "video-1", media, nullptr);
    return filledValue(payload.data(), unit, bytes);
}

const std::string kNestedMetadata = "\n<md key=\"k\"><a/></md>";
const std::string kEmptyMetadata = "<md/>";
const std::string kEmptyMetadataOnLines = "\n<md/>";
constexpr size_t kRevealLimit = lumra::FinalCutRevealRequest::kMaximumXMLBytes - 1;
constexpr size_t kOneMebibyte = 1 << 20;

template <const std::string& unit, size_t bytes>
const std::string& denseRevealRequestOf() {
    static const std::string xml = denseRevealRequest(unit, bytes);
    return xml;
}

void reveal(benchmark::State& state, const std::string& xml) {
    readWithPeak(state, xml, [&] {
        try {
            const lumra::FinalCutRevealRequest request(lumra::Uuid::random(), lumra::FinalCutRevealRequest::currentTime(),
                                                       xml);
            benchmark::DoNotOptimize(request.selection().xml.data());
        } catch (const lumra::RevealError& error) {
            // A refusal of the viewer's own kind is a verdict too.
            throw lumra::LumraError::message(error.what());
        }
    });
}

template <const std::string& unit>
void revealValue(benchmark::State& state) {
    reveal(state, valuedRevealRequest<unit>());
}

template <const std::string& unit, size_t bytes>
void revealDenseMetadata(benchmark::State& state) {
    reveal(state, denseRevealRequestOf<unit, bytes>());
}

BENCHMARK_TEMPLATE(payloadValue, kLessThan)
    ->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(payloadValue, kAmpersand)
    ->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(payloadValue, kEscapedLessThan)
    ->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(revealValue, kLessThan)
    ->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(revealValue, kAmpersand)
    ->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(revealValue, kEscapedLessThan)
    ->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(revealDenseMetadata, kNestedMetadata, kRevealLimit)
    ->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(revealDenseMetadata, kEmptyMetadata, kRevealLimit)
    ->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(revealDenseMetadata, kEmptyMetadataOnLines, kRevealLimit)
    ->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(revealDenseMetadata, kNestedMetadata, kOneMebibyte)
    ->UseManualTime()->Apply(lumra::bench::warmedUpThenTimed)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(revealDenseMetadata, kEmptyMetadataOnLines, kOneMebibyte)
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
    registerPaths({{"dots", exportOf<kDots>}, {"backtracks", exportOf<kBacktracks>}, {"marks", exportOf<kMarks>}},
                  {{"payloadPath/", payloadPath}, {"referenceClipPath/", referenceClipPath}});
    // Paths dense in marks that the readers take.
    registerPaths({{"markRuns", exportOf<kMarkRuns>},
                   {"graphemeJoinedRuns", exportOf<kGraphemeJoinedRuns>},
                   {"zeroWidthJoinedRuns", exportOf<kZeroWidthJoinedRuns>},
                   {"escapedMarkRuns", exportOf<kEscapedMarkRuns>},
                   {"descendingMarkRuns", exportOf<kDescendingMarkRuns>},
                   {"alternatingMarkRuns", exportOf<kAlternatingMarkRuns>},
                   {"decomposingMarkRuns", exportOf<kDecomposingMarkRuns>},
                   {"vietnameseNames", exportOf<kVietnameseNames>},
                   {"latinExtendedAdditional", exportOf<kLatinExtendedAdditional>}},
                  {{"payloadPath/", payloadPath}, {"referenceClipPath/", referenceClipPath},
                   {"videoLookupPath/", videoLookupPath}, {"composedPath/", composedPath}});
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
