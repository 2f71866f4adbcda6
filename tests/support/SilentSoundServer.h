#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <thread>
#include <vector>

namespace lumra::testing {

// A sound server on a local socket that takes every connection and never
// says a word: a client of the sound system waits for its greeting until it
// gives up, 30 s for each try, or until the server goes. The player's
// backend asks it while it starts, so the start hangs there meanwhile.
class SilentSoundServer {
public:
    // Throws std::runtime_error when it cannot listen at `path`.
    explicit SilentSoundServer(const std::filesystem::path& path);
    ~SilentSoundServer();
    SilentSoundServer(const SilentSoundServer&) = delete;
    SilentSoundServer& operator=(const SilentSoundServer&) = delete;

    size_t connectionCount() const { return m_connectionCount.load(); }

    // Hangs up on every client and stops listening: a client that waits
    // fails at once, and so does every later one.
    void close();

private:
    void accept();

    const std::filesystem::path m_path;
    int m_listener = -1;
    std::atomic<bool> m_closing{false};
    std::atomic<size_t> m_connectionCount{0};
    // The accepting thread's until it has ended.
    std::vector<int> m_connections;
    std::thread m_accepting;
};

} // namespace lumra::testing
