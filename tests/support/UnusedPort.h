#pragma once

#include <cstdint>
#include <optional>

namespace lumra::testing {

// A port of 127.0.0.1 on which nothing listens now, other than `taken`,
// outside the range the kernel gives outgoing connections, so that no other
// program on the machine takes it before the test listens on it. For tests
// that need a fixed port known in advance; others listen on port 0. Throws
// std::runtime_error when none is found.
uint16_t unusedListeningPort(std::optional<uint16_t> taken = std::nullopt);

} // namespace lumra::testing
