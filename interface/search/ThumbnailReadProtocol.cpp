/*
 * Encodes and decodes what passes between the panel and its thumbnail reader program. The command
 * line carries the covering size and, optionally, the measured ordinary read. Requests, answers
 * and declarations are fixed-size binary headers, followed by a path or by tightly packed pixels.
 * The ready measure is a tagged record, and a reader's pid travels over a socket with its two
 * descriptors. Every field is a raw copy in the machine's own byte order at a fixed offset, so
 * both ends must use this same layout. Each decoder checks sizes and ranges before giving values
 * out, except decodedRequest, which relies on pathLength having accepted the same header first.
 */
#include "search/ThumbnailReadProtocol.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

namespace lumra {

namespace {

template <typename T>
void append(std::string& bytes, T value) {
    // The value's bytes are copied as they lie in memory, in native byte order, with no length or
    // tag.
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.append(raw, sizeof(T));
}

template <typename T>
T at(std::string_view bytes, size_t offset) {
    // memcpy rather than a cast, so an offset that is not aligned for T is still read correctly;
    // there is no bounds check here, so every caller checks the view's size first.
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Always 32 bytes in this order (size, modification time, inode, device); identityAt reads the
// same order back at +0, +8, +16 and +24.
void appendIdentity(std::string& bytes, const ThumbnailReadProtocol::FileIdentity& identity) {
    append(bytes, identity.bytes);
    append(bytes, identity.modifiedNanoseconds);
    append(bytes, identity.inode);
    append(bytes, identity.device);
}

ThumbnailReadProtocol::FileIdentity identityAt(std::string_view bytes, size_t offset) {
    return {.bytes = at<int64_t>(bytes, offset),
            .modifiedNanoseconds = at<int64_t>(bytes, offset + 8),
            .inode = at<uint64_t>(bytes, offset + 16),
            .device = at<uint64_t>(bytes, offset + 24)};
}

// An answer's header; a declaration's carries its file's identity and the
// bytes decoded at full size after it.
std::string answerHeader(ThumbnailReadProtocol::Status status, QSize size, QImage::Format format,
                         uint64_t peakBytes, const ThumbnailReadProtocol::FileIdentity& identity = {},
                         int64_t fullBytes = 0) {
    // The layout is status at 0, width at 4, height at 8, format at 12, peakBytes at 16, the
    // identity at 24 to 55 and fullBytes at 56, which is the 64 bytes that both the answer and
    // declaration decoders expect.
    std::string bytes;
    append(bytes, static_cast<uint32_t>(status));
    append(bytes, static_cast<uint32_t>(size.width()));
    append(bytes, static_cast<uint32_t>(size.height()));
    append(bytes, static_cast<uint32_t>(format));
    append(bytes, peakBytes);
    appendIdentity(bytes, identity);
    append(bytes, fullBytes);
    return bytes;
}

// These are the program name, the two covering sides and the three measures of the ordinary read;
// argc 3 means the covering was given without a measure.
constexpr int kGivenArguments = 6;

// The number an argument is in full; nothing for anything else.
template <typename T>
std::optional<T> number(const char* text) {
    // from_chars must consume the whole text: "12a", " 12" and "" all give nothing rather than a
    // partial number.
    T value{};
    const char* end = text + std::strlen(text);
    const auto [past, error] = std::from_chars(text, end, value);
    return error == std::errc() && past == end ? std::optional(value) : std::nullopt;
}

} // namespace

std::vector<std::string> ThumbnailReadProtocol::arguments(QSize covering, const std::optional<Ready>& ordinary) {
    // The program name is not included, so this gives 2 values, or 5 with a measure, matching argc
    // 3 or 6 on the reader's side. A negative side is sent as 0.
    std::vector<std::string> arguments{std::to_string(std::max(covering.width(), 0)),
                                       std::to_string(std::max(covering.height(), 0))};
    if (ordinary) {
        arguments.push_back(std::to_string(ordinary->cpu.count()));
        arguments.push_back(std::to_string(ordinary->fileBytes));
        arguments.push_back(std::to_string(ordinary->pixels));
    }
    return arguments;
}

QSize ThumbnailReadProtocol::covering(int argc, char** argv) {
    // Any other count gives a default QSize, which is invalid, rather than a size.
    if (argc != 3 && argc != kGivenArguments) {
        return {};
    }
    const auto side = [](const char* text) {
        const std::optional<int> value = number<int>(text);
        // A side that does not parse, or lies outside 0..kLargestSide, becomes 0 instead of
        // failing the whole size.
        return value && *value >= 0 && *value <= kLargestSide ? *value : 0;
    };
    return {side(argv[1]), side(argv[2])};
}

std::optional<ThumbnailReadProtocol::FileIdentity> ThumbnailReadProtocol::identityOf(const std::string& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        return std::nullopt;
    }
    // The modification time is folded into nanoseconds, so 2 s and 5 ns give 2000000005. A file
    // rewritten with the same size still differs here unless its time, inode and device all match
    // too.
    return FileIdentity{.bytes = status.st_size,
                        .modifiedNanoseconds = int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec,
                        .inode = status.st_ino,
                        .device = status.st_dev};
}

std::optional<ThumbnailReadProtocol::Ready> ThumbnailReadProtocol::givenOrdinaryRead(int argc, char** argv) {
    // Only the full six-argument form carries a measure; the three-argument form always gives
    // nothing.
    if (argc != kGivenArguments) {
        return std::nullopt;
    }
    const std::optional<int64_t> cpu = number<int64_t>(argv[3]);
    const std::optional<int64_t> fileBytes = number<int64_t>(argv[4]);
    const std::optional<int64_t> pixels = number<int64_t>(argv[5]);
    // Each of the three measures must be positive, because the budgets are counted in them, and a
    // zero would make every budget empty.
    if (!cpu || !fileBytes || !pixels || *cpu <= 0 || *fileBytes <= 0 || *pixels <= 0) {
        return std::nullopt;
    }
    return Ready{.cpu = std::chrono::nanoseconds(*cpu), .fileBytes = *fileBytes, .pixels = *pixels};
}

int64_t ThumbnailReadProtocol::residentBytes(int statm) {
    char text[128] = {};
    // pread at offset 0 reads the descriptor from its start each time, so one open descriptor can
    // be sampled repeatedly without seeking. An unreadable or negative descriptor counts as 0
    // bytes.
    if (statm < 0 || ::pread(statm, text, sizeof text - 1, 0) <= 0) {
        return 0;
    }
    // Its size in pages, then what is resident.
    char* afterSize = nullptr;
    // This first number is parsed only to move past it; the second, resident pages, is scaled by
    // the page size, so 250 pages of 4096 bytes give 1024000.
    std::strtoll(text, &afterSize, 10);
    return std::strtoll(afterSize, nullptr, 10) * ::sysconf(_SC_PAGESIZE);
}

std::string ThumbnailReadProtocol::encodedReady(const Ready& ready) {
    // This is one tag byte followed by three int64 values at offsets 1, 9 and 17, 25 bytes in all.
    std::string bytes(1, kReady);
    append(bytes, static_cast<int64_t>(ready.cpu.count()));
    append(bytes, ready.fileBytes);
    append(bytes, ready.pixels);
    return bytes;
}

std::optional<ThumbnailReadProtocol::Ready> ThumbnailReadProtocol::decodedReady(std::string_view ready) {
    if (ready.size() != kReadyBytes || ready[0] != kReady) {
        return std::nullopt;
    }
    const Ready decoded{.cpu = std::chrono::nanoseconds(at<int64_t>(ready, 1)),
                        .fileBytes = at<int64_t>(ready, 9),
                        .pixels = at<int64_t>(ready, 17)};
    // A record with the right tag and size is still rejected if any measure is not positive, the
    // same rule as for the arguments.
    if (decoded.cpu.count() <= 0 || decoded.fileBytes <= 0 || decoded.pixels <= 0) {
        return std::nullopt;
    }
    return decoded;
}

std::string ThumbnailReadProtocol::encodedDeclared(const Declared& declared) {
    // The format's place holds the bytes of a pixel.
    std::string bytes = answerHeader(Status::Declared, declared.size, QImage::Format_Invalid,
                                     static_cast<uint64_t>(std::max<int64_t>(declared.fileBytes, 0)),
                                     declared.identity, std::max<int64_t>(declared.fullBytes, 0));
    const auto bytesPerPixel = static_cast<uint32_t>(declared.bytesPerPixel);
    // Offset 12 is the format field of the answer header; for a declaration it is overwritten with
    // 4 or 8. The peakBytes slot at 16 carries the file's bytes instead, clamped to at least 0.
    std::memcpy(bytes.data() + 12, &bytesPerPixel, sizeof bytesPerPixel);
    return bytes;
}

std::optional<ThumbnailReadProtocol::Declared> ThumbnailReadProtocol::decodedDeclared(std::string_view header) {
    if (header.size() != kAnswerHeaderBytes || at<uint32_t>(header, 0) != static_cast<uint32_t>(Status::Declared)) {
        return std::nullopt;
    }
    const auto width = at<uint32_t>(header, 4);
    const auto height = at<uint32_t>(header, 8);
    const auto bytesPerPixel = at<uint32_t>(header, 12);
    const auto fileBytes = at<uint64_t>(header, 16);
    constexpr auto kLargest = static_cast<uint32_t>(std::numeric_limits<int>::max());
    // Width and height are kept within int so the casts below do not wrap. Only 4 or 8 bytes a
    // pixel are accepted; anything else marks the header as something other than a declaration.
    if (width > kLargest || height > kLargest || fileBytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
        (bytesPerPixel != 4 && bytesPerPixel != 8)) {
        return std::nullopt;
    }
    return Declared{.fileBytes = static_cast<int64_t>(fileBytes),
                    .size = QSize(static_cast<int>(width), static_cast<int>(height)),
                    .bytesPerPixel = static_cast<int>(bytesPerPixel),
                    .fullBytes = std::max<int64_t>(at<int64_t>(header, 56), 0),
                    .identity = identityAt(header, 24)};
}

std::string ThumbnailReadProtocol::encodedRequest(const Request& request) {
    // The path is cut to kLongestPath so that the length written here always passes the check in
    // pathLength on the other side.
    const std::string_view path =
        std::string_view(request.file).substr(0, std::min<size_t>(request.file.size(), kLongestPath));
    std::string bytes;
    append(bytes, static_cast<uint32_t>(path.size()));
    append(bytes, static_cast<uint32_t>(std::max(request.covering.width(), 0)));
    append(bytes, static_cast<uint32_t>(std::max(request.covering.height(), 0)));
    // The flag is 1 only when a kept identity is sent; otherwise 32 zero bytes fill the identity's
    // place, so the header's size never changes.
    append(bytes, static_cast<uint32_t>(request.known ? 1 : 0));
    appendIdentity(bytes, request.known.value_or(FileIdentity{}));
    bytes.append(path);
    return bytes;
}

std::optional<uint32_t> ThumbnailReadProtocol::pathLength(std::string_view header) {
    if (header.size() != kRequestHeaderBytes) {
        return std::nullopt;
    }
    // This checks the header before the path is read, and the returned length is how many path
    // bytes the caller must read next.
    const auto length = at<uint32_t>(header, 0);
    const auto width = at<uint32_t>(header, 4);
    const auto height = at<uint32_t>(header, 8);
    const auto known = at<uint32_t>(header, 12);
    if (length > kLongestPath || width > static_cast<uint32_t>(kLargestSide) ||
        height > static_cast<uint32_t>(kLargestSide) || known > 1) {
        return std::nullopt;
    }
    return length;
}

ThumbnailReadProtocol::Request ThumbnailReadProtocol::decodedRequest(std::string_view header, std::string_view path) {
    // No checks are made here: sides, flag and length were already checked by pathLength on this
    // same header.
    return Request{.file = std::string(path),
                   .covering = QSize(static_cast<int>(at<uint32_t>(header, 4)), static_cast<int>(at<uint32_t>(header, 8))),
                   .known = at<uint32_t>(header, 12) == 1 ? std::optional(identityAt(header, 16)) : std::nullopt};
}

std::string ThumbnailReadProtocol::encodedAnswer(Status status, uint64_t peakBytes) {
    // This is an answer without pixels: its size is 0 by 0, and the format is a placeholder the
    // decoder ignores for these statuses.
    return answerHeader(status, QSize(0, 0), QImage::Format_RGB32, peakBytes);
}

std::string ThumbnailReadProtocol::encodedAnswer(const QImage& picture, uint64_t peakBytes) {
    // Every picture is sent in one of the two 32-bit formats, so a row is always width × 4 bytes
    // and the receiver can size the pixels from the header alone.
    const QImage packed = picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                            : QImage::Format_RGB32);
    std::string bytes = answerHeader(Status::Shown, packed.size(), packed.format(), peakBytes);
    // Rows are written back to back, without QImage's per-line stride.
    const size_t row = static_cast<size_t>(packed.width()) * 4;
    bytes.reserve(bytes.size() + row * static_cast<size_t>(packed.height()));
    for (int y = 0; y < packed.height(); ++y) {
        bytes.append(reinterpret_cast<const char*>(packed.constScanLine(y)), row);
    }
    return bytes;
}

std::optional<ThumbnailReadProtocol::Answer> ThumbnailReadProtocol::decodedAnswer(std::string_view header) {
    if (header.size() != kAnswerHeaderBytes) {
        return std::nullopt;
    }
    const auto status = at<uint32_t>(header, 0);
    const auto width = at<uint32_t>(header, 4);
    const auto height = at<uint32_t>(header, 8);
    const auto format = at<uint32_t>(header, 12);
    Answer answer{.status = static_cast<Status>(status), .peakBytes = at<uint64_t>(header, 16)};
    // These statuses carry no pixels and return before any size check; any other status must be
    // Shown. Declared therefore gives nothing here and is read with decodedDeclared instead.
    if (answer.status == Status::CannotRead || answer.status == Status::Refused || answer.status == Status::Unchanged) {
        return answer;
    }
    const bool packed = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
    // Both sides must be nonzero and within kLargestSide, and their product within kLargestPixels,
    // which bounds the pixel bytes the caller then reads.
    if (answer.status != Status::Shown || !packed || width == 0 || height == 0 ||
        width > static_cast<uint32_t>(kLargestSide) || height > static_cast<uint32_t>(kLargestSide) ||
        int64_t{width} * height > kLargestPixels) {
        return std::nullopt;
    }
    answer.size = QSize(static_cast<int>(width), static_cast<int>(height));
    answer.format = static_cast<QImage::Format>(format);
    return answer;
}

size_t ThumbnailReadProtocol::pixelBytes(const Answer& answer) {
    // A shown answer of 200 × 150 gives 120000 bytes; any other status gives 0.
    return answer.status == Status::Shown ? static_cast<size_t>(answer.size.width()) * answer.size.height() * 4 : 0;
}

QImage ThumbnailReadProtocol::picture(const Answer& answer, std::string_view pixels) {
    // The caller must have read at least pixelBytes(answer) into pixels; rows are copied one at a
    // time because QImage addresses each scan line separately.
    QImage image(answer.size, answer.format);
    const size_t row = static_cast<size_t>(answer.size.width()) * 4;
    for (int y = 0; y < answer.size.height(); ++y) {
        std::memcpy(image.scanLine(y), pixels.data() + row * static_cast<size_t>(y), row);
    }
    return image;
}

bool ThumbnailReadProtocol::sendForked(int socket, const Forked& forked) {
    int32_t pid = forked.pid;
    iovec part{.iov_base = &pid, .iov_len = sizeof pid};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Only a real pid carries descriptors, sent as the socket first and then the pidfd; a pid of 0
    // or less goes alone and means no reader was forked.
    if (forked.pid > 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(2 * sizeof(int));
        const int descriptors[2] = {forked.socket, forked.pidfd};
        std::memcpy(CMSG_DATA(rights), descriptors, sizeof descriptors);
    }
    while (true) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. An interrupted
        // send is retried, and a short send counts as failure.
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(sizeof pid)) {
            return true;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

std::optional<ThumbnailReadProtocol::Forked> ThumbnailReadProtocol::receivedForked(int socket, bool& ended) {
    ended = false;
    int32_t pid = 0;
    iovec part{.iov_base = &pid, .iov_len = sizeof pid};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received = -1;
    do {
        // The receive never blocks: nothing waiting gives nothing with ended left false.
        // MSG_CMSG_CLOEXEC keeps the received descriptors from passing into programs started
        // later.
        received = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return std::nullopt;
    }
    // The descriptors that came, whatever else did, are this side's to close.
    std::vector<int> descriptors;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
            // This counts the ints after the control header, so a message carrying other than two
            // descriptors is still collected whole and closed below.
            const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int descriptor = -1;
                std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                descriptors.push_back(descriptor);
            }
        }
    }
    // A zero-byte receive, meaning the peer closed, or a truncated control part is never whole, so
    // it ends the channel.
    const bool whole = received == static_cast<ssize_t>(sizeof pid) && (message.msg_flags & MSG_CTRUNC) == 0;
    if (whole && pid == 0 && descriptors.empty()) {
        // A whole message with pid 0 and no descriptors is the sender's word that no reader could
        // be forked; it gives an empty Forked rather than ending the channel.
        return Forked{};
    }
    // Anything else malformed closes whatever descriptors came and marks the channel ended, so a
    // broken sender leaks nothing here.
    if (!whole || pid <= 0 || descriptors.size() != 2) {
        for (const int descriptor : descriptors) {
            ::close(descriptor);
        }
        ended = true;
        return std::nullopt;
    }
    return Forked{.pid = pid, .socket = descriptors[0], .pidfd = descriptors[1]};
}

} // namespace lumra
