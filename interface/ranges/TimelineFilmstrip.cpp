/*
 * Lays out the timeline's filmstrip and fetches its thumbnails. Static helpers split the visible
 * frame window into equal slots, pick each slot's middle frame, size the decode tolerance, and
 * place each image to cover its slot. fetch walks the slots in order, asking one shared generator
 * for one image at a time, and hands each success to deliver. Cancelling the task's token stops
 * both the loop and any decode in flight.
 */
#include "ranges/TimelineFilmstrip.h"

#include "assets/MediaAsset.h"
#include "assets/MediaImageGenerator.h"
#include "assets/MediaTime.h"
#include "tasks/CancellationError.h"
#include "tasks/TaskAwaiters.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <utility>

namespace lumra {

// Each slot samples the frame at its middle, truncated. For window {100, 148} with 8 slots, slot 0
// gives 103 and slot 7 gives 145. A slot count below 1 is treated as 1.
int64_t TimelineFilmstrip::slotFrame(FrameRange visible, int slot, int slotCount) {
    const double count = static_cast<double>(visible.endExclusive - visible.start);
    const double offset = (slot + 0.5) * count / std::max(1, slotCount);
    return visible.start + static_cast<int64_t>(offset);
}

// The tolerance is half a slot's duration, capped at kMaximumTolerance, so a decoded frame stays
// inside its own slot.
double TimelineFilmstrip::tolerance(const SourceFrameGrid& grid, FrameRange visible, int slotCount) {
    const double window = grid.seconds(visible.endExclusive - visible.start);
    return std::min(kMaximumTolerance, window / (2.0 * std::max(1, slotCount)));
}

QRectF TimelineFilmstrip::slotRect(const QRectF& strip, int slot, int slotCount) {
    const double width = strip.width() / std::max(1, slotCount);
    return QRectF(strip.left() + slot * width, strip.top(), width, strip.height());
}

// The image covers the whole slot and is centred on it, overflowing along one axis. An empty image
// gives a null rect.
QRectF TimelineFilmstrip::imageTarget(const QRectF& slot, QSizeF imageSize) {
    if (imageSize.isEmpty()) {
        return {};
    }
    const double scale = std::max(slot.width() / imageSize.width(), slot.height() / imageSize.height());
    QRectF target(0, 0, imageSize.width() * scale, imageSize.height() * scale);
    target.moveCenter(slot.center());
    return target;
}

// Empty slots alternate between two faint whites so their edges stay visible.
QColor TimelineFilmstrip::emptySlotColor(int slot) {
    QColor white(Qt::white);
    white.setAlphaF(slot % 2 == 0 ? 0.07f : 0.04f);
    return white;
}

std::shared_ptr<MediaImageGenerator> TimelineFilmstrip::makeGenerator(std::shared_ptr<MediaAsset> asset,
                                                                       double tolerance) {
    auto generator = std::make_shared<MediaImageGenerator>(std::move(asset));
    generator->setTransform(MediaImageGenerator::Transform::Preferred);
    generator->setMaximumSize(kMaximumImageSize);
    // The same window is used before and after, letting the decoder take a nearby frame instead of
    // the exact one.
    const MediaTime window = MediaTime::fromSeconds(tolerance);
    generator->setToleranceBefore(window);
    generator->setToleranceAfter(window);
    return generator;
}

Task<void> TimelineFilmstrip::fetch(std::shared_ptr<MediaImageGenerator> generator, SourceFrameGrid grid,
                                    FrameRange visible, int slotCount,
                                    std::function<void(int slot, QImage image)> deliver) {
    const TaskContext context = co_await currentContext();
    // A request already decoding for a stale window stops at once rather than
    // finishing a picture nobody will see.
    const CancellationToken::Registration stopRequests =
        context.token.onCancel([generator] { generator->cancelAllImageGeneration(); });
    for (int slot = 0; slot < slotCount; ++slot) {
        // Checking again after each decode keeps an image from being delivered once the task is
        // cancelled.
        co_await checkCancellation();
        const int64_t frame = slotFrame(visible, slot, slotCount);
        std::optional<QImage> image;
        try {
            image = (co_await generator->image(MediaTime::fromSeconds(grid.seconds(frame)))).image;
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // A thumbnail that cannot be made leaves its slot empty; the rest
            // are still worth asking for.
        }
        co_await checkCancellation();
        // A missing deliver callback still lets the loop run to the end.
        if (image && deliver) {
            deliver(slot, std::move(*image));
        }
    }
}

} // namespace lumra
