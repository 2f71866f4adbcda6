#pragma once

#include "service/LumraApplicationState.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumra {

class LumraError;

// What the search window shows for a connection failure: a headline, an
// explanation and one recovery button.
struct LumraConnectionRecovery {
    enum class Action {
        Open,
        Retry,
        AllowAccess,
        ChooseFolder,
        Install,
    };

    std::string title;
    // A format text with exactly one "%d" when port is set.
    std::string detail;
    Action action = Action::Retry;
    std::optional<uint16_t> port;

    bool operator==(const LumraConnectionRecovery&) const = default;

    // detail with its first "%d" replaced by the port in decimal; detail
    // unchanged when no port is set.
    std::string displayedDetail() const;

    static std::string actionTitle(Action action);

    // The presentation of error for the application in state. Only
    // credentialsRejected and serviceUnavailable depend on the state.
    static LumraConnectionRecovery forError(const LumraError& error, LumraApplicationState state);
};

} // namespace lumra
