#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace lumra::testing {

// Something that takes a port without being the library service: it accepts
// every connection on 127.0.0.1 and closes it at once, unanswered.
class HangUpListener {
public:
    // Throws std::system_error when the port cannot be bound.
    explicit HangUpListener(uint16_t port);
    ~HangUpListener();
    HangUpListener(const HangUpListener&) = delete;
    HangUpListener& operator=(const HangUpListener&) = delete;

    int accepted() const { return m_accepted.load(); }

private:
    int m_socket = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

} // namespace lumra::testing
