#pragma once

#include <string>

namespace lumra {

// The step that a running connect reports as it starts it.
enum class LumraConnectionProgress {
    Checking,
    Opening,
    Waiting,
    Authorizing,
};

// The text shown while the step runs.
std::string connectionProgressTitle(LumraConnectionProgress progress);

} // namespace lumra
