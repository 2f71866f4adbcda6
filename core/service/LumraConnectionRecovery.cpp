/*
 * Turns a connection error and the application's state into the headline, explanation and recovery
 * button that the search window shows. displayedDetail fills the port into the explanation, and
 * actionTitle names the button.
 */
#include "service/LumraConnectionRecovery.h"

#include "service/LumraError.h"

namespace lumra {

std::string LumraConnectionRecovery::displayedDetail() const {
    // Without a port, the detail is returned as it stands, even if it contains %d.
    if (!port) {
        return detail;
    }
    std::string text = detail;
    // Only the first "%d" is replaced. With port 59666, "port %d refused" becomes "port 59666
    // refused".
    const size_t placeholder = text.find("%d");
    if (placeholder != std::string::npos) {
        text.replace(placeholder, 2, std::to_string(*port));
    }
    return text;
}

// An Action value outside the five listed gets an empty title.
std::string LumraConnectionRecovery::actionTitle(Action action) {
    switch (action) {
    case Action::Open:
        return "Open Lumra";
    case Action::Retry:
        return "Check connection";
    case Action::AllowAccess:
        return "Allow library access";
    case Action::ChooseFolder:
        return "Choose Lumra folder\u2026";
    case Action::Install:
        return "Try Lumra for free";
    }
    return {};
}

// Only the CredentialsRejected cases set a port, so only their detail carries %d. Every other
// detail is shown as written.
LumraConnectionRecovery LumraConnectionRecovery::forError(const LumraError& error, LumraApplicationState state) {
    using Kind = LumraError::Kind;
    using State = LumraApplicationState;
    switch (error.kind()) {
    case Kind::Message:
        // The description, not the raw text: a service code such as a changed
        // source must reach the user as its sentence.
        return {"Lumra connection unavailable", error.errorDescription(), Action::Retry, std::nullopt};
    case Kind::CredentialsRejected:
        // When the application is closed, something else answered on the port, so the text raises
        // another instance holding it.
        if (state == State::Closed) {
            return {"Connection refused",
                    "Lumra is closed. The service on port %d refused this library. If another Lumra instance uses "
                    "that port, close it and retry.",
                    Action::Retry, error.port()};
        }
        return {"Connection refused",
                "The service on port %d refused this library. Check which Lumra instance uses that port, then retry.",
                Action::Retry, error.port()};
    case Kind::AuthorizationRequired:
        return {"Library access required", "Allow Lumra Search to read the Lumra library folder.",
                Action::AllowAccess, std::nullopt};
    case Kind::ServiceUnavailable:
        // Only ServiceUnavailable varies over all four states. A state outside them breaks out to
        // the generic message below.
        switch (state) {
        case State::Closed:
            return {"Lumra is closed", "Open Lumra to use your library in Final Cut.", Action::Open, std::nullopt};
        case State::Open:
            return {"Lumra service unavailable", "Lumra is open, but its library service is unavailable.",
                    Action::Retry, std::nullopt};
        case State::NotInstalled:
            return {"Lumra not found", "Install Lumra in Applications, then check the connection.", Action::Install,
                    std::nullopt};
        case State::ExternalProfile:
            return {"Lumra profile offline", "Open the Lumra instance for this profile, then check the connection.",
                    Action::Retry, std::nullopt};
        }
        break;
    case Kind::ServiceStarting:
        return {"Lumra is starting", "The library is still loading. Check again when Lumra is ready.", Action::Retry,
                std::nullopt};
    // Both a malformed token and a different profile send the user to choose another data folder.
    case Kind::InvalidAuthentication:
        return {"Invalid library access", "Choose the Lumra folder for the library you want to use.",
                Action::ChooseFolder, std::nullopt};
    case Kind::IncompatibleService:
        return {"Update Lumra", "This extension needs a newer version of Lumra.", Action::Retry, std::nullopt};
    case Kind::DifferentProfile:
        return {"Different Lumra profile", "The running Lumra instance uses a different library folder.",
                Action::ChooseFolder, std::nullopt};
    }
    // Reached by an unlisted kind or state; gives the same generic retry as a plain message.
    return {"Lumra connection unavailable", error.errorDescription(), Action::Retry, std::nullopt};
}

} // namespace lumra
