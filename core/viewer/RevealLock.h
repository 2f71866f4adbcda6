#pragma once

#include <filesystem>

namespace lumra {

// The single-reveal lock of the user: an exclusive advisory lock (flock) on
// "reveal.lock" in the viewer's folder of the caches folder. Held while the
// object lives; closing the descriptor, or the end of the process, releases
// it. Nothing is ever written into the file, and a file left by an earlier
// run is reused.
class RevealLock {
public:
    static constexpr const char* kFileName = "reveal.lock";

    // Makes `folder` (with missing parents, mode 0700), opens the lock file
    // in it (mode 0600 when new, never through a link) and locks it without
    // waiting. Throws the file system's error when the folder cannot be
    // made, RevealError::invalidRequest when the file cannot be opened (a
    // link, for instance) and LumraError "Another range is opening in Final
    // Cut. Try again in a moment." when another process holds the lock.
    static RevealLock acquire(const std::filesystem::path& folder);

    RevealLock(RevealLock&& other) noexcept;
    RevealLock& operator=(RevealLock&& other) noexcept;
    RevealLock(const RevealLock&) = delete;
    RevealLock& operator=(const RevealLock&) = delete;
    ~RevealLock();

    // Releases the lock now.
    void release();

private:
    explicit RevealLock(int descriptor) : m_descriptor(descriptor) {}
    int m_descriptor = -1;
};

} // namespace lumra
