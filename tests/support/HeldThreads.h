#pragma once

#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <sys/types.h>

namespace lumra::testing {

// Holds threads of this process that the test cannot reach otherwise (a
// library's own), by the name they show the system: each one sleeps in a
// signal handler for a while, as a thread that a busy machine does not
// schedule, holding whatever it holds. A thread is held only where it waits
// in a system call, as a thread that has gone to sleep in its event loop
// and is not woken in time: taken in the middle of its own work, it is asked
// again a moment later. The handler of SIGUSR2 is the process's own from the
// first object on. Objects may live side by side as long as one thread
// holds and lets go through all of them.
class HeldThreads {
public:
    enum class Which {
        Every,
        // Of those made since this object, only the one made first: a thread
        // that a library starts from a named thread takes that name too
        // (the player's backend reads the network on one made from the
        // player's own thread).
        FirstMadeSince,
        // Of those alive when held, only the one made first: a thread of the
        // name, not those a library has started from it since.
        FirstMade,
    };

    // Throws std::runtime_error when the handler cannot be installed.
    explicit HeldThreads(std::string name, Which which = Which::Every);
    // Waits until no hold runs.
    ~HeldThreads();
    HeldThreads(const HeldThreads&) = delete;
    HeldThreads& operator=(const HeldThreads&) = delete;

    // Makes each thread of the name sleep for `duration` from the moment it
    // is held, and returns as each is held (within a moment, or two seconds
    // for one that does not wait meanwhile) with how many were.
    size_t hold(std::chrono::milliseconds duration);
    // Ends every hold under way, this object's and any other's, and returns
    // once no thread is held: a hold as long as the bound on a hang, let go
    // once what it waited for has happened, follows the order of events.
    void release();

private:
    const std::string m_name;
    const Which m_which;
    // Threads of the name when the object was made, for FirstMadeSince.
    std::set<pid_t> m_before;
};

} // namespace lumra::testing
