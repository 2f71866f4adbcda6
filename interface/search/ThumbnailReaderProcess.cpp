#include "search/ThumbnailReaderProcess.h"

#include "apps/impl/ProcessSpawn.h"
#include "tasks/CancellationToken.h"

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
#include <fstream>
#include <string_view>
#include <system_error>

namespace lumra {

namespace {

// How often a read's CPU time and memory are looked at: a small share of
// what an ordinary read takes.
constexpr int kLookEveryMilliseconds = 4;
// A program that is not ready by then will not be.
constexpr std::chrono::seconds kLongestStart{60};

void closeDescriptor(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

ThumbnailReaderProcess::ThumbnailReaderProcess(const std::filesystem::path& program) {
    // A socket rather than pipes: a write to a program that has ended fails
    // there (MSG_NOSIGNAL) instead of raising SIGPIPE in the panel.
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::system_error(errno, std::generic_category(), "socketpair");
    }
    ProcessSpawn spawn{.program = program.string(), .standardInput = ends[1], .standardOutput = ends[1]};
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
}

ThumbnailReaderProcess::~ThumbnailReaderProcess() {
    end();
    closeDescriptor(m_socket);
    if (!m_collected) {
        ProcessSpawn::reapWhenDone(m_pid);
    }
    closeDescriptor(m_pidfd);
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

void ThumbnailReaderProcess::collect() {
    if (m_collected) {
        return;
    }
    end();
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
    std::ifstream pages("/proc/" + std::to_string(m_pid) + "/statm");
    int64_t size = 0;
    int64_t resident = 0;
    pages >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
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

bool ThumbnailReaderProcess::send(const std::string& file, QSize covering, const CancellationToken& token) {
    const auto startedAt = std::chrono::steady_clock::now();
    while (!m_ready) {
        if (m_ended || token.isCancelled() || std::chrono::steady_clock::now() - startedAt > kLongestStart) {
            end();
            return false;
        }
        pollfd ready{.fd = m_socket, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, 50) <= 0) {
            continue;
        }
        char byte = 0;
        const ssize_t count = ::recv(m_socket, &byte, 1, 0);
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (count != 1 || byte != ThumbnailReadProtocol::kReady) {
            end();
            return false;
        }
        m_ready = true;
    }
    const std::string request =
        ThumbnailReadProtocol::encodedRequest(ThumbnailReadProtocol::Request{.file = file, .covering = covering});
    m_sentAt = cpuTime();
    m_residentAtSend = residentBytes();
    m_peakSeen = 0;
    m_received.clear();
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
    return true;
}

ThumbnailReaderProcess::Progress ThumbnailReaderProcess::await(std::chrono::nanoseconds limit, Past past,
                                                               const CancellationToken& token) {
    const CancellationToken::Registration cancelled = token.onCancel([this] { end(); });
    Progress progress;
    const auto ended = [&](Ending ending) {
        progress.ending = ending;
        progress.peakBytes = std::max(progress.peakBytes, m_peakSeen);
        m_pending = false;
        collect();
        return progress;
    };
    std::optional<ThumbnailReadProtocol::Answer> answer;
    char buffer[64 * 1024];
    while (true) {
        if (m_ended) {
            return ended(Ending::Ended);
        }
        // Read everything there is before looking at the clock: an answer
        // that came in time counts as in time.
        pollfd readable{.fd = m_socket, .events = POLLIN, .revents = 0};
        ::poll(&readable, 1, kLookEveryMilliseconds);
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
        }
        progress.cpu = cpuTime() - m_sentAt;
        if (!answer && m_received.size() >= ThumbnailReadProtocol::kAnswerHeaderBytes) {
            answer = ThumbnailReadProtocol::decodedAnswer(
                std::string_view(m_received).substr(0, ThumbnailReadProtocol::kAnswerHeaderBytes));
            if (!answer) {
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
                progress.peakBytes = static_cast<int64_t>(answer->peakBytes);
                if (answer->status == ThumbnailReadProtocol::Status::Shown) {
                    progress.picture = ThumbnailReadProtocol::picture(
                        *answer, std::string_view(m_received).substr(ThumbnailReadProtocol::kAnswerHeaderBytes));
                }
                m_received.clear();
                m_pending = false;
                return progress;
            }
        }
        m_peakSeen = std::max(m_peakSeen, residentBytes() - m_residentAtSend);
        if (progress.cpu > limit) {
            if (past == Past::GoOn) {
                progress.ending = Ending::Running;
                progress.peakBytes = m_peakSeen;
                return progress;
            }
            progress.peakBytes = std::max(m_peakSeen, peakResident() - m_residentAtSend);
            return ended(Ending::OverBudget);
        }
        if (token.isCancelled()) {
            end();
        }
    }
}

} // namespace lumra
