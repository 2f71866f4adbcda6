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

} // namespace lumra
