/*
 * Runs a stored ending callback at most once, on reset, destruction or being replaced by move
 * assignment; a moved-from holder keeps no callback and ends nothing.
 */
#include "player/MediaPlayerObservation.h"

#include <utility>

namespace lumra {

MediaPlayerObservation::MediaPlayerObservation(std::function<void()> end) : m_end(std::move(end)) {}

MediaPlayerObservation::MediaPlayerObservation(MediaPlayerObservation&& other) noexcept
    : m_end(std::exchange(other.m_end, {})) {}

MediaPlayerObservation& MediaPlayerObservation::operator=(MediaPlayerObservation&& other) noexcept {
    if (this != &other) {
        reset();
        m_end = std::exchange(other.m_end, {});
    }
    return *this;
}

MediaPlayerObservation::~MediaPlayerObservation() {
    reset();
}

void MediaPlayerObservation::reset() {
    // Emptying m_end before the call means a reset reached again from inside end finds nothing and
    // returns.
    if (std::function<void()> end = std::exchange(m_end, {})) {
        end();
    }
}

} // namespace lumra
