/*
 * Decodes single still frames for MediaImageGenerator. Impl::generate copies the settings and
 * cancellation scope, then, holding one mutex, reuses or opens a DecoderSession. The session seeks
 * to a key frame, decodes forward to pick the frame for the requested tick window, and converts it
 * with swscale to a scaled, optionally rotated RGB888 QImage. The setters,
 * cancelAllImageGeneration and that copy share settingsMutex, so each request sees one consistent
 * set of settings. A session is kept between requests and dropped after any error except NoFrame,
 * so the next request reopens the stream.
 */
#include "assets/MediaImageGenerator.h"

#include "assets/MediaAsset.h"
#include "assets/MediaError.h"
#include "assets/impl/FFmpegInput.h"
#include "tasks/TaskAwaiters.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace lumra {

namespace {

// Values copied by generate under settingsMutex, so a setter called mid-request cannot affect a
// request that has already started.
struct Settings {
    QSize maximumSize;
    MediaImageGenerator::Transform transform = MediaImageGenerator::Transform::None;
    // Zero tolerances by default: a request then gets the frame on screen at exactly the requested
    // tick.
    MediaTime before{0, MediaTime::kPreferredTimescale};
    MediaTime after{0, MediaTime::kPreferredTimescale};
};

// `tolerance` in whole ticks of `timescale`, rounded down so that the window
// never grows past what was asked.
int64_t ticksOn(MediaTime tolerance, int32_t timescale) {
    // Zero or negative tolerances give no window. The 128-bit product avoids overflow, and integer
    // division floors, so a tolerance of 1/3 s on timescale 1000 gives 333 ticks.
    if (tolerance.value <= 0 || tolerance.timescale <= 0) {
        return 0;
    }
    const __int128 ticks = static_cast<__int128>(tolerance.value) * timescale / tolerance.timescale;
    return static_cast<int64_t>(std::min<__int128>(ticks, std::numeric_limits<int64_t>::max() / 4));
}

struct SwsContextFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// Maps the frame's colour-matrix tag to the swscale coefficient set used as the conversion's
// source; BT.470BG and SMPTE 170M share the BT.601 matrix.
int swsColorspace(const AVFrame& frame) {
    switch (frame.colorspace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        // Unlabelled high-definition video is nearly always BT.709.
        return frame.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// The YUVJ formats are full range by definition, whatever color_range says; other formats follow
// the frame's range tag, and an unspecified tag counts as limited range.
bool isFullRange(const AVFrame& frame) {
    switch (frame.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
        return true;
    default:
        return frame.color_range == AVCOL_RANGE_JPEG;
    }
}

// One open stream with a decoder for its first decodable video track.
class DecoderSession {
public:
    DecoderSession(const ffmpeg::InputLocation& input, const CancellationToken& token,
                   const CancellationToken& scope) {
        // The gate is bound before the input is opened, so opening and probing the input are
        // already tied to this request's tokens.
        m_gate.guard(token, scope);
        m_format = ffmpeg::openInput(input, m_gate);
        // Takes the first video stream whose decoder opens; a stream whose decoder fails is passed
        // over, and the loop stops once m_codec is set.
        for (unsigned i = 0; i < m_format->nb_streams && !m_codec; ++i) {
            const AVStream& stream = *m_format->streams[i];
            if (ffmpeg::isVideoTrack(stream)) {
                m_codec = ffmpeg::openDecoder(stream, 0);
                m_stream = m_codec ? m_format->streams[i] : nullptr;
            }
        }
        if (!m_codec) {
            throw MediaError(MediaError::Kind::NoVideo, "no video track decodes here: " + input.location);
        }
        m_timeBase = m_stream->time_base;
        // Timestamps are handled relative to the stream's start time, which counts as 0 when the
        // container gives none.
        m_start = m_stream->start_time != AV_NOPTS_VALUE ? m_stream->start_time : 0;
        if (m_timeBase.num <= 0 || m_timeBase.den <= 0) {
            throw MediaError(MediaError::Kind::Unreadable, "the video track has no time base: " + input.location);
        }
        const AVRational rate = ffmpeg::nominalFrameRate(*m_stream);
        if (rate.num > 0) {
            // Frames stored on rounded ticks lie at least the shorter and at
            // most the longer of these apart.
            const AVRational duration = av_inv_q(rate);
            // At 30000/1001 fps in a 1/1000 time base a frame lasts 33.37 ticks, so the short
            // value is 33 and the long one 34; both stay 0 when no nominal rate is known.
            m_frameTicksShort = av_rescale_q_rnd(1, duration, m_timeBase, AV_ROUND_DOWN);
            m_frameTicksLong = av_rescale_q_rnd(1, duration, m_timeBase, AV_ROUND_UP);
        }
        // Frames count as evenly spaced only when the average and base rates agree; scan then uses
        // the short spacing to stop without decoding the next frame.
        m_constantRate = m_frameTicksShort > 0 && av_cmp_q(m_stream->avg_frame_rate, m_stream->r_frame_rate) == 0;
        m_rotation = ffmpeg::displayRotation(*m_stream);
        m_packet = ffmpeg::makePacket();
        m_frame = ffmpeg::makeFrame();
        m_previous = ffmpeg::makeFrame();
    }

    // Rebinds the gate to the tokens of the request a kept session now serves.
    void guard(const CancellationToken& token, const CancellationToken& scope) { m_gate.guard(token, scope); }

    MediaImageGenerator::Image imageAt(MediaTime time, const Settings& settings) {
        if (time.timescale <= 0) {
            throw std::invalid_argument("a media time needs a positive timescale");
        }
        // Before and after are first floored to whole ticks of the request's timescale; then each
        // bound is rounded to the stream's nearest tick.
        const Window window{nearestTick(time),
                            nearestTick(MediaTime{time.value - ticksOn(settings.before, time.timescale), time.timescale}),
                            nearestTick(MediaTime{time.value + ticksOn(settings.after, time.timescale), time.timescale})};

        int64_t target = saturated(static_cast<__int128>(m_start) + window.time);
        // The first retry steps back one second of stream ticks (90000 in a 1/90000 base), and
        // never less than one tick.
        int64_t stepBack = std::max<int64_t>(1, av_rescale_q(1, AVRational{1, 1}, m_timeBase));
        for (;;) {
            const bool fromStart = target <= m_start;
            // Once the target reaches the start, scan runs with fromStart and either returns a
            // frame or throws, so the loop always ends there.
            seek(fromStart ? m_start : target);
            if (const AVFrame* frame = scan(window, fromStart)) {
                return MediaImageGenerator::Image{picture(*frame, settings), timeOf(*frame)};
            }
            // The key frame found lies after the time (a container that seeks
            // by decoding order): look further back.
            target = saturated(static_cast<__int128>(target) - stepBack);
            stepBack = saturated(static_cast<__int128>(stepBack) * 2);
        }
    }

private:
    // A request on the stream's own ticks, counted from its first frame.
    struct Window {
        int64_t time;
        int64_t earliest;
        int64_t latest;
    };

    // Clamps to ±2^62, which keeps these values well inside int64 for the sums and doublings done
    // on them in 128-bit arithmetic.
    static int64_t saturated(__int128 value) {
        constexpr __int128 bound = int64_t{1} << 62;
        return static_cast<int64_t>(std::clamp(value, -bound, bound));
    }

    // The tick nearest to `time`, halves away from zero. Containers that
    // count in milliseconds store a frame at 29.97 fps on the tick nearest to
    // its start, often a fraction after it; comparing on the nearest tick
    // takes such a frame as the one starting at `time`, not as a later one.
    // A time before the start stays before it, however close.
    int64_t nearestTick(MediaTime time) const {
        // Ticks are value·den / (timescale·num). For example, 1001/30000 s in a 1/1000 base is
        // 1001000/30000 = 33.37 ticks, which rounds to 33.
        const __int128 numerator = static_cast<__int128>(time.value) * m_timeBase.den;
        const __int128 denominator = static_cast<__int128>(time.timescale) * m_timeBase.num;
        if (numerator < 0) {
            // The shifted negative quotient truncates toward zero, which rounds halves away from
            // zero. The min with −1 keeps a time such as −1/90000 s off tick 0.
            return std::min<int64_t>(-1, saturated((2 * numerator - denominator) / (2 * denominator)));
        }
        return saturated((2 * numerator + denominator) / (2 * denominator));
    }

    static int64_t timestampOf(const AVFrame& frame) {
        // Falls back to pts when no best-effort timestamp exists; nextFrame drops frames that lack
        // both.
        return frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
    }

    MediaTime timeOf(const AVFrame& frame) const {
        const int64_t relative = timestampOf(frame) - m_start;
        // Exact in the stream's time base: 3003 ticks of 1/90000 give MediaTime{3003, 90000}.
        return MediaTime{relative * m_timeBase.num, m_timeBase.den};
    }

    void seek(int64_t timestamp) {
        m_gate.throwIfInterrupted();
        int result = av_seek_frame(m_format.get(), m_stream->index, timestamp, AVSEEK_FLAG_BACKWARD);
        // At the start, a timestamp seek that fails is retried as a byte seek to offset 0.
        if (result < 0 && timestamp <= m_start) {
            result = av_seek_frame(m_format.get(), -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD);
        }
        // Checked after the seek as well, so a seek cut off by cancellation surfaces as that
        // cancellation and not as an unreadable stream.
        m_gate.throwIfInterrupted();
        if (result < 0) {
            throw MediaError(MediaError::Kind::Unreadable, "cannot seek: " + ffmpeg::errorText(result));
        }
        // Flushing drops frames decoded before the seek; clearing m_draining lets reading go on
        // after an earlier end of stream.
        avcodec_flush_buffers(m_codec.get());
        m_draining = false;
    }

    // The next frame in presentation order; nullptr at the end of the stream.
    AVFrame* nextFrame() {
        for (;;) {
            m_gate.throwIfInterrupted();
            int result = avcodec_receive_frame(m_codec.get(), m_frame.get());
            if (result == 0) {
                // A frame without any timestamp cannot be placed in the window, so it is skipped.
                if (timestampOf(*m_frame) == AV_NOPTS_VALUE) {
                    av_frame_unref(m_frame.get());
                    continue;
                }
                return m_frame.get();
            }
            if (result == AVERROR_EOF) {
                return nullptr;
            }
            // Only EAGAIN, meaning the decoder wants more input, leads on to reading; after the
            // null packet has been sent, it means nothing more will come.
            if (result != AVERROR(EAGAIN)) {
                throw MediaError(MediaError::Kind::Unreadable, "cannot decode: " + ffmpeg::errorText(result));
            }
            if (m_draining) {
                return nullptr;
            }
            result = av_read_frame(m_format.get(), m_packet.get());
            if (result < 0) {
                // A read stopped by cancellation also fails, so the gate is asked first, before
                // the failure is reported as unreadable.
                m_gate.throwIfInterrupted();
                if (result != AVERROR_EOF) {
                    throw MediaError(MediaError::Kind::Unreadable, "cannot read: " + ffmpeg::errorText(result));
                }
                // At the end of input a null packet starts draining, so the decoder gives up the
                // frames it still holds.
                avcodec_send_packet(m_codec.get(), nullptr);
                m_draining = true;
                continue;
            }
            if (m_packet->stream_index == m_stream->index) {
                // A damaged packet is skipped; the decoder conceals what it can.
                avcodec_send_packet(m_codec.get(), m_packet.get());
            }
            av_packet_unref(m_packet.get());
        }
    }

    // Decodes from the current position. Returns the frame to give, or
    // nullptr when the first frame already lies after the time and an earlier
    // key frame may exist. Throws MediaError(NoFrame) when no frame qualifies.
    const AVFrame* scan(const Window& window, bool fromStart) {
        // first tells whether any frame has been decoded since the seek; m_previous holds the
        // latest frame that started before the time.
        bool first = true;
        bool havePrevious = false;
        int64_t previousRelative = 0;
        while (AVFrame* frame = nextFrame()) {
            const int64_t relative = saturated(static_cast<__int128>(timestampOf(*frame)) - m_start);
            // Take frames at 0, 33, 67, 100 and 133 ticks, zero tolerance, time 110: frames pass
            // into m_previous until 133 comes after 110, and frame 100 is returned. At a constant
            // rate it is returned at once, since 100 + 33 > 110.
            if (relative > window.time) {
                if (havePrevious) {
                    return m_previous.get();  // the frame on screen at the time
                }
                // Even the first decoded frame comes after the time: the key frame found lay too
                // late, so imageAt retries from earlier.
                if (first && !fromStart) {
                    return nullptr;
                }
                if (relative <= window.latest) {
                    return frame;
                }
                // Decoding began at the stream start here, so the time lies before the first frame
                // and beyond the after tolerance.
                throw MediaError(MediaError::Kind::NoFrame, "no frame this early");
            }
            first = false;
            // With a before tolerance, the first frame reached inside the window is taken without
            // looking for a closer one.
            if (relative >= window.earliest) {
                return frame;
            }
            if (m_constantRate && saturated(static_cast<__int128>(relative) + m_frameTicksShort) > window.time) {
                return frame;  // it lasts past the time; the next one need not be decoded
            }
            // Moving the reference keeps this frame's data while m_frame is reused by the next
            // receive.
            av_frame_unref(m_previous.get());
            av_frame_move_ref(m_previous.get(), frame);
            havePrevious = true;
            previousRelative = relative;
        }
        // At the end of the stream the last frame stands for the time only while it still lasts:
        // with that frame at 133 and long spacing 34, time 150 gets it and time 200 throws
        // NoFrame. With no known rate it is always taken.
        if (havePrevious && (m_frameTicksLong == 0 ||
                             saturated(static_cast<__int128>(previousRelative) + m_frameTicksLong) > window.time)) {
            return m_previous.get();
        }
        if (first && !fromStart) {
            return nullptr;
        }
        throw MediaError(MediaError::Kind::NoFrame, "no frame this late");
    }

    QImage picture(const AVFrame& frame, const Settings& settings) {
        // The sample aspect comes from the frame, else from the stream parameters; 720×576 with
        // 16/15 displays 768 wide.
        AVRational aspect = frame.sample_aspect_ratio;
        if (aspect.num <= 0 || aspect.den <= 0) {
            aspect = m_stream->codecpar->sample_aspect_ratio;
        }
        double displayWidth = frame.width;
        if (aspect.num > 0 && aspect.den > 0) {
            displayWidth = frame.width * av_q2d(aspect);
        }
        const int rotation = settings.transform == MediaImageGenerator::Transform::Preferred ? m_rotation : 0;
        const bool quarterTurn = rotation == 90 || rotation == 270;
        const double uprightWidth = quarterTurn ? frame.height : displayWidth;
        const double uprightHeight = quarterTurn ? displayWidth : frame.height;
        // Scale never exceeds 1. Rotated 90°, 1920×1080 is 1080×1920 upright, and a 320×320 limit
        // gives scale 1/6 and 180×320, stored before rotation as 320×180.
        double scale = 1.0;
        if (!settings.maximumSize.isEmpty()) {
            scale = std::min({1.0, settings.maximumSize.width() / uprightWidth,
                              settings.maximumSize.height() / uprightHeight});
        }
        const int outWidth = std::max(1, static_cast<int>(std::lround(uprightWidth * scale)));
        const int outHeight = std::max(1, static_cast<int>(std::lround(uprightHeight * scale)));
        const int storedWidth = quarterTurn ? outHeight : outWidth;
        const int storedHeight = quarterTurn ? outWidth : outHeight;

        const int flags = storedWidth < frame.width ? SWS_AREA : SWS_BICUBIC;
        // sws_getCachedContext returns the same context when the parameters match and frees it
        // otherwise. Ownership is therefore released before the call and the result taken back.
        m_scaler.reset(sws_getCachedContext(m_scaler.release(), frame.width, frame.height,
                                            static_cast<AVPixelFormat>(frame.format), storedWidth, storedHeight,
                                            AV_PIX_FMT_RGB24, flags | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
        if (!m_scaler) {
            throw MediaError(MediaError::Kind::Unreadable, "cannot convert this picture format");
        }
        const int* source = sws_getCoefficients(swsColorspace(frame));
        // Source matrix and range come from the frame and the RGB side is full range. Brightness
        // 0, with contrast and saturation at 1<<16 (1.0 in 16.16 fixed point), leave the picture
        // unchanged.
        sws_setColorspaceDetails(m_scaler.get(), source, isFullRange(frame) ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        QImage image(storedWidth, storedHeight, QImage::Format_RGB888);
        // A null QImage of a valid size means its pixel buffer could not be allocated.
        if (image.isNull()) {
            throw std::bad_alloc();
        }
        uint8_t* const target[4] = {image.bits(), nullptr, nullptr, nullptr};
        // QImage pads each row to four bytes, so its bytesPerLine is passed: 181 pixels take 544
        // bytes, not 543.
        const int targetStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
        sws_scale(m_scaler.get(), frame.data, frame.linesize, 0, frame.height, target, targetStride);
        if (rotation != 0) {
            image = image.transformed(QTransform().rotate(rotation));
        }
        return image;
    }

    ffmpeg::InterruptGate m_gate;
    ffmpeg::FormatContext m_format;
    ffmpeg::CodecContext m_codec;
    AVStream* m_stream = nullptr;
    AVRational m_timeBase{1, 1};
    int64_t m_start = 0;
    // Shortest and longest frame spacing in ticks; both are 0 when the nominal rate is unknown.
    int64_t m_frameTicksShort = 0;
    int64_t m_frameTicksLong = 0;
    bool m_constantRate = false;
    int m_rotation = 0;
    // Set once the null packet has been sent; seek clears it.
    bool m_draining = false;
    ffmpeg::Packet m_packet;
    ffmpeg::Frame m_frame;
    // Holds the latest frame before the requested time while decoding moves on.
    ffmpeg::Frame m_previous;
    // Kept between calls, so requests of the same size and format reuse one scaler.
    std::unique_ptr<SwsContext, SwsContextFreer> m_scaler;
};

} // namespace

struct MediaImageGenerator::Impl {
    std::shared_ptr<MediaAsset> asset;
    ffmpeg::InputLocation input;

    // Guards settings and scope, which the setters, generate and cancelAllImageGeneration all
    // touch.
    std::mutex settingsMutex;
    Settings settings;
    // Cancelled and replaced by cancelAllImageGeneration().
    CancellationToken scope;

    // Serialises requests on the one session; requests that are waiting queue on this lock.
    std::mutex sessionMutex;
    std::unique_ptr<DecoderSession> session;

    Image generate(MediaTime time, const CancellationToken& token) {
        Settings requested;
        CancellationToken requestScope;
        {
            std::lock_guard lock(settingsMutex);
            requested = settings;
            requestScope = scope;
        }
        std::lock_guard lock(sessionMutex);
        // Checked after the wait, so a request that queued while cancelAllImageGeneration ran is
        // refused before it touches the stream.
        token.throwIfCancelled();
        if (requestScope.isCancelled()) {
            throw MediaError(MediaError::Kind::Cancelled, "image generation was cancelled");
        }
        try {
            if (!session) {
                // The session opens lazily on the first request and is kept for later ones.
                session = std::make_unique<DecoderSession>(input, token, requestScope);
            } else {
                session->guard(token, requestScope);
            }
            return session->imageAt(time, requested);
        } catch (const MediaError& error) {
            // NoFrame leaves the stream usable, since every request seeks first; other media
            // errors drop the session so the next request opens the stream afresh.
            if (error.kind() != MediaError::Kind::NoFrame) {
                session.reset();
            }
            throw;
        } catch (...) {
            // An interrupted read leaves the stream at an unknown place.
            session.reset();
            throw;
        }
    }
};

// A null asset is rejected; the asset is then held by Impl and stays alive as long as Impl does.
MediaImageGenerator::MediaImageGenerator(std::shared_ptr<MediaAsset> asset) : m_impl(std::make_shared<Impl>()) {
    if (!asset) {
        throw std::invalid_argument("an image generator needs an asset");
    }
    m_impl->input = ffmpeg::inputLocation(asset->url());
    m_impl->asset = std::move(asset);
}

MediaImageGenerator::~MediaImageGenerator() = default;

void MediaImageGenerator::setMaximumSize(QSize size) {
    std::lock_guard lock(m_impl->settingsMutex);
    m_impl->settings.maximumSize = size;
}

void MediaImageGenerator::setTransform(Transform transform) {
    std::lock_guard lock(m_impl->settingsMutex);
    m_impl->settings.transform = transform;
}

void MediaImageGenerator::setToleranceBefore(MediaTime tolerance) {
    std::lock_guard lock(m_impl->settingsMutex);
    m_impl->settings.before = tolerance;
}

void MediaImageGenerator::setToleranceAfter(MediaTime tolerance) {
    std::lock_guard lock(m_impl->settingsMutex);
    m_impl->settings.after = tolerance;
}

MediaImageGenerator::Image MediaImageGenerator::imageNow(MediaTime time, const CancellationToken& token) const {
    return m_impl->generate(time, token);
}

Task<MediaImageGenerator::Image> MediaImageGenerator::image(MediaTime time) const {
    // The lambda copies the shared Impl pointer, which keeps the settings and session alive if the
    // generator is destroyed mid-request.
    co_return co_await runBlocking(
        [impl = m_impl, time](const CancellationToken& token) { return impl->generate(time, token); });
}

void MediaImageGenerator::cancelAllImageGeneration() {
    CancellationToken stopped;
    {
        std::lock_guard lock(m_impl->settingsMutex);
        // A fresh token replaces the scope under the lock, so later requests copy the new one.
        // Requests holding the old token are stopped by the cancel below, whether they are waiting
        // for the session or decoding through the gate.
        stopped = std::exchange(m_impl->scope, CancellationToken());
    }
    stopped.cancel();
}

} // namespace lumra
