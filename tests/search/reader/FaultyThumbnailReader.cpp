// The thumbnail reader with a decoder that crashes on files whose name ends
// in ".crash", and one that stops its program (SIGSTOP) on files whose name
// ends in ".stall", as a file on a stalled mount holds a read; one that
// answers with a picture far larger than any kept for the covering on files
// whose name ends in ".huge", and one that answers files whose name ends in
// ".twice" a second time, between reads, once a file named like it with
// ".go" added appears (and then writes one with ".done" added). It reads
// every other file as the program does.
#include "ThumbnailReaderMain.h"

#include "files/DescriptorIO.h"
#include "search/ResultThumbnailFile.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

void answerAgainOnceAsked(const std::string& file) {
    std::thread([file] {
        while (!std::filesystem::exists(file + ".go")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(Qt::red);
        if (lumra::DescriptorIO::writeAll(STDOUT_FILENO, lumra::ThumbnailReadProtocol::encodedAnswer(picture, 0))) {
            std::ofstream(file + ".done") << "written";
        }
    }).detach();
}

} // namespace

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
        if (request.file.ends_with(".huge")) {
            QImage picture(2000, 2000, QImage::Format_RGB32);
            picture.fill(Qt::red);
            return ThumbnailReaderMain::Read{.status = lumra::ThumbnailReadProtocol::Status::Shown,
                                             .picture = std::move(picture)};
        }
        if (request.file.ends_with(".twice")) {
            answerAgainOnceAsked(request.file);
        }
        std::optional<QImage> picture = lumra::ResultThumbnailFile::read(request.file, request.covering);
        return picture ? ThumbnailReaderMain::Read{.status = lumra::ThumbnailReadProtocol::Status::Shown,
                                                   .picture = std::move(picture)}
                       : ThumbnailReaderMain::Read{};
    });
}
