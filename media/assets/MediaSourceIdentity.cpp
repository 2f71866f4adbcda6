#include "assets/MediaSourceIdentity.h"

#include "assets/MediaError.h"
#include "assets/impl/FFmpegInput.h"
#include "tasks/CancellationError.h"

#include <curl/curl.h>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

namespace lumra {

namespace {

constexpr long kConnectTimeoutMilliseconds = 2000;
// The server reads nothing but a file's facts to answer: one that takes
// longer is busy, not gone.
constexpr long kAnswerTimeoutMilliseconds = 5000;

void throwIfStopped(const CancellationToken& request, const CancellationToken& scope) {
    request.throwIfCancelled();
    if (scope.isCancelled()) {
        throw MediaError(MediaError::Kind::Cancelled, "media loading was cancelled");
    }
}

MediaSourceIdentity fileIdentity(const std::string& path) {
    struct stat facts{};
    if (::stat(path.c_str(), &facts) != 0) {
        throw MediaError(MediaError::Kind::Unreadable, path + ": " + std::strerror(errno));
    }
    if (!S_ISREG(facts.st_mode)) {
        throw MediaError(MediaError::Kind::Unreadable, path + " is not a file");
    }
    MediaSourceIdentity identity;
    identity.size = static_cast<uint64_t>(facts.st_size);
    identity.device = static_cast<uint64_t>(facts.st_dev);
    identity.inode = static_cast<uint64_t>(facts.st_ino);
    identity.modifiedNanoseconds =
        static_cast<int64_t>(facts.st_mtim.tv_sec) * 1'000'000'000 + static_cast<int64_t>(facts.st_mtim.tv_nsec);
    return identity;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

bool namedAs(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

std::optional<uint64_t> number(std::string_view text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// What the answer's header lines say; only those of the last answer count
// (curl hands over the lines of every answer it reads), and only those of its
// header section: curl hands over a chunked body's trailer lines too, after
// the blank line, and they must not speak for the body.
struct Answer {
    std::optional<uint64_t> contentLength;
    std::optional<uint64_t> completeLength;
    std::string entityTag;
    std::string lastModified;
    bool headerEnded = false;

    void take(std::string_view line) {
        line = trimmed(line);
        if (line.substr(0, 5) == "HTTP/") {
            *this = Answer{};
        } else if (headerEnded) {
            return;
        } else if (line.empty()) {
            headerEnded = true;
        } else if (namedAs(line, "Content-Length")) {
            contentLength = number(trimmed(line.substr(15)));
        } else if (namedAs(line, "Content-Range")) {
            // "bytes 0-0/<size>", or "bytes */<size>" with a 416
            const std::string_view value = line.substr(14);
            const size_t slash = value.rfind('/');
            if (slash != std::string_view::npos) {
                completeLength = number(trimmed(value.substr(slash + 1)));
            }
        } else if (namedAs(line, "ETag")) {
            entityTag = trimmed(line.substr(5));
        } else if (namedAs(line, "Last-Modified")) {
            lastModified = trimmed(line.substr(14));
        }
    }
};

size_t onHeader(char* data, size_t size, size_t count, void* context) {
    static_cast<Answer*>(context)->take(std::string_view(data, size * count));
    return size * count;
}

// The body is not read: a server that sends the whole file instead of the
// byte asked for is cut off once it has begun.
size_t onBody(char*, size_t size, size_t count, void*) {
    return size * count <= 1 ? size * count : 0;
}

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

void initialiseCurl() {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A stream's transfers: the connection cache lives with the multi handle, so
// both are kept for a connection to be used again.
struct StreamConnection {
    std::unique_ptr<CURLM, MultiCleanup> multi{curl_multi_init()};
    std::unique_ptr<CURL, EasyCleanup> easy{curl_easy_init()};
};

// Runs the transfer until it ends or a token is cancelled, which ends it
// within a poll's time: curl's own blocking call looks at a cancellation
// only about once a second.
CURLcode perform(StreamConnection& connection, const CancellationToken& request, const CancellationToken& scope) {
    constexpr int kPollMilliseconds = 20;
    CURLM* const multi = connection.multi.get();
    CURL* const easy = connection.easy.get();
    if (multi == nullptr || curl_multi_add_handle(multi, easy) != CURLM_OK) {
        return CURLE_OUT_OF_MEMORY;
    }
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    while (!request.isCancelled() && !scope.isCancelled()) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        if (running == 0) {
            int queued = 0;
            const CURLMsg* message = curl_multi_info_read(multi, &queued);
            result = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result : CURLE_RECV_ERROR;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    return result;
}

enum class Connection { Closed, KeptOpen };

std::optional<MediaSourceIdentity> streamIdentity(StreamConnection& connection, const std::string& url,
                                                  Connection after, const CancellationToken& request,
                                                  const CancellationToken& scope) {
    if (!connection.easy) {
        throw MediaError(MediaError::Kind::Unreadable, "no HTTP handle for " + url);
    }
    Answer answer;
    CURL* const handle = connection.easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_NODELAY, 1L);
    // A connection kept open holds one of the server's workers: only for a
    // reader that asks again soon.
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, after == Connection::Closed ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_RANGE, "0-0");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMilliseconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kAnswerTimeoutMilliseconds);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
    const CURLcode result = perform(connection, request, scope);
    throwIfStopped(request, scope);
    if (result == CURLE_OPERATION_TIMEDOUT) {
        return std::nullopt;
    }
    if (result != CURLE_OK && result != CURLE_WRITE_ERROR) {
        throw MediaError(MediaError::Kind::Unreadable, url + ": " + curl_easy_strerror(result));
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // A 416 that names the size tells of the bytes as much as a 206 does: an
    // empty body has no first byte to send, and a file cut to nothing must
    // read as other bytes, not as a server's hiccup.
    const std::optional<uint64_t> size = status == 206 || status == 416 ? answer.completeLength
                                         : status == 200                ? answer.contentLength
                                                                        : std::nullopt;
    if (!size) {
        throw MediaError(MediaError::Kind::Unreadable, url + " answered " + std::to_string(status));
    }
    MediaSourceIdentity identity;
    identity.size = *size;
    identity.entityTag = answer.entityTag;
    identity.lastModified = answer.lastModified;
    return identity;
}

std::optional<MediaSourceIdentity> readIdentity(const std::string& url, StreamConnection* connection,
                                                const CancellationToken& request, const CancellationToken& scope) {
    const ffmpeg::InputLocation input = ffmpeg::inputLocation(url);
    throwIfStopped(request, scope);
    constexpr std::string_view file = "file:";
    if (std::string_view(input.location).substr(0, file.size()) == file) {
        return fileIdentity(input.location.substr(file.size()));
    }
    if (connection != nullptr) {
        return streamIdentity(*connection, input.location, Connection::KeptOpen, request, scope);
    }
    initialiseCurl();
    StreamConnection once;
    return streamIdentity(once, input.location, Connection::Closed, request, scope);
}

} // namespace

std::optional<MediaSourceIdentity> MediaSourceIdentity::read(const std::string& url, const CancellationToken& request,
                                                             const CancellationToken& scope) {
    return readIdentity(url, nullptr, request, scope);
}

class MediaSourceIdentityReader::Impl {
public:
    std::string url;
    // Made at the first read of a stream.
    std::unique_ptr<StreamConnection> connection;
};

MediaSourceIdentityReader::MediaSourceIdentityReader(std::string url) : m_impl(std::make_unique<Impl>()) {
    m_impl->url = std::move(url);
}

MediaSourceIdentityReader::~MediaSourceIdentityReader() = default;

std::optional<MediaSourceIdentity> MediaSourceIdentityReader::read(const CancellationToken& request,
                                                                   const CancellationToken& scope) {
    if (!m_impl->connection) {
        initialiseCurl();
        m_impl->connection = std::make_unique<StreamConnection>();
    }
    return readIdentity(m_impl->url, m_impl->connection.get(), request, scope);
}

} // namespace lumra
