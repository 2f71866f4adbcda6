#pragma once

#include "reveal/Uuid.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumra {

// What the viewer reports about one reveal request; the content of the
// status file beside the request. JSON: {"id": canonical text, "state": one
// of the five state texts, "message": text (left out when absent)}.
struct FinalCutRevealStatus {
    enum class State {
        Permission,
        Importing,
        Revealing,
        Complete,
        Failed,
    };

    Uuid id;
    State state;
    std::optional<std::string> message;

    // "permission", "importing", "revealing", "complete", "failed".
    static const char* stateText(State state);
    // Exact, case-sensitive; nullopt for any other text.
    static std::optional<State> stateNamed(std::string_view text);

    std::string json() const;
    // Throws RevealDecodingError unless `text` is one JSON object with a UUID
    // "id" (either case) and one of the five "state" texts; "message" may be
    // missing or null (no message) or a text; other keys are ignored.
    static FinalCutRevealStatus decoded(std::string_view text);

    bool operator==(const FinalCutRevealStatus&) const = default;
};

} // namespace lumra
