#pragma once

#include "assets/MediaTime.h"
#include "tasks/CancellationToken.h"
#include "tasks/Task.h"

#include <QImage>
#include <QSize>

#include <memory>

namespace lumra {

class MediaAsset;

// Still frames of an asset's first decodable video track, each returned with
// the media-relative time of the frame really decoded (0 is the track's first
// frame). With zero tolerance a request gives the frame shown at that time,
// decoded from the key frame before it; a tolerance lets it give any frame
// whose time lies within [time − before, time + after], the first one that
// decoding reaches. Times are compared on the stream's own ticks, a request
// taken to its nearest tick, since containers that count in milliseconds store
// most frames a fraction of a tick off their true start. Requests may come
// from several threads; they run one at a time on one open stream, which
// later requests reuse.
class MediaImageGenerator {
public:
    enum class Transform {
        None,       // the picture as stored
        Preferred,  // turned upright by the track's display rotation
    };

    struct Image {
        QImage image;  // RGB888
        MediaTime actualTime;
    };

    explicit MediaImageGenerator(std::shared_ptr<MediaAsset> asset);
    ~MediaImageGenerator();
    MediaImageGenerator(const MediaImageGenerator&) = delete;
    MediaImageGenerator& operator=(const MediaImageGenerator&) = delete;

    // The picture (after the transform) is scaled down to fit, keeping its
    // display aspect, never up. An empty size sets no limit.
    void setMaximumSize(QSize size);
    void setTransform(Transform transform);
    // Negative tolerances count as zero.
    void setToleranceBefore(MediaTime tolerance);
    void setToleranceAfter(MediaTime tolerance);

    // Decodes the frame for `time`, blocking (for a worker thread). Throws
    // CancellationError when `token` is cancelled, MediaError(Cancelled) after
    // cancelAllImageGeneration(), MediaError(NoFrame) when no frame lies within
    // tolerance (a time before 0 or after the last frame), MediaError(NoVideo)
    // or MediaError(Unreadable) when the asset cannot give one.
    Image imageNow(MediaTime time, const CancellationToken& token) const;
    // imageNow on the worker pool, with the task's token; the generator may
    // be destroyed while the request runs.
    Task<Image> image(MediaTime time) const;

    // Stops every request that is running or waiting now; later requests run.
    void cancelAllImageGeneration();

private:
    struct Impl;
    const std::shared_ptr<Impl> m_impl;
};

} // namespace lumra
