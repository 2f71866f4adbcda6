#include "search/ThumbnailFileReader.h"

#include "search/ResultThumbnailFile.h"
#include "tasks/CancellationError.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"

#include <QCache>
#include <QList>
#include <QString>

#include <algorithm>
#include <deque>
#include <set>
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

} // namespace

struct ThumbnailFileReader::State {
    State(TaskRuntime& runtime, QSize covering) : runtime(runtime), covering(covering) {}

    TaskRuntime& runtime;
    const QSize covering;
    ThumbnailFileReader* owner = nullptr;
    // Moves on with every clear(); a read of an earlier one is dropped.
    uint64_t generation = 0;
    QCache<QString, Kept> kept{kKeptBytes};
    // Files asked for and not yet read, in the order asked, and those found
    // heavy, waiting for their lane; the reads of each lane under way, and
    // their tasks.
    std::deque<std::string> waiting;
    std::deque<std::string> waitingHeavy;
    std::set<std::string> asked;
    int reading = 0;
    int readingHeavy = 0;
    std::vector<TaskHandle> reads;

    int& readingIn(Lane lane) { return lane == Lane::Heavy ? readingHeavy : reading; }
    void startWaiting(const std::shared_ptr<State>& self);
    void finish(const std::string& file, uint64_t readGeneration, std::optional<QImage> picture);
};

void ThumbnailFileReader::State::startWaiting(const std::shared_ptr<State>& self) {
    std::erase_if(reads, [](const TaskHandle& read) { return read.isFinished(); });
    const auto start = [&](std::deque<std::string>& files, Lane lane, int atOnce) {
        while (readingIn(lane) < atOnce && !files.empty()) {
            std::string file = std::move(files.front());
            files.pop_front();
            ++readingIn(lane);
            reads.push_back(runtime.spawn(readFile(self, std::move(file), generation, covering, lane)));
        }
    };
    start(waitingHeavy, Lane::Heavy, kHeavyReadsAtOnce);
    start(waiting, Lane::InTurn, kReadsAtOnce);
}

void ThumbnailFileReader::State::finish(const std::string& file, uint64_t readGeneration,
                                        std::optional<QImage> picture) {
    if (readGeneration != generation) {
        return;
    }
    asked.erase(file);
    // A picture over the whole budget would be refused by the cache, and
    // every redraw would read it again: it is kept alone instead.
    const qint64 cost =
        picture ? std::clamp<qint64>(picture->sizeInBytes(), kRefusalCost, kKeptBytes) : kRefusalCost;
    kept.insert(QString::fromStdString(file), new Kept{std::move(picture)}, cost);
    if (owner && owner->onRead) {
        owner->onRead(file);
    }
}

Task<void> ThumbnailFileReader::readFile(std::weak_ptr<State> weak, std::string file, uint64_t generation,
                                         QSize covering, Lane lane) {
    std::optional<ResultThumbnailFile> opened;
    try {
        opened = co_await runBlocking(
            [file, covering](const CancellationToken&) { return ResultThumbnailFile::open(file, covering); });
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
        // A file that cannot be read gives no picture.
    }
    if (opened && opened->isHeavy() && lane == Lane::InTurn) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state) {
            co_return;
        }
        // Its place in turn goes to the next file at once. Decoded here when
        // the heavy lane has room, else read again once it has: its bytes
        // are not kept while it waits.
        --state->reading;
        if (state->readingHeavy < kHeavyReadsAtOnce) {
            ++state->readingHeavy;
            lane = Lane::Heavy;
        } else if (generation == state->generation) {
            state->waitingHeavy.push_back(file);
        }
        if (state->owner) {
            state->startWaiting(state);
        }
        if (lane != Lane::Heavy) {
            co_return;
        }
    }
    std::optional<QImage> picture;
    if (opened) {
        try {
            picture = co_await runBlocking([opened = std::move(*opened)](const CancellationToken&) mutable {
                return std::move(opened).decoded();
            });
        } catch (const CancellationError&) {
            co_return;
        } catch (...) {
            // A picture that cannot be decoded is none.
        }
    }
    const std::shared_ptr<State> state = weak.lock();
    if (!state) {
        co_return;
    }
    --state->readingIn(lane);
    state->finish(file, generation, std::move(picture));
    // The finished read leaves its place to the next, unless the reader went
    // away while it was told of the picture.
    if (state->owner) {
        state->startWaiting(state);
    }
}

ThumbnailFileReader::ThumbnailFileReader(TaskRuntime& runtime, QSize covering)
    : m_state(std::make_shared<State>(runtime, covering)) {
    m_state->owner = this;
}

ThumbnailFileReader::~ThumbnailFileReader() {
    m_state->owner = nullptr;
    for (const TaskHandle& read : m_state->reads) {
        read.cancel();
    }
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

void ThumbnailFileReader::forgetFilesWithoutPicture() {
    const QList<QString> files = m_state->kept.keys();
    for (const QString& file : files) {
        if (!m_state->kept.object(file)->picture) {
            m_state->kept.remove(file);
        }
    }
}

void ThumbnailFileReader::clear() {
    ++m_state->generation;
    m_state->kept.clear();
    m_state->waiting.clear();
    m_state->waitingHeavy.clear();
    m_state->asked.clear();
}

} // namespace lumra
