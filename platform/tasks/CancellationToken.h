#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace lumra {

// A shared flag that one side cancels and any thread reads. Copies share the
// same state. Callbacks registered with onCancel run once, on the cancelling
// thread (or at once when already cancelled); they must be short and must not
// register or unregister callbacks themselves.
class CancellationToken {
public:
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        // Unregisters; when the callback is running on another thread, waits for it.
        ~Registration();
        void reset();

    private:
        friend class CancellationToken;
        struct State;
        Registration(std::shared_ptr<State> state, uint64_t id);
        std::shared_ptr<State> m_state;
        uint64_t m_id = 0;
    };

    CancellationToken();

    void cancel() const;
    bool isCancelled() const;
    // Throws CancellationError when cancelled.
    void throwIfCancelled() const;
    [[nodiscard]] Registration onCancel(std::function<void()> callback) const;

    bool operator==(const CancellationToken& other) const { return m_state == other.m_state; }

private:
    std::shared_ptr<Registration::State> m_state;
};

} // namespace lumra
