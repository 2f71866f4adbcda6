#pragma once

#include <functional>

namespace lumra {

// The thread on which all interface and model state lives. Task continuations
// are posted here. One implementation runs on Qt's event loop; tests pump
// ManualExecutor by hand.
class MainExecutor {
public:
    virtual ~MainExecutor() = default;
    // Thread-safe; the job runs later, never inside post().
    virtual void post(std::function<void()> job) = 0;
    virtual bool isCurrentThread() const = 0;
};

} // namespace lumra
