/*
 * Converts the viewer's status between its struct and JSON text. stateText maps each state to a
 * fixed lower-case word, and stateNamed searches the same five states for an exact match, so every
 * state that is written decodes to itself. json() leaves "message" out when there is none.
 * decoded() checks id, state and message in that order and turns each failure into a
 * RevealDecodingError that names the field.
 */
#include "reveal/FinalCutRevealStatus.h"

#include "reveal/RevealDecodingError.h"
#include "reveal/impl/RevealJson.h"
#include "service/JsonObjectReader.h"

namespace lumra {

const char* FinalCutRevealStatus::stateText(State state) {
    switch (state) {
    case State::Permission:
        return "permission";
    case State::Importing:
        return "importing";
    case State::Revealing:
        return "revealing";
    case State::Complete:
        return "complete";
    case State::Failed:
        return "failed";
    }
    // Reached only for a value outside the five enumerators, which the switch covers.
    return "";
}

std::optional<FinalCutRevealStatus::State> FinalCutRevealStatus::stateNamed(std::string_view text) {
    // A linear search over the five states that compares against the same words json() writes, so
    // the encoding and decoding tables cannot drift apart.
    for (const State candidate :
         {State::Permission, State::Importing, State::Revealing, State::Complete, State::Failed}) {
        if (text == stateText(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::string FinalCutRevealStatus::json() const {
    nlohmann::json object = {{"id", id.text()}, {"state", stateText(state)}};
    // A missing message is omitted rather than written as null, and decoded() reads the missing
    // key back as nullopt.
    if (message) {
        object["message"] = *message;
    }
    return revealJsonText(object);
}

FinalCutRevealStatus FinalCutRevealStatus::decoded(std::string_view text) {
    const nlohmann::json object = revealJsonObject(text);
    const JsonObjectReader reader(object, "status");
    const std::string id = readJsonField<RevealDecodingError>("\"id\" is missing or not text",
                                                              [&] { return reader.requiredString("id"); });
    const std::optional<Uuid> uuid = Uuid::parse(id);
    if (!uuid) {
        throw RevealDecodingError("\"id\" is not a UUID");
    }
    const std::string stateWord = readJsonField<RevealDecodingError>("\"state\" is missing or not text",
                                                                     [&] { return reader.requiredString("state"); });
    // The match is case-sensitive: "Complete" or "COMPLETE" is refused as an unknown state.
    const std::optional<State> state = stateNamed(stateWord);
    if (!state) {
        throw RevealDecodingError("\"state\" is not a known state");
    }
    std::optional<std::string> message = readJsonField<RevealDecodingError>(
        "\"message\" is not text", [&] { return reader.optionalString("message"); });
    return FinalCutRevealStatus{.id = *uuid, .state = *state, .message = std::move(message)};
}

} // namespace lumra
