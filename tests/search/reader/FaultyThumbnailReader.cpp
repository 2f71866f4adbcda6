// The thumbnail reader with a decoder that crashes on files whose name ends
// in ".crash", and one that stops its program (SIGSTOP) on files whose name
// ends in ".stall", as a file on a stalled mount holds a read; one that
// answers with a picture far larger than any kept for the covering on files
// whose name ends in ".huge", and one that spends the milliseconds of CPU
// time a file whose name ends in ".spin" holds (for ever when it holds
// none) and then answers it blue. With LUMRA_FAULTY_READER_LOG set to a
// folder, each program started writes there, as it starts, a file named by its
// process holding whether it was given the ordinary read or measured it,
// each reader it makes one holding "forked", and each reader adds its
// process to a file named like each file it is asked for, with
// ".requests" added. With LUMRA_FAULTY_READER_AGAIN set to a path, each
// reader answers once more, between reads, with a red picture, once a file
// of that path appears (and then writes one named like it with "." and its
// process added). With LUMRA_FAULTY_READER_START set to a number, each
// reader spends that many milliseconds of CPU time as it starts. It reads
// every other file as the program does.
#include "ThumbnailReaderMain.h"

#include "files/DescriptorIO.h"
#include "search/ResultThumbnailFile.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

void answerAgainOnceAsked(const std::string& go) {
    std::thread([go] {
        while (!std::filesystem::exists(go)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(Qt::red);
        if (lumra::DescriptorIO::writeAll(STDOUT_FILENO, lumra::ThumbnailReadProtocol::encodedAnswer(picture, 0))) {
            std::ofstream(go + "." + std::to_string(::getpid())) << "written";
        }
    }).detach();
}

std::chrono::nanoseconds processCpu() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Spends `spent` of this program's CPU time; for ever when it is none.
void spin(std::chrono::milliseconds spent) {
    const std::chrono::nanoseconds until = processCpu() + spent;
    volatile uint64_t turns = 0;
    while (spent.count() == 0 || processCpu() < until) {
        turns = turns + 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    using lumra::ThumbnailReaderMain;
    const char* log = std::getenv("LUMRA_FAULTY_READER_LOG");
    if (log != nullptr) {
        const bool given = lumra::ThumbnailReadProtocol::givenOrdinaryRead(argc, argv).has_value();
        std::ofstream(std::filesystem::path(log) / std::to_string(::getpid())) << (given ? "given" : "measured");
    }
    return ThumbnailReaderMain::serve(argc, argv, [log](const lumra::ThumbnailReadProtocol::Request& request,
                                                        const ThumbnailReaderMain::Declare&) {
        if (log != nullptr) {
            std::ofstream(request.file + ".requests", std::ios::app) << ::getpid() << "\n";
        }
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
        if (request.file.ends_with(".spin")) {
            std::ifstream held(request.file);
            int milliseconds = 0;
            held >> milliseconds;
            spin(std::chrono::milliseconds(milliseconds));
            QImage picture(16, 16, QImage::Format_RGB32);
            picture.fill(Qt::blue);
            return ThumbnailReaderMain::Read{.status = lumra::ThumbnailReadProtocol::Status::Shown,
                                             .picture = std::move(picture)};
        }
        std::optional<QImage> picture = lumra::ResultThumbnailFile::read(request.file, request.covering);
        return picture ? ThumbnailReaderMain::Read{.status = lumra::ThumbnailReadProtocol::Status::Shown,
                                                   .picture = std::move(picture)}
                       : ThumbnailReaderMain::Read{};
    }, [log] {
        if (log != nullptr) {
            std::ofstream(std::filesystem::path(log) / std::to_string(::getpid())) << "forked";
        }
        // A start of no time spends none (spin() takes none as for ever).
        if (const char* start = std::getenv("LUMRA_FAULTY_READER_START"); start != nullptr && std::atoi(start) > 0) {
            spin(std::chrono::milliseconds(std::atoi(start)));
        }
        // Its test makes the file appear only once every reader it asks of
        // has said it is ready.
        if (const char* again = std::getenv("LUMRA_FAULTY_READER_AGAIN")) {
            answerAgainOnceAsked(again);
        }
    });
}
