// One thumbnail file read as a worker of the results table reads it, against
// a header read of the same file (the file opened and its size read by Qt's
// image reader), side by side in one loop: "ratio" is the read's time over
// the header read's, "shown" whether a picture came, "peak_MB" the most
// memory one read adds, against "limit_MB" (64 MB and 20 times the file).
// The shapes are those whose decoders hold more than their pixels: JPEGs
// whose decoder keeps every coefficient of the whole picture (progressive, or
// a component a scan), 16-bit PNGs, icons whose directory claims less than
// their entry holds; each beside the largest of its kind that is still shown,
// and the same picture as a baseline JPEG.
#include "FlatJpeg.h"
#include "IconFile.h"
#include "PeakMemory.h"
#include "RatioReporter.h"
#include "ScratchFolder.h"
#include "SideBySide.h"
#include "search/ResultThumbnailFile.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using lumra::testing::FlatJpeg;
using lumra::testing::IconFile;

// What the results table decodes for: a row's picture at a pixel density of 1.
constexpr QSize kCovering(120, 72);

std::string pngOf(QSize size, QImage::Format format) {
    QImage image(size, format);
    image.fill(QColor(40, 90, 200));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data().toStdString();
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
    {"png16/2896", [] { return pngOf(QSize(2896, 2896), QImage::Format_RGBA64); }},
    {"png16/4096x2160", [] { return pngOf(QSize(4096, 2160), QImage::Format_RGBA64); }},
    {"png16/2100", [] { return pngOf(QSize(2100, 2100), QImage::Format_RGBA64); }},
    {"png8/4096x2160", [] { return pngOf(QSize(4096, 2160), QImage::Format_ARGB32); }},
    {"icoPng16/2896", [] { return IconFile{.entry = pngOf(QSize(2896, 2896), QImage::Format_RGBA64)}.bytes(); }},
    {"icoPng8/4096x2160", [] { return IconFile{.entry = pngOf(QSize(4096, 2160), QImage::Format_ARGB32)}.bytes(); }},
    {"icoBitmap/4096", [] { return IconFile{.entry = IconFile::blackAndWhiteBitmap(4096)}.bytes(); }},
};

// Each shape written once to a file of its own.
struct Written {
    std::string file;
    std::string bytes;
};

const Written& written(const Shape& shape) {
    static const lumra::testing::ScratchFolder folder;
    static std::map<const Shape*, Written> files;
    const auto found = files.find(&shape);
    if (found != files.end()) {
        return found->second;
    }
    std::string name = shape.name;
    std::replace(name.begin(), name.end(), '/', '-');
    Written shapeFile{.file = (folder / name).string(), .bytes = shape.bytes()};
    std::ofstream(shapeFile.file, std::ios::binary) << shapeFile.bytes;
    return files.emplace(&shape, std::move(shapeFile)).first->second;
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
    std::optional<QImage> picture;
    lumra::bench::sideBySideWith(
        state, file.bytes,
        [&] {
            QImageReader reader(QString::fromStdString(file.file));
            benchmark::DoNotOptimize(reader.size());
        },
        [&] { picture = read(file); });
    state.counters["shown"] = picture.has_value() ? 1 : 0;
    state.counters["file_kB"] = static_cast<double>(file.bytes.size()) / 1000;
    state.counters["peak_MB"] = peaks()[shape].value_or(-1);
    state.counters["limit_MB"] = 64 + 20 * static_cast<double>(file.bytes.size()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    if (!lumra::bench::initializeInterleaved(argc, argv)) {
        return 1;
    }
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
