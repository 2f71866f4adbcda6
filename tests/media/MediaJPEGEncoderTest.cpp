/*
 * Checks the JPEG encoder on one synthetic 320 × 180 picture. The output must be a single JPEG
 * that decodes back close to the input, and higher quality must mean larger, closer output.
 * Quality is clamped into 0 to 1 when the encoder is made, and a null picture fails with
 * EncodingFailed. The helper decoded reads the bytes back through Qt so meanDifference can compare
 * them.
 */
#include "assets/MediaJPEGEncoder.h"

#include "MediaFixtures.h"
#include "assets/MediaError.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>

#include <cmath>
#include <limits>

namespace lumra {
namespace {

// A picture with smooth areas and hard edges, as frames have.
QImage samplePicture() {
    QImage image(320, 180, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Red and green ramp across the picture (x × 255 / 319 reaches 255 at x = 319), while
            // blue wraps at 256 along diagonals, adding sharp steps beside the two rectangles'
            // edges.
            image.setPixel(x, y, qRgb(x * 255 / 319, y * 255 / 179, (x + y) % 256));
        }
    }
    QPainter painter(&image);
    painter.fillRect(40, 40, 60, 60, Qt::white);
    painter.fillRect(200, 90, 70, 50, QColor(200, 30, 30));
    return image;
}

QImage decoded(const std::vector<uint8_t>& bytes) {
    // Converted to RGB888 to match samplePicture's format before comparing.
    return QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "JPG").convertToFormat(QImage::Format_RGB888);
}

TEST(MediaJPEGEncoder, WritesOneJpegThatDecodesToThePicture) {
    const QImage picture = samplePicture();
    const std::vector<uint8_t> bytes = MediaJPEGEncoder(0.88).encode(picture);
    ASSERT_GT(bytes.size(), 4U);
    // FF D8 is the JPEG start-of-image marker and FF D9 the end-of-image marker; ending on it
    // means nothing follows the one image.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
    const QImage back = decoded(bytes);
    ASSERT_EQ(back.size(), picture.size());
    EXPECT_LT(testing::meanDifference(back, picture), 3.0);
}

TEST(MediaJPEGEncoder, QualityTradesSizeForFidelity) {
    const QImage picture = samplePicture();
    const std::vector<uint8_t> reference = MediaJPEGEncoder(0.88).encode(picture);
    const std::vector<uint8_t> rough = MediaJPEGEncoder(0.1).encode(picture);
    const std::vector<uint8_t> best = MediaJPEGEncoder(1.0).encode(picture);
    EXPECT_LT(rough.size(), reference.size());
    EXPECT_LT(reference.size(), best.size());
    // Fidelity is compared only between 0.1 and 0.88; quality 1.0 is checked for size alone.
    EXPECT_GT(testing::meanDifference(decoded(rough), picture), testing::meanDifference(decoded(reference), picture));
}

TEST(MediaJPEGEncoder, ClampsQuality) {
    struct Case {
        double asked;
        double kept;
    };
    const Case cases[] = {
        {0.88, 0.88}, {-1.0, 0.0}, {7.0, 1.0}, {std::numeric_limits<double>::quiet_NaN(), 0.0},
        {std::numeric_limits<double>::infinity(), 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(MediaJPEGEncoder(c.asked).quality(), c.kept);
    }
}

TEST(MediaJPEGEncoder, RefusesANullPicture) {
    try {
        MediaJPEGEncoder(0.88).encode(QImage());
        ADD_FAILURE() << "encoded nothing";
    } catch (const MediaError& error) {
        EXPECT_EQ(error.kind(), MediaError::Kind::EncodingFailed);
    }
}

} // namespace
} // namespace lumra
