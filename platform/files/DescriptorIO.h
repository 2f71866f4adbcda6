#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace lumra {

// Whole reads and writes on a file descriptor: a read or write cut short by
// a signal, or that moved fewer bytes than asked, goes on where it stopped.
// Both block unless the descriptor does not.
struct DescriptorIO {
    DescriptorIO() = delete;

    // Writes all of `bytes`; false when a write fails, errno telling why (EIO
    // for a write that took nothing). Nothing to write is written at once.
    static bool writeAll(int fd, std::string_view bytes);
    // Reads until `into` is full or the input ends: how many bytes it read;
    // nothing when a read fails, errno telling why.
    static std::optional<size_t> readUpTo(int fd, std::span<char> into);
};

} // namespace lumra
