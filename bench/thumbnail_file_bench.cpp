// One thumbnail file read as a worker of the results table reads it, beside
// the read of an ordinary picture (a 4096 × 2160 baseline JPEG of a
// photograph's detail) in turn in one loop: "work_ms" is the read's time,
// "bare_ms" the ordinary read's, "ratio" the one over the other (at most
// 20), "shown" whether a picture came, "peak_MB" the most memory one read
// adds, against "limit_MB" (64 MB and 20 times the file). The shapes are
// those whose decoders hold or do more than their pixels: JPEGs whose
// decoder keeps every coefficient of the whole picture (progressive, or a
// component a scan) or goes over it scan after scan, 16-bit PNGs, PNGs of
// text that deflates to little, icons whose directory claims less than their
// entry holds, GIFs whose screen is larger than their frame or whose codes
// decode far past it; each at the largest file read, beside the largest of
// its kind that is still shown and what is ordinary of its kind.
#include "FlatJpeg.h"
#include "GifFile.h"
#include "IconFile.h"
#include "PeakMemory.h"
#include "PngText.h"
#include "RatioReporter.h"
#include "ScratchFolder.h"
#include "SideBySide.h"
#include "search/PictureHeader.h"
#include "search/ResultThumbnailFile.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using lumra::testing::FlatJpeg;
using lumra::testing::GifFile;
using lumra::testing::IconFile;
using lumra::testing::PngText;

// What the results table decodes for: a row's picture at a pixel density of 1.
constexpr QSize kCovering(120, 72);
constexpr size_t kLargestFile = lumra::ResultThumbnailFile::kMaximumBytes;

std::string encoded(const QImage& image, const char* format, int quality = -1) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return buffer.data().toStdString();
}

std::string pngOf(QSize size, QImage::Format format) {
    QImage image(size, format);
    image.fill(QColor(40, 90, 200));
    return encoded(image, "PNG");
}

// A photograph's share of detail: gradients, edges, and a little noise.
std::string ordinaryJpeg() {
    QImage image(4096, 2160, QImage::Format_RGB32);
    uint32_t noise = 12345;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            noise = noise * 1664525 + 1013904223;
            const int grain = static_cast<int>(noise >> 29) - 4;
            const int band = ((x / 97 + y / 61) % 5) * 30;
            line[x] = qRgb(std::clamp(x / 20 + band + grain, 0, 255), std::clamp(y / 10 + grain, 0, 255),
                           std::clamp(160 - band / 2 + grain, 0, 255));
        }
    }
    return encoded(image, "JPG", 85);
}

// A PNG as a camera or an editor writes it, with the notes beside it.
std::string pngWithOrdinaryText() {
    std::string png = pngOf(QSize(1920, 1080), QImage::Format_RGB32);
    png = PngText{.kind = PngText::Kind::Plain, .text = "Lumra test still"}.addedTo(png);
    png = PngText{.kind = PngText::Kind::International, .text = std::string(4000, 'x')}.addedTo(png);
    return PngText{.kind = PngText::Kind::Compressed, .place = PngText::Place::AfterImageData,
                   .text = std::string(20'000, 'e')}
        .addedTo(png);
}

// Chunks of 7.9 MB of text each (a megabyte deflates to about a kilobyte),
// as many as fit in `bytes`.
std::string pngOfText(PngText::Kind kind, PngText::Place place, size_t bytes = kLargestFile) {
    const std::string png = pngOf(QSize(16, 16), QImage::Format_RGB32);
    return PngText::filling(png, bytes, kind, place, std::string(7'900'000, 'a')).addedTo(png);
}

// A PNG that ends in a chunk of text that claims 2 GB, which the decoder
// would make room for in full and clear before finding the file shorter.
std::string pngEndingInCutText() {
    const std::string png = pngOf(QSize(16, 16), QImage::Format_RGB32);
    return png.substr(0, png.find("IEND") - 4) + std::string("\x7F\xFF\xFF\xF0zTXtComment\0\0", 15);
}

std::string repeatingCodes(size_t bytes) {
    return GifFile{.screenWidth = 16, .screenHeight = 16, .frameWidth = 16, .frameHeight = 16,
                   .codes = GifFile::Codes::Repeating, .codeBytes = bytes}
        .bytes();
}

// The most bytes of repeating codes whose pixels, at 8 bytes each, are
// within the decoding budget.
size_t largestShownRepeatingCodes() {
    size_t shown = 0;
    size_t refused = kLargestFile;
    while (refused - shown > 1) {
        const size_t bytes = (shown + refused) / 2;
        const std::optional<lumra::PictureHeader> header = lumra::PictureHeader::read(repeatingCodes(bytes));
        (header->codedPixels * 8 <= lumra::ResultThumbnailFile::kMaximumDecodedBytes ? shown : refused) = bytes;
    }
    return shown;
}

// A grey progressive JPEG of `side` × `side` with its last scan (all AC
// coefficients refined) written again as often as its scans may go over.
std::string withScansUpToTheLimit(int side) {
    FlatJpeg jpeg{.width = side, .height = side, .chroma = FlatJpeg::Chroma::None,
                  .scans = FlatJpeg::Scans::Progressive};
    const int64_t once = lumra::PictureHeader::read(jpeg.bytes())->scannedCoefficientBytes;
    jpeg.repeatedScans = 1;
    const int64_t scan = lumra::PictureHeader::read(jpeg.bytes())->scannedCoefficientBytes - once;
    jpeg.repeatedScans = static_cast<int>((lumra::ResultThumbnailFile::kMaximumScannedBytes - once) / scan);
    return jpeg.bytes();
}

struct Shape {
    const char* name;
    std::string (*bytes)();
};

// 2688 × 2688 at 4:4:4 keeps 41.3 MiB of coefficients: the largest square
// progressive JPEG within the budget.
const Shape kShapes[] = {
    {"progressive444/8192",
     [] {
         return FlatJpeg{.width = 8192, .height = 8192, .chroma = FlatJpeg::Chroma::Full,
                         .scans = FlatJpeg::Scans::Progressive}
             .bytes();
     }},
    {"progressive420/8192",
     [] { return FlatJpeg{.width = 8192, .height = 8192, .scans = FlatJpeg::Scans::Progressive}.bytes(); }},
    {"componentScans444/8192",
     [] {
         return FlatJpeg{.width = 8192, .height = 8192, .chroma = FlatJpeg::Chroma::Full,
                         .scans = FlatJpeg::Scans::OnePerComponent}
             .bytes();
     }},
    {"baseline444/8192",
     [] { return FlatJpeg{.width = 8192, .height = 8192, .chroma = FlatJpeg::Chroma::Full}.bytes(); }},
    {"progressive444/2688",
     [] {
         return FlatJpeg{.width = 2688, .height = 2688, .chroma = FlatJpeg::Chroma::Full,
                         .scans = FlatJpeg::Scans::Progressive}
             .bytes();
     }},
    {"progressive420/4096x2160",
     [] { return FlatJpeg{.width = 4096, .height = 2160, .scans = FlatJpeg::Scans::Progressive}.bytes(); }},
    // Grey of 4600 × 4600 keeps 40.4 MiB of coefficients, within the budget:
    // every bit of every coefficient a scan (704), and the last scan again
    // until the file is at its largest.
    {"everyBitGrey/4600",
     [] {
         return FlatJpeg{.width = 4600, .height = 4600, .chroma = FlatJpeg::Chroma::None,
                         .scans = FlatJpeg::Scans::EveryBit}
             .bytes();
     }},
    {"repeatedScansGrey/4600",
     [] {
         FlatJpeg jpeg{.width = 4600, .height = 4600, .chroma = FlatJpeg::Chroma::None,
                       .scans = FlatJpeg::Scans::EveryBit};
         const size_t once = jpeg.bytes().size();
         jpeg.repeatedScans = 1;
         const size_t scan = jpeg.bytes().size() - once;
         jpeg.repeatedScans = static_cast<int>((kLargestFile - once) / scan);
         return jpeg.bytes();
     }},
    // Within the budget, but its one component's coefficients past what one
    // buffer may take; and the largest grey square within, with its last
    // scan written again while its scans go over no more than they may: the
    // slowest JPEG shown.
    {"progressiveGrey/4600",
     [] {
         return FlatJpeg{.width = 4600, .height = 4600, .chroma = FlatJpeg::Chroma::None,
                         .scans = FlatJpeg::Scans::Progressive}
             .bytes();
     }},
    {"progressiveScansGrey/4088", [] { return withScansUpToTheLimit(4088); }},
    {"png16/2896", [] { return pngOf(QSize(2896, 2896), QImage::Format_RGBA64); }},
    {"png16/4096x2160", [] { return pngOf(QSize(4096, 2160), QImage::Format_RGBA64); }},
    {"png16/2100", [] { return pngOf(QSize(2100, 2100), QImage::Format_RGBA64); }},
    {"png16/2047", [] { return pngOf(QSize(2047, 2047), QImage::Format_RGBA64); }},
    {"png8/4096x2160", [] { return pngOf(QSize(4096, 2160), QImage::Format_ARGB32); }},
    {"pngOrdinaryText/1920x1080", pngWithOrdinaryText},
    {"pngCompressedText/16",
     [] { return pngOfText(PngText::Kind::Compressed, PngText::Place::BeforeImageData); }},
    {"pngInternationalTextAfterData/16",
     [] { return pngOfText(PngText::Kind::International, PngText::Place::AfterImageData); }},
    {"pngCutText/16", pngEndingInCutText},
    {"icoPngCompressedText/16",
     [] {
         const IconFile empty;
         const size_t entryBytes = kLargestFile - empty.bytes().size();
         return IconFile{.entry = pngOfText(PngText::Kind::Compressed, PngText::Place::BeforeImageData, entryBytes)}
             .bytes();
     }},
    {"icoPng16/2896", [] { return IconFile{.entry = pngOf(QSize(2896, 2896), QImage::Format_RGBA64)}.bytes(); }},
    {"icoPng8/4096x2160", [] { return IconFile{.entry = pngOf(QSize(4096, 2160), QImage::Format_ARGB32)}.bytes(); }},
    {"icoBitmap/4096", [] { return IconFile{.entry = IconFile::blackAndWhiteBitmap(4096)}.bytes(); }},
    {"gif/1920x1080", [] { return GifFile{1920, 1080, 1920, 1080}.bytes(); }},
    // 2345 × 2345 is the largest square screen within the budget.
    {"gifScreen/2345", [] { return GifFile{2345, 2345, 1, 1}.bytes(); }},
    {"gifScreen/5790", [] { return GifFile{5790, 5790, 1, 1}.bytes(); }},
    {"gifRepeatingCodes/16", [] { return repeatingCodes(kLargestFile - 1024); }},
    {"gifRepeatingCodes/16/shown", [] { return repeatingCodes(largestShownRepeatingCodes()); }},
};

// Each shape written once to a file of its own.
struct Written {
    std::string file;
    std::string bytes;
};

const lumra::testing::ScratchFolder& folder() {
    static const lumra::testing::ScratchFolder scratch;
    return scratch;
}

Written write(const std::string& name, std::string bytes) {
    Written written{.file = (folder() / name).string(), .bytes = std::move(bytes)};
    std::ofstream(written.file, std::ios::binary) << written.bytes;
    return written;
}

const Written& written(const Shape& shape) {
    static std::map<const Shape*, Written> files;
    const auto found = files.find(&shape);
    if (found != files.end()) {
        return found->second;
    }
    std::string name = shape.name;
    std::replace(name.begin(), name.end(), '/', '-');
    return files.emplace(&shape, write(name, shape.bytes())).first->second;
}

const Written& ordinary() {
    static const Written file = write("ordinary.jpg", ordinaryJpeg());
    return file;
}

std::optional<QImage> read(const Written& file) {
    return lumra::ResultThumbnailFile::read(file.file, kCovering);
}

// The peak of each shape's read, measured in a child process before this one
// reads anything: Qt converts and scales large pictures on its thread pool,
// whose threads a child forked after they started would wait for forever.
std::map<const Shape*, std::optional<double>>& peaks() {
    static std::map<const Shape*, std::optional<double>> measured;
    return measured;
}

void readThumbnailFile(benchmark::State& state, const Shape* shape) {
    const Written& file = written(*shape);
    const Written& baseline = ordinary();
    std::optional<QImage> picture;
    lumra::bench::sideBySideWith(
        state, file.bytes, [&] { benchmark::DoNotOptimize(read(baseline)); }, [&] { picture = read(file); },
        lumra::bench::Timed::Both);
    state.counters["shown"] = picture.has_value() ? 1 : 0;
    state.counters["file_kB"] = static_cast<double>(file.bytes.size()) / 1000;
    state.counters["peak_MB"] = peaks()[shape].value_or(-1);
    state.counters["limit_MB"] = 64 + 20 * static_cast<double>(file.bytes.size()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    // Freed memory stays in the process: on a virtual machine whose page
    // faults are slow, handing megabytes back and faulting them in again on
    // every iteration would be most of what is measured.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    if (!lumra::bench::initializeInterleaved(argc, argv)) {
        return 1;
    }
    ordinary();
    for (const Shape& shape : kShapes) {
        const Written& file = written(shape);
        peaks()[&shape] = lumra::bench::peakMegabytes([&file] { benchmark::DoNotOptimize(read(file)); });
        benchmark::RegisterBenchmark((std::string("readThumbnailFile/") + shape.name).c_str(), readThumbnailFile,
                                     &shape)
            ->UseManualTime()
            ->MinTime(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
