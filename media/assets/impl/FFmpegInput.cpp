/*
 * Prepares FFmpeg reads: inputLocation pairs a URL with the protocols FFmpeg may use for it, and
 * openInput opens it with that whitelist and the gate's interrupt callback installed. Guard the
 * gate with the call's tokens before openInput, since FFmpeg reaches the gate through a raw
 * pointer. The other helpers open decoders, read a stream's rotation and frame rate, and own
 * FFmpeg allocations.
 */
#include "assets/impl/FFmpegInput.h"

#include "assets/MediaError.h"
#include "ranges/FileURL.h"
#include "tasks/CancellationError.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/log.h>
}

#include <cctype>
#include <cmath>
#include <mutex>

namespace lumra::ffmpeg {

namespace {

// FFmpeg reports every refused or interrupted read at length on standard
// error; the callers report failures themselves.
void quietLibraryLog() {
    static std::once_flag once;
    // call_once sets the process-wide level a single time, even when several threads open inputs
    // at once.
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

bool isLoopbackAuthority(std::string_view authority) {
    constexpr std::string_view host = "127.0.0.1";
    if (authority.substr(0, host.size()) != host) {
        return false;
    }
    std::string_view rest = authority.substr(host.size());
    if (rest.empty()) {
        return true;
    }
    // A colon and one to five digits, so the number cannot overflow long; 99999 is parsed and then
    // refused by the range check, as is port 0.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) {
        return false;
    }
    long port = 0;
    for (char c : rest.substr(1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= 65535;
}

} // namespace

InputLocation inputLocation(std::string_view url) {
    constexpr std::string_view http = "http://";
    if (url.substr(0, http.size()) == http) {
        const std::string_view rest = url.substr(http.size());
        // The authority ends at the first '/', '?' or '#'; with none, find_first_of gives npos and
        // the rest of the URL is taken whole.
        const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        if (isLoopbackAuthority(authority)) {
            return InputLocation{std::string(url), "http,tcp"};
        }
    } else if (url.substr(0, 5) == "file:") {
        if (const std::optional<FileURL> file = FileURL::parse(url)) {
            return InputLocation{"file:" + file->path(), "file"};
        }
    } else if (!url.empty() && url.front() == '/') {
        return InputLocation{"file:" + std::string(url), "file"};
    }
    throw MediaError(MediaError::Kind::UnsupportedLocation, "not a loopback stream or local file: " + std::string(url));
}

void InterruptGate::guard(CancellationToken request, CancellationToken scope) {
    m_request = std::move(request);
    m_scope = std::move(scope);
}

void InterruptGate::throwIfInterrupted() const {
    // The request is checked first, so when both tokens are cancelled it is a CancellationError
    // that is thrown.
    m_request.throwIfCancelled();
    if (m_scope.isCancelled()) {
        throw MediaError(MediaError::Kind::Cancelled, "media loading was cancelled");
    }
}

int InterruptGate::check(void* opaque) {
    return static_cast<const InterruptGate*>(opaque)->isInterrupted() ? 1 : 0;
}

Frame makeFrame() {
    Frame frame(av_frame_alloc());
    if (!frame) {
        throw std::bad_alloc();
    }
    return frame;
}

Packet makePacket() {
    Packet packet(av_packet_alloc());
    if (!packet) {
        throw std::bad_alloc();
    }
    return packet;
}

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

FormatContext openInput(const InputLocation& input, InterruptGate& gate) {
    quietLibraryLog();
    // A cancelled call stops before anything is allocated, and the callback is installed before
    // opening so that the open's own reads can be cut short.
    gate.throwIfInterrupted();
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        throw std::bad_alloc();
    }
    raw->interrupt_callback = gate.callback();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", input.protocols.c_str(), 0);
    const int opened = avformat_open_input(&raw, input.location.c_str(), nullptr, &options);
    // avformat_open_input takes out the options it used and leaves the rest in the dictionary,
    // which is freed either way.
    av_dict_free(&options);
    if (opened < 0) {
        // avformat_open_input has freed the context.
        gate.throwIfInterrupted();
        // Reached only while the gate is open, so a failure caused by cancellation is reported as
        // cancellation rather than Unreadable.
        throw MediaError(MediaError::Kind::Unreadable, "cannot open " + input.location + ": " + errorText(opened));
    }
    FormatContext context(raw);
    const int found = avformat_find_stream_info(context.get(), nullptr);
    // Checked before the result so that an interrupted probe is reported as cancellation; the
    // context owner closes the input on either throw.
    gate.throwIfInterrupted();
    if (found < 0) {
        throw MediaError(MediaError::Kind::Unreadable, "cannot read the streams of " + input.location + ": " +
                                                           errorText(found));
    }
    return context;
}

bool isVideoTrack(const AVStream& stream) {
    return stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
}

CodecContext openDecoder(const AVStream& stream, int threads) {
    const AVCodecParameters* parameters = stream.codecpar;
    if (parameters->width <= 0 || parameters->height <= 0) {
        return nullptr;
    }
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) {
        return nullptr;
    }
    CodecContext context(avcodec_alloc_context3(codec));
    // On this and each later failure the context owner frees what was allocated before nullptr is
    // returned.
    if (!context || avcodec_parameters_to_context(context.get(), parameters) < 0) {
        return nullptr;
    }
    context->pkt_timebase = stream.time_base;
    context->thread_count = threads;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        return nullptr;
    }
    return context;
}

int displayRotation(const AVStream& stream) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t)) {
        return 0;
    }
    // The matrix gives the counter-clockwise angle.
    const double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (!std::isfinite(counterClockwise)) {
        return 0;
    }
    // An angle of 90 (counter-clockwise) gives quarterTurns -1, and ((-1 % 4) + 4) % 4 = 3, so 270
    // clockwise; the rounding also snaps angles near a quarter turn.
    const long quarterTurns = std::lround(-counterClockwise / 90.0);
    return static_cast<int>(((quarterTurns % 4) + 4) % 4) * 90;
}

AVRational nominalFrameRate(const AVStream& stream) {
    if (stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0) {
        return stream.avg_frame_rate;
    }
    if (stream.r_frame_rate.num > 0 && stream.r_frame_rate.den > 0) {
        return stream.r_frame_rate;
    }
    return AVRational{0, 1};
}

} // namespace lumra::ffmpeg
