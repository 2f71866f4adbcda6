// The thumbnail reader with a decoder that crashes on files whose name ends
// in ".crash", and one that stops its program (SIGSTOP) on files whose name
// ends in ".stall", as a file on a stalled mount holds a read; it reads
// every other file as the program does.
#include "ThumbnailReaderMain.h"

#include "search/ResultThumbnailFile.h"

#include <signal.h>

int main(int argc, char** argv) {
    using lumra::ThumbnailReaderMain;
    return ThumbnailReaderMain::serve(argc, argv, [](const lumra::ThumbnailReadProtocol::Request& request,
                                                     const ThumbnailReaderMain::Declare&) {
        if (request.file.ends_with(".crash")) {
            ::raise(SIGSEGV);
        }
        if (request.file.ends_with(".stall")) {
            ::raise(SIGSTOP);
        }
        std::optional<QImage> picture = lumra::ResultThumbnailFile::read(request.file, request.covering);
        return picture ? ThumbnailReaderMain::Read{.status = lumra::ThumbnailReadProtocol::Status::Shown,
                                                   .picture = std::move(picture)}
                       : ThumbnailReaderMain::Read{};
    });
}
