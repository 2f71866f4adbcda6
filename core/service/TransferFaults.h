#pragma once

namespace lumra {

// Failures that a test makes happen inside the service client's transfers,
// on its transfer thread, where nothing outside reaches. A client made
// without them has none.
struct TransferFaults {
    // How many replies, the next ones to arrive, find no memory for their
    // bytes, as when the process has run out of it.
    int repliesWithoutMemory = 0;

    bool operator==(const TransferFaults&) const = default;
};

} // namespace lumra
