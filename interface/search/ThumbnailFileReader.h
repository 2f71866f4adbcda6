#pragma once

#include "search/ThumbnailReadProtocol.h"

#include <QImage>
#include <QSize>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <sys/types.h>

namespace lumra {

class Clock;
class TaskRuntime;

// The pictures that the library service names by path, for the results'
// rows and the reference clip: each file read and decoded in the thumbnail
// reader program (ThumbnailReaderProcess), never in the panel, and kept by
// path with the file's identity, so that rows drawn again after a reload
// show their pictures at once, and a file changed since is read anew. Each
// read has a budget of CPU time in ordinary reads, as the reader program
// the panel started measured the ordinary read (a program started again is
// given that measure, but for one started a minute or more after it, which
// measures it again), that grows with what its file
// declares (budgetReads), on the reader's own clock and counting what the
// panel spends on it; it ends its reader when it would pass it (the reader
// also ends itself at its bound of memory). Readers are forked by that
// program ahead, in the background, so that a read in turn takes one that
// is ready, and a reader's start costs little: a reader
// that crashes or ends under a read gives no picture, and a spare takes its
// place; a kept reader that ended between reads takes no
// read. Reads run in two lanes: in turn, kReadsAtOnce at a time in the
// order asked, and heavy, one at a time. A read in turn that passes five
// ordinary reads, or stalls (spends next to nothing for a second), goes on
// in the heavy lane with its reader and what it has done, at once when the
// lane is free, else paused until it is, so that an ordinary still never
// waits behind more than that and no read starts again from nothing. A read
// that stalls for stalledFor is stopped with its reader. Main thread only;
// it never waits on a reader, and nothing it started outlives it: its reads
// run as jobs on the runtime's workers that hold no task, and whatever a
// job hands back to the main thread after the reader's end is dropped
// there, its reader ending with it, whether the main thread runs again or
// not.
class ThumbnailFileReader {
public:
    static constexpr int kReadsAtOnce = 2;
    static constexpr int kHeavyReadsAtOnce = 1;
    // Readers kept ready, started ahead: one for each place in turn, and a
    // spare for the next read when one leaves its place with its reader or
    // ends it, so that no read in turn waits for a reader's start.
    static constexpr int kIdleReaders = kReadsAtOnce + 1;
    // Decoded pictures are kept up to this many bytes, those asked for least
    // recently going first. Each is reduced to what its view shows
    // (ResultThumbnailFile::read), so that the pictures of every row in view
    // fit many times over; one larger still, for a covering no screen needs,
    // is kept alone.
    static constexpr qint64 kKeptBytes = 32LL * 1024 * 1024;
    // The least that budgets are counted in, whatever a reader measured for
    // the ordinary read: a reader that started while the machine was
    // briefly fast would give reads budgets that honest ones pass once it
    // is loaded again. The measure is the middle of its tries, read from a
    // file as reads are, so one calm moment no longer sets it; this only
    // bounds a measure gone wrong: about half what the ordinary read takes
    // on a quiet machine of today (12 to 13 ms; the sanitizers' build, 23).
    static constexpr std::chrono::milliseconds kLeastOrdinaryRead{ThumbnailReadProtocol::kSanitized ? 12 : 6};
    static constexpr int kInTurnReads = 5;
    // A read's budget grows with what it has to do: twenty ordinary reads,
    // one more for each ordinary file's worth of bytes its file has, ten for
    // each ordinary picture's worth of decoded bytes it declares (a picture
    // of 16 bits a sample counting twice its pixels), and twenty more for
    // each ordinary picture's worth of bytes that its decoder makes or holds
    // at full size (a picture decoded in full, which is then converted and
    // scaled, each a pass over it; a progressive JPEG's coefficients, which
    // each scan goes over), up to kMostBudgetReads (about a second and a
    // quarter of CPU time).
    static constexpr int kBudgetReads = 20;
    static constexpr int kReadsPerOrdinaryFile = 1;
    static constexpr int kReadsPerOrdinaryPicture = 10;
    static constexpr int kReadsPerOrdinaryPictureAtFullSize = 20;
    static constexpr int kMostBudgetReads = 100;
    // A read that spends next to nothing for this long is stopped: on a
    // stalled mount, or with its reader stopped.
    static constexpr std::chrono::seconds kStalledFor{30};

    struct Options {
        // The reader program.
        std::filesystem::path program;
        // What the budgets are counted in; the measure of the panel's first
        // reader when empty.
        std::optional<std::chrono::nanoseconds> ordinaryRead;
        std::chrono::nanoseconds stalledFor = kStalledFor;
        // The clock that stalls, and the time until the ordinary read is
        // measured again, are timed on; the steady clock when null. Reads
        // look at it on the runtime's workers, so it outlives them.
        const Clock* clock = nullptr;
    };

    // How one read ended, for those who measure the reads.
    struct Report {
        enum class Lane { InTurn, Heavy, None };
        bool shown = false;
        // The lane it ended in; None when it was refused before decoding,
        // or no reader could start.
        Lane lane = Lane::None;
        // Stopped at its budget, or its reader ended under it.
        bool stopped = false;
        // A kept picture's file, checked and found unchanged: not read.
        bool unchanged = false;
        // The reader's CPU time for it, across lanes; and what the budget
        // was counted in.
        std::chrono::nanoseconds cpu{0};
        std::chrono::nanoseconds ordinaryRead{0};
        // Its budget, in ordinary reads, from what its file declared, when
        // it did.
        double budget = 0;
        std::optional<ThumbnailReadProtocol::Declared> declared;
        // What the reader held for it at its peak: its resident memory past
        // what the reader held as it began, the free heap kept from earlier
        // reads (which the read reuses) counted as held.
        int64_t peakBytes = 0;
        // The process of the reader that took it last; 0 when none did.
        pid_t reader = 0;
    };

    // Pictures are decoded to cover `covering`, in device pixels.
    ThumbnailFileReader(TaskRuntime& runtime, QSize covering, Options options);
    // Reads under way end, with their readers, and every reader ends.
    ~ThumbnailFileReader();
    ThumbnailFileReader(const ThumbnailFileReader&) = delete;
    ThumbnailFileReader& operator=(const ThumbnailFileReader&) = delete;

    // The budget, in ordinary reads, of a read whose file declared
    // `declared` (kBudgetReads for one that declared nothing), for the
    // ordinary read `ordinary`.
    static double budgetReads(const std::optional<ThumbnailReadProtocol::Declared>& declared,
                              const ThumbnailReadProtocol::Ready& ordinary);

    // The reader program that the running program's bundle carries (the
    // container application's, or the extension's container's); empty when
    // it runs from no bundle.
    static std::filesystem::path carriedProgram();
    // The reader program that `bundle`, the container application's or the
    // extension's, finds: the one the container carries.
    static std::filesystem::path programIn(const std::filesystem::path& bundle);

    // The picture of `file` once it has been read. Until then nothing, and
    // the first ask starts its read; a file that gave no picture gives none
    // again without being read again (a FIFO is not opened on every redraw).
    // Nothing, and no read, for an empty path.
    std::optional<QImage> picture(const std::string& file);

    // The process of the reader that reads `file` now; nothing while the
    // read waits for a place, or when it is not asked.
    std::optional<pid_t> readerOf(const std::string& file) const;

    // Ends the reads, waiting or under way, of every file but `files`: their
    // rows went away. A later ask reads them again.
    void keepReadsOf(const std::set<std::string>& files);

    // New rows: forgets the files that gave no picture, so that the next ask
    // reads them again (the library may have written a picture since); the
    // next ask of a kept picture shows it and checks in a reader whether its
    // file still has the identity it had when read (its bytes, time, inode
    // and device), reading it anew, to show its new picture, when not. A
    // check that ends without the reader's word on the file (no reader could
    // start, or it ended first) keeps the picture.
    void lookAgainAtFiles();

    // Forgets every picture and every file that gave none, and ends every
    // read: the next ask reads the file again.
    void clear();

    // On the main thread, when the read of `file` has ended, with a picture
    // or without one; picture() then answers at once.
    std::function<void(const std::string& file)> onRead;
    // On the main thread, just before onRead, with how the read went.
    std::function<void(const std::string& file, const Report& report)> onReport;

private:
    struct State;
    struct Read;

    std::shared_ptr<State> m_state;
};

} // namespace lumra
