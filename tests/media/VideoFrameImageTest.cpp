/*
 * Converts Qt video frames into upright images, checked by filling frames byte by byte in each
 * supported layout and sampling the colours that come out. `fill` writes one colour per pixel
 * straight into the mapped planes, and `expectColour` compares a sampled pixel with a small
 * tolerance. The first test varies pixel layout, colour space and range. The second checks that a
 * requested size scales the turned picture down. The third covers packed RGB frames, rotation,
 * mirroring and an empty frame.
 */
#include "player/VideoFrameImage.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstdint>
#include <cstdlib>
#include <functional>

namespace lumra {
namespace {

// One pixel's luma and two chroma samples, written by `fill` into whichever plane and offset the
// frame's layout keeps them in.
struct Yuv {
    uint8_t y;
    uint8_t u;
    uint8_t v;
};

// Writes a picture given per pixel into the frame's planes, as `format` lays
// them out: chroma of even pixels (and even rows for 4:2:0).
void fill(QVideoFrame& frame, const std::function<Yuv(int, int)>& pixel) {
    ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
    const int width = frame.width();
    const int height = frame.height();
    // Addresses a byte by the plane's own stride rather than the width, so any padding at the end
    // of each row is skipped over.
    const auto at = [&](int plane, int x, int y) -> uint8_t& {
        return frame.bits(plane)[y * frame.bytesPerLine(plane) + x];
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Yuv p = pixel(x, y);
            switch (frame.pixelFormat()) {
            case QVideoFrameFormat::Format_YUV420P:
            case QVideoFrameFormat::Format_YV12: {
                at(0, x, y) = p.y;
                const bool yv = frame.pixelFormat() == QVideoFrameFormat::Format_YV12;
                // YV12 keeps V in plane 1 and U in plane 2, the reverse of I420, so the two chroma
                // planes swap by format.
                at(yv ? 2 : 1, x / 2, y / 2) = p.u;
                at(yv ? 1 : 2, x / 2, y / 2) = p.v;
                break;
            }
            case QVideoFrameFormat::Format_NV12:
            case QVideoFrameFormat::Format_NV21: {
                at(0, x, y) = p.y;
                const bool nv21 = frame.pixelFormat() == QVideoFrameFormat::Format_NV21;
                // Both chroma samples share plane 1, interleaved in byte pairs: for x = 5 the pair
                // starts at 4, and NV12 puts U at 4 and V at 5 while NV21 swaps them.
                at(1, x / 2 * 2 + (nv21 ? 1 : 0), y / 2) = p.u;
                at(1, x / 2 * 2 + (nv21 ? 0 : 1), y / 2) = p.v;
                break;
            }
            case QVideoFrameFormat::Format_UYVY:
                // UYVY packs two pixels into four bytes as U Y0 V Y1: for x = 3 the group starts
                // at byte 4, Y goes to 7, U to 4 and V to 6.
                at(0, x / 2 * 4 + 1 + (x % 2) * 2, y) = p.y;
                at(0, x / 2 * 4, y) = p.u;
                at(0, x / 2 * 4 + 2, y) = p.v;
                break;
            case QVideoFrameFormat::Format_YUYV:
                // YUYV packs them as Y0 U Y1 V: for x = 3, Y goes to byte 6, U to 5 and V to 7.
                at(0, x / 2 * 4 + (x % 2) * 2, y) = p.y;
                at(0, x / 2 * 4 + 1, y) = p.u;
                at(0, x / 2 * 4 + 3, y) = p.v;
                break;
            default:
                FAIL() << "no layout for this format";
            }
        }
    }
    frame.unmap();
}

// Each channel may be off by up to 4, which leaves room for rounding in the conversion. A failure
// prints the colour that was actually found.
void expectColour(const QImage& image, QPoint point, QColor expected) {
    const QColor actual = image.pixelColor(point);
    EXPECT_LE(std::abs(actual.red() - expected.red()), 4) << actual.name().toStdString();
    EXPECT_LE(std::abs(actual.green() - expected.green()), 4) << actual.name().toStdString();
    EXPECT_LE(std::abs(actual.blue() - expected.blue()), 4) << actual.name().toStdString();
}

// A frame red on the left and blue on the right (unless told), in every layout the player's
// backends deliver and in the colour spaces and ranges a frame can declare:
// planes, their order, strides and the colour matrix all show in the result.
TEST(VideoFrameImageTest, ConvertsYuvLayoutsWithTheirColourSpaceAndRange) {
    struct Case {
        const char* name;
        QVideoFrameFormat::PixelFormat format;
        QVideoFrameFormat::ColorSpace space;
        QVideoFrameFormat::ColorRange range;
        Yuv left;
        Yuv right;
        // Red and blue by default, so only the full-range case has to name its own greys.
        QColor leftColour = QColor(255, 0, 0);
        QColor rightColour = QColor(0, 0, 255);
    };
    constexpr auto BT601 = QVideoFrameFormat::ColorSpace_BT601;
    constexpr auto BT709 = QVideoFrameFormat::ColorSpace_BT709;
    constexpr auto Video = QVideoFrameFormat::ColorRange_Video;
    constexpr Yuv red601{81, 90, 240};
    constexpr Yuv blue601{41, 240, 110};
    const Case cases[] = {
        {"I420", QVideoFrameFormat::Format_YUV420P, BT601, Video, red601, blue601},
        {"YV12", QVideoFrameFormat::Format_YV12, BT601, Video, red601, blue601},
        {"NV12", QVideoFrameFormat::Format_NV12, BT601, Video, red601, blue601},
        {"NV21", QVideoFrameFormat::Format_NV21, BT601, Video, red601, blue601},
        {"UYVY", QVideoFrameFormat::Format_UYVY, BT601, Video, red601, blue601},
        {"YUYV", QVideoFrameFormat::Format_YUYV, BT601, Video, red601, blue601},
        {"BT.709", QVideoFrameFormat::Format_YUV420P, BT709, Video, {63, 102, 240}, {32, 240, 118}},
        // Full range keeps the darkest and lightest greys that video range clips.
        {"full range", QVideoFrameFormat::Format_YUV420P, BT601, QVideoFrameFormat::ColorRange_Full,
         {16, 128, 128}, {240, 128, 128}, QColor(16, 16, 16), QColor(240, 240, 240)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An odd width leaves padding at the end of each row.
        QVideoFrameFormat format(QSize(22, 10), c.format);
        format.setColorSpace(c.space);
        format.setColorRange(c.range);
        QVideoFrame frame(format);
        // The split falls at an even column, so each pair of pixels that shares chroma, such as 10
        // and 11 or 12 and 13, stays one colour. The sampled points 3 and 18 lie well away from
        // the edge.
        fill(frame, [&](int x, int) { return x < 12 ? c.left : c.right; });
        const QImage image = videoFrameImage(frame);
        ASSERT_EQ(image.size(), QSize(22, 10));
        expectColour(image, QPoint(3, 5), c.leftColour);
        expectColour(image, QPoint(18, 5), c.rightColour);
    }
}

// A view asks for the picture at its own size: scaled down in the same pass,
// the upright picture whole and in its aspect, never scaled up.
TEST(VideoFrameImageTest, ScalesDownToFitTheUprightPicture) {
    QVideoFrame frame(QVideoFrameFormat(QSize(64, 32), QVideoFrameFormat::Format_YUV420P));
    // Left half red and right half blue, using the same BT.601 values as the first test, in a 64
    // by 32 frame.
    fill(frame, [](int x, int) { return x < 32 ? Yuv{81, 90, 240} : Yuv{41, 240, 110}; });
    struct Case {
        const char* name;
        QVideoFrame::RotationAngle rotation;
        QSize fitting;
        QSize expected;
        QPoint red, blue;
    };
    // 64 by 32 fitted into 16 by 16 scales by a quarter to 16 by 8. Turned a quarter, the 32 by 64
    // picture becomes 8 by 16 with red on top. A larger room or an empty size leaves it at 64 by
    // 32.
    const Case cases[] = {
        {"wider than the room", QVideoFrame::Rotation0, QSize(16, 16), QSize(16, 8), QPoint(2, 4), QPoint(13, 4)},
        {"taller once turned", QVideoFrame::Rotation90, QSize(16, 16), QSize(8, 16), QPoint(4, 2), QPoint(4, 13)},
        {"smaller than the room", QVideoFrame::Rotation0, QSize(100, 100), QSize(64, 32), QPoint(5, 5), QPoint(60, 5)},
        {"no room given", QVideoFrame::Rotation0, QSize(), QSize(64, 32), QPoint(5, 5), QPoint(60, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case sets its own angle on the shared frame, so the cases do not depend on their
        // order.
        frame.setRotationAngle(c.rotation);
        const QImage image = videoFrameImage(frame, c.fitting);
        ASSERT_EQ(image.size(), c.expected);
        expectColour(image, c.red, QColor(255, 0, 0));
        expectColour(image, c.blue, QColor(0, 0, 255));
    }
}

TEST(VideoFrameImageTest, CopiesRgbFramesAndTurnsThemUpright) {
    QVideoFrameFormat format(QSize(4, 2), QVideoFrameFormat::Format_BGRA8888);
    QVideoFrame frame(format);
    ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
    const QImage::Format layout = QVideoFrameFormat::imageFormatFromPixelFormat(format.pixelFormat());
    // The QImage wraps the frame's mapped bytes with the frame's stride and matching layout, so
    // painting it writes straight into the frame.
    QImage pixels(frame.bits(0), 4, 2, frame.bytesPerLine(0), layout);
    pixels.fill(Qt::blue);
    pixels.setPixelColor(0, 0, Qt::red);
    frame.unmap();

    const QImage image = videoFrameImage(frame);
    ASSERT_EQ(image.size(), QSize(4, 2));
    expectColour(image, QPoint(0, 0), Qt::red);
    expectColour(image, QPoint(3, 1), Qt::blue);

    // A quarter turn clockwise puts the top-left corner top right.
    frame.setRotationAngle(QVideoFrame::Rotation90);
    const QImage turned = videoFrameImage(frame);
    // The 4 by 2 picture becomes 2 by 4 once turned, and its red corner moves from (0, 0) to (1,
    // 0).
    ASSERT_EQ(turned.size(), QSize(2, 4));
    expectColour(turned, QPoint(1, 0), Qt::red);
    frame.setRotationAngle(QVideoFrame::Rotation0);
    frame.setMirrored(true);
    // Mirroring flips left and right, so red moves from (0, 0) to (3, 0).
    expectColour(videoFrameImage(frame), QPoint(3, 0), Qt::red);

    // A frame with no format gives a null image.
    EXPECT_TRUE(videoFrameImage(QVideoFrame()).isNull());
}

} // namespace
} // namespace lumra
