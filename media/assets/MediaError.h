#pragma once

#include <exception>
#include <string>

namespace lumra {

// A failure of the media layer: a stream that cannot be opened or read, no
// frame at a time, an image that cannot be encoded. what() is a technical
// text for logs; the views show their own sentence instead.
class MediaError : public std::exception {
public:
    enum class Kind {
        UnsupportedLocation,  // neither http on 127.0.0.1 nor a local file
        Unreadable,           // the stream cannot be opened or parsed
        NoVideo,              // no video track decodes here
        NoFrame,              // no frame lies within the requested tolerance
        Cancelled,            // stopped by cancelLoading() or cancelAllImageGeneration()
        EncodingFailed,
    };

    MediaError(Kind kind, std::string detail);

    Kind kind() const { return m_kind; }
    const char* what() const noexcept override { return m_detail.c_str(); }

private:
    Kind m_kind;
    std::string m_detail;
};

} // namespace lumra
