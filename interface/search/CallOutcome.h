#pragma once

#include <exception>
#include <optional>

namespace lumra {

// How a call that a task of the search window awaited ended: with its value,
// or with the failure it threw. Exactly one of the two is set.
template <class T>
struct CallOutcome {
    std::optional<T> value;
    std::exception_ptr failure;
};

// A call without a value ended well exactly when it has no failure.
template <>
struct CallOutcome<void> {
    std::exception_ptr failure;
};

// A generation of the search window that a task captured: the window's
// counter, read only while the window exists, and its value when the task
// began.
struct Generation {
    const int* counter;
    int captured;
};

} // namespace lumra
