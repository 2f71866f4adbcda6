#pragma once

#include "search/ThumbnailReadProtocol.h"

#include <QImage>

#include <QSize>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

namespace lumra {

// The thumbnail reader program. Started by the panel, it loads and sets up
// what reads need, measures the ordinary read unless given it, and then
// makes readers: each a copy of it, forked with all that done, which costs
// a reader's start a small part of an ordinary read, where a program
// started anew costs several. A reader answers the panel's requests
// (ThumbnailReadProtocol) on its own socket, one at a time, until that
// closes, which the panel's ending does too, mid-read or not; the program
// that made it collects its exit, and ends once the panel has closed its
// socket and every reader it made has ended. Each read may hold memoryBound() beyond what the program held as it
// began (its code and Qt's), the free heap kept from earlier reads (which
// the read reuses) counted as held, so that what came before gives a read
// no more room: counted from its file's bytes until the file has declared
// its picture, and from both then. Past that the program ends
// itself (an allocation refused at the bound ends it too, as the decoder
// gives up), and the panel takes the file as giving no picture and starts
// another program for the next. What a read may spend in time the panel
// measures and bounds, from what the file declared.
class ThumbnailReaderMain {
public:
    struct Read {
        ThumbnailReadProtocol::Status status = ThumbnailReadProtocol::Status::CannotRead;
        std::optional<QImage> picture;
    };
    // Says what the file declares, before it is decoded; gives what the
    // decoding may allocate.
    using Declare = std::function<int64_t(const ThumbnailReadProtocol::Declared&)>;
    using Reader = std::function<Read(const ThumbnailReadProtocol::Request&, const Declare&)>;
    // Runs in each reader forked, as it begins, before it says it is ready.
    using Begun = std::function<void()>;

    ThumbnailReaderMain() = delete;

    // The program: reads with ResultThumbnailFile.
    static int run(int argc, char** argv);
    // The loop of requests with another reader (programs of the tests).
    static int serve(int argc, char** argv, const Reader& read, const Begun& begun = {});

    // What a read of a file that declared `declared` may hold: 64 MB,
    // twenty times the file and twice the picture decoded, up to
    // kLargestBound.
    static constexpr int64_t kLargestBound = 512'000'000;
    static int64_t memoryBound(const ThumbnailReadProtocol::Declared& declared) {
        return std::min<int64_t>(
            64'000'000 + 20 * std::max<int64_t>(declared.fileBytes, 0) + 2 * declared.pictureBytes(), kLargestBound);
    }
    // The same in this build: AddressSanitizer holds freed memory back for a
    // while and pads every allocation, so its build is given room for that.
    static int64_t memoryBoundOfBuild(const ThumbnailReadProtocol::Declared& declared) {
        return memoryBound(declared) * (ThumbnailReadProtocol::kSanitized ? 4 : 1);
    }
};

} // namespace lumra
