#include "search/ThumbnailReaderProcess.h"

#include "apps/ProcessSpawn.h"
#include "search/ResultThumbnailFile.h"
#include "tasks/CancellationToken.h"
#include "tasks/Clock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

namespace lumra {

namespace {

// A read's CPU time is looked at again once the program could have spent
// half of what is left of its limit (it decodes on one thread at a time),
// so a read is looked at a few times, each look costing the panel a wake of
// its thread, and stopped once less than kStopWithin is left: the program's
// CPU clock, seen from another process, moves in ticks of up to 4 ms. Looks
// come at least every kLongestLook, to see a read that stalls.
constexpr std::chrono::milliseconds kLeastLook{1};
constexpr std::chrono::milliseconds kLongestLook{100};
constexpr std::chrono::milliseconds kStopWithin{4};
// A read that spends less than this share of the time that passes makes no
// progress: a read that is only slowed, on a machine loaded many times over,
// spends several times that (a tenth of a core at nine times its cores).
constexpr int kStalledShare = 50;
// A program that is not ready by then will not be.
constexpr std::chrono::seconds kLongestStart{60};

void closeDescriptor(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Each reader forked from the program would look up, on its first call,
// every function the program had not called yet, writing each into a page
// it copies: bound as the program starts, once, none is. A reader starts
// with no heap of its own, and faults in the heap its reads take: in large
// pages where the system gives them, since a fault a page at a time costs a
// large picture's read several times its decoding.
std::map<std::string, std::string> readerEnvironment() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const std::string largePages = "glibc.malloc.hugetlb=1";
    return {{"LD_BIND_NOW", "1"},
            {"GLIBC_TUNABLES", tunables != nullptr && *tunables != '\0' ? std::string(tunables) + ":" + largePages
                                                                         : largePages}};
}

std::chrono::nanoseconds threadCpu() {
    timespec spent{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
    return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

} // namespace

ThumbnailReaderProcess::ThumbnailReaderProcess(const std::filesystem::path& program, QSize covering,
                                               const std::optional<ThumbnailReadProtocol::Ready>& ordinary,
                                               const Clock* clock)
    : m_covering(covering), m_clock(clock) {
    const std::chrono::nanoseconds startedAt = threadCpu();
    // A socket rather than pipes: a write to a program that has ended fails
    // there (MSG_NOSIGNAL) instead of raising SIGPIPE in the panel.
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::system_error(errno, std::generic_category(), "socketpair");
    }
    ProcessSpawn spawn{.program = program.string(),
                       .arguments = ThumbnailReadProtocol::arguments(covering, ordinary),
                       .environment = readerEnvironment(),
                       .standardInput = ends[1],
                       .standardOutput = ends[1]};
    try {
        m_pid = spawn.start();
    } catch (...) {
        ::close(ends[0]);
        ::close(ends[1]);
        throw;
    }
    ::close(ends[1]);
    m_socket = ends[0];
    ::fcntl(m_socket, F_SETFL, ::fcntl(m_socket, F_GETFL) | O_NONBLOCK);
    // Only this object collects the program's exit, so its id names it
    // until then; the descriptor names it safely from any thread.
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    m_statm = ::open(("/proc/" + std::to_string(m_pid) + "/statm").c_str(), O_RDONLY | O_CLOEXEC);
    m_panelStarting = threadCpu() - startedAt;
}

ThumbnailReaderProcess::ThumbnailReaderProcess(const ThumbnailReadProtocol::Forked& forked, QSize covering,
                                               const Clock* clock)
    : m_covering(covering), m_clock(clock), m_pid(forked.pid), m_pidfd(forked.pidfd), m_made(true),
      m_socket(forked.socket), m_collected(true) {
    ::fcntl(m_socket, F_SETFL, ::fcntl(m_socket, F_GETFL) | O_NONBLOCK);
    m_statm = ::open(("/proc/" + std::to_string(m_pid) + "/statm").c_str(), O_RDONLY | O_CLOEXEC);
}

ThumbnailReaderProcess::~ThumbnailReaderProcess() {
    // The program that makes readers ends by itself once its readers have:
    // killed now, the readers the panel still holds would outlive it, with
    // no one to collect their exits.
    if (m_made || m_ended) {
        end();
    }
    closeDescriptor(m_socket);
    if (!m_collected) {
        ProcessSpawn::reapWhenDone(m_pid);
    }
    closeDescriptor(m_pidfd);
    closeDescriptor(m_statm);
}

std::unique_ptr<ThumbnailReaderProcess> ThumbnailReaderProcess::forked(const CancellationToken& token) {
    const std::chrono::nanoseconds startedAt = threadCpu();
    const std::lock_guard<std::mutex> oneAtATime(m_forking);
    if (!awaitReady(token)) {
        return nullptr;
    }
    // What the program spends on the fork is the reader's start.
    const std::chrono::nanoseconds programAtAsk = cpuTime();
    const char ask = ThumbnailReadProtocol::kFork;
    ssize_t sent = -1;
    do {
        sent = ::send(m_socket, &ask, 1, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != 1) {
        end();
        return nullptr;
    }
    const auto askedAt = std::chrono::steady_clock::now();
    while (true) {
        // A program that does not answer is ended: the readers it made go
        // on. One asked for a reader the panel no longer wants is not: the
        // readers it made still have it to collect their exits, and its
        // answer goes to the next ask.
        if (!awaitBytes(askedAt, token)) {
            if (!token.isCancelled()) {
                end();
            }
            return nullptr;
        }
        bool ended = false;
        const std::optional<ThumbnailReadProtocol::Forked> made = ThumbnailReadProtocol::receivedForked(m_socket, ended);
        if (ended) {
            end();
            return nullptr;
        }
        if (!made) {
            continue;
        }
        if (made->pid == 0) {
            return nullptr;
        }
        std::unique_ptr<ThumbnailReaderProcess> reader(new ThumbnailReaderProcess(*made, m_covering, m_clock));
        reader->m_panelStarting = threadCpu() - startedAt;
        const std::chrono::nanoseconds forking = cpuTime() - programAtAsk;
        reader->m_startCost = std::max(forking, std::chrono::nanoseconds(0)) + reader->m_panelStarting;
        return reader;
    }
}

void ThumbnailReaderProcess::end() {
    if (m_ended.exchange(true)) {
        return;
    }
    if (m_pidfd >= 0) {
        ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0);
    } else {
        ::kill(m_pid, SIGKILL);
    }
}

void ThumbnailReaderProcess::pause() {
    if (!m_ended && !m_paused) {
        m_paused = ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGSTOP, nullptr, 0) == 0;
    }
}

void ThumbnailReaderProcess::resume() {
    if (std::exchange(m_paused, false)) {
        ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGCONT, nullptr, 0);
    }
}

bool ThumbnailReaderProcess::hasEnded() const {
    if (m_ended) {
        return true;
    }
    // The descriptor reads as ready once the program has exited.
    pollfd exited{.fd = m_pidfd, .events = POLLIN, .revents = 0};
    return m_pidfd >= 0 && ::poll(&exited, 1, 0) > 0;
}

void ThumbnailReaderProcess::collect() {
    end();
    if (m_collected) {
        return;
    }
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_collected = true;
}

std::chrono::nanoseconds ThumbnailReaderProcess::cpuTime() const {
    clockid_t clock{};
    timespec spent{};
    if (::clock_getcpuclockid(m_pid, &clock) != 0 || ::clock_gettime(clock, &spent) != 0) {
        return std::chrono::nanoseconds(0);
    }
    return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

int64_t ThumbnailReaderProcess::residentBytes() const {
    return ThumbnailReadProtocol::residentBytes(m_statm);
}

int64_t ThumbnailReaderProcess::peakResident() const {
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stoll(line.substr(6)) * 1024;
        }
    }
    return 0;
}

std::chrono::nanoseconds ThumbnailReaderProcess::now() const {
    if (m_clock) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(m_clock->now()));
    }
    return std::chrono::steady_clock::now().time_since_epoch();
}

bool ThumbnailReaderProcess::awaitBytes(std::chrono::steady_clock::time_point since, const CancellationToken& token) {
    while (true) {
        if (m_ended || token.isCancelled() || std::chrono::steady_clock::now() - since > kLongestStart) {
            return false;
        }
        pollfd readable{.fd = m_socket, .events = POLLIN, .revents = 0};
        if (::poll(&readable, 1, 50) > 0) {
            return true;
        }
    }
}

bool ThumbnailReaderProcess::awaitReady(const CancellationToken& token) {
    const auto startedAt = std::chrono::steady_clock::now();
    while (!m_ready) {
        if (!awaitBytes(startedAt, token)) {
            end();
            return false;
        }
        char bytes[ThumbnailReadProtocol::kReadyBytes];
        const ssize_t count =
            ::recv(m_socket, bytes, ThumbnailReadProtocol::kReadyBytes - m_received.size(), 0);
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (count <= 0) {
            end();
            return false;
        }
        m_received.append(bytes, static_cast<size_t>(count));
        if (m_received.size() < ThumbnailReadProtocol::kReadyBytes) {
            continue;
        }
        const std::optional<ThumbnailReadProtocol::Ready> ordinary = ThumbnailReadProtocol::decodedReady(m_received);
        if (!ordinary) {
            end();
            return false;
        }
        m_ordinaryRead = *ordinary;
        m_ready = true;
    }
    return true;
}

bool ThumbnailReaderProcess::send(const std::string& file, const CancellationToken& token,
                                  const std::optional<ThumbnailReadProtocol::FileIdentity>& known) {
    const std::chrono::nanoseconds panelAtSend = threadCpu();
    // A program started for this read is its share of the panel's work; one
    // started ahead, as a spare, is no read's.
    m_panelSpent = m_ready ? std::chrono::nanoseconds(0) : m_panelStarting;
    if (!awaitReady(token)) {
        return false;
    }
    // Bytes written before the program was asked are no answer: it has
    // broken the protocol (or ended), and takes no more reads.
    char early = 0;
    const ssize_t stray = ::recv(m_socket, &early, 1, MSG_PEEK | MSG_DONTWAIT);
    if (stray >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        end();
        return false;
    }
    const std::string request =
        ThumbnailReadProtocol::encodedRequest({.file = file, .covering = m_covering, .known = known});
    m_sentAt = cpuTime();
    if (m_made && !std::exchange(m_asked, true)) {
        m_startCost += m_sentAt;
    }
    m_residentAtSend = residentBytes();
    m_peakSeen = 0;
    m_received.clear();
    m_heard = false;
    m_declared.reset();
    size_t written = 0;
    while (written < request.size()) {
        const ssize_t count =
            ::send(m_socket, request.data() + written, request.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            written += static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EINTR) && !m_ended && !token.isCancelled()) {
            pollfd room{.fd = m_socket, .events = POLLOUT, .revents = 0};
            ::poll(&room, 1, 50);
            continue;
        }
        end();
        return false;
    }
    m_pending = true;
    m_panelSpent += threadCpu() - panelAtSend;
    return true;
}

ThumbnailReaderProcess::Progress ThumbnailReaderProcess::await(const Limit& limit, Past past,
                                                               std::chrono::nanoseconds startCounted,
                                                               std::chrono::nanoseconds stalledFor,
                                                               const CancellationToken& token) {
    const CancellationToken::Registration cancelled = token.onCancel([this] { end(); });
    const std::chrono::nanoseconds panelAtStart = threadCpu();
    Progress progress;
    const auto tally = [&] {
        progress.panelCpu = m_panelSpent + (threadCpu() - panelAtStart);
        progress.peakBytes = std::max(progress.peakBytes, m_peakSeen);
        progress.heard = m_heard;
        progress.declared = m_declared;
    };
    const auto ended = [&](Ending ending) {
        progress.ending = ending;
        tally();
        m_pending = false;
        collect();
        return progress;
    };
    // What the read had spent when it was last seen to make progress.
    auto progressedAt = now();
    std::chrono::nanoseconds progressedCpu = cpuTime() - m_sentAt;
    // A read stopped at its limit ends its reader, and the panel starts
    // another in its place: that start, about what this reader's cost, is
    // the stopped read's too; a start that cost far more (the machine busy
    // as it started) says little of the next one's.
    const std::chrono::nanoseconds replacement =
        past == Past::Stop ? std::min(m_startCost, startCounted) : std::chrono::nanoseconds(0);
    // A read that goes on in another lane has spent part of its limit.
    std::chrono::nanoseconds look = std::clamp<std::chrono::nanoseconds>(
        (limit(m_declared) - progressedCpu - m_panelSpent - replacement) / 2, kLeastLook, kLongestLook);
    std::optional<ThumbnailReadProtocol::Answer> answer;
    char buffer[64 * 1024];
    while (true) {
        if (m_ended) {
            return ended(Ending::Ended);
        }
        // Read everything there is before looking at the clock: an answer
        // that came in time counts as in time.
        pollfd readable{.fd = m_socket, .events = POLLIN, .revents = 0};
        ::poll(&readable, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(look).count()));
        while (true) {
            const ssize_t count = ::recv(m_socket, buffer, sizeof buffer, 0);
            if (count == 0) {
                return ended(Ending::Ended);
            }
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno == EAGAIN) {
                    break;
                }
                return ended(Ending::Ended);
            }
            m_received.append(buffer, static_cast<size_t>(count));
            m_heard = true;
        }
        progress.cpu = cpuTime() - m_sentAt;
        // What the file declares comes before the answer, each declaration
        // telling more than the last.
        while (!answer && m_received.size() >= ThumbnailReadProtocol::kAnswerHeaderBytes) {
            const std::optional<ThumbnailReadProtocol::Declared> declared = ThumbnailReadProtocol::decodedDeclared(
                std::string_view(m_received).substr(0, ThumbnailReadProtocol::kAnswerHeaderBytes));
            if (!declared) {
                break;
            }
            m_declared = declared;
            m_received.erase(0, ThumbnailReadProtocol::kAnswerHeaderBytes);
        }
        if (!answer && m_received.size() >= ThumbnailReadProtocol::kAnswerHeaderBytes) {
            answer = ThumbnailReadProtocol::decodedAnswer(
                std::string_view(m_received).substr(0, ThumbnailReadProtocol::kAnswerHeaderBytes));
            // A picture larger than any the program keeps for the covering
            // is no answer either: the panel never holds one.
            const QSize largest = ResultThumbnailFile::largestKept(m_covering);
            if (!answer || (answer->status == ThumbnailReadProtocol::Status::Shown && largest.isValid() &&
                            (answer->size.width() > largest.width() || answer->size.height() > largest.height()))) {
                return ended(Ending::Ended);
            }
        }
        if (answer) {
            const size_t whole = ThumbnailReadProtocol::kAnswerHeaderBytes + ThumbnailReadProtocol::pixelBytes(*answer);
            if (m_received.size() > whole) {
                return ended(Ending::Ended);
            }
            if (m_received.size() == whole) {
                progress.ending = Ending::Answered;
                progress.status = answer->status;
                if (answer->status == ThumbnailReadProtocol::Status::Shown) {
                    progress.picture = ThumbnailReadProtocol::picture(
                        *answer, std::string_view(m_received).substr(ThumbnailReadProtocol::kAnswerHeaderBytes));
                }
                m_received.clear();
                m_pending = false;
                tally();
                progress.peakBytes = static_cast<int64_t>(answer->peakBytes);
                return progress;
            }
        }
        m_peakSeen = std::max(m_peakSeen, residentBytes() - m_residentAtSend);
        tally();
        // Stopped a little early rather than late: what the panel spends
        // after the stop is a small part of that.
        const std::chrono::nanoseconds left = limit(m_declared) - progress.cpu - progress.panelCpu - replacement;
        if (left < kStopWithin) {
            if (past == Past::GoOn) {
                progress.ending = Ending::Running;
                m_panelSpent = progress.panelCpu;
                return progress;
            }
            progress.peakBytes = std::max(m_peakSeen, peakResident() - m_residentAtSend);
            return ended(Ending::OverBudget);
        }
        const std::chrono::nanoseconds seen = now();
        if ((progress.cpu - progressedCpu) * kStalledShare >= seen - progressedAt) {
            progressedAt = seen;
            progressedCpu = progress.cpu;
        } else if (past == Past::GoOn && seen - progressedAt > kLeavesAfter) {
            progress.ending = Ending::Running;
            progress.stalling = true;
            m_panelSpent = progress.panelCpu;
            return progress;
        } else if (seen - progressedAt > stalledFor) {
            // A program held in the kernel may take long to end: its exit is
            // collected apart, and nothing waits for it here.
            end();
            progress.ending = Ending::Stalled;
            m_pending = false;
            return progress;
        }
        look = std::clamp<std::chrono::nanoseconds>(left / 2, kLeastLook, kLongestLook);
        if (token.isCancelled()) {
            end();
        }
    }
}

} // namespace lumra
