#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace lumra {

// Turns SIGTERM and SIGINT into a call on the main thread, so that a program
// asked to stop can end as when its user closes its window. Lives on the
// main thread while Qt's event loop runs; one at a time per process.
class StopSignals {
public:
    // Throws std::logic_error while another one lives, std::system_error
    // when the channel from the signal handler cannot be made.
    explicit StopSignals(std::function<void()> onStop);
    // The signals are handled as before again.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    std::function<void()> m_onStop;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace lumra
