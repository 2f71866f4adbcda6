#include "search/ThumbnailFileReader.h"

#include "reveal/RevealBundleMarker.h"
#include "search/ThumbnailReaderProcess.h"
#include "tasks/CancellationToken.h"
#include "tasks/Clock.h"
#include "tasks/MainExecutor.h"
#include "tasks/TaskRuntime.h"
#include "tasks/WorkerPool.h"

#include <QCache>
#include <QList>
#include <QString>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace lumra {

namespace {

using FileIdentity = ThumbnailReadProtocol::FileIdentity;

// What a file gave: a picture, or none; with the file's identity as its
// reader found it, and whether that has been checked since new rows came.
struct Kept {
    std::optional<QImage> picture;
    std::optional<FileIdentity> identity;
    bool checked = true;
};

// A file that gave no picture costs about what its entry does.
constexpr qint64 kRefusalCost = 256;
// The ordinary read is measured again, by one reader started then, once
// this long has passed since it was: budgets follow the load the machine
// has now, at the cost of a few ordinary reads a minute while the panel
// reads.
constexpr double kMeasureAgainAfter = 60;

using Lane = ThumbnailFileReader::Report::Lane;
using Process = ThumbnailReaderProcess;

class ReaderMaker;

// What one step of a read is to do on a worker.
struct StepOrder {
    std::string file;
    std::shared_ptr<ReaderMaker> maker;
    std::optional<std::chrono::nanoseconds> given;
    // The panel's ordinary read, that the read's budget is counted in and
    // a reader started in the step is given.
    std::optional<ThumbnailReadProtocol::Ready> ordinary;
    const Clock* clock = nullptr;
    std::chrono::nanoseconds stalledFor{0};
    // Its limit is what a read may spend in turn, else its budget; either
    // counts all it has spent since its request.
    bool inTurn = false;
    Process::Past past = Process::Past::Stop;
    // The request goes out with this step: the read's first.
    bool sends = false;
    // The identity of the file whose picture is kept: only whether it
    // changed is asked.
    std::optional<FileIdentity> known;
    CancellationToken token;
};

// What one step of a read gave, and the reader that took it, to go on or
// to take the next read.
struct Step {
    std::shared_ptr<Process> reader;
    Process::Progress progress;
    std::chrono::nanoseconds ordinaryRead{0};
    ThumbnailReadProtocol::Ready ready;
    // No reader could start.
    bool failed = false;
};

// The reader program the panel starts, which makes its readers: started
// once, and again when it has ended or is to measure the ordinary read
// anew (the one it replaces ends once its readers have). Shared by the
// workers that start readers.
class ReaderMaker {
public:
    ReaderMaker(std::filesystem::path program, QSize covering, const Clock* clock)
        : m_program(std::move(program)), m_covering(covering), m_clock(clock) {}

    // A reader made and ready, by a program given `given` (one that
    // measures the ordinary read when it is empty, started for it); a new
    // program is started, once, when there is none or the last has ended.
    // Nothing when none could start, or `token` was cancelled first.
    // Blocks: runs on a worker.
    std::shared_ptr<Process> reader(const std::optional<ThumbnailReadProtocol::Ready>& given,
                                    const CancellationToken& token) {
        std::shared_ptr<Process> maker = given ? current() : nullptr;
        const bool fresh = !maker;
        if (fresh) {
            maker = started(given, token);
        }
        std::shared_ptr<Process> reader = maker ? std::shared_ptr<Process>(maker->forked(token)) : nullptr;
        if (!reader && !fresh && maker->hasEnded() && !token.isCancelled()) {
            // It ended since it made the last reader (the system short of
            // memory, a user): as a failed start, another is started.
            maker = started(given, token);
            reader = maker ? std::shared_ptr<Process>(maker->forked(token)) : nullptr;
        }
        return reader && reader->awaitReady(token) ? reader : nullptr;
    }

private:
    std::shared_ptr<Process> current() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_maker && !m_maker->hasEnded() ? m_maker : nullptr;
    }

    // One program started at a time: workers that find none take the one
    // the first starts, but for one that measures, which replaces it.
    std::shared_ptr<Process> started(const std::optional<ThumbnailReadProtocol::Ready>& given,
                                     const CancellationToken& token) {
        const std::lock_guard<std::mutex> oneAtATime(m_starting);
        if (given) {
            if (std::shared_ptr<Process> maker = current()) {
                return maker;
            }
        }
        try {
            token.throwIfCancelled();
            auto maker = std::make_shared<Process>(m_program, m_covering, given, m_clock);
            if (!maker->awaitReady(token)) {
                return nullptr;
            }
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_maker = maker;
            return maker;
        } catch (...) {
            return nullptr;
        }
    }

    const std::filesystem::path m_program;
    const QSize m_covering;
    const Clock* const m_clock;
    std::mutex m_starting;
    std::mutex m_mutex;
    std::shared_ptr<Process> m_maker;
};

// The request sent (by a new reader when there is none), then its answer
// awaited up to the order's limit. Blocks: runs on a worker.
Step stepOf(std::shared_ptr<Process> reader, const StepOrder& order) {
    // A kept reader that ended between reads never read the request: the
    // read goes to a new one, once.
    bool mayRetry = reader != nullptr && order.sends;
    while (true) {
        Step step;
        if (!reader) {
            reader = order.maker->reader(order.ordinary, order.token);
        }
        if (!reader) {
            step.failed = true;
            return step;
        }
        step.reader = reader;
        if (order.sends && !reader->send(order.file, order.token, order.known)) {
            step.progress.ending = Process::Ending::Ended;
        } else {
            const ThumbnailReadProtocol::Ready ready = order.ordinary.value_or(reader->ordinaryRead());
            const std::chrono::nanoseconds ordinary = order.given.value_or(
                std::max<std::chrono::nanoseconds>(ready.cpu, ThumbnailFileReader::kLeastOrdinaryRead));
            step.ordinaryRead = ordinary;
            step.ready = ready;
            const auto limit = [&](const std::optional<ThumbnailReadProtocol::Declared>& declared) {
                const double reads =
                    order.inTurn ? ThumbnailFileReader::kInTurnReads : ThumbnailFileReader::budgetReads(declared, ready);
                return std::chrono::duration_cast<std::chrono::nanoseconds>(ordinary * reads);
            };
            // A stopped read's reader is replaced at the cost of a start:
            // counted as at most one ordinary read.
            step.progress = reader->await(limit, order.past, ordinary, order.stalledFor, order.token);
        }
        const bool unheard = step.progress.ending == Process::Ending::Ended && !step.progress.heard;
        if (!std::exchange(mayRetry, false) || !unheard || order.token.isCancelled()) {
            return step;
        }
        reader.reset();
    }
}

} // namespace

// A read asked and not yet ended, between its steps or in one.
struct ThumbnailFileReader::Read {
    std::string file;
    Lane lane = Lane::InTurn;
    CancellationToken token;
    // The reader with its request, between steps; or a kept reader that
    // takes it, before its first.
    std::shared_ptr<Process> reader;
    pid_t pid = 0;
    bool sent = false;
    std::optional<FileIdentity> known;
};

struct ThumbnailFileReader::State : std::enable_shared_from_this<State> {
    State(TaskRuntime& runtime, QSize covering, Options options)
        : runtime(runtime), covering(covering), options(std::move(options)),
          maker(std::make_shared<ReaderMaker>(this->options.program, covering, this->options.clock)) {}

    TaskRuntime& runtime;
    const QSize covering;
    const Options options;
    const std::shared_ptr<ReaderMaker> maker;
    ThumbnailFileReader* owner = nullptr;
    QCache<QString, Kept> kept{kKeptBytes};
    // Files asked for and not yet read, in the order asked; reads waiting,
    // their readers paused, for the heavy lane; the reads in a step, by
    // file, in their lanes; the files asked and not yet read.
    std::deque<std::string> waiting;
    std::deque<std::shared_ptr<Read>> waitingHeavy;
    std::map<std::string, std::shared_ptr<Read>> running;
    std::set<std::string> asked;
    // Of those, the kept pictures whose files are checked for a change.
    std::map<std::string, Kept> checking;
    // Readers between reads, ready for the next; readers being started for
    // them, in the background.
    std::vector<std::shared_ptr<Process>> idle;
    int starting = 0;
    // The ordinary read, as the reader program measured it (or the last
    // to measure it again): readers started after it have it, and a
    // program started again is given it rather than measure it again.
    std::optional<ThumbnailReadProtocol::Ready> ordinary;
    double measuredAt = 0;
    bool measuring = false;

    // Seconds on the clock the panel was given, else the steady clock.
    double now() const {
        return options.clock ? options.clock->now()
                             : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    // Readers are started once a picture has been asked for; after one
    // could not start, only for reads that wait for one.
    bool reading = false;
    bool startFailed = false;
    // Ends readers being started, with the panel.
    CancellationToken starts;

    int readingIn(Lane lane) const {
        return static_cast<int>(std::count_if(running.begin(), running.end(),
                                              [lane](const auto& read) { return read.second->lane == lane; }));
    }
    void startWaiting();
    void takeStep(const std::shared_ptr<Read>& read);
    void stepped(const std::shared_ptr<Read>& read, Step step);
    void end(const std::string& file);
    void finish(const std::string& file, Kept read, const Report& report);
    std::optional<Kept> keptThroughCheck(const std::string& file,
                                         const std::optional<ThumbnailReadProtocol::Declared>& declared) const;
    void keepIdle(std::shared_ptr<Process> reader);
    std::shared_ptr<Process> takeIdle();
    void startReaders();
    void started(std::shared_ptr<Process> reader, bool afterFailing, bool measured);
};

void ThumbnailFileReader::State::startWaiting() {
    while (readingIn(Lane::Heavy) < kHeavyReadsAtOnce && !waitingHeavy.empty()) {
        std::shared_ptr<Read> read = std::move(waitingHeavy.front());
        waitingHeavy.pop_front();
        read->reader->resume();
        takeStep(read);
    }
    // A read in turn takes a reader that is ready, and waits for none to
    // start: readers are started ahead.
    while (readingIn(Lane::InTurn) < kReadsAtOnce && !waiting.empty()) {
        std::shared_ptr<Process> reader = takeIdle();
        if (!reader) {
            break;
        }
        const pid_t pid = reader->pid();
        auto read =
            std::make_shared<Read>(Read{.file = std::move(waiting.front()), .reader = std::move(reader), .pid = pid});
        waiting.pop_front();
        if (const auto found = checking.find(read->file); found != checking.end()) {
            read->known = found->second.identity;
        }
        takeStep(read);
    }
    startReaders();
}

// Keeps a reader ready for each place in turn and one to spare, counting
// those in a read in turn (which come back to be kept) and those starting.
// The first is started alone: its program measures the ordinary read, which
// those after it have, but for one now and then whose program, started
// anew, measures it again.
void ThumbnailFileReader::State::startReaders() {
    if (!reading) {
        return;
    }
    // One that ended while kept (the system short of memory, a user) is
    // ready for nothing.
    std::erase_if(idle, [](const std::shared_ptr<Process>& reader) { return reader->hasEnded(); });
    const size_t wanted = startFailed ? std::min<size_t>(waiting.size(), kReadsAtOnce)
                                      : static_cast<size_t>(std::max(kIdleReaders - readingIn(Lane::InTurn), 0));
    while (idle.size() + static_cast<size_t>(starting) < wanted && (ordinary || starting == 0)) {
        const bool measures =
            !ordinary || (!measuring && now() - measuredAt > kMeasureAgainAfter);
        const std::optional<ThumbnailReadProtocol::Ready> given = measures ? std::nullopt : ordinary;
        measuring = measuring || measures;
        ++starting;
        MainExecutor* executor = &runtime.executor();
        const bool afterFailing = startFailed;
        try {
            runtime.pool().submit([weak = weak_from_this(), executor, maker = maker, given, token = starts,
                                   afterFailing, measures] {
                auto reader = std::make_shared<std::shared_ptr<Process>>(maker->reader(given, token));
                executor->post([weak, reader, afterFailing, measures] {
                    if (const std::shared_ptr<State> state = weak.lock()) {
                        state->started(std::move(*reader), afterFailing, measures);
                    }
                });
            });
        } catch (...) {
            // No worker to be had: as if no reader could start.
            started(nullptr, afterFailing, measures);
            return;
        }
    }
}

// `afterFailing`: it was started for the reads waiting once a start had
// failed; `measured`: it was to measure the ordinary read.
void ThumbnailFileReader::State::started(std::shared_ptr<Process> reader, bool afterFailing, bool measured) {
    --starting;
    measuring = measuring && !measured;
    if (reader) {
        startFailed = false;
        if (measured) {
            ordinary = reader->ordinaryRead();
            measuredAt = now();
        }
        // A spare is taken after the readers that have read: the one that
        // read last takes the next read, however the starts fall.
        if (reader->isIdle() && static_cast<int>(idle.size()) < kIdleReaders) {
            idle.insert(idle.begin(), std::move(reader));
        }
    } else {
        // No reader could start, once more after one could not (the first
        // may have been killed as it started): the read that waited longest
        // for one gives no picture, and each read waiting after it tries
        // another start.
        startFailed = true;
        if (afterFailing && !waiting.empty()) {
            const std::string file = std::move(waiting.front());
            waiting.pop_front();
            Kept gave = keptThroughCheck(file, std::nullopt).value_or(Kept{});
            const Report report{.shown = gave.picture.has_value()};
            finish(file, std::move(gave), report);
        }
    }
    if (owner) {
        startWaiting();
    }
}

// The step runs on a worker and hands what it gave to the main thread,
// holding the reader only through what it hands over: dropped there, or
// never run, it ends the reader.
void ThumbnailFileReader::State::takeStep(const std::shared_ptr<Read>& read) {
    running[read->file] = read;
    const bool inTurn = read->lane == Lane::InTurn;
    StepOrder order{.file = read->file,
                    .maker = maker,
                    .given = options.ordinaryRead,
                    .ordinary = ordinary,
                    .clock = options.clock,
                    .stalledFor = options.stalledFor,
                    .inTurn = inTurn,
                    .past = inTurn ? Process::Past::GoOn : Process::Past::Stop,
                    .sends = !read->sent,
                    .known = read->known,
                    .token = read->token};
    read->sent = true;
    MainExecutor* executor = &runtime.executor();
    try {
        runtime.pool().submit([weak = weak_from_this(), executor, read, reader = std::move(read->reader),
                               order = std::move(order)]() mutable {
            auto step = std::make_shared<Step>(stepOf(std::move(reader), order));
            executor->post([weak, read, step] {
                if (const std::shared_ptr<State> state = weak.lock()) {
                    state->stepped(read, std::move(*step));
                }
            });
        });
    } catch (...) {
        // No worker to be had: no picture.
        stepped(read, Step{.failed = true});
    }
}

void ThumbnailFileReader::State::stepped(const std::shared_ptr<Read>& read, Step step) {
    const auto found = running.find(read->file);
    if (found == running.end() || found->second != read) {
        // Ended while in its step: its reader ends with the step.
        return;
    }
    running.erase(found);
    if (step.reader) {
        read->pid = step.reader->pid();
    }
    if (!step.failed && step.progress.ending == Process::Ending::Running) {
        // Its place in turn goes to the next file at once. It goes on in
        // the heavy lane with its reader and what it has done: at once when
        // the lane is free, else paused until it is (one that stalls
        // spends nothing, and is left as it is).
        read->lane = Lane::Heavy;
        read->reader = std::move(step.reader);
        if (readingIn(Lane::Heavy) < kHeavyReadsAtOnce && waitingHeavy.empty()) {
            takeStep(read);
        } else {
            if (!step.progress.stalling) {
                read->reader->pause();
            }
            waitingHeavy.push_back(read);
        }
        startWaiting();
        return;
    }
    Report report{.lane = read->lane, .reader = read->pid};
    Kept gave;
    if (!step.failed) {
        const Process::Progress& progress = step.progress;
        report.cpu = progress.cpu;
        report.ordinaryRead = step.ordinaryRead;
        report.budget = budgetReads(progress.declared, step.ready);
        report.declared = progress.declared;
        report.peakBytes = progress.peakBytes;
        report.stopped = progress.ending != Process::Ending::Answered;
        report.shown = progress.picture.has_value();
        if (progress.status == ThumbnailReadProtocol::Status::Refused) {
            report.lane = Lane::None;
        }
        const std::optional<Kept> keptThrough =
            progress.ending == Process::Ending::Answered ? std::nullopt
                                                         : keptThroughCheck(read->file, progress.declared);
        if (progress.status == ThumbnailReadProtocol::Status::Unchanged && checking.contains(read->file)) {
            gave = checking[read->file];
            gave.checked = true;
            report.shown = gave.picture.has_value();
            report.unchanged = true;
        } else if (keptThrough) {
            gave = *keptThrough;
            report.shown = gave.picture.has_value();
        } else {
            gave.picture = std::move(step.progress.picture);
            if (progress.declared && progress.declared->identity != FileIdentity{}) {
                gave.identity = progress.declared->identity;
            }
        }
        keepIdle(std::move(step.reader));
    } else {
        report.lane = Lane::None;
        gave = keptThroughCheck(read->file, std::nullopt).value_or(Kept{});
        report.shown = gave.picture.has_value();
    }
    finish(read->file, std::move(gave), report);
    // The finished read leaves its place to the next, unless the reader went
    // away while it was told of the picture.
    if (owner) {
        startWaiting();
    }
}

// A read in a step ends its reader as it is cancelled; a paused one, here.
void ThumbnailFileReader::State::end(const std::string& file) {
    if (const auto found = running.find(file); found != running.end()) {
        found->second->token.cancel();
        running.erase(found);
    }
    std::erase(waiting, file);
    std::erase_if(waitingHeavy, [&](const auto& read) { return read->file == file; });
    asked.erase(file);
    checking.erase(file);
}

void ThumbnailFileReader::State::finish(const std::string& file, Kept read, const Report& report) {
    asked.erase(file);
    checking.erase(file);
    // A picture over the whole budget would be refused by the cache, and
    // every redraw would read it again: it is kept alone instead.
    const qint64 cost =
        read.picture ? std::clamp<qint64>(read.picture->sizeInBytes(), kRefusalCost, kKeptBytes) : kRefusalCost;
    kept.insert(QString::fromStdString(file), new Kept(std::move(read)), cost);
    if (owner && owner->onReport) {
        owner->onReport(file, report);
    }
    if (owner && owner->onRead) {
        owner->onRead(file);
    }
}

// The picture of a file being checked, to keep as it is: its check ended
// without the reader's word on the file (no reader could start, or its
// reader ended or was stopped first), and the file declared no other
// identity than the one it had (a file found changed gives way, however its
// new read ended). Nothing for a file not being checked.
std::optional<Kept> ThumbnailFileReader::State::keptThroughCheck(
    const std::string& file, const std::optional<ThumbnailReadProtocol::Declared>& declared) const {
    const auto found = checking.find(file);
    if (found == checking.end() ||
        (declared && declared->identity != FileIdentity{} && declared->identity != found->second.identity)) {
        return std::nullopt;
    }
    Kept kept = found->second;
    kept.checked = true;
    return kept;
}

void ThumbnailFileReader::State::keepIdle(std::shared_ptr<Process> reader) {
    if (reader && reader->isIdle() && static_cast<int>(idle.size()) < kIdleReaders) {
        idle.push_back(std::move(reader));
    }
}

std::shared_ptr<ThumbnailReaderProcess> ThumbnailFileReader::State::takeIdle() {
    while (!idle.empty()) {
        std::shared_ptr<Process> reader = std::move(idle.back());
        idle.pop_back();
        if (!reader->hasEnded()) {
            return reader;
        }
    }
    return nullptr;
}

ThumbnailFileReader::ThumbnailFileReader(TaskRuntime& runtime, QSize covering, Options options)
    : m_state(std::make_shared<State>(runtime, covering, std::move(options))) {
    m_state->owner = this;
}

ThumbnailFileReader::~ThumbnailFileReader() {
    m_state->owner = nullptr;
    m_state->starts.cancel();
    for (const auto& [file, read] : m_state->running) {
        read->token.cancel();
    }
    m_state->running.clear();
    // Paused and idle readers end with their objects, now; those in a step,
    // once it has handed over what it gave.
    m_state->waitingHeavy.clear();
    m_state->idle.clear();
}

double ThumbnailFileReader::budgetReads(const std::optional<ThumbnailReadProtocol::Declared>& declared,
                                        const ThumbnailReadProtocol::Ready& ordinary) {
    double reads = kBudgetReads;
    if (declared && ordinary.fileBytes > 0 && ordinary.pixels > 0) {
        const double ordinaryPicture = 4.0 * static_cast<double>(ordinary.pixels);
        reads += kReadsPerOrdinaryFile * static_cast<double>(declared->fileBytes) /
                     static_cast<double>(ordinary.fileBytes) +
                 kReadsPerOrdinaryPicture * static_cast<double>(declared->pictureBytes()) / ordinaryPicture +
                 kReadsPerOrdinaryPictureAtFullSize * static_cast<double>(declared->fullBytes) / ordinaryPicture;
    }
    return std::min<double>(reads, kMostBudgetReads);
}

std::filesystem::path ThumbnailFileReader::carriedProgram() {
    const std::optional<std::filesystem::path> bundle = RevealBundleMarker::bundleLocation();
    if (!bundle) {
        return {};
    }
    return programIn(*bundle);
}

std::filesystem::path ThumbnailFileReader::programIn(const std::filesystem::path& bundle) {
    return RevealBundleMarker::containerOf(bundle) / "Contents/Helpers/LumraThumbnailReader";
}

std::optional<QImage> ThumbnailFileReader::picture(const std::string& file) {
    if (file.empty()) {
        return std::nullopt;
    }
    if (Kept* kept = m_state->kept.object(QString::fromStdString(file))) {
        std::optional<QImage> picture = kept->picture;
        // New rows check the file behind a kept picture once, in a reader:
        // the picture shows until a changed file's new one comes.
        if (!std::exchange(kept->checked, true) && kept->identity && m_state->asked.insert(file).second) {
            m_state->checking[file] = *kept;
            m_state->waiting.push_back(file);
            m_state->startWaiting();
        }
        return picture;
    }
    if (m_state->asked.insert(file).second) {
        m_state->reading = true;
        m_state->waiting.push_back(file);
        m_state->startWaiting();
    }
    return std::nullopt;
}

std::optional<pid_t> ThumbnailFileReader::readerOf(const std::string& file) const {
    const auto found = m_state->running.find(file);
    if (found != m_state->running.end() && found->second->pid != 0) {
        return found->second->pid;
    }
    for (const auto& read : m_state->waitingHeavy) {
        if (read->file == file) {
            return read->pid;
        }
    }
    return std::nullopt;
}

void ThumbnailFileReader::keepReadsOf(const std::set<std::string>& files) {
    const std::set<std::string> asked = m_state->asked;
    for (const std::string& file : asked) {
        if (!files.contains(file)) {
            m_state->end(file);
        }
    }
    m_state->startWaiting();
}

void ThumbnailFileReader::lookAgainAtFiles() {
    const QList<QString> files = m_state->kept.keys();
    for (const QString& file : files) {
        Kept* kept = m_state->kept.object(file);
        if (!kept->picture) {
            m_state->kept.remove(file);
        } else {
            kept->checked = false;
        }
    }
}

void ThumbnailFileReader::clear() {
    m_state->kept.clear();
    keepReadsOf({});
}

} // namespace lumra
