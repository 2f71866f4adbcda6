#include "assets/MediaJPEGEncoder.h"

#include "assets/MediaError.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImageWriter>

#include <algorithm>
#include <cmath>

namespace lumra {

MediaJPEGEncoder::MediaJPEGEncoder(double quality)
    : m_quality(std::isnan(quality) ? 0.0 : std::clamp(quality, 0.0, 1.0)) {}

std::vector<uint8_t> MediaJPEGEncoder::encode(const QImage& image) const {
    if (image.isNull()) {
        throw MediaError(MediaError::Kind::EncodingFailed, "there is no picture to encode");
    }
    // Without one, this thread would become Qt's main thread and the image
    // plugins loaded here would outlive it; the damage shows only at exit,
    // and only now and then, so it is refused at once.
    if (QCoreApplication::instance() == nullptr) {
        throw MediaError(MediaError::Kind::EncodingFailed,
                         "the program has no Qt application object (MediaApplication::ensure)");
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) {
        throw MediaError(MediaError::Kind::EncodingFailed, "cannot open a memory buffer");
    }
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(static_cast<int>(std::lround(m_quality * 100.0)));
    if (!writer.write(image)) {
        throw MediaError(MediaError::Kind::EncodingFailed, "cannot encode JPEG: " + writer.errorString().toStdString());
    }
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

} // namespace lumra
