/*
 * Both loops call write or read again after EINTR, and after a short transfer they go on from the
 * byte where it stopped.
 */
#include "files/DescriptorIO.h"

#include <unistd.h>

#include <cerrno>

namespace lumra {

bool DescriptorIO::writeAll(int fd, std::string_view bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return false;
        }
        if (count == 0) {
            // A write that moves zero bytes sets no errno, so EIO is put there for the caller.
            errno = EIO;
            return false;
        }
        written += static_cast<size_t>(count);
    }
    return true;
}

std::optional<size_t> DescriptorIO::readUpTo(int fd, std::span<char> into) {
    size_t filled = 0;
    while (filled < into.size()) {
        const ssize_t count = ::read(fd, into.data() + filled, into.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            // A failing read gives nothing, even when earlier reads had already filled part of the
            // span.
            return std::nullopt;
        }
        // Zero means the input ended: the count so far is returned, fewer bytes than asked.
        if (count == 0) {
            break;
        }
        filled += static_cast<size_t>(count);
    }
    return filled;
}

} // namespace lumra
