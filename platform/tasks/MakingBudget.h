#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace lumra {

// A bound on the bytes that heavy work holds at once (long replies being
// parsed, whose trees take many times their size): work that does not fit
// waits, holding no thread, until work admitted before it gives its bytes
// back. First come, first admitted, except that work small enough to cost
// nothing worth bounding never waits. Thread-safe.
class MakingBudget {
public:
    // Work of at most this many bytes is admitted at once, and counted.
    static constexpr size_t kNeverWaits = 64 * 1024;

    // At most `limit` bytes are admitted at once, unless nothing else is in
    // use: work larger than the whole budget still runs, alone.
    explicit MakingBudget(size_t limit) : m_limit(limit) {}
    MakingBudget(const MakingBudget&) = delete;
    MakingBudget& operator=(const MakingBudget&) = delete;

    size_t limit() const { return m_limit; }

    // Calls `admitted` once `bytes` are counted as in use: at once, on this
    // thread, when nothing waits and they fit (or when they are at most
    // kNeverWaits); otherwise on the thread whose release() makes room, in
    // the order of asking. `admitted` must not throw, and each admission is
    // given back with release() once. Throws std::bad_alloc only when it
    // cannot queue the request, and then admits nothing.
    void admit(size_t bytes, std::function<void()> admitted);

    // Gives back bytes admitted before, and admits what waits and now fits.
    void release(size_t bytes) noexcept;

private:
    // Whether `bytes` fit beside what is in use; called under the lock.
    bool fits(size_t bytes) const { return m_inUse == 0 || m_inUse + bytes <= m_limit; }

    const size_t m_limit;
    std::mutex m_mutex;
    size_t m_inUse = 0;
    std::deque<std::pair<size_t, std::function<void()>>> m_waiting;
};

} // namespace lumra
