/*
 * Keeps one shared state per token and its copies: an atomic flag and a map of callbacks keyed by
 * rising ids, both guarded by one recursive mutex. onCancel adds an entry and returns a
 * Registration holding its id. cancel empties the map and runs each callback once. reset erases
 * the entry by id.
 */
#include "tasks/CancellationToken.h"

#include "tasks/CancellationError.h"

#include <atomic>
#include <map>
#include <mutex>

namespace lumra {

struct CancellationToken::Registration::State {
    std::atomic<bool> cancelled{false};
    // Callbacks run under this lock, so that unregistering waits for a callback
    // in flight and never leaves it pointing at freed memory.
    std::recursive_mutex mutex;
    std::map<uint64_t, std::function<void()>> callbacks;
    uint64_t nextId = 1;
};

CancellationToken::Registration::Registration(std::shared_ptr<State> state, uint64_t id)
    : m_state(std::move(state)), m_id(id) {}

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : m_state(std::move(other.m_state)), m_id(other.m_id) {
    // Zero marks a moved-from registration, so its destructor erases nothing.
    other.m_id = 0;
}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = other.m_id;
        other.m_id = 0;
    }
    return *this;
}

CancellationToken::Registration::~Registration() {
    reset();
}

void CancellationToken::Registration::reset() {
    if (m_state && m_id != 0) {
        std::lock_guard lock(m_state->mutex);
        m_state->callbacks.erase(m_id);
    }
    m_state.reset();
    m_id = 0;
}

CancellationToken::CancellationToken() : m_state(std::make_shared<Registration::State>()) {}

void CancellationToken::cancel() const {
    std::lock_guard lock(m_state->mutex);
    // The exchange makes any second cancel a no-op, so callbacks run at most once.
    if (m_state->cancelled.exchange(true)) {
        return;
    }
    // The map is emptied before any callback runs, so a registration reset later finds its id
    // already gone.
    auto callbacks = std::move(m_state->callbacks);
    m_state->callbacks.clear();
    for (auto& [id, callback] : callbacks) {
        callback();
    }
}

bool CancellationToken::isCancelled() const {
    return m_state->cancelled.load();
}

void CancellationToken::throwIfCancelled() const {
    if (isCancelled()) {
        throw CancellationError();
    }
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> callback) const {
    std::lock_guard lock(m_state->mutex);
    // Checked under the lock, so a callback is either run here or seen by cancel, never missed.
    if (m_state->cancelled.load()) {
        callback();
        return {};
    }
    const uint64_t id = m_state->nextId++;
    m_state->callbacks.emplace(id, std::move(callback));
    return Registration(m_state, id);
}

} // namespace lumra
