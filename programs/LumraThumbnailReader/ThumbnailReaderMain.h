#pragma once

#include "search/ThumbnailReadProtocol.h"

#include <QImage>

#include <functional>
#include <optional>

namespace lumra {

// The thumbnail reader program: answers the panel's requests
// (ThumbnailReadProtocol) on its standard input and output, one at a time,
// until its input closes, which the panel's ending does too, mid-read or
// not. Each read may take 64 MB and 20 times its file's size in memory
// beyond what the program held as it began (its code, Qt's, and up to 128
// MB of heap kept from earlier reads, which the read reuses); past that the
// program ends itself (an allocation refused at the bound ends it too, as
// the decoder gives up), and the panel takes the file as giving no picture
// and starts another program for the next. What a read may spend in time
// the panel measures and bounds.
class ThumbnailReaderMain {
public:
    struct Read {
        ThumbnailReadProtocol::Status status = ThumbnailReadProtocol::Status::CannotRead;
        std::optional<QImage> picture;
    };
    using Reader = std::function<Read(const ThumbnailReadProtocol::Request&)>;

    ThumbnailReaderMain() = delete;

    // The program: reads with ResultThumbnailFile.
    static int run(int argc, char** argv);
    // The loop of requests with another reader (programs of the tests).
    static int serve(int argc, char** argv, const Reader& read);

    // What a read of a file of `fileBytes` may hold.
    static int64_t memoryBound(int64_t fileBytes) { return 64'000'000 + 20 * fileBytes; }
};

} // namespace lumra
