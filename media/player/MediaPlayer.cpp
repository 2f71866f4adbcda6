/*
 * Keeps every observer list in one Observers block shared with the player, and hands out
 * MediaPlayerObservation closers that hold only a weak pointer to it, so ending an observation
 * after the block is gone does nothing. Subclasses call the report methods; periodic observers
 * hear a tick once per interval slot and every jump. One ID counter serves all four lists.
 */
#include "player/MediaPlayer.h"

#include <map>
#include <utility>
#include <vector>

namespace lumra {

namespace {

// Calls each observer of `observers` that is still registered when its turn
// comes: an observer may remove itself or another one, or end the player,
// while being called; `keepAlive` holds what owns `observers` until the end.
template <class Callback, class... Arguments>
void callEach([[maybe_unused]] std::shared_ptr<const void> keepAlive, std::map<uint64_t, Callback>& observers,
              const Arguments&... arguments) {
    // IDs are copied first so that erasing entries during a call cannot break the iteration; an
    // observer added meanwhile is not called this round.
    std::vector<uint64_t> ids;
    for (const auto& [id, observer] : observers) {
        ids.push_back(id);
    }
    for (const uint64_t id : ids) {
        const auto found = observers.find(id);
        if (found == observers.end()) {
            continue;
        }
        // A copy, so the callback stays alive if it erases its own entry while running.
        const Callback callback = found->second;
        if (callback) {
            callback(arguments...);
        }
    }
}

// The number of whole intervals in `time`, rounded down.
int64_t slotOf(MediaTime time, MediaTime interval) {
    // Floor of time / interval by cross-multiplication: 72000/600000 s over 1/20 gives 1440000 /
    // 600000 = 2; -6000/600000 s gives -120000 / 600000, truncated to 0, and with a remainder and
    // differing signs it becomes -1.
    const __int128 numerator = static_cast<__int128>(time.value) * interval.timescale;
    const __int128 denominator = static_cast<__int128>(interval.value) * time.timescale;
    __int128 slot = numerator / denominator;
    if (numerator % denominator != 0 && (numerator < 0) != (denominator < 0)) {
        --slot;
    }
    return static_cast<int64_t>(slot);
}

// Registers `observer` in the list `list` of `owner`, until the returned
// observation ends.
template <class Owner, class Callback>
MediaPlayerObservation observeIn(const std::shared_ptr<Owner>& owner, std::map<uint64_t, Callback> Owner::*list,
                                 Callback observer) {
    // IDs come from the block's single counter, so each ID is distinct across all lists.
    const uint64_t id = owner->nextID++;
    ((*owner).*list).emplace(id, std::move(observer));
    return MediaPlayerObservation([weak = std::weak_ptr<Owner>(owner), list, id] {
        if (const std::shared_ptr<Owner> observers = weak.lock()) {
            ((*observers).*list).erase(id);
        }
    });
}

} // namespace

struct MediaPlayer::Observers {
    struct Periodic {
        MediaTime interval;
        std::function<void(MediaTime)> callback;
        std::optional<int64_t> lastSlot;
    };
    uint64_t nextID = 1;
    std::map<uint64_t, Periodic> periodic;
    std::map<uint64_t, std::function<void(MediaPlayerStatus)>> status;
    std::map<uint64_t, std::function<void(MediaTimeControlStatus)>> timeControl;
    std::map<uint64_t, std::function<void(const QVideoFrame&)>> frames;
    MediaPlayer* owner = nullptr;
};

MediaPlayer::MediaPlayer() : m_observers(std::make_shared<Observers>()) {
    // The back-pointer lets an observation's closer call periodicObserversChanged; the destructor
    // clears it so that a closer run after the player ends calls nothing.
    m_observers->owner = this;
}

MediaPlayer::~MediaPlayer() {
    m_observers->owner = nullptr;
}

MediaPlayerObservation MediaPlayer::addPeriodicTimeObserver(MediaTime interval,
                                                            std::function<void(MediaTime)> observer) {
    // A non-positive interval or timescale falls back to 1/20 s.
    if (interval.value <= 0 || interval.timescale <= 0) {
        interval = MediaTime{1, 20};
    }
    const uint64_t id = m_observers->nextID++;
    m_observers->periodic.emplace(id, Observers::Periodic{interval, std::move(observer), std::nullopt});
    // Called after each change to the periodic list, here and in the closer below.
    periodicObserversChanged();
    return MediaPlayerObservation([weak = std::weak_ptr<Observers>(m_observers), id] {
        if (const std::shared_ptr<Observers> observers = weak.lock()) {
            observers->periodic.erase(id);
            if (observers->owner) {
                observers->owner->periodicObserversChanged();
            }
        }
    });
}

MediaPlayerObservation MediaPlayer::observeStatus(std::function<void(MediaPlayerStatus)> observer) {
    return observeIn(m_observers, &Observers::status, std::move(observer));
}

MediaPlayerObservation MediaPlayer::observeTimeControlStatus(std::function<void(MediaTimeControlStatus)> observer) {
    return observeIn(m_observers, &Observers::timeControl, std::move(observer));
}

MediaPlayerObservation MediaPlayer::observeVideoFrames(std::function<void(const QVideoFrame&)> observer) {
    return observeIn(m_observers, &Observers::frames, std::move(observer));
}

void MediaPlayer::reportTime(MediaTime time, TimeReport kind) {
    // An observer may remove itself or another one while being called.
    std::vector<uint64_t> ids;
    for (const auto& [id, periodic] : m_observers->periodic) {
        ids.push_back(id);
    }
    // reportTime does not use callEach because it must update each entry's lastSlot; this copy
    // keeps the block alive if an observer ends the player.
    const std::shared_ptr<Observers> observers = m_observers;
    for (const uint64_t id : ids) {
        const auto found = observers->periodic.find(id);
        if (found == observers->periodic.end()) {
            continue;
        }
        Observers::Periodic& periodic = found->second;
        const int64_t slot = slotOf(time, periodic.interval);
        // A tick in the slot last reported is skipped: with a 1/20 s interval, ticks at 0.12 s and
        // 0.14 s are both slot 2, so only the first is passed on; a jump always goes through.
        if (kind == TimeReport::Tick && periodic.lastSlot == slot) {
            continue;
        }
        // Set before the call, so a report made from inside the callback sees this slot already
        // taken.
        periodic.lastSlot = slot;
        const std::function<void(MediaTime)> callback = periodic.callback;
        if (callback) {
            callback(time);
        }
    }
}

void MediaPlayer::reportStatus(MediaPlayerStatus status) {
    callEach(m_observers, m_observers->status, status);
}

void MediaPlayer::reportTimeControlStatus(MediaTimeControlStatus status) {
    callEach(m_observers, m_observers->timeControl, status);
}

void MediaPlayer::reportVideoFrame(const QVideoFrame& frame) {
    callEach(m_observers, m_observers->frames, frame);
}

std::optional<MediaTime> MediaPlayer::shortestObservedInterval() const {
    std::optional<MediaTime> shortest;
    for (const auto& [id, periodic] : m_observers->periodic) {
        // Exact comparison, so intervals on different timescales are ordered correctly; nullopt
        // when there are no periodic observers.
        if (!shortest || periodic.interval < *shortest) {
            shortest = periodic.interval;
        }
    }
    return shortest;
}

} // namespace lumra
