// Thumbnail files read as the results table reads them: in the reader
// program, through ThumbnailFileReader, beside the read of an ordinary
// picture (a 4096 × 2160 baseline JPEG of a photograph's detail) the same
// way. For each file one JSON line: "outcome" (shown, or the placeholder),
// "shown_runs" (how many of its three reads showed it), "lane" (in turn,
// heavy, or none for a file refused before decoding),
// "ratio" (the read's CPU time, this process's and the reader's together,
// least of three, over the ordinary read's measured just before it; at
// most 5 for a read that ended in turn) beside "budget" (the read's, in
// ordinary reads, from what its file declared) and "budget_reads_spent"
// (the same CPU time in the ordinary read the budget was counted in, as
// the panel's reader measured it), "peak_bytes" (the
// reader's peak memory for the read, the free heap it kept counted) against
// "bound_bytes" (the read's in this build: 64 MB, 20 times the file and
// twice the picture it declared, at most 512 MB). Without files after "--",
// the shapes below: those whose decoders hold or do more than their pixels
// or their bytes say, and everyday pictures; then each seed of the header's
// fuzz target. The worst of each figure ends the run. Then pages as the
// results table asks them of a panel that has shown a still: 6 ordinary
// stills asked after 2, 10 and 40 of the worst files, with the time until
// every still has shown; and 40 worst files alone, with the CPU time that
// the panel and all its readers spent on them, starts included, against
// their budgets and one ordinary read more for each.
#include "BmpFile.h"
#include "FlatJpeg.h"
#include "GifFile.h"
#include "IconFile.h"
#include "OrdinaryRead.h"
#include "PngFile.h"
#include "PngText.h"
#include "Timing.h"
#include "ScratchFolder.h"
#include "TextPicture.h"
#include "ThumbnailReaderMain.h"
#include "search/ThumbnailFileReader.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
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
// The largest files of the shapes: the shapes' own size, well within what
// is read.
constexpr size_t kLargestFile = 8 * 1024 * 1024;

std::string encoded(const QImage& image, const char* format) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return buffer.data().toStdString();
}

std::string pngOf(QSize size, QImage::Format format) {
    QImage image(size, format);
    image.fill(QColor(40, 90, 200));
    return encoded(image, "PNG");
}

// A photograph's share of detail, as in the ordinary read.
std::string detailedJpeg(QSize size, int quality = 85, bool progressive = false) {
    return lumra::OrdinaryRead::detailedJpeg(size, quality, progressive).toStdString();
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

// A JPEG of detail with `count` empty segments of `marker` (COM, APP1,
// APP2) after its start: the image reader keeps each, and lists them at a
// cost that grows with the square of their count.
std::string withSegments(int marker, size_t count) {
    const std::string jpeg = detailedJpeg(QSize(640, 360));
    std::string segments;
    segments.reserve(count * 4);
    for (size_t i = 0; i < count; ++i) {
        segments += '\xFF';
        segments += static_cast<char>(marker);
        segments += std::string("\x00\x02", 2);
    }
    return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// A PNG of 640 × 360 with `chunks` before its image data.
std::string pngWithChunks(const std::string& chunks) {
    const std::string png = pngOf(QSize(640, 360), QImage::Format_RGB32);
    const size_t data = png.find("IDAT") - 4;
    return png.substr(0, data) + chunks + png.substr(data);
}

// As many copies of `chunk` as fit in about `bytes`.
std::string repeated(const std::string& chunk, size_t bytes) {
    std::string chunks;
    chunks.reserve(bytes);
    while (chunks.size() + chunk.size() <= bytes) {
        chunks += chunk;
    }
    return chunks;
}

// A chunk whose checksum is wrong: the decoder warns of each and goes on.
std::string withBadChecksum(std::string chunk) {
    chunk.back() = static_cast<char>(chunk.back() ^ 0x55);
    return chunk;
}

// What a screen holds: flat panels, lines of text, a few pictures.
QImage screenshot(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(236, 236, 236));
    QPainter painter(&image);
    painter.fillRect(0, 0, size.width() / 5, size.height(), QColor(40, 44, 52));
    for (int y = 40; y < size.height(); y += 24) {
        painter.setPen(QColor(20 + y % 60, 20, 20));
        painter.drawText(size.width() / 5 + 20, y, QStringLiteral("Result row %1 · harbour.mov · 12.40 s").arg(y));
    }
    painter.drawImage(QRect(size.width() / 2, size.height() / 4, size.width() / 3, size.height() / 3),
                      QImage::fromData(QByteArray::fromStdString(detailedJpeg(QSize(640, 360)))));
    return image;
}

std::string textPicture(TextPicture::Kind kind, int width, int height, size_t fillerBytes = 0) {
    return TextPicture{.kind = kind, .width = width, .height = height, .fillerBytes = fillerBytes}.bytes();
}

// A 16 × 16 JPEG followed by scan headers, each naming its one component,
// until the file is `bytes` long.
std::string scanHeaders(size_t bytes) {
    std::string jpeg = FlatJpeg{.width = 16, .height = 16, .chroma = FlatJpeg::Chroma::None}.bytes();
    jpeg.resize(jpeg.size() - 2);
    const std::string scan("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    while (jpeg.size() + scan.size() + 2 <= bytes) {
        jpeg += scan;
    }
    return jpeg + "\xFF\xD9";
}

// A camera's still as an editor saves it again, progressive and with its
// colour halved across only (4:2:2): libjpeg's own cjpeg, run as
// `cjpeg -quality Q -progressive -sample 2x1`, on a picture of gradients,
// edges and a sensor's grain (±grain in each sample). A 5472 × 3648 still
// at quality 91 with a grain of 30 is about 7 MB. Empty where cjpeg is not
// installed: the shape is then refused unread, and says so.
std::string cjpegCamera(QSize size, int quality, int grain, const char* sampling) {
    QImage image(size, QImage::Format_RGB888);
    uint32_t noise = 2024;
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const int band = ((x / 97 + y / 61) % 5) * 30;
            const int base[3] = {x / 24 + band, y / 16, 160 - band / 2};
            for (int channel = 0; channel < 3; ++channel) {
                noise = noise * 1664525 + 1013904223;
                const int grainNow = static_cast<int>(noise >> 24) % (2 * grain + 1) - grain;
                line[3 * x + channel] = static_cast<uchar>(std::clamp(base[channel] + grainNow, 0, 255));
            }
        }
    }
    QProcess cjpeg;
    cjpeg.start("cjpeg", {"-quality", QString::number(quality), "-progressive", "-sample", sampling});
    if (!cjpeg.waitForStarted()) {
        std::fprintf(stderr, "cjpeg is not installed: the camera's 4:2:2 still is left out\n");
        return {};
    }
    QByteArray ppm;
    QBuffer buffer(&ppm);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "PPM").write(image);
    cjpeg.write(ppm);
    cjpeg.closeWriteChannel();
    cjpeg.waitForFinished(-1);
    return cjpeg.readAllStandardOutput().toStdString();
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
    {"gifRepeatingCodes/16/1MB", [] { return repeatingCodes(1'000'000); }},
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
    {"scanHeaders/16", [] { return scanHeaders(kLargestFile); }},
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
    // Segments the image reader keeps and lists one by one.
    {"comSegments/20000", [] { return withSegments(0xFE, 20'000); }},
    {"app1Segments/40000", [] { return withSegments(0xE1, 40'000); }},
    {"app2Segments/40000", [] { return withSegments(0xE2, 40'000); }},
    {"comSegments/8MiB", [] { return withSegments(0xFE, kLargestFile / 4); }},
    // Chunks the PNG decoder warns about one at a time.
    {"pngBadChecksums/3.5MB",
     [] { return pngWithChunks(repeated(withBadChecksum(PngFile::chunk("tEXt", "a\0b")), 3'500'000)); }},
    {"pngRepeatedPhys/3.5MB",
     [] { return pngWithChunks(repeated(PngFile::chunk("pHYs", std::string(9, '\1')), 3'500'000)); }},
    {"pngRepeatedTime/3.5MB",
     [] { return pngWithChunks(repeated(PngFile::chunk("tIME", std::string("\x07\xE9\1\1\1\1\1", 7)), 3'500'000)); }},
    {"pngRepeatedGamma/3.5MB",
     [] { return pngWithChunks(repeated(PngFile::chunk("gAMA", std::string("\0\0\xB1\x8F", 4)), 3'500'000)); }},
    {"pngSuggestedPalette/8MB",
     [] { return pngWithChunks(PngFile::chunk("sPLT", std::string("p\0\x08", 3) + std::string(8'000'004, '\2'))); }},
    {"pngColourProfile/8MB",
     [] {
         return pngWithChunks(
             PngFile::chunk("iCCP", std::string("icc\0\0", 5) + PngFile::deflated(std::string(8'000'000, '\0'))));
     }},
    // Progressive JPEGs as libjpeg's own script writes them, at full
    // resolution of colour, and of one DC scan.
    {"progressive444/4096x2160",
     [] {
         return FlatJpeg{.width = 4096, .height = 2160, .chroma = FlatJpeg::Chroma::Full,
                         .scans = FlatJpeg::Scans::Progressive}
             .bytes();
     }},
    {"dcScan444/1024",
     [] {
         return FlatJpeg{.width = 1024, .height = 1024, .chroma = FlatJpeg::Chroma::Full,
                         .scans = FlatJpeg::Scans::DcOnly}
             .bytes();
     }},
    {"gif/2560x1440", [] { return GifFile{2560, 1440, 2560, 1440}.bytes(); }},
    {"gifClearCodes/16/8MiB",
     [] {
         return GifFile{.screenWidth = 16, .screenHeight = 16, .frameWidth = 16, .frameHeight = 16,
                        .codes = GifFile::Codes::Given,
                        .given = std::vector<int>(kLargestFile * 8 / 3, GifFile::kClear)}
             .bytes();
     }},
    {"jpegStrip/136x65000", [] { return FlatJpeg{.width = 136, .height = 65'000}.bytes(); }},
    // Everyday pictures, small and large.
    {"pngInterlaced/3840x2160", [] { return PngFile{.width = 3840, .height = 2160, .interlaced = true}.bytes(); }},
    {"ppm/1920x1080", [] { return textPicture(TextPicture::Kind::RawPpm, 1920, 1080); }},
    {"pngScreenshot/5120x2880", [] { return encoded(screenshot(QSize(5120, 2880)), "PNG"); }},
    {"pngScreenshot/1920x1080", [] { return encoded(screenshot(QSize(1920, 1080)), "PNG"); }},
    {"pngPalette/1920x1080",
     [] { return encoded(screenshot(QSize(1920, 1080)).convertToFormat(QImage::Format_Indexed8), "PNG"); }},
    {"bmp24/3840x2160", [] { return encoded(screenshot(QSize(3840, 2160)), "BMP"); }},
    {"bmp24/1920x1080", [] { return encoded(screenshot(QSize(1920, 1080)), "BMP"); }},
    {"jpegCamera/6000x4000", [] { return detailedJpeg(QSize(6000, 4000), 97); }},
    {"jpeg/12000x8400", [] { return detailedJpeg(QSize(12'000, 8400)); }},
    {"jpegProgressive420/4896x3264", [] { return detailedJpeg(QSize(4896, 3264), 85, true); }},
    {"jpeg/4000x3000", [] { return detailedJpeg(QSize(4000, 3000)); }},
    // Everyday pictures whose honest reads cost more than twenty ordinary
    // reads: cameras' largest stills at high quality, screens of 5K and 6K.
    {"jpegCamera/8660x5773", [] { return detailedJpeg(QSize(8660, 5773), 95); }},
    {"jpegCamera/12240x8160", [] { return detailedJpeg(QSize(12'240, 8160), 92); }},
    {"jpegCamera/12240x8160/q100", [] { return detailedJpeg(QSize(12'240, 8160), 100); }},
    {"jpegProgressive444/6000x4000",
     [] {
         return FlatJpeg{.width = 6000, .height = 4000, .chroma = FlatJpeg::Chroma::Full,
                         .scans = FlatJpeg::Scans::Progressive}
             .bytes();
     }},
    {"jpegCameraProgressive422/5472x3648", [] { return cjpegCamera(QSize(5472, 3648), 91, 16, "2x1"); }},
    {"pngScreenshot16/5120x2880",
     [] { return encoded(screenshot(QSize(5120, 2880)).convertToFormat(QImage::Format_RGBX64), "PNG"); }},
    {"pngInterlaced/6016x3384", [] { return PngFile{.width = 6016, .height = 3384, .interlaced = true}.bytes(); }},
    {"bmp24/5120x2880", [] { return encoded(screenshot(QSize(5120, 2880)), "BMP"); }},
    // Everyday stills.
    {"jpeg/640", [] { return detailedJpeg(QSize(640, 360)); }},
    {"jpeg/192", [] { return detailedJpeg(QSize(192, 128)); }},
    {"png/640", [] { return pngOf(QSize(640, 360), QImage::Format_RGB32); }},
    {"png/192", [] { return pngOf(QSize(192, 128), QImage::Format_RGB32); }},
};

const lumra::testing::ScratchFolder& folder() {
    static const lumra::testing::ScratchFolder scratch;
    return scratch;
}

// Each shape written once to a file of its own.
std::string written(const Shape& shape) {
    std::string name = shape.name;
    std::replace(name.begin(), name.end(), '/', '-');
    const std::string file = (folder() / name).string();
    std::ofstream(file, std::ios::binary) << shape.bytes();
    return file;
}

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One read as the panel reads: asked, and its report awaited.
struct Measured {
    lumra::ThumbnailFileReader::Report report;
    // This process's CPU time and the reader's together.
    double seconds = 0;
    int shownRuns = 0;
};

class Reads {
public:
    Measured read(const std::string& file) {
        m_reader.clear();
        std::optional<lumra::ThumbnailFileReader::Report> report;
        m_reader.onReport = [&](const std::string&, const lumra::ThumbnailFileReader::Report& made) {
            report = made;
        };
        const double start = processSeconds();
        m_reader.picture(file);
        while (!report) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        const double panel = processSeconds() - start;
        return Measured{.report = *report,
                        .seconds = panel + std::chrono::duration<double>(report->cpu).count()};
    }

    // The least of `times` reads, with its report, and how many of them
    // showed the picture.
    Measured least(const std::string& file, int times) {
        Measured best = read(file);
        best.shownRuns = best.report.shown ? 1 : 0;
        for (int i = 1; i < times; ++i) {
            const Measured again = read(file);
            const int shownRuns = best.shownRuns + (again.report.shown ? 1 : 0);
            if (again.seconds < best.seconds) {
                best = again;
            }
            best.shownRuns = shownRuns;
        }
        return best;
    }

private:
    lumra::QtMainExecutor m_executor;
    lumra::SystemClock m_clock;
    lumra::TaskRuntime m_runtime{m_executor, m_clock};
    lumra::ThumbnailFileReader m_reader{m_runtime, kCovering,
                                        lumra::ThumbnailFileReader::Options{.program = LUMRA_THUMBNAIL_READER}};
};

double childrenSeconds() {
    rusage used{};
    getrusage(RUSAGE_CHILDREN, &used);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(used.ru_utime) + seconds(used.ru_stime);
}

// The processes under this one that are still there (the reader program
// and the readers it made), zombies included, and the CPU time they have
// spent so far, with that of those they have collected: a reader's counts
// in its program's once collected, and the program's in RUSAGE_CHILDREN
// once this process has collected it.
int childrenLeft(double* spent = nullptr) {
    struct Seen {
        pid_t parent = 0;
        long long ticks = 0;
    };
    std::map<pid_t, Seen> processes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        Seen seen;
        rest >> state >> seen.parent;
        // Fields 14 to 17 of the line: user and system time, its own and
        // that of the children it collected, in ticks.
        std::string skipped;
        for (int field = 5; field < 14; ++field) {
            rest >> skipped;
        }
        long long times[4] = {};
        rest >> times[0] >> times[1] >> times[2] >> times[3];
        seen.ticks = times[0] + times[1] + times[2] + times[3];
        processes[std::stoi(name)] = seen;
    }
    const auto isUnder = [&](pid_t pid) {
        for (int depth = 0; depth < 2; ++depth) {
            const auto found = processes.find(pid);
            if (found == processes.end()) {
                return false;
            }
            if (found->second.parent == getpid()) {
                return true;
            }
            pid = found->second.parent;
        }
        return false;
    };
    int left = 0;
    for (const auto& [pid, seen] : processes) {
        if (!isUnder(pid)) {
            continue;
        }
        ++left;
        if (spent != nullptr) {
            *spent += static_cast<double>(seen.ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
    }
    return left;
}

// A panel of its own, with the reports of its reads by file.
struct Panel {
    Panel() {
        reader.onReport = [this](const std::string& file, const lumra::ThumbnailFileReader::Report& report) {
            reports[file] = report;
        };
    }
    // Until `count` reads have ended.
    void waitFor(size_t count) {
        while (reports.size() < count) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }

    lumra::QtMainExecutor executor;
    lumra::SystemClock clock;
    lumra::TaskRuntime runtime{executor, clock};
    lumra::ThumbnailFileReader reader{runtime, kCovering,
                                      lumra::ThumbnailFileReader::Options{.program = LUMRA_THUMBNAIL_READER}};
    std::map<std::string, lumra::ThumbnailFileReader::Report> reports;
};

// A page of `stills` ordinary stills asked after `worst` of the worst files,
// of a panel that has shown one still: the seconds until every still has
// shown, and the CPU time of the panel, of its reader program and of every
// reader that program made, from the page's ask on (counted once their
// exits are collected; that of readers kept ready before, up to the ask,
// left out) over the worst files' budgets and one ordinary read each.
struct Page {
    double stillsShown = 0;
    double spent = 0;
    double allowed = 0;
    int stopped = 0;
};

Page pageAfterWorst(int worst, int stills) {
    static const std::string worstBytes = withSegments(0xFE, 2 * 1024 * 1024);
    static const std::string stillBytes = detailedJpeg(QSize(1920, 1080));
    Page page;
    double childrenBefore = 0;
    double panelBefore = 0;
    {
        Panel panel;
        lumra::ThumbnailFileReader& reader = panel.reader;
        std::map<std::string, lumra::ThumbnailFileReader::Report>& reports = panel.reports;
        const auto waitFor = [&](size_t count) { panel.waitFor(count); };
        const std::string tag = std::to_string(worst) + "-" + std::to_string(stills);
        std::vector<std::string> worstFiles;
        std::vector<std::string> stillFiles;
        for (int i = 0; i < worst; ++i) {
            worstFiles.push_back(written(Shape{"page-" + tag + "-worst-" + std::to_string(i) + ".jpg",
                                               [] { return worstBytes; }}));
        }
        for (int i = 0; i < stills; ++i) {
            stillFiles.push_back(written(Shape{"page-" + tag + "-still-" + std::to_string(i) + ".jpg",
                                               [] { return stillBytes; }}));
        }
        const std::string shown = written(Shape{"page-" + tag + "-shown.jpg", [] { return stillBytes; }});
        reader.picture(shown);
        waitFor(1);
        // Readers kept ready, as they are once a page has shown.
        const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < settled) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        // What was spent before the page, readers kept ready included.
        childrenBefore = childrenSeconds();
        childrenLeft(&childrenBefore);
        panelBefore = processSeconds();
        const auto asked = std::chrono::steady_clock::now();
        for (const std::string& file : worstFiles) {
            reader.picture(file);
        }
        for (const std::string& file : stillFiles) {
            reader.picture(file);
        }
        while (!std::all_of(stillFiles.begin(), stillFiles.end(),
                            [&](const std::string& file) { return reports.contains(file); })) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        page.stillsShown = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        waitFor(1 + worstFiles.size() + stillFiles.size());
        for (const std::string& file : worstFiles) {
            const lumra::ThumbnailFileReader::Report& report = reports[file];
            const double ordinary = std::chrono::duration<double>(report.ordinaryRead).count();
            page.allowed += (report.budget + 1) * ordinary;
            page.stopped += report.stopped ? 1 : 0;
        }
    }
    while (childrenLeft() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    page.spent = childrenSeconds() - childrenBefore + processSeconds() - panelBefore;
    return page;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Five pages of 8 copies of `file`, or of the shape of that name, each
// asked at once of a new panel: how many of each page show.
void printPagesOfCopies(const std::string& file) {
    const auto shape = std::find_if(kShapes.begin(), kShapes.end(), [&](const Shape& s) { return s.name == file; });
    std::ifstream in(file, std::ios::binary);
    const std::string bytes =
        shape != kShapes.end() ? shape->bytes() : std::string{std::istreambuf_iterator<char>(in), {}};
    std::printf("{\"copies of\": %s, \"bytes\": %zu}\n", quoted(file).c_str(), bytes.size());
    for (int page = 0; page < 5; ++page) {
        Panel panel;
        for (int i = 0; i < 8; ++i) {
            panel.reader.picture(written(Shape{"copy-" + std::to_string(page) + "-" + std::to_string(i) + ".jpg",
                                               [&] { return bytes; }}));
        }
        panel.waitFor(8);
        const std::map<std::string, lumra::ThumbnailFileReader::Report>& reports = panel.reports;
        int shown = 0;
        double most = 0;
        double budget = 0;
        for (const auto& [copy, report] : reports) {
            shown += report.shown ? 1 : 0;
            most = std::max(most, std::chrono::duration<double>(report.cpu).count() /
                                      std::chrono::duration<double>(report.ordinaryRead).count());
            budget = report.budget;
        }
        std::printf("{\"page of copies\": %d, \"shown\": %d, \"of\": 8, \"most_ratio\": %.1f, \"budget\": %.1f}\n",
                    page + 1, shown, most, budget);
        std::fflush(stdout);
    }
}

void printPages() {
    for (const int worst : {2, 10, 40}) {
        const Page page = pageAfterWorst(worst, 6);
        std::printf("{\"page\": \"6 stills after %d worst files\", \"stills_shown_s\": %.2f, \"target_s\": %g}\n",
                    worst, page.stillsShown, worst <= 2 ? 0.5 : 1.0);
        std::fflush(stdout);
    }
    const Page alone = pageAfterWorst(40, 0);
    std::printf("{\"page\": \"40 worst files\", \"stopped\": %d, \"spent_s\": %.2f, "
                "\"budgets_and_one_ordinary_read_each_s\": %.2f}\n",
                alone.stopped, alone.spent, alone.allowed);
}

const char* laneName(lumra::ThumbnailFileReader::Report::Lane lane) {
    switch (lane) {
    case lumra::ThumbnailFileReader::Report::Lane::InTurn:
        return "in turn";
    case lumra::ThumbnailFileReader::Report::Lane::Heavy:
        return "heavy";
    case lumra::ThumbnailFileReader::Report::Lane::None:
        return "none";
    }
    return "none";
}


// The worst of each figure, and which file it was.
struct Worst {
    double value = 0;
    std::string file;
    void take(double candidate, const std::string& name) {
        if (candidate > value) {
            value = candidate;
            file = name;
        }
    }
    void print(const char* label, double target) const {
        std::printf("worst %s: %.2f (%s; at most %g)\n", label, value, file.c_str(), target);
    }
};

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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Files after "--"; what comes before is the benchmark library's.
    std::vector<std::string> files;
    int own = argc;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--") {
            own = i;
            files.assign(argv + i + 1, argv + argc);
            break;
        }
    }
    QGuiApplication application(own, argv);
    benchmark::Initialize(&own, argv);
    if (benchmark::ReportUnrecognizedArguments(own, argv)) {
        return 1;
    }
    const int times = lumra::bench::isSmokeRun() ? 1 : 3;
    // "-- pages": the pages alone; "-- copies FILE": pages of copies of FILE,
    // or of the shape named FILE.
    if (files.size() == 1 && files.front() == "pages") {
        printPages();
        benchmark::Shutdown();
        return 0;
    }
    if (files.size() == 2 && files.front() == "copies") {
        printPagesOfCopies(files.back());
        benchmark::Shutdown();
        return 0;
    }
    // Its readers end before the pages, which count every reader there is.
    auto reads = std::make_unique<Reads>();
    std::vector<std::pair<std::string, std::string>> named;
    for (const std::string& file : files) {
        named.emplace_back(file, file);
    }
    if (files.empty()) {
        std::vector<Shape> shapes = kShapes;
        for (Shape& seed : seedShapes()) {
            shapes.push_back(std::move(seed));
        }
        for (const Shape& shape : shapes) {
            named.emplace_back(shape.name, written(shape));
        }
    }
    const std::string ordinary = written(Shape{"ordinary.jpg", [] { return detailedJpeg(lumra::OrdinaryRead::kSize); }});
    // The ordinary read is measured again beside each file, so that a load
    // that comes and goes weighs on both alike; its first measure, and the
    // reader's own, from which budgets are counted, are printed.
    const auto ordinarySeconds = [&] { return reads->least(ordinary, times); };
    const Measured first = ordinarySeconds();
    std::printf("ordinary read: %.1f ms (the reader's own measure: %.1f ms)\n", first.seconds * 1000,
                std::chrono::duration<double, std::milli>(first.report.ordinaryRead).count());
    Worst ratio;
    Worst spent;
    Worst inTurn;
    Worst peak;
    int shown = 0;
    for (const auto& [name, file] : named) {
        const double ordinaryNow = ordinarySeconds().seconds;
        const Measured measured = reads->least(file, times);
        const lumra::ThumbnailFileReader::Report& report = measured.report;
        // A file that is not regular (a FIFO, a device) has no size: it was
        // refused unread.
        std::error_code unsized;
        const auto size = std::filesystem::file_size(file, unsized);
        const int64_t fileBytes = unsized ? 0 : static_cast<int64_t>(size);
        lumra::ThumbnailReadProtocol::Declared declared = report.declared.value_or(lumra::ThumbnailReadProtocol::Declared{});
        declared.fileBytes = fileBytes;
        const int64_t bound = lumra::ThumbnailReaderMain::memoryBoundOfBuild(declared);
        const double r = measured.seconds / ordinaryNow;
        const double budget = std::max(report.budget, double{lumra::ThumbnailFileReader::kBudgetReads});
        // In the ordinary read its budget was counted in, as the panel
        // counts it.
        const double reads = report.ordinaryRead.count() > 0
                                 ? measured.seconds / std::chrono::duration<double>(report.ordinaryRead).count()
                                 : 0;
        std::printf("{\"file\": %s, \"outcome\": \"%s\", \"shown_runs\": \"%d of %d\", \"lane\": \"%s\", "
                    "\"ratio\": %.2f, \"budget\": %.1f, \"budget_reads_spent\": %.1f, \"peak_bytes\": %lld, "
                    "\"bound_bytes\": %lld}\n",
                    quoted(name).c_str(), report.shown ? "shown" : "placeholder", measured.shownRuns, times,
                    laneName(report.lane), r, budget, reads, static_cast<long long>(report.peakBytes),
                    static_cast<long long>(bound));
        std::fflush(stdout);
        ratio.take(r / budget, name);
        spent.take(reads / budget, name);
        if (report.lane == lumra::ThumbnailFileReader::Report::Lane::InTurn) {
            inTurn.take(r, name);
        }
        peak.take(static_cast<double>(report.peakBytes) / static_cast<double>(bound), name);
        shown += report.shown ? 1 : 0;
    }
    std::printf("shown: %d of %zu\n", shown, named.size());
    ratio.print("ratio over its budget", 1);
    spent.print("budget's reads spent over its budget", 1);
    inTurn.print("ratio in turn", 5);
    peak.print("peak over its bound", 1);
    if (files.empty()) {
        reads.reset();
        printPages();
    }
    benchmark::Shutdown();
    return 0;
}
