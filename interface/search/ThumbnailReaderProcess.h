#pragma once

#include "search/ThumbnailReadProtocol.h"

#include <QImage>
#include <QSize>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumra {

class CancellationToken;

// One thumbnail reader program of the panel's own, started to read pictures
// apart from the panel: a decoder that crashes, or takes more time or
// memory than a read may, ends that program and never the panel. Reads one
// file at a time (ThumbnailReadProtocol); what a read spends is measured on
// the program's own CPU clock, so a loaded machine stops no honest read.
// Everything but end() blocks, and runs on a worker thread; end() runs on
// any thread.
class ThumbnailReaderProcess {
public:
    enum class Ending {
        // The answer came: a picture, or that the file gives none.
        Answered,
        // The read spent its limit and goes on (Past::GoOn).
        Running,
        // The read spent its limit, and the program was ended for it.
        OverBudget,
        // The program ended or broke the protocol: a crash, a kill, a read
        // past its memory, or end().
        Ended,
    };
    // What a read does once it has spent its limit.
    enum class Past { Stop, GoOn };

    struct Progress {
        Ending ending = Ending::Ended;
        ThumbnailReadProtocol::Status status = ThumbnailReadProtocol::Status::CannotRead;
        std::optional<QImage> picture;
        // The program's CPU time since the request went out.
        std::chrono::nanoseconds cpu{0};
        // What the program's resident memory grew by during the read, at its
        // peak, as it told or as last seen.
        int64_t peakBytes = 0;
    };

    // Starts `program`, which the panel's ending ends too (it ends when its
    // standard input closes). Throws std::system_error when it cannot start.
    explicit ThumbnailReaderProcess(const std::filesystem::path& program);
    // Ends a program still running, and collects its exit on a thread of
    // its own: never waits.
    ~ThumbnailReaderProcess();
    ThumbnailReaderProcess(const ThumbnailReaderProcess&) = delete;
    ThumbnailReaderProcess& operator=(const ThumbnailReaderProcess&) = delete;

    // Asks for `file`'s picture, to cover `covering`, once the program is
    // ready; false when it ended first, or `token` was cancelled.
    bool send(const std::string& file, QSize covering, const CancellationToken& token);
    // Waits for the answer to the request sent, until the program's CPU time
    // since then passes `limit`; cancelling `token` ends the program.
    Progress await(std::chrono::nanoseconds limit, Past past, const CancellationToken& token);

    // Ends the program at once (SIGKILL); a read under way ends as Ended.
    void end();
    // Alive, with no read under way: it may take the next.
    bool isIdle() const { return !m_ended && !m_pending; }
    pid_t pid() const { return m_pid; }

private:
    std::chrono::nanoseconds cpuTime() const;
    int64_t residentBytes() const;
    int64_t peakResident() const;
    void collect();

    pid_t m_pid = -1;
    int m_pidfd = -1;
    // The program's standard input and output.
    int m_socket = -1;
    bool m_ready = false;
    bool m_pending = false;
    bool m_collected = false;
    std::atomic<bool> m_ended{false};
    std::chrono::nanoseconds m_sentAt{0};
    int64_t m_residentAtSend = 0;
    int64_t m_peakSeen = 0;
    std::string m_received;
};

} // namespace lumra
