/*
 * Takes every free file descriptor of the process for the object's lifetime, so tests can see how
 * code copes when opening fails with EMFILE. The constructor saves the soft limit, lowers it to
 * one above the highest descriptor listed in /proc/self/fd, then opens /dev/null until the kernel
 * refuses. release() closes what was taken and restores the saved limit; it runs when taking fails
 * and again in the destructor.
 */
#include "DescriptorExhaustion.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace lumra::testing {

namespace {

int highestOpenDescriptor() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        throw std::runtime_error("cannot list /proc/self/fd");
    }
    // Starts at 2 so the lowered limit never falls below the three standard streams.
    int highest = 2;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips entries such as "." and "..", which strtol cannot parse to the end.
        if (end != entry->d_name && *end == '\0' && fd > highest) {
            highest = static_cast<int>(fd);
        }
    }
    ::closedir(folder);
    return highest;
}

} // namespace

DescriptorExhaustion::DescriptorExhaustion() {
    if (::getrlimit(RLIMIT_NOFILE, &m_saved) != 0) {
        throw std::runtime_error("getrlimit failed");
    }
    rlimit lowered = m_saved;
    lowered.rlim_cur = static_cast<rlim_t>(highestOpenDescriptor()) + 1;
    // Never raises the limit: a highest descriptor of 40 gives 41, kept only when the saved soft
    // limit is at least 41.
    if (lowered.rlim_cur > m_saved.rlim_cur) {
        lowered.rlim_cur = m_saved.rlim_cur;
    }
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
        throw std::runtime_error("setrlimit failed");
    }
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // EMFILE is the expected end: every slot below the limit is now taken.
            if (errno == EMFILE) {
                return;
            }
            // Saved before release(), whose close and setrlimit calls may change errno.
            const int error = errno;
            release();
            throw std::runtime_error("cannot take descriptors: errno " + std::to_string(error));
        }
        m_taken.push_back(fd);
    }
}

DescriptorExhaustion::~DescriptorExhaustion() {
    release();
}

void DescriptorExhaustion::release() {
    for (const int fd : m_taken) {
        ::close(fd);
    }
    m_taken.clear();
    ::setrlimit(RLIMIT_NOFILE, &m_saved);
}

} // namespace lumra::testing
