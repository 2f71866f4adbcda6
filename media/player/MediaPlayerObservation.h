#pragma once

#include <functional>

namespace lumra {

// Keeps one observer of a player registered for as long as it lives (or
// until reset). Safe to reset or destroy after the player is gone, and from
// inside the observer's own call.
class [[nodiscard]] MediaPlayerObservation {
public:
    MediaPlayerObservation() = default;
    explicit MediaPlayerObservation(std::function<void()> end);
    MediaPlayerObservation(MediaPlayerObservation&& other) noexcept;
    MediaPlayerObservation& operator=(MediaPlayerObservation&& other) noexcept;
    MediaPlayerObservation(const MediaPlayerObservation&) = delete;
    MediaPlayerObservation& operator=(const MediaPlayerObservation&) = delete;
    ~MediaPlayerObservation();

    // Unregisters the observer; nothing once already done.
    void reset();
    bool isActive() const { return static_cast<bool>(m_end); }

private:
    std::function<void()> m_end;
};

} // namespace lumra
