/*
 * Reads a media file's properties once and caches them: loadNow() checks the cache under the
 * mutex, reads the source identity and then the container without the lock, and stores the first
 * result; load() runs loadNow() off the calling thread, and cancelLoading() cancels every load
 * begun before it while later loads start on a fresh token.
 */
#include "assets/MediaAsset.h"

#include "assets/MediaError.h"
#include "assets/impl/FFmpegInput.h"
#include "tasks/TaskAwaiters.h"

#include <mutex>
#include <utility>

namespace lumra {

struct MediaAsset::State {
    ffmpeg::InputLocation input;
    mutable std::mutex mutex;
    std::optional<MediaAssetProperties> properties;
    // Cancelled and replaced by cancelLoading(); each load keeps the one it
    // started with.
    CancellationToken loading;
};

namespace {

MediaAssetProperties readProperties(const ffmpeg::InputLocation& input, const CancellationToken& token,
                                    const CancellationToken& scope) {
    ffmpeg::InterruptGate gate;
    // Opening and the stream loop stop when either the caller's token or the asset's loading scope
    // is cancelled.
    gate.guard(token, scope);
    const ffmpeg::FormatContext context = ffmpeg::openInput(input, gate);

    MediaAssetProperties properties;
    if (context->iformat && context->iformat->name) {
        properties.containerName = context->iformat->name;
    }
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
        // Duration is in AV_TIME_BASE units, so 5,000,000 becomes 5.0 seconds; an unknown or zero
        // duration leaves it unset.
        properties.duration = static_cast<double>(context->duration) / AV_TIME_BASE;
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        gate.throwIfInterrupted();
        const AVStream& stream = *context->streams[i];
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            properties.hasAudio = true;
        }
        if (!ffmpeg::isVideoTrack(stream)) {
            continue;
        }
        MediaVideoTrack track;
        track.streamIndex = static_cast<int>(i);
        const AVCodecParameters& parameters = *stream.codecpar;
        if (const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters.codec_id)) {
            track.codecName = descriptor->name;
        }
        track.isAV1 = parameters.codec_id == AV_CODEC_ID_AV1;
        // A track counts as decodable only when a decoder for it actually opens here.
        track.isDecodable = ffmpeg::openDecoder(stream, 1) != nullptr;
        track.width = parameters.width;
        track.height = parameters.height;
        // A zero or negative component means no known pixel aspect, so the field keeps its
        // default.
        if (parameters.sample_aspect_ratio.num > 0 && parameters.sample_aspect_ratio.den > 0) {
            track.pixelAspect = MediaRational{parameters.sample_aspect_ratio.num, parameters.sample_aspect_ratio.den};
        }
        const AVRational rate = ffmpeg::nominalFrameRate(stream);
        if (rate.num > 0) {
            track.frameRate = MediaRational{rate.num, rate.den};
        }
        track.rotation = ffmpeg::displayRotation(stream);
        properties.videoTracks.push_back(std::move(track));
    }
    return properties;
}

} // namespace

std::shared_ptr<MediaAsset> MediaAsset::create(std::string url) {
    return std::make_shared<MediaAsset>(PrivateTag{}, std::move(url));
}

MediaAsset::MediaAsset(PrivateTag, std::string url) : m_url(std::move(url)), m_state(std::make_unique<State>()) {
    m_state->input = ffmpeg::inputLocation(m_url);
}

MediaAsset::~MediaAsset() = default;

MediaAssetProperties MediaAsset::loadNow(const CancellationToken& token) const {
    CancellationToken scope;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->properties) {
            return *m_state->properties;
        }
        // The scope is taken under the lock, so a cancelLoading() after this point reaches this
        // load.
        scope = m_state->loading;
    }
    // Before the container is read, so that a file replaced meanwhile reads
    // as another one afterwards rather than passing for it.
    std::optional<MediaSourceIdentity> source = MediaSourceIdentity::read(m_url, token, scope);
    MediaAssetProperties properties = readProperties(m_state->input, token, scope);
    properties.source = std::move(source);
    std::lock_guard lock(m_state->mutex);
    // Two racing loads can both read; the first stored result stays, yet each returns its own.
    if (!m_state->properties) {
        m_state->properties = properties;
    }
    return properties;
}

Task<MediaAssetProperties> MediaAsset::load() const {
    // The lambda holds a shared pointer, keeping the asset alive until the blocking read ends.
    co_return co_await runBlocking(
        [self = shared_from_this()](const CancellationToken& token) { return self->loadNow(token); });
}

std::optional<MediaAssetProperties> MediaAsset::loadedProperties() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->properties;
}

void MediaAsset::cancelLoading() const {
    CancellationToken stopped;
    {
        std::lock_guard lock(m_state->mutex);
        stopped = std::exchange(m_state->loading, CancellationToken());
    }
    // The old token is cancelled after the lock is released, so whatever the cancellation runs
    // does not run under the mutex.
    stopped.cancel();
}

} // namespace lumra
