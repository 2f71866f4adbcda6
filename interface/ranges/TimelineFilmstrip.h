#pragma once

#include "ranges/SourceFrameGrid.h"
#include "service/FrameRange.h"
#include "tasks/Task.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <memory>

namespace lumra {

class MediaAsset;
class MediaImageGenerator;

// The thumbnails inside the source timeline's strip: one per slot, each the
// frame in the middle of its slot's share of the visible window, requested
// with a tolerance so that decoding may stop near a key frame.
class TimelineFilmstrip {
public:
    TimelineFilmstrip() = delete;

    static constexpr int kSlotCount = 8;
    // Thumbnails are small: at most this many pixels, proportions kept.
    static constexpr QSize kMaximumImageSize{240, 160};
    static constexpr double kMaximumTolerance = 0.5;

    // The frame shown in `slot` (0 ..< slotCount) of `visible`: lower + the
    // whole part of (slot + 0.5) × count ÷ slotCount.
    static int64_t slotFrame(FrameRange visible, int slot, int slotCount = kSlotCount);

    // Seconds either side of a slot's time within which any decoded frame
    // will do: a sixteenth of the window (half a slot), at most 0.5 s.
    static double tolerance(const SourceFrameGrid& grid, FrameRange visible, int slotCount = kSlotCount);

    // Slot `slot` of the strip: equal shares of its width, its full height.
    static QRectF slotRect(const QRectF& strip, int slot, int slotCount = kSlotCount);

    // Where an image of `imageSize` pixels is drawn to fill `slot` with its
    // proportions kept: centred, overhanging the slot on one axis (the caller
    // clips to the slot). Empty for an empty image.
    static QRectF imageTarget(const QRectF& slot, QSizeF imageSize);

    // The faint fill of a slot without a thumbnail, alternating so that an
    // empty filmstrip still shows its slots.
    static QColor emptySlotColor(int slot);

    // An image generator for thumbnails of `asset`: upright, at most
    // kMaximumImageSize, with `tolerance` seconds before and after.
    static std::shared_ptr<MediaImageGenerator> makeGenerator(std::shared_ptr<MediaAsset> asset, double tolerance);

    // Fetches the thumbnails of `visible` slot by slot, left to right, and
    // hands each to `deliver` as it arrives (on the task's executor). A slot
    // whose image cannot be made is skipped silently. Once the task is
    // cancelled it delivers nothing more and ends with CancellationError.
    static Task<void> fetch(std::shared_ptr<MediaImageGenerator> generator, SourceFrameGrid grid, FrameRange visible,
                            int slotCount, std::function<void(int slot, QImage image)> deliver);
};

} // namespace lumra
