#pragma once

#include "search/ThumbnailReadProtocol.h"

#include <QImage>
#include <QSize>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumra {

class CancellationToken;
class Clock;

// A thumbnail reader of the panel's own, reading pictures apart from the
// panel: a decoder that crashes, or takes more time or memory than a read
// may, ends that reader and never the panel. The panel starts the reader
// program once (and again when it has ended), and that program makes the
// readers: forked(), each a copy of it with what it loaded and measured, so
// that a reader's start costs a small part of an ordinary read. A reader
// reads one file at a time (ThumbnailReadProtocol); what a read spends is
// measured on the reader's own CPU clock, so a loaded machine stops no
// honest read, together with what the panel's thread spends on it. A read
// that spends nothing while time passes (its file on a stalled mount, its
// reader stopped) is given up on in the end. Everything but end() blocks,
// and runs on a worker thread; end() runs on any thread.
class ThumbnailReaderProcess {
public:
    enum class Ending {
        // The answer came: a picture, or that the file gives none.
        Answered,
        // The read spent its limit and goes on (Past::GoOn).
        Running,
        // The read spent its limit, and the program was ended for it.
        OverBudget,
        // The read spent next to nothing for as long as it may stall, and
        // the program was ended for it.
        Stalled,
        // The program ended or broke the protocol: a crash, a kill, a read
        // past its memory, or end().
        Ended,
    };
    // What a read does once it has spent its limit. One that goes on also
    // leaves once it has stalled for kLeavesAfter.
    enum class Past { Stop, GoOn };
    static constexpr std::chrono::seconds kLeavesAfter{1};

    struct Progress {
        Ending ending = Ending::Ended;
        ThumbnailReadProtocol::Status status = ThumbnailReadProtocol::Status::CannotRead;
        std::optional<QImage> picture;
        // The program's CPU time since the request went out, and the
        // panel's thread's on the read (its start and its looks).
        std::chrono::nanoseconds cpu{0};
        std::chrono::nanoseconds panelCpu{0};
        // What the program's resident memory grew by during the read, at its
        // peak, as it told or as last seen.
        int64_t peakBytes = 0;
        // Some of the answer came: a program that ended before that may
        // have ended before it ever read the request.
        bool heard = false;
        // It goes on (Running) because it stalled, not past its limit.
        bool stalling = false;
        // What the file declared, once the program has said it.
        std::optional<ThumbnailReadProtocol::Declared> declared;
    };

    // Starts `program` to make readers of pictures that cover `covering`,
    // giving it the ordinary read when the panel knows it (else it measures
    // it); it ends once this object has gone and every reader it made has
    // ended, and with the panel. Its readers' stalls are timed on `clock`,
    // the steady clock when null. Throws std::system_error when it cannot
    // start.
    ThumbnailReaderProcess(const std::filesystem::path& program, QSize covering,
                           const std::optional<ThumbnailReadProtocol::Ready>& ordinary = std::nullopt,
                           const Clock* clock = nullptr);
    // A reader ends at once (and the program that made it collects its
    // exit); the program that makes them is let go, to end once its
    // readers have, and its exit is collected on a thread of its own.
    // Never waits.
    ~ThumbnailReaderProcess();
    ThumbnailReaderProcess(const ThumbnailReaderProcess&) = delete;
    ThumbnailReaderProcess& operator=(const ThumbnailReaderProcess&) = delete;

    // Waits until the program says it is ready; false when it ended first,
    // broke the protocol, or `token` was cancelled (it is then ended).
    bool awaitReady(const CancellationToken& token);
    // A new reader made by this program, once it is ready (the reader
    // itself may not be yet: awaitReady()); nothing when the program has
    // ended or does not answer (it is then ended), could not fork, or
    // `token` was cancelled. Any thread; calls take turns.
    std::unique_ptr<ThumbnailReaderProcess> forked(const CancellationToken& token);
    // Asks for `file`'s picture once the program is ready, or only whether
    // it still has the identity `known`; false when it ended first, or
    // `token` was cancelled.
    bool send(const std::string& file, const CancellationToken& token,
              const std::optional<ThumbnailReadProtocol::FileIdentity>& known = std::nullopt);
    // The limit of a read's time, from what its file declares (nothing
    // until the program has said it).
    using Limit = std::function<std::chrono::nanoseconds(const std::optional<ThumbnailReadProtocol::Declared>&)>;
    // Waits for the answer to the request sent, until the program's CPU time
    // since then and the panel's thread's on the read would pass `limit`
    // (with Past::Stop, counting too the start of the reader that will take
    // this one's place, as this one's start cost, up to `startCounted`),
    // or the read has spent next to nothing for `stalledFor`; cancelling
    // `token` ends the program.
    Progress await(const Limit& limit, Past past, std::chrono::nanoseconds startCounted,
                   std::chrono::nanoseconds stalledFor, const CancellationToken& token);
    // The ordinary read, as the program measured it while it started or was
    // given it; known once it is ready.
    const ThumbnailReadProtocol::Ready& ordinaryRead() const { return m_ordinaryRead; }

    // Ends the program at once (SIGKILL); a read under way ends as Ended.
    void end();
    // Holds the program where it is (SIGSTOP) between two awaits of a read,
    // and lets it go on; a program that stopped itself is left as it is.
    void pause();
    void resume();
    // Ended, as seen now: a program kept between reads may have been killed
    // (by the system short of memory, by a user).
    bool hasEnded() const;
    // Alive, with no read under way: it may take the next.
    bool isIdle() const { return !m_ended && !m_pending; }
    pid_t pid() const { return m_pid; }

private:
    // A reader made by a program of the panel's: its socket and pidfd.
    ThumbnailReaderProcess(const ThumbnailReadProtocol::Forked& forked, QSize covering, const Clock* clock);

    // Waits until the program has written bytes not yet read; false when
    // it ended first, `token` was cancelled, or it has been longer than a
    // start may take since `since`.
    bool awaitBytes(std::chrono::steady_clock::time_point since, const CancellationToken& token);
    std::chrono::nanoseconds cpuTime() const;
    int64_t residentBytes() const;
    int64_t peakResident() const;
    void collect();
    std::chrono::nanoseconds now() const;

    const QSize m_covering;
    const Clock* const m_clock;
    pid_t m_pid = -1;
    int m_pidfd = -1;
    // Made by the program the panel started, which collects its exit.
    bool m_made = false;
    // One fork asked at a time.
    std::mutex m_forking;
    // The program's standard input and output.
    int m_socket = -1;
    bool m_ready = false;
    bool m_pending = false;
    bool m_collected = false;
    bool m_paused = false;
    bool m_heard = false;
    bool m_asked = false;
    std::atomic<bool> m_ended{false};
    ThumbnailReadProtocol::Ready m_ordinaryRead;
    std::optional<ThumbnailReadProtocol::Declared> m_declared;
    std::chrono::nanoseconds m_sentAt{0};
    // What the panel's threads spent starting the program, and on the read
    // under way.
    std::chrono::nanoseconds m_panelStarting{0};
    std::chrono::nanoseconds m_panelSpent{0};
    // What a reader cost to start, once it has been sent its first request:
    // the fork by the program that made it, the panel's thread on it, and
    // its own CPU time until that request. Zero for a program the panel
    // started.
    std::chrono::nanoseconds m_startCost{0};
    int m_statm = -1;
    int64_t m_residentAtSend = 0;
    int64_t m_peakSeen = 0;
    std::string m_received;
};

} // namespace lumra
