#pragma once

#include <exception>

namespace lumra {

// Thrown when a task's token is cancelled. Callers rethrow it and never show it
// to the user as a failure.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

} // namespace lumra
