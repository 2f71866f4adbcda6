#include "search/ThumbnailFileReader.h"

#include "reveal/RevealBundleMarker.h"
#include "search/ThumbnailReaderProcess.h"
#include "tasks/CancellationError.h"
#include "tasks/CancellationToken.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskHandle.h"
#include "tasks/TaskRuntime.h"

#include <QCache>
#include <QList>
#include <QString>

#include <algorithm>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace lumra {

namespace {

// What a file gave: a picture, or none.
struct Kept {
    std::optional<QImage> picture;
};

// A file that gave no picture costs about what its entry does.
constexpr qint64 kRefusalCost = 256;

using Lane = ThumbnailFileReader::Report::Lane;
using Process = ThumbnailReaderProcess;

// What one step of a read gave, and the reader that took it, to go on or
// to take the next read.
struct Step {
    std::shared_ptr<Process> reader;
    Process::Progress progress;
    std::chrono::nanoseconds ordinaryRead{0};
};

} // namespace

struct ThumbnailFileReader::State {
    State(TaskRuntime& runtime, QSize covering, Options options)
        : runtime(runtime), covering(covering), options(std::move(options)) {}

    TaskRuntime& runtime;
    const QSize covering;
    const Options options;
    ThumbnailFileReader* owner = nullptr;
    QCache<QString, Kept> kept{kKeptBytes};
    // Files asked for and not yet read, in the order asked; those waiting
    // for the heavy lane, with what their reads in turn spent; the reads
    // under way by file, in their lanes; the files asked and not yet read.
    std::deque<std::string> waiting;
    std::deque<std::pair<std::string, Spent>> waitingHeavy;
    struct Running {
        TaskHandle task;
        Lane lane = Lane::InTurn;
    };
    std::map<std::string, Running> running;
    std::set<std::string> asked;
    // Readers between reads, ready for the next.
    std::vector<std::shared_ptr<Process>> idle;

    int readingIn(Lane lane) const {
        return static_cast<int>(std::count_if(running.begin(), running.end(),
                                              [lane](const auto& read) { return read.second.lane == lane; }));
    }
    void startWaiting(const std::shared_ptr<State>& self);
    void end(const std::string& file);
    void finish(const std::string& file, std::optional<QImage> picture, const Report& report);
    void keepIdle(std::shared_ptr<Process> reader);
    std::shared_ptr<Process> takeIdle();
};

void ThumbnailFileReader::State::startWaiting(const std::shared_ptr<State>& self) {
    while (readingIn(Lane::Heavy) < kHeavyReadsAtOnce && !waitingHeavy.empty()) {
        auto [file, spent] = std::move(waitingHeavy.front());
        waitingHeavy.pop_front();
        running[file] = Running{.task = runtime.spawn(readFile(self, file, Lane::Heavy, spent)), .lane = Lane::Heavy};
    }
    while (readingIn(Lane::InTurn) < kReadsAtOnce && !waiting.empty()) {
        std::string file = std::move(waiting.front());
        waiting.pop_front();
        running[file] = Running{.task = runtime.spawn(readFile(self, file, Lane::InTurn, Spent{})), .lane = Lane::InTurn};
    }
}

// Its task ends its reader as it is cancelled.
void ThumbnailFileReader::State::end(const std::string& file) {
    if (const auto found = running.find(file); found != running.end()) {
        found->second.task.cancel();
        running.erase(found);
    }
    std::erase(waiting, file);
    std::erase_if(waitingHeavy, [&](const auto& heavy) { return heavy.first == file; });
    asked.erase(file);
}

void ThumbnailFileReader::State::finish(const std::string& file, std::optional<QImage> picture,
                                        const Report& report) {
    running.erase(file);
    asked.erase(file);
    // A picture over the whole budget would be refused by the cache, and
    // every redraw would read it again: it is kept alone instead.
    const qint64 cost =
        picture ? std::clamp<qint64>(picture->sizeInBytes(), kRefusalCost, kKeptBytes) : kRefusalCost;
    kept.insert(QString::fromStdString(file), new Kept{std::move(picture)}, cost);
    if (owner && owner->onReport) {
        owner->onReport(file, report);
    }
    if (owner && owner->onRead) {
        owner->onRead(file);
    }
}

void ThumbnailFileReader::State::keepIdle(std::shared_ptr<Process> reader) {
    if (reader && reader->isIdle() && static_cast<int>(idle.size()) < kIdleReaders) {
        idle.push_back(std::move(reader));
    }
}

std::shared_ptr<ThumbnailReaderProcess> ThumbnailFileReader::State::takeIdle() {
    if (idle.empty()) {
        return nullptr;
    }
    std::shared_ptr<Process> reader = std::move(idle.back());
    idle.pop_back();
    return reader;
}

Task<void> ThumbnailFileReader::readFile(std::weak_ptr<State> weak, std::string file, Lane lane, Spent spent) {
    std::shared_ptr<State> state = weak.lock();
    if (!state) {
        co_return;
    }
    const std::filesystem::path program = state->options.program;
    const QSize covering = state->covering;
    const std::optional<std::chrono::nanoseconds> given = state->options.ordinaryRead;
    const std::chrono::nanoseconds stalledFor = state->options.stalledFor;
    std::shared_ptr<Process> reader = state->takeIdle();
    state.reset();

    Report report{.lane = lane, .cpu = spent.reader};
    std::optional<Step> step;
    // A step on a worker: the request sent (by a new reader when there is
    // none), then its answer awaited up to `reads` ordinary reads, less what
    // the read spent in a lane it left.
    const auto await = [&](std::shared_ptr<Process> taking, bool send, int reads, Process::Past past) {
        return runBlocking([taking = std::move(taking), send, reads, past, spent, given, stalledFor, program, file,
                            covering](const CancellationToken& token) mutable -> Step {
            if (!taking) {
                token.throwIfCancelled();
                taking = std::make_shared<Process>(program, covering);
            }
            if (send && !taking->send(file, token)) {
                return Step{.reader = taking, .progress = {.ending = Process::Ending::Ended}};
            }
            const std::chrono::nanoseconds ordinary =
                given.value_or(std::max<std::chrono::nanoseconds>(taking->ordinaryRead(), kLeastOrdinaryRead));
            Process::Progress progress =
                taking->await(ordinary * reads - spent.reader - spent.panel, past, stalledFor, token);
            return Step{.reader = std::move(taking), .progress = std::move(progress), .ordinaryRead = ordinary};
        });
    };
    try {
        step = co_await await(std::move(reader), true, lane == Lane::InTurn ? kInTurnReads : kBudgetReads,
                              lane == Lane::InTurn ? Process::Past::GoOn : Process::Past::Stop);
        if (step->progress.ending == Process::Ending::Running) {
            state = weak.lock();
            if (!state) {
                co_return;
            }
            // Its place in turn goes to the next file at once: it goes on in
            // the heavy lane when that is free, else it is stopped and waits
            // for it, with what it has spent.
            if (state->readingIn(Lane::Heavy) >= kHeavyReadsAtOnce) {
                step->reader->end();
                state->running.erase(file);
                state->waitingHeavy.emplace_back(
                    file, Spent{.reader = step->progress.cpu, .panel = step->progress.panelCpu});
                state->startWaiting(state);
                co_return;
            }
            lane = Lane::Heavy;
            report.lane = lane;
            state->running[file].lane = lane;
            state->startWaiting(state);
            state.reset();
            // The same reader goes on: what it spent in turn is in what it
            // reports.
            step = co_await await(std::move(step->reader), false, kBudgetReads, Process::Past::Stop);
        }
    } catch (const CancellationError&) {
        // Whoever cancelled it has done with its file.
        co_return;
    } catch (...) {
        // No reader could start: no picture.
        step.reset();
    }
    state = weak.lock();
    if (!state) {
        co_return;
    }
    std::optional<QImage> picture;
    if (step) {
        const Process::Progress& progress = step->progress;
        report.cpu = spent.reader + progress.cpu;
        report.ordinaryRead = step->ordinaryRead;
        report.peakBytes = progress.peakBytes;
        report.stopped = progress.ending != Process::Ending::Answered;
        report.shown = progress.picture.has_value();
        if (progress.status == ThumbnailReadProtocol::Status::Refused) {
            report.lane = Lane::None;
        }
        picture = std::move(step->progress.picture);
        state->keepIdle(std::move(step->reader));
    } else {
        report.lane = Lane::None;
    }
    state->finish(file, std::move(picture), report);
    // The finished read leaves its place to the next, unless the reader went
    // away while it was told of the picture.
    if (state->owner) {
        state->startWaiting(state);
    }
}

ThumbnailFileReader::ThumbnailFileReader(TaskRuntime& runtime, QSize covering, Options options)
    : m_state(std::make_shared<State>(runtime, covering, std::move(options))) {
    m_state->owner = this;
}

ThumbnailFileReader::~ThumbnailFileReader() {
    m_state->owner = nullptr;
    for (const auto& [file, read] : m_state->running) {
        read.task.cancel();
    }
    m_state->running.clear();
    // Idle readers end with their objects, now or once the last step that
    // holds one returns.
    m_state->idle.clear();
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
    if (const Kept* kept = m_state->kept.object(QString::fromStdString(file))) {
        return kept->picture;
    }
    if (m_state->asked.insert(file).second) {
        m_state->waiting.push_back(file);
        m_state->startWaiting(m_state);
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
    m_state->startWaiting(m_state);
}

void ThumbnailFileReader::forgetFilesWithoutPicture() {
    const QList<QString> files = m_state->kept.keys();
    for (const QString& file : files) {
        if (!m_state->kept.object(file)->picture) {
            m_state->kept.remove(file);
        }
    }
}

void ThumbnailFileReader::clear() {
    m_state->kept.clear();
    keepReadsOf({});
}

} // namespace lumra
