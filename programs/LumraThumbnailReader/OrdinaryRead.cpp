#include "OrdinaryRead.h"

#include "files/DescriptorIO.h"
#include "search/ResultThumbnailFile.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <sys/mman.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

namespace {

std::chrono::nanoseconds processCpu() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Memory mapped apart from the heap, given back whole at its end.
class OwnMemory {
public:
    explicit OwnMemory(size_t bytes)
        : m_bytes(std::max<size_t>(bytes, 1)),
          m_at(::mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
    ~OwnMemory() {
        if (m_at != MAP_FAILED) {
            ::munmap(m_at, m_bytes);
        }
    }
    OwnMemory(const OwnMemory&) = delete;
    OwnMemory& operator=(const OwnMemory&) = delete;
    uchar* bytes() const { return m_at == MAP_FAILED ? nullptr : static_cast<uchar*>(m_at); }

private:
    size_t m_bytes;
    void* m_at;
};

} // namespace

QByteArray OrdinaryRead::detailedJpeg(QSize size, int quality, bool progressive) {
    // The picture (35 MB for the ordinary read's) lies in memory of its
    // own, given back whole once encoded. In the heap it would leave a hole
    // below what the encoder keeps, which a reader hands back to the system
    // between reads and every read then faults in afresh: two to three
    // times the ordinary read's CPU time, in the reader that measured it.
    const OwnMemory pixels(static_cast<size_t>(std::max(size.width(), 0)) *
                           static_cast<size_t>(std::max(size.height(), 0)) * 4);
    if (pixels.bytes() == nullptr) {
        return {};
    }
    QImage image(pixels.bytes(), size.width(), size.height(), size.width() * 4, QImage::Format_RGB32);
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

ThumbnailReadProtocol::Ready OrdinaryRead::measured(QSize covering, const std::function<void()>& betweenReads) {
    const QByteArray jpeg = detailedJpeg(kSize);
    // Read from a file, as every read is: one in memory of its own, that no
    // disk or folder need hold.
    const int fd = ::memfd_create("ordinary-read", MFD_CLOEXEC);
    const bool written =
        fd >= 0 && DescriptorIO::writeAll(fd, std::string_view(jpeg.constData(), static_cast<size_t>(jpeg.size())));
    const std::filesystem::path file = "/proc/self/fd/" + std::to_string(fd);
    std::vector<std::chrono::nanoseconds> tries;
    for (int i = 0; i < kTries; ++i) {
        if (betweenReads) {
            betweenReads();
        }
        const std::chrono::nanoseconds start = processCpu();
        std::optional<ResultThumbnailFile> opened =
            written ? ResultThumbnailFile::open(file, covering) : ResultThumbnailFile::fromBytes(jpeg, covering);
        if (opened) {
            const std::optional<QImage> picture = std::move(*opened).decoded();
            if (picture) {
                // Answered as a read is; the bytes go nowhere.
                ThumbnailReadProtocol::encodedAnswer(*picture, 0);
            }
        }
        tries.push_back(processCpu() - start);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    // The middle try: the least comes of a moment when the machine was
    // idle, which reads then run at their budget's edge once it is not.
    std::nth_element(tries.begin(), tries.begin() + kTries / 2, tries.end());
    return ThumbnailReadProtocol::Ready{
        .cpu = tries[kTries / 2], .fileBytes = jpeg.size(), .pixels = int64_t{kSize.width()} * kSize.height()};
}

} // namespace lumra
