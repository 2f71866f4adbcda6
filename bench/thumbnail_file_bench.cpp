// One thumbnail file read as a worker of the results table reads it, beside
// the read of an ordinary picture (a 4096 × 2160 baseline JPEG of a
// photograph's detail) in turn in one loop, each in process CPU time (Qt
// scales on threads of its own): "work_ms" is the read's time, "bare_ms" the
// ordinary read's, "ratio" the one over the other (at most 20); "in_turn"
// is the part of the read that runs in turn with ordinary stills (its
// opening, and its decoding unless it is heavy) over the ordinary read (at
// most 5); "heavy" whether it is decoded in the lane of heavy files,
// "price_x" its price over the ordinary one's; "shown" whether a picture
// came, "peak_MB" the most memory one read adds, against "limit_MB" (64 MB
// and 20 times the file). The shapes are those whose decoders hold or do
// more than their pixels or their bytes say: JPEGs whose decoder keeps every
// coefficient of the whole picture (progressive, or a component a scan),
// goes over it scan after scan, or decodes arithmetic codes; PNGs of 16 bits,
// interlaced, of text that deflates to little or of a large eXIf; icons
// whose directory claims less than their entry holds; GIFs whose screen is
// larger than their frame or whose codes decode far past it; bitmaps of
// runs, and the formats written as text, whose readers parse them a byte at
// a time; each at the largest file read, beside the largest of its kind
// that is still shown and what is ordinary of its kind. Then each seed of
// the header's fuzz target. The worst of each figure ends the run.
#include "BmpFile.h"
#include "FlatJpeg.h"
#include "GifFile.h"
#include "IconFile.h"
#include "PeakMemory.h"
#include "PngFile.h"
#include "PngText.h"
#include "RatioReporter.h"
#include "ScratchFolder.h"
#include "TextPicture.h"
#include "search/PictureHeader.h"
#include "search/ResultThumbnailFile.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using lumra::testing::BmpFile;
using lumra::testing::FlatJpeg;
using lumra::testing::GifFile;
using lumra::testing::IconFile;
using lumra::testing::PngFile;
using lumra::testing::PngText;
using lumra::testing::TextPicture;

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
std::string detailedJpeg(QSize size) {
    QImage image(size, QImage::Format_RGB32);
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
// coefficients refined) written again as often as its price lets it be
// shown.
std::string withScansUpToTheLimit(int side) {
    const lumra::testing::ScratchFolder scratch;
    const std::string file = (scratch / "scans.jpg").string();
    const auto shown = [&](int repeated) {
        const std::string bytes = FlatJpeg{.width = side, .height = side, .chroma = FlatJpeg::Chroma::None,
                                           .scans = FlatJpeg::Scans::Progressive, .repeatedScans = repeated}
                                      .bytes();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return lumra::ResultThumbnailFile::open(file, kCovering).has_value();
    };
    int lowest = 0;
    int highest = 100;
    while (highest - lowest > 1) {
        const int middle = (lowest + highest) / 2;
        (shown(middle) ? lowest : highest) = middle;
    }
    return FlatJpeg{.width = side, .height = side, .chroma = FlatJpeg::Chroma::None,
                    .scans = FlatJpeg::Scans::Progressive, .repeatedScans = lowest}
        .bytes();
}

std::string textPicture(TextPicture::Kind kind, int width, int height, size_t fillerBytes = 0) {
    return TextPicture{.kind = kind, .width = width, .height = height, .fillerBytes = fillerBytes}.bytes();
}

// A 16 × 16 JPEG followed by scan headers, each naming its one component,
// until the file is at its largest.
std::string scanHeaders() {
    std::string jpeg = FlatJpeg{.width = 16, .height = 16, .chroma = FlatJpeg::Chroma::None}.bytes();
    jpeg.resize(jpeg.size() - 2);
    const std::string scan("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    while (jpeg.size() + scan.size() + 2 <= kLargestFile) {
        jpeg += scan;
    }
    return jpeg + "\xFF\xD9";
}

struct Shape {
    std::string name;
    std::function<std::string()> bytes;
};

// 2688 × 2688 at 4:4:4 keeps 41.3 MiB of coefficients: the largest square
// progressive JPEG within the budget.
const std::vector<Shape> kShapes = {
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
    // scan written again as often as its price lets it be shown: the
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
    // Arithmetic-coded JPEGs, refused; Huffman-coded ones of many scans,
    // each of which visits every block whatever its band.
    {"arithmeticProgressiveGrey/4088",
     [] {
         return FlatJpeg{.width = 4088, .height = 4088, .chroma = FlatJpeg::Chroma::None,
                         .scans = FlatJpeg::Scans::DcOnly, .repeatedScans = 99, .arithmetic = true}
             .bytes();
     }},
    {"arithmeticGrey/8192",
     [] {
         return FlatJpeg{.width = 8192, .height = 8192, .chroma = FlatJpeg::Chroma::None, .arithmetic = true}.bytes();
     }},
    {"dcScansGrey/4088/99",
     [] {
         return FlatJpeg{.width = 4088, .height = 4088, .chroma = FlatJpeg::Chroma::None,
                         .scans = FlatJpeg::Scans::DcOnly, .repeatedScans = 98}
             .bytes();
     }},
    {"dcScansGrey/2048/99",
     [] {
         return FlatJpeg{.width = 2048, .height = 2048, .chroma = FlatJpeg::Chroma::None,
                         .scans = FlatJpeg::Scans::DcOnly, .repeatedScans = 98}
             .bytes();
     }},
    {"dcScans420/4096x2160/99",
     [] {
         return FlatJpeg{.width = 4096, .height = 2160, .scans = FlatJpeg::Scans::DcOnly, .repeatedScans = 98}
             .bytes();
     }},
    {"scanHeaders/16", scanHeaders},
    {"baselineGrey/8192",
     [] { return FlatJpeg{.width = 8192, .height = 8192, .chroma = FlatJpeg::Chroma::None}.bytes(); }},
    // Files whose header says little of what decoding them takes.
    {"xbmLineBreaks/16",
     [] { return textPicture(TextPicture::Kind::Xbm, 16, 16, kLargestFile - 200); }},
    {"xbmLineBreaks/16/shown",
     [] { return textPicture(TextPicture::Kind::Xbm, 16, 16, 1'000'000); }},
    {"ppmComments/16",
     [] { return textPicture(TextPicture::Kind::RawPpm, 16, 16, kLargestFile - 1000); }},
    {"ppmComments/16/shown",
     [] { return textPicture(TextPicture::Kind::RawPpm, 16, 16, 4'000'000); }},
    {"plainPpm/800", [] { return textPicture(TextPicture::Kind::PlainPpm, 800, 800); }},
    {"rawPpm/1600", [] { return textPicture(TextPicture::Kind::RawPpm, 1600, 1600); }},
    {"xpm/2800", [] { return textPicture(TextPicture::Kind::Xpm, 2800, 2800); }},
    {"xpmLineBreaks/16",
     [] { return textPicture(TextPicture::Kind::Xpm, 16, 16, kLargestFile - 200); }},
    {"notAPicture/lineBreaks", [] { return std::string(kLargestFile, '\n'); }},
    {"notAPicture/lineBreaks/1MB", [] { return std::string(1'000'000, '\n'); }},
    {"pngExif/16",
     [] {
         return PngFile{.width = 16, .height = 16, .chunks = {{"eXIf", "MM" + std::string(kLargestFile - 200, 'a')}}}
             .bytes();
     }},
    {"pngAncillary/16",
     [] {
         return PngFile{.width = 16, .height = 16, .chunks = {{"abCd", std::string(kLargestFile - 200, 'a')}}}.bytes();
     }},
    {"pngEmptyChunks/16",
     [] {
         PngFile png{.width = 16, .height = 16};
         png.chunks.assign((kLargestFile - 200) / 12, {"abCd", ""});
         return png.bytes();
     }},
    {"pngImageDataByteChunks/2048",
     [] { return PngFile{.width = 2048, .height = 2048, .imageDataChunkBytes = 1}.bytes(); }},
    {"pngInterlaced/2970", [] { return PngFile{.width = 2970, .height = 2970, .interlaced = true}.bytes(); }},
    {"pngInterlaced/1920x1080", [] { return PngFile{.width = 1920, .height = 1080, .interlaced = true}.bytes(); }},
    {"pngPalette/4096x2160", [] { return pngOf(QSize(4096, 2160), QImage::Format_Indexed8); }},
    {"pngMono/4096x2160", [] { return pngOf(QSize(4096, 2160), QImage::Format_Mono); }},
    {"pngMono/2896x2896", [] { return pngOf(QSize(2896, 2896), QImage::Format_Mono); }},
    // Strips decoded in full, of which a view shows a small part: past what
    // one buffer may take, and within.
    {"pngStrip/96x92000", [] { return pngOf(QSize(96, 92'000), QImage::Format_RGB32); }},
    {"pngStrip/92000x96", [] { return pngOf(QSize(92'000, 96), QImage::Format_RGB32); }},
    {"pngStrip/96x87000", [] { return pngOf(QSize(96, 87'000), QImage::Format_RGB32); }},
    {"pngStrip/87000x96", [] { return pngOf(QSize(87'000, 96), QImage::Format_RGB32); }},
    {"xbm/2970", [] { return textPicture(TextPicture::Kind::Xbm, 2970, 2970); }},
    {"xbm/640", [] { return textPicture(TextPicture::Kind::Xbm, 640, 640); }},
    {"bmpRunLength/2970", [] { return BmpFile{.width = 2970, .height = 2970}.bytes(); }},
    {"bmpRows/2970", [] { return BmpFile{.width = 2970, .height = 2970, .coding = BmpFile::Coding::Rows}.bytes(); }},
    {"bmp/640", [] { return BmpFile{.width = 640, .height = 480, .coding = BmpFile::Coding::Rows}.bytes(); }},
    // Everyday stills.
    {"jpeg/640", [] { return detailedJpeg(QSize(640, 360)); }},
    {"jpeg/192", [] { return detailedJpeg(QSize(192, 128)); }},
    {"png/640", [] { return pngOf(QSize(640, 360), QImage::Format_RGB32); }},
    {"png/192", [] { return pngOf(QSize(192, 128), QImage::Format_RGB32); }},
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
    static const Written file = write("ordinary.jpg", detailedJpeg(QSize(4096, 2160)));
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

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Each shape's figures: its ratio, its ratio in turn, and its peak over
// its limit.
struct Figures {
    double ratio = 0;
    double inTurn = 0;
    double peakOverLimit = 0;
};

std::map<std::string, Figures>& figures() {
    static std::map<std::string, Figures> measured;
    return measured;
}

// The worst of one figure over the shapes, and which shape it was.
void printWorst(const char* label, double Figures::*figure, double target) {
    const auto worst = std::max_element(figures().begin(), figures().end(), [&](const auto& a, const auto& b) {
        return a.second.*figure < b.second.*figure;
    });
    if (worst != figures().end()) {
        std::printf("worst %s: %.2f (%s; at most %g)\n", label, worst->second.*figure, worst->first.c_str(), target);
    }
}

void readThumbnailFile(benchmark::State& state, const Shape* shape) {
    const Written& file = written(*shape);
    const Written& baseline = ordinary();
    double bare = 0;
    double opening = 0;
    double decoding = 0;
    bool heavy = false;
    int64_t price = 0;
    std::optional<QImage> picture;
    for (auto _ : state) {
        const double start = processSeconds();
        benchmark::DoNotOptimize(read(baseline));
        const double baselineEnd = processSeconds();
        std::optional<lumra::ResultThumbnailFile> opened = lumra::ResultThumbnailFile::open(file.file, kCovering);
        const double openEnd = processSeconds();
        heavy = opened && opened->isHeavy();
        price = opened ? opened->price() : 0;
        picture = opened ? std::move(*opened).decoded() : std::nullopt;
        const double end = processSeconds();
        bare += baselineEnd - start;
        opening += openEnd - baselineEnd;
        decoding += end - openEnd;
        state.SetIterationTime(end - start);
    }
    const double ratio = (opening + decoding) / bare;
    const double inTurn = (opening + (heavy ? 0 : decoding)) / bare;
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["bare_ms"] = bare * 1000 / iterations;
    state.counters["work_ms"] = (opening + decoding) * 1000 / iterations;
    state.counters["ratio"] = ratio;
    state.counters["in_turn"] = inTurn;
    state.counters["heavy"] = heavy ? 1 : 0;
    state.counters["price_x"] = static_cast<double>(price) / lumra::ResultThumbnailFile::kOrdinaryPrice;
    state.counters["shown"] = picture.has_value() ? 1 : 0;
    state.counters["file_kB"] = static_cast<double>(file.bytes.size()) / 1000;
    const double limit = 64 + 20 * static_cast<double>(file.bytes.size()) / 1e6;
    state.counters["peak_MB"] = peaks()[shape].value_or(-1);
    state.counters["limit_MB"] = limit;
    // Each figure at the run least disturbed by other work (run the
    // benchmark with repetitions on a busy machine).
    const auto [kept, first] = figures().try_emplace(shape->name, Figures{ratio, inTurn, 0});
    kept->second.ratio = std::min(kept->second.ratio, ratio);
    kept->second.inTurn = std::min(kept->second.inTurn, inTurn);
    kept->second.peakOverLimit = peaks()[shape].value_or(0) / limit;
}

// The seeds of the header's fuzz target, each a shape of its own.
std::vector<Shape> seedShapes() {
    std::vector<Shape> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(LUMRA_PICTURE_SEEDS)) {
        const std::string path = entry.path().string();
        seeds.push_back({"seed/" + entry.path().filename().string().substr(0, 8), [path] {
                             std::ifstream in(path, std::ios::binary);
                             return std::string(std::istreambuf_iterator<char>(in), {});
                         }});
    }
    std::sort(seeds.begin(), seeds.end(), [](const Shape& a, const Shape& b) { return a.name < b.name; });
    return seeds;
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
    static std::vector<Shape> shapes = kShapes;
    for (Shape& seed : seedShapes()) {
        shapes.push_back(std::move(seed));
    }
    for (const Shape& shape : shapes) {
        const Written& file = written(shape);
        peaks()[&shape] = lumra::bench::peakMegabytes([&file] { benchmark::DoNotOptimize(read(file)); });
        benchmark::RegisterBenchmark(("readThumbnailFile/" + shape.name).c_str(), readThumbnailFile, &shape)
            ->UseManualTime()
            ->MinTime(0.5)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    printWorst("ratio", &Figures::ratio, 20);
    printWorst("ratio in turn", &Figures::inTurn, 5);
    printWorst("peak over its limit", &Figures::peakOverLimit, 1);
    benchmark::Shutdown();
    return 0;
}
