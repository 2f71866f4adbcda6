#include "ThumbnailReaderMain.h"

#include "OrdinaryRead.h"
#include "files/DescriptorIO.h"
#include "search/ResultThumbnailFile.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>

namespace lumra {

namespace {

// The most a read may hold now, the free heap it finds included; 0 between
// reads.
std::atomic<int64_t> g_bound{0};
// What the program held as the read began, less the free heap at its top:
// what a read holds is counted from there.
std::atomic<int64_t> g_residentBefore{0};
// Freed memory kept for the next read, up to this much while a read goes
// on: a read that faults in its pages afresh costs several times one that
// reuses them.
constexpr int64_t kKeptHeapBytes = 128 * 1024 * 1024;
// The free heap a reader keeps between reads, once its reads have faulted
// it in: about what a 4K still decoded in full takes. Less than any read's bound, so that
// a read that reuses all of it still has room of its own.
constexpr size_t kWarmHeapBytes = 56'000'000;

int64_t residentBytes() {
    static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    return ThumbnailReadProtocol::residentBytes(statm);
}

// The anonymous memory resident: what the program's heap and stacks hold,
// not the pages of its code, which grow as a decoder's library is first used.
int64_t heldBytes() {
    // Opened once: the watch looks often, and an open of its own each time
    // costs several times the look.
    static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    char text[128] = {};
    if (statm < 0 || ::pread(statm, text, sizeof text - 1, 0) <= 0) {
        return 0;
    }
    // Its size in pages, what is resident, and of that what maps files.
    char* next = nullptr;
    std::strtoll(text, &next, 10);
    const long long resident = std::strtoll(next, &next, 10);
    const long long shared = std::strtoll(next, nullptr, 10);
    return (resident - shared) * ::sysconf(_SC_PAGESIZE);
}

// The heap's free bytes at its top: resident, and reused by a read before
// it takes more.
int64_t freeHeapTop() {
    if constexpr (ThumbnailReadProtocol::kSanitized) {
        // AddressSanitizer's heap is its own, apart from the one looked at
        // here.
        return 0;
    } else {
        return static_cast<int64_t>(::mallinfo2().keepcost);
    }
}

// Between reads, the free heap goes back to the system but for
// kWarmHeapBytes at its top: freed blocks below live ones no longer hold
// pages, so that a read that reuses them takes pages the watch sees.
void settleHeap() {
    if constexpr (!ThumbnailReadProtocol::kSanitized) {
        ::malloc_trim(kWarmHeapBytes);
    }
}

int64_t addressSpaceBytes() {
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
// reads (between reads, the wait for the next request sees the end). A
// read's memory is looked at often, since a decoder takes pages far faster
// than it spends time: where the address space bounds it too, an
// allocation past the bound fails at once, and the look sees the freed
// blocks that a read reuses unseen by that bound. Between reads the watch
// sleeps, so that a reader spends nothing idle.
void watch() {
    while (true) {
        g_bound.wait(0);
        pollfd input{.fd = STDIN_FILENO, .events = 0, .revents = 0};
        ::poll(&input, 1, 2);
        if ((input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            ::_exit(0);
        }
        const int64_t bound = g_bound.load();
        if (bound > 0 && heldBytes() - g_residentBefore.load() > bound) {
            endPastMemory();
        }
    }
}

bool readExactly(char* into, size_t count) {
    const std::optional<size_t> read = DescriptorIO::readUpTo(STDIN_FILENO, std::span(into, count));
    return read && *read == count;
}

bool writeAll(const std::string& bytes) {
    return DescriptorIO::writeAll(STDOUT_FILENO, bytes);
}

// Limits the address space a read may take on top of `base`, what the
// program had as the read began less the free heap at its top (which the
// read reuses without growing the program), so that a decoder's allocation
// past the bound fails at once rather than between two looks. AddressSanitizer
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

// Forks a reader for each kFork the panel sends, and hands it to the panel:
// returns in each reader, its socket its standard input and output. Here,
// with no thread but this one, a fork copies nothing half done. Exits once
// the panel has closed this program's socket and every reader made has
// ended: the readers it holds then end with their own sockets, and their
// exits are collected here, so that none lingers.
void makeReaders() {
    sigset_t exits{};
    sigset_t before{};
    ::sigemptyset(&exits);
    ::sigaddset(&exits, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &exits, &before);
    const int exited = ::signalfd(-1, &exits, SFD_CLOEXEC | SFD_NONBLOCK);
    if (exited < 0) {
        ::_exit(1);
    }
    const auto collect = [] {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    };
    while (true) {
        pollfd looks[2] = {{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0},
                           {.fd = exited, .events = POLLIN, .revents = 0}};
        if (::poll(looks, 2, -1) < 0) {
            continue;
        }
        if (looks[1].revents != 0) {
            signalfd_siginfo told{};
            while (::read(exited, &told, sizeof told) > 0) {
            }
            collect();
        }
        if (looks[0].revents == 0) {
            continue;
        }
        char asked = 0;
        const ssize_t count = ::read(STDIN_FILENO, &asked, 1);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0 || asked != ThumbnailReadProtocol::kFork) {
            ::close(STDIN_FILENO);
            ::close(STDOUT_FILENO);
            while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
            }
            ::_exit(0);
        }
        int ends[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            ThumbnailReadProtocol::sendForked(STDOUT_FILENO, {});
            continue;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(exited);
            ::sigprocmask(SIG_SETMASK, &before, nullptr);
            ::dup2(ends[1], STDIN_FILENO);
            ::dup2(ends[1], STDOUT_FILENO);
            ::close(ends[0]);
            ::close(ends[1]);
            return;
        }
        ::close(ends[1]);
        // Its exit is collected only here, after this: the process named
        // cannot be another yet.
        const int pidfd = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
        if (pid > 0 && pidfd < 0) {
            ::kill(pid, SIGKILL);
        }
        ThumbnailReadProtocol::sendForked(
            STDOUT_FILENO, pidfd >= 0 ? ThumbnailReadProtocol::Forked{.pid = pid, .socket = ends[0], .pidfd = pidfd}
                                      : ThumbnailReadProtocol::Forked{});
        ::close(ends[0]);
        if (pidfd >= 0) {
            ::close(pidfd);
        }
    }
}

} // namespace

int ThumbnailReaderMain::serve(int argc, char** argv, const Reader& read, const Begun& begun) {
    // A crash of a decoder writes no core: the panel only sees the ending.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Freed memory stays with a reader for its next read rather than go
    // back to the system and be faulted in afresh, page by page, which costs
    // a large read more than its decoding: nothing is mapped apart, and
    // every thread shares the one heap (a heap of each thread's own would
    // also reserve address space the bound counts).
    ::mallopt(M_MMAP_MAX, 0);
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_TRIM_THRESHOLD, kKeptHeapBytes);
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
    // which gives it to the programs it starts after its first.
    const std::optional<ThumbnailReadProtocol::Ready> given = ThumbnailReadProtocol::givenOrdinaryRead(argc, argv);
    const ThumbnailReadProtocol::Ready ordinary = given ? *given : OrdinaryRead::measured(covering, settleHeap);
    if (given) {
        OrdinaryRead::warmUp(covering);
    }
    // A fork copies only the thread that forks: the pool's thread, which
    // the measure started, must be gone, or a reader would wait on it for
    // ever. What the measure freed goes back to the system, so that no
    // reader inherits pages it would copy as it writes them: each faults in
    // only the heap it uses.
    QThreadPool::globalInstance()->waitForDone();
    if constexpr (!ThumbnailReadProtocol::kSanitized) {
        ::malloc_trim(0);
    }
    if (!writeAll(ThumbnailReadProtocol::encodedReady(ordinary))) {
        ::_exit(0);
    }
    makeReaders();
    if (begun) {
        begun();
    }
    std::thread(watch).detach();
    if (!writeAll(ThumbnailReadProtocol::encodedReady(ordinary))) {
        ::_exit(0);
    }
    // The program trimmed its heap before it forked: the first read finds
    // it settled.
    bool settled = true;
    while (true) {
        if (!std::exchange(settled, true)) {
            settleHeap();
        }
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
        // Looked at before the file is read, so that a file changed while
        // it is read is taken as changed the next time.
        const ThumbnailReadProtocol::FileIdentity identity =
            ThumbnailReadProtocol::identityOf(request.file).value_or(ThumbnailReadProtocol::FileIdentity{});
        if (request.known && identity != ThumbnailReadProtocol::FileIdentity{} && *request.known == identity) {
            if (!writeAll(ThumbnailReadProtocol::encodedAnswer(ThumbnailReadProtocol::Status::Unchanged, 0))) {
                ::_exit(0);
            }
            continue;
        }
        const int64_t fileBytes = identity.bytes;
        settled = false;
        // The peak from here on is this read's, and so is the free heap it
        // finds at the top, which it reuses as it would take new memory.
        std::ofstream("/proc/self/clear_refs") << "5";
        const int64_t kept = freeHeapTop();
        const int64_t before = residentBytes() - kept;
        const int64_t addressBase = ThumbnailReadProtocol::kSanitized ? 0 : addressSpaceBytes() - kept;
        g_residentBefore = heldBytes() - kept;
        g_bound = memoryBoundOfBuild({.fileBytes = fileBytes});
        g_bound.notify_all();
        limitAddressSpace(addressBase, g_bound.load());
        // The panel learns the file's bytes at once, before they are read
        // (a large file's read and look at its header cost a share of its
        // budget), then the picture it declares, which the bound counts
        // too, before the decoding.
        if (!writeAll(ThumbnailReadProtocol::encodedDeclared({.fileBytes = fileBytes, .identity = identity}))) {
            ::_exit(0);
        }
        const Declare declare = [&](const ThumbnailReadProtocol::Declared& declared) -> int64_t {
            const int64_t bound = memoryBound(declared);
            g_bound = memoryBoundOfBuild(declared);
            limitAddressSpace(addressBase, g_bound.load());
            ThumbnailReadProtocol::Declared identified = declared;
            identified.identity = identity;
            if (!writeAll(ThumbnailReadProtocol::encodedDeclared(identified))) {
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
                                       .bytesPerPixel = opened->declaredBytesPerPixel(),
                                       .fullBytes = opened->declaredFullBytes()});
        std::optional<QImage> picture = std::move(*opened).decoded(bound);
        return picture ? Read{.status = ThumbnailReadProtocol::Status::Shown, .picture = std::move(picture)}
                       : Read{};
    });
}

} // namespace lumra
