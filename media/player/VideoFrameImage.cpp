/*
 * Converts a decoded video frame into an RGB QImage on the CPU, scaled down to fit a given size
 * and turned upright. videoFrameImage picks a path by pixel format: the YUV and grey layouts known
 * to planarLayout go through libswscale in convertedPlanes, Qt's RGB formats are copied from the
 * mapped bits, and any other format goes through Qt's own toImage. The target size is worked out
 * on the upright picture first, so that shrinking happens in the same pass as the conversion.
 * Mirroring and rotation are applied to the result last. Each thread keeps one swscale context.
 */
#include "player/VideoFrameImage.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <QTransform>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace lumra {

namespace {

// Lets the thread's cached context be freed with sws_freeContext when the pointer is reset or the
// thread ends.
struct SwsContextFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

struct PlanarLayout {
    AVPixelFormat format;
    // The frame's U and V planes are in the other order (YV12).
    bool swapsChroma = false;
};

// nullopt sends the frame to the RGB copy or to Qt's conversion; the 10- and 16-bit formats are
// read as little-endian.
std::optional<PlanarLayout> planarLayout(QVideoFrameFormat::PixelFormat format) {
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
        return PlanarLayout{AV_PIX_FMT_YUV420P};
    case QVideoFrameFormat::Format_YV12:
        // Same swscale layout as YUV420P, with planes 1 and 2 swapped in convertedPlanes, since
        // YV12 stores V before U.
        return PlanarLayout{AV_PIX_FMT_YUV420P, true};
    case QVideoFrameFormat::Format_YUV422P:
        return PlanarLayout{AV_PIX_FMT_YUV422P};
    case QVideoFrameFormat::Format_YUV420P10:
        return PlanarLayout{AV_PIX_FMT_YUV420P10LE};
    case QVideoFrameFormat::Format_NV12:
        return PlanarLayout{AV_PIX_FMT_NV12};
    case QVideoFrameFormat::Format_NV21:
        return PlanarLayout{AV_PIX_FMT_NV21};
    case QVideoFrameFormat::Format_P010:
        return PlanarLayout{AV_PIX_FMT_P010LE};
    case QVideoFrameFormat::Format_P016:
        return PlanarLayout{AV_PIX_FMT_P016LE};
    case QVideoFrameFormat::Format_UYVY:
        return PlanarLayout{AV_PIX_FMT_UYVY422};
    case QVideoFrameFormat::Format_YUYV:
        return PlanarLayout{AV_PIX_FMT_YUYV422};
    case QVideoFrameFormat::Format_Y8:
        return PlanarLayout{AV_PIX_FMT_GRAY8};
    case QVideoFrameFormat::Format_Y16:
        return PlanarLayout{AV_PIX_FMT_GRAY16LE};
    default:
        return std::nullopt;
    }
}

// Chooses the YUV-to-RGB matrix for swscale from the frame's labelled colour space.
int swsColorspace(const QVideoFrameFormat& format) {
    switch (format.colorSpace()) {
    case QVideoFrameFormat::ColorSpace_BT709:
        return SWS_CS_ITU709;
    case QVideoFrameFormat::ColorSpace_BT601:
        return SWS_CS_ITU601;
    case QVideoFrameFormat::ColorSpace_BT2020:
        return SWS_CS_BT2020;
    default:
        // Unlabelled high-definition video is nearly always BT.709.
        return format.frameHeight() >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// A quarter turn swaps width and height between the stored and the upright picture.
bool turnsQuarter(const QVideoFrame& frame) {
    return frame.rotationAngle() == QVideoFrame::Rotation90 || frame.rotationAngle() == QVideoFrame::Rotation270;
}

// Whether a picture of `size` needs no scaling to fit `fitting` (an empty
// `fitting` limits nothing).
bool fitsWithin(QSize size, QSize fitting) {
    return fitting.isEmpty() || (size.width() <= fitting.width() && size.height() <= fitting.height());
}

// The size to convert the stored picture to, so that once turned upright it
// fits `fitting`; its own size when it fits already or nothing limits it.
QSize convertedSize(const QVideoFrame& frame, QSize fitting) {
    // Example: a 1920x1080 frame turned 90 degrees is 1080x1920 upright; fitting 960x960 scales
    // that to 540x960, returned transposed as 960x540.
    const QSize stored = frame.size();
    const QSize upright = turnsQuarter(frame) ? stored.transposed() : stored;
    if (fitsWithin(upright, fitting)) {
        return stored;
    }
    // expandedTo keeps the size at least 1x1, so a very small fitting never yields an empty size.
    const QSize scaled = upright.scaled(fitting, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    return turnsQuarter(frame) ? scaled.transposed() : scaled;
}

// The mapped planes of `frame` converted to RGB at `target`.
QImage convertedPlanes(const QVideoFrame& frame, PlanarLayout layout, QSize target) {
    const QVideoFrameFormat format = frame.surfaceFormat();
    const int width = frame.width();
    const int height = frame.height();
    std::array<const uint8_t*, 4> planes{};
    std::array<int, 4> strides{};
    // Planes beyond the frame's count stay null with stride 0.
    for (int plane = 0; plane < frame.planeCount() && plane < 4; ++plane) {
        planes[plane] = frame.bits(plane);
        strides[plane] = frame.bytesPerLine(plane);
    }
    if (layout.swapsChroma) {
        std::swap(planes[1], planes[2]);
        std::swap(strides[1], strides[2]);
    }
    // Area averaging when the width shrinks, bicubic otherwise, including at the same size.
    const int method = target.width() < width ? SWS_AREA : SWS_BICUBIC;
    // One context a thread, kept while pictures keep their layout and size:
    // making one computes its scaling filters, for every picture shown.
    thread_local std::unique_ptr<SwsContext, SwsContextFreer> scaler;
    // release hands the old context to sws_getCachedContext, which returns it when the parameters
    // match and otherwise frees it and makes a new one; reset then owns whatever comes back, so no
    // context is freed twice.
    scaler.reset(sws_getCachedContext(scaler.release(), width, height, layout.format, target.width(),
                                      target.height(), AV_PIX_FMT_RGB24, method | SWS_ACCURATE_RND, nullptr,
                                      nullptr, nullptr));
    if (!scaler) {
        return {};
    }
    const bool fullRange = format.colorRange() == QVideoFrameFormat::ColorRange_Full;
    // Source range comes from the frame, output is full range; brightness 0 and contrast and
    // saturation of 1 << 16, which is 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(swsColorspace(format)), fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    QImage image(target, QImage::Format_RGB888);
    if (image.isNull()) {
        return {};
    }
    uint8_t* const rows[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int rowStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    // Reads all `height` source rows from row 0; the output size was fixed by the context.
    sws_scale(scaler.get(), planes.data(), strides.data(), 0, height, rows, rowStride);
    return image;
}

// The mapped pixels of an RGB frame, copied.
QImage copiedPixels(const QVideoFrame& frame, QImage::Format format) {
    // copy detaches the image from the mapped buffer, which is unmapped right after.
    return QImage(frame.bits(0), frame.width(), frame.height(), frame.bytesPerLine(0), format).copy();
}

} // namespace

QImage videoFrameImage(const QVideoFrame& frame, QSize fitting) {
    if (!frame.isValid()) {
        return {};
    }
    const QSize target = convertedSize(frame, fitting);
    const std::optional<PlanarLayout> layout = planarLayout(frame.pixelFormat());
    const QImage::Format rgb = QVideoFrameFormat::imageFormatFromPixelFormat(frame.pixelFormat());
    if (!layout && rgb == QImage::Format_Invalid) {
        // Qt's conversion turns the picture upright itself.
        const QImage image = frame.toImage();
        // Qt's conversion cannot scale as it converts, so the result is shrunk afterwards, keeping
        // its aspect.
        return fitsWithin(image.size(), fitting) ? image : image.scaled(fitting, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // Maps a copy so the caller's const frame is left as it was.
    QVideoFrame mapped = frame;
    if (!mapped.map(QVideoFrame::ReadOnly)) {
        return {};
    }
    QImage image = layout ? convertedPlanes(mapped, *layout, target) : copiedPixels(mapped, rgb);
    mapped.unmap();
    // The RGB copy keeps the stored size, so it is shrunk to the target here; the swscale path
    // already matches.
    if (image.size() != target) {
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (frame.mirrored()) {
        image = image.mirrored(true, false);
    }
    // Rotating after mirroring, on the stored orientation, gives the upright picture whose size
    // convertedSize fitted.
    if (frame.rotationAngle() != QVideoFrame::Rotation0) {
        image = image.transformed(QTransform().rotate(static_cast<int>(frame.rotationAngle())));
    }
    return image;
}

} // namespace lumra
