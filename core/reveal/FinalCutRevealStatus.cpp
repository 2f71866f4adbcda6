#include "reveal/FinalCutRevealStatus.h"

#include "reveal/RevealDecodingError.h"
#include "reveal/impl/RevealJson.h"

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
    return "";
}

std::optional<FinalCutRevealStatus::State> FinalCutRevealStatus::stateNamed(std::string_view text) {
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
    if (message) {
        object["message"] = *message;
    }
    return revealJsonText(object);
}

FinalCutRevealStatus FinalCutRevealStatus::decoded(std::string_view text) {
    const nlohmann::json object = revealJsonObject(text);
    const auto id = object.find("id");
    if (id == object.end() || !id->is_string()) {
        throw RevealDecodingError("\"id\" is missing or not text");
    }
    const std::optional<Uuid> uuid = Uuid::parse(id->get_ref<const std::string&>());
    if (!uuid) {
        throw RevealDecodingError("\"id\" is not a UUID");
    }
    const auto stateValue = object.find("state");
    if (stateValue == object.end() || !stateValue->is_string()) {
        throw RevealDecodingError("\"state\" is missing or not text");
    }
    const std::optional<State> readState = stateNamed(stateValue->get_ref<const std::string&>());
    if (!readState) {
        throw RevealDecodingError("\"state\" is not a known state");
    }
    std::optional<std::string> message;
    const auto messageValue = object.find("message");
    if (messageValue != object.end() && !messageValue->is_null()) {
        if (!messageValue->is_string()) {
            throw RevealDecodingError("\"message\" is not text");
        }
        message = messageValue->get<std::string>();
    }
    return FinalCutRevealStatus{.id = *uuid, .state = *readState, .message = std::move(message)};
}

} // namespace lumra
