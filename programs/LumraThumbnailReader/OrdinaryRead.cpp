#include "OrdinaryRead.h"

#include "search/ResultThumbnailFile.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lumra {

namespace {

std::chrono::nanoseconds processCpu() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace

QByteArray OrdinaryRead::detailedJpeg(QSize size, int quality, bool progressive) {
    QImage image(size, QImage::Format_RGB32);
    // Each reader builds one as it starts: the columns' shares are worked
    // out once, not for every pixel.
    std::vector<int> ramp(static_cast<size_t>(size.width()));
    std::vector<int> column(static_cast<size_t>(size.width()));
    for (int x = 0; x < size.width(); ++x) {
        ramp[static_cast<size_t>(x)] = x / 20;
        column[static_cast<size_t>(x)] = x / 97;
    }
    uint32_t noise = 12345;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const int row = y / 61;
        const int green = y / 10;
        for (int x = 0; x < image.width(); ++x) {
            noise = noise * 1664525 + 1013904223;
            const int grain = static_cast<int>(noise >> 29) - 4;
            const int band = ((column[static_cast<size_t>(x)] + row) % 5) * 30;
            line[x] = qRgb(std::clamp(ramp[static_cast<size_t>(x)] + band + grain, 0, 255),
                           std::clamp(green + grain, 0, 255), std::clamp(160 - band / 2 + grain, 0, 255));
        }
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPG");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return buffer.data();
}

void OrdinaryRead::warmUp(QSize covering) {
    std::optional<ResultThumbnailFile> opened = ResultThumbnailFile::fromBytes(detailedJpeg(QSize(64, 64)), covering);
    if (opened) {
        std::move(*opened).decoded();
    }
}

ThumbnailReadProtocol::Ready OrdinaryRead::measured(QSize covering) {
    const QByteArray jpeg = detailedJpeg(kSize);
    std::chrono::nanoseconds least = std::chrono::nanoseconds::max();
    for (int i = 0; i < kTries; ++i) {
        const std::chrono::nanoseconds start = processCpu();
        std::optional<ResultThumbnailFile> opened = ResultThumbnailFile::fromBytes(jpeg, covering);
        if (opened) {
            std::move(*opened).decoded();
        }
        least = std::min(least, processCpu() - start);
    }
    return ThumbnailReadProtocol::Ready{
        .cpu = least, .fileBytes = jpeg.size(), .pixels = int64_t{kSize.width()} * kSize.height()};
}

} // namespace lumra
