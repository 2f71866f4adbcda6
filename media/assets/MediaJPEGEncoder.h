#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

namespace lumra {

// Encodes a picture as one baseline JPEG in memory, on any thread, once the
// process has its Qt application object on its main thread (a program
// without one of its own makes it through MediaApplication::ensure()).
class MediaJPEGEncoder {
public:
    // `quality` from 0 (smallest) to 1 (best); values outside are clamped and
    // NaN counts as 0.
    explicit MediaJPEGEncoder(double quality);

    double quality() const { return m_quality; }

    // Throws MediaError(EncodingFailed) for a null image, in a process
    // without a Qt application object, or when the encoder is missing or
    // fails.
    std::vector<uint8_t> encode(const QImage& image) const;

private:
    double m_quality;
};

} // namespace lumra
