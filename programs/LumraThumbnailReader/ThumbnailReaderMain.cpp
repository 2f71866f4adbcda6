#include "ThumbnailReaderMain.h"

#include "OrdinaryRead.h"
#include "search/ResultThumbnailFile.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <new>
#include <string>
#include <thread>

namespace lumra {

namespace {

// The most a read may take now, beyond what the program held when it
// began; 0 between reads.
std::atomic<int64_t> g_bound{0};
std::atomic<int64_t> g_residentBefore{0};
// Freed memory kept for the next read, up to this much: a read that
// faults in its pages afresh costs several times one that reuses them.
constexpr int64_t kKeptHeapBytes = 128 * 1024 * 1024;
// What a 4K still decoded in full takes, and its conversion.
constexpr size_t kWarmHeapBytes = 64 * 1024 * 1024;

int64_t residentBytes() {
    // Opened once: the watch looks often, and an open of its own each time
    // costs several times the look.
    static const int pages = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    return ThumbnailReadProtocol::residentBytes(pages);
}

[[maybe_unused]] int64_t addressSpaceBytes() {
    std::ifstream pages("/proc/self/statm");
    int64_t size = 0;
    pages >> size;
    return size * ::sysconf(_SC_PAGESIZE);
}

int64_t peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stoll(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// A read past its memory ends the program, as a crash would: the panel takes
// its file as giving no picture, and the next read has a new program.
[[noreturn]] void endPastMemory() {
    ::raise(SIGKILL);
    ::_exit(1);
}

// The panel's end closes the socket: this program ends with it, whatever it
// reads (between reads, the wait for the next request sees the end). Where
// the address space bounds a read's memory, that is all there is to watch,
// and the watch spends nothing until then. Under AddressSanitizer, which
// reserves terabytes, the read's resident memory is looked at often, since a
// decoder takes pages far faster than it spends time; between reads the
// watch sleeps, so that a reader spends nothing idle.
void watch() {
    while (true) {
        if constexpr (ThumbnailReadProtocol::kSanitized) {
            g_bound.wait(0);
        }
        pollfd input{.fd = STDIN_FILENO, .events = 0, .revents = 0};
        ::poll(&input, 1, ThumbnailReadProtocol::kSanitized ? 2 : -1);
        if ((input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            ::_exit(0);
        }
        const int64_t bound = g_bound.load();
        if (bound > 0 && residentBytes() - g_residentBefore.load() > bound) {
            endPastMemory();
        }
    }
}

bool readExactly(char* into, size_t count) {
    size_t filled = 0;
    while (filled < count) {
        const ssize_t read = ::read(STDIN_FILENO, into + filled, count - filled);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read <= 0) {
            return false;
        }
        filled += static_cast<size_t>(read);
    }
    return true;
}

bool writeAll(const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        written += static_cast<size_t>(count);
    }
    return true;
}

// Limits the address space a read may take on top of `base`, what the
// program had as the read began, so that a decoder's allocation past the
// bound fails at once rather than between two looks. AddressSanitizer
// reserves terabytes of address space for itself, so there the look at
// resident memory alone bounds it.
void limitAddressSpace([[maybe_unused]] int64_t base, [[maybe_unused]] int64_t bound) {
    if constexpr (!ThumbnailReadProtocol::kSanitized) {
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = bound > 0 ? static_cast<rlim_t>(base + bound) : limit.rlim_max;
        ::setrlimit(RLIMIT_AS, &limit);
    }
}

} // namespace

int ThumbnailReaderMain::serve(int argc, char** argv, const Reader& read) {
    // A crash of a decoder writes no core: the panel only sees the ending.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Freed memory stays with the program for the next read rather than go
    // back to the system and be faulted in afresh, page by page, which costs
    // a large read more than its decoding: nothing is mapped apart, and
    // every thread shares the one heap (a heap of each thread's own would
    // also reserve address space the bound counts).
    ::mallopt(M_MMAP_MAX, 0);
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_TRIM_THRESHOLD, kKeptHeapBytes);
    // A fresh heap is faulted in a page at a time on first use, which can
    // cost a large picture many times its decoding: the heap that large
    // stills take is faulted in before the first read, outside its budget.
    // (AddressSanitizer keeps freed memory apart, so it would not be reused.)
    // All of it in one call where the system can: page by page, its faults
    // cost a reader's start ten times as much.
    if constexpr (!ThumbnailReadProtocol::kSanitized) {
        auto* warm = static_cast<volatile char*>(::malloc(kWarmHeapBytes));
        if (warm != nullptr) {
            const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
            const uintptr_t first = (reinterpret_cast<uintptr_t>(warm) + page - 1) & ~(page - 1);
            const uintptr_t end = (reinterpret_cast<uintptr_t>(warm) + kWarmHeapBytes) & ~(page - 1);
            if (::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) != 0) {
                for (size_t at = 0; at < kWarmHeapBytes; at += page) {
                    warm[at] = 1;
                }
            }
            ::free(const_cast<char*>(warm));
        }
    }
    const QSize covering = ThumbnailReadProtocol::covering(argc, argv);
    // Image formats need no display, and what decoders say of a bad file
    // is no one's concern: the panel shows the placeholder.
    QCoreApplication application(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // Qt scales and converts large pictures on threads of its pool: one
    // thread at a time keeps a read's CPU time from outrunning the time the
    // panel waits, so that the panel can look at it seldom and still stop
    // it at its budget; threads would only cost more CPU time in all.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    // The ordinary read, measured before the program says it is ready, so
    // that its cost is the start's and no read's; only once for the panel,
    // which gives it to the readers it starts after its first.
    const std::optional<ThumbnailReadProtocol::Ready> given = ThumbnailReadProtocol::givenOrdinaryRead(argc, argv);
    const ThumbnailReadProtocol::Ready ordinary = given ? *given : OrdinaryRead::measured(covering);
    if (given) {
        OrdinaryRead::warmUp(covering);
    }
    std::thread(watch).detach();
    if (!writeAll(ThumbnailReadProtocol::encodedReady(ordinary))) {
        ::_exit(0);
    }
    while (true) {
        char header[ThumbnailReadProtocol::kRequestHeaderBytes];
        if (!readExactly(header, sizeof header)) {
            ::_exit(0);
        }
        const std::string_view headerBytes(header, sizeof header);
        const std::optional<uint32_t> length = ThumbnailReadProtocol::pathLength(headerBytes);
        if (!length) {
            ::_exit(1);
        }
        std::string path(*length, '\0');
        if (!readExactly(path.data(), path.size())) {
            ::_exit(0);
        }
        const ThumbnailReadProtocol::Request request = ThumbnailReadProtocol::decodedRequest(headerBytes, path);
        struct stat status {};
        const int64_t fileBytes = ::stat(request.file.c_str(), &status) == 0 ? status.st_size : 0;
        // The peak from here on is this read's.
        std::ofstream("/proc/self/clear_refs") << "5";
        const int64_t before = residentBytes();
        const int64_t addressBase = ThumbnailReadProtocol::kSanitized ? 0 : addressSpaceBytes();
        g_residentBefore = before;
        g_bound = memoryBoundOfBuild({.fileBytes = fileBytes});
        g_bound.notify_all();
        limitAddressSpace(addressBase, g_bound.load());
        // The panel learns the file's bytes at once, before they are read
        // (a large file's read and look at its header cost a share of its
        // budget), then the picture it declares, which the bound counts
        // too, before the decoding.
        if (!writeAll(ThumbnailReadProtocol::encodedDeclared({.fileBytes = fileBytes}))) {
            ::_exit(0);
        }
        const Declare declare = [&](const ThumbnailReadProtocol::Declared& declared) -> int64_t {
            const int64_t bound = memoryBound(declared);
            g_bound = memoryBoundOfBuild(declared);
            limitAddressSpace(addressBase, g_bound.load());
            if (!writeAll(ThumbnailReadProtocol::encodedDeclared(declared))) {
                ::_exit(0);
            }
            return bound;
        };
        Read answer;
        // An allocation refused past the bound leaves ENOMEM, which the
        // decoders pass over as they give up.
        errno = 0;
        try {
            answer = read(request, declare);
        } catch (const std::bad_alloc&) {
            endPastMemory();
        } catch (...) {
            answer = Read{};
        }
        if (!answer.picture && errno == ENOMEM) {
            endPastMemory();
        }
        limitAddressSpace(0, 0);
        g_bound = 0;
        const auto peak = static_cast<uint64_t>(std::max<int64_t>(peakResidentBytes() - before, 0));
        const std::string bytes = answer.picture ? ThumbnailReadProtocol::encodedAnswer(*answer.picture, peak)
                                                 : ThumbnailReadProtocol::encodedAnswer(answer.status, peak);
        if (!writeAll(bytes)) {
            ::_exit(0);
        }
    }
}

int ThumbnailReaderMain::run(int argc, char** argv) {
    return serve(argc, argv, [](const ThumbnailReadProtocol::Request& request, const Declare& declare) {
        std::optional<ResultThumbnailFile> opened = ResultThumbnailFile::open(request.file, request.covering);
        if (!opened) {
            return Read{.status = ThumbnailReadProtocol::Status::Refused};
        }
        const int64_t bound = declare({.fileBytes = opened->fileBytes(),
                                       .size = opened->declaredSize(),
                                       .bytesPerPixel = opened->declaredBytesPerPixel()});
        std::optional<QImage> picture = std::move(*opened).decoded(bound);
        return picture ? Read{.status = ThumbnailReadProtocol::Status::Shown, .picture = std::move(picture)}
                       : Read{};
    });
}

} // namespace lumra
