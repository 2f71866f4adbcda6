#pragma once

#include "assets/MediaRational.h"
#include "tasks/CancellationToken.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>
#include <string_view>

namespace lumra::ffmpeg {

// Where FFmpeg reads an asset from, and the only protocols it may use there:
// "http,tcp" for a stream on 127.0.0.1, "file" for a local file. Keeping a
// stream's playlist or redirect from reaching local files, or a local file
// from reaching the network.
struct InputLocation {
    std::string location;
    std::string protocols;
};

// Accepts "http://127.0.0.1[:port]/…", a "file:" URL and an absolute path.
// Throws MediaError(UnsupportedLocation) for anything else, user names and
// other hosts included.
InputLocation inputLocation(std::string_view url);

// Lets FFmpeg's blocking reads stop within its poll interval (about 0.1 s)
// once either token is cancelled. Set the tokens before the call they guard,
// on the thread that makes it.
class InterruptGate {
public:
    void guard(CancellationToken request, CancellationToken scope);
    bool isInterrupted() const { return m_request.isCancelled() || m_scope.isCancelled(); }
    // CancellationError for the request's token, MediaError(Cancelled) for the
    // scope's (a cancelLoading() or cancel-all of the owner).
    void throwIfInterrupted() const;
    AVIOInterruptCB callback() { return AVIOInterruptCB{&InterruptGate::check, this}; }

private:
    static int check(void* opaque);

    CancellationToken m_request;
    CancellationToken m_scope;
};

struct FormatContextCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContextFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatContextCloser>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;

Frame makeFrame();
Packet makePacket();

std::string errorText(int code);

// Opens the input and reads its stream parameters. The gate must outlive the
// context. Throws as the gate does when it closes, else
// MediaError(Unreadable).
FormatContext openInput(const InputLocation& input, InterruptGate& gate);

// A video stream that is not an attached cover picture.
bool isVideoTrack(const AVStream& stream);

// A decoder for the stream, opened with its parameters; nullptr when there is
// none here or it refuses them. threads 0 lets the decoder choose.
CodecContext openDecoder(const AVStream& stream, int threads);

// Clockwise quarter turns from the stream's display matrix: 0, 90, 180, 270.
int displayRotation(const AVStream& stream);

// The stream's nominal frame rate, or an invalid one (0/1) when unknown.
AVRational nominalFrameRate(const AVStream& stream);

} // namespace lumra::ffmpeg
