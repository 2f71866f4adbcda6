#pragma once

#include <QImage>
#include <QSize>

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define LUMRA_THUMBNAIL_READER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMRA_THUMBNAIL_READER_SANITIZED 1
#endif
#endif

namespace lumra {

// What the panel and its thumbnail reader program say to each other, one
// read at a time, over the program's standard input and output. The panel
// starts the reader with the size its pictures must cover as its first two
// arguments, then the ordinary read once the panel knows it. The reader
// first writes that it is ready, with the ordinary read that budgets are
// counted in: its CPU time, which the panel's first reader measures as it
// starts, so that what it spends starting counts against no read, its
// file's bytes and its pixels. Then for each request (the file's path, the
// size its picture must cover, and the file's identity where a picture of
// it was read before: then an unchanged file is answered so, unread) it
// says what the file declares (its bytes and identity, before it reads
// them; then with the size of its picture where its header tells it)
// before it decodes, so that the read's budget grows with
// what it has to do; then it
// answers with a fixed header and, for a picture, its pixels: 4 bytes a
// pixel, rows packed. A declaration has an answer's header, so that the
// panel reads both alike. Both ends run on the same machine, so numbers go
// in its own byte order.
struct ThumbnailReadProtocol {
    enum class Status : uint32_t {
        Shown = 1,
        // Read and decoded, and no picture came of it.
        CannotRead = 2,
        // Refused before decoding: no read could show it.
        Refused = 3,
        // Not an answer: what the file declares, before it is decoded.
        Declared = 4,
        // Not read: the file is still the one the request knew.
        Unchanged = 5,
    };

    // What tells one content of a file from another without reading it: a
    // file rewritten in place changes its bytes or its time, one replaced
    // by another its inode. All zero for no file.
    struct FileIdentity {
        int64_t bytes = 0;
        int64_t modifiedNanoseconds = 0;
        uint64_t inode = 0;
        uint64_t device = 0;
        bool operator==(const FileIdentity&) const = default;
    };

    // The ordinary read, as the reader says it is ready.
    struct Ready {
        std::chrono::nanoseconds cpu{0};
        int64_t fileBytes = 0;
        int64_t pixels = 0;
        bool operator==(const Ready&) const = default;
    };

    // What a file declares before it is decoded: its bytes, and its
    // picture's size (empty where its header is left to the decoder) with
    // the bytes a pixel takes decoded (4, or 8 for 16 bits a sample), and
    // the bytes its decoder makes or holds at full size (a picture decoded
    // in full, a progressive JPEG's coefficients); and its identity as the
    // reader found it before reading it.
    struct Declared {
        int64_t fileBytes = 0;
        QSize size{0, 0};
        int bytesPerPixel = 4;
        int64_t fullBytes = 0;
        FileIdentity identity;
        // Its picture's bytes, decoded.
        int64_t pictureBytes() const {
            return int64_t{std::max(size.width(), 0)} * std::max(size.height(), 0) * bytesPerPixel;
        }
        bool operator==(const Declared&) const = default;
    };

    // A request that knows the file's identity, from a picture read before,
    // is answered Unchanged, unread, while the file keeps it.
    struct Request {
        std::string file;
        QSize covering;
        std::optional<FileIdentity> known;
        bool operator==(const Request&) const = default;
    };

    struct Answer {
        Status status = Status::CannotRead;
        QSize size;
        QImage::Format format = QImage::Format_RGB32;
        // What the reader held for the read at its peak, the free heap kept
        // from earlier reads counted as held.
        uint64_t peakBytes = 0;
    };

    // Built with AddressSanitizer, which takes its time and memory.
#if defined(LUMRA_THUMBNAIL_READER_SANITIZED)
    static constexpr bool kSanitized = true;
#else
    static constexpr bool kSanitized = false;
#endif

    static constexpr char kReady = 'R';
    static constexpr size_t kReadyBytes = 25;
    static constexpr size_t kRequestHeaderBytes = 48;
    static constexpr size_t kAnswerHeaderBytes = 64;
    static constexpr uint32_t kLongestPath = 4096;
    // No picture the reader keeps comes near it (ResultThumbnailFile keeps
    // what a view shows); an answer past it is malformed.
    static constexpr int kLargestSide = 16384;
    static constexpr int64_t kLargestPixels = 4096LL * 4096LL;

    // The reader's arguments for pictures that cover `covering`, with the
    // ordinary read when the panel knows it already (the reader then says
    // it is ready without measuring it again); the covering of a reader's
    // arguments (the empty size for others), and the ordinary read they
    // give (nothing for none or a malformed one).
    static std::vector<std::string> arguments(QSize covering, const std::optional<Ready>& ordinary = std::nullopt);
    static QSize covering(int argc, char** argv);
    static std::optional<Ready> givenOrdinaryRead(int argc, char** argv);

    // The reader's first words, with its ordinary read; nothing for a
    // malformed one (no time, no bytes or no pixels), which ends the reader.
    static std::string encodedReady(const Ready& ready);
    static std::optional<Ready> decodedReady(std::string_view ready);

    // The bytes of a declaration; the declaration of a header whose status
    // is Declared, nothing for another or a malformed one.
    static std::string encodedDeclared(const Declared& declared);
    static std::optional<Declared> decodedDeclared(std::string_view header);

    // The identity of the file at `file` now (a stat of it: it may block on
    // a stalled mount, so only the reader looks); nothing when there is none.
    static std::optional<FileIdentity> identityOf(const std::string& file);

    // The resident memory, in bytes, that a process's statm file open at
    // `statm` tells; 0 when it cannot be read. Both ends look at it often:
    // the file is opened once and read again from its start.
    static int64_t residentBytes(int statm);

    // The bytes of `request`; a path longer than kLongestPath is cut, and
    // then names no file the reader finds.
    static std::string encodedRequest(const Request& request);
    // The path's length from a request's header; nothing for a malformed one.
    static std::optional<uint32_t> pathLength(std::string_view header);
    // The request of a header and the path that followed it.
    static Request decodedRequest(std::string_view header, std::string_view path);

    // The bytes of an answer without a picture, or with `picture` (converted
    // to one of the two formats answers carry).
    static std::string encodedAnswer(Status status, uint64_t peakBytes);
    static std::string encodedAnswer(const QImage& picture, uint64_t peakBytes);
    // The header's answer; nothing for a malformed one, which ends the
    // reader, and for a declaration.
    static std::optional<Answer> decodedAnswer(std::string_view header);
    // The bytes of pixels that follow the header.
    static size_t pixelBytes(const Answer& answer);
    // The picture of an answer from its pixels.
    static QImage picture(const Answer& answer, std::string_view pixels);

    // The program the panel starts makes readers: once ready, it forks a
    // reader for each kFork byte it reads, and answers with the reader's
    // process, its socket (its standard input and output) and a pidfd of
    // it, passed as descriptors; a reader it could not fork is answered
    // with process 0 and none. Each reader then says it is ready, and
    // takes requests, as above.
    static constexpr char kFork = 'F';
    struct Forked {
        pid_t pid = 0;
        int socket = -1;
        int pidfd = -1;
    };
    // Sends `forked` over `socket`; false when it could not (the panel
    // went away).
    static bool sendForked(int socket, const Forked& forked);
    // The answer to a kFork read from `socket`, its descriptors closed on
    // exec; nothing when the socket has none to read now (EAGAIN) or it
    // ended, which `ended` then tells. A malformed one counts as ended.
    static std::optional<Forked> receivedForked(int socket, bool& ended);
};

} // namespace lumra
