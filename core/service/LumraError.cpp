/*
 * Builds each user-facing error text once, at construction, from the kind, message text and port.
 * It stores that text so what() can return a pointer that lives as long as the error. Each factory
 * fixes the kind and fills only the field that kind uses: text for Message, port for
 * CredentialsRejected, and empty text with port 0 for every other kind.
 */
#include "service/LumraError.h"

#include <utility>

namespace lumra {

namespace {

const char* const kSourceChangedCode = "LIBRARY_NLE_SOURCE_CHANGED";

std::string describe(LumraError::Kind kind, const std::string& text, uint16_t port) {
    using Kind = LumraError::Kind;
    switch (kind) {
    case Kind::Message:
        // A Message whose text is exactly this code word is shown as a relink instruction instead
        // of the code itself. Any other text is shown as given.
        if (text == kSourceChangedCode) {
            return "The original is unavailable or its media information changed. "
                   "Relink or refresh this source in Lumra, then search again.";
        }
        return text;
    case Kind::CredentialsRejected:
        return "The local service on port " + std::to_string(port) + " refused access to this Lumra library.";
    case Kind::AuthorizationRequired:
        return "Connect to Lumra once to allow access. Your choice will be remembered.";
    case Kind::ServiceUnavailable:
        return "The local Lumra service is unavailable.";
    case Kind::ServiceStarting:
        return "Lumra is starting. Your library will be available shortly.";
    case Kind::InvalidAuthentication:
        return "The Lumra library credentials are invalid.";
    case Kind::IncompatibleService:
        return "Update Lumra to use this extension.";
    case Kind::DifferentProfile:
        return "The running Lumra service uses a different profile. Choose its folder in the connection menu.";
    }
    // Reached only for a value outside the listed kinds, and falls back to the raw text.
    return text;
}

} // namespace

// m_description is declared after m_kind, m_text and m_port, so it is initialized after them and
// describe reads values that are already set. Reordering the member declarations would break this.
LumraError::LumraError(Kind kind, std::string text, uint16_t port)
    : m_kind(kind), m_text(std::move(text)), m_port(port), m_description(describe(m_kind, m_text, m_port)) {}

LumraError LumraError::message(std::string text) { return LumraError(Kind::Message, std::move(text), 0); }
LumraError LumraError::credentialsRejected(uint16_t port) { return LumraError(Kind::CredentialsRejected, {}, port); }
LumraError LumraError::authorizationRequired() { return LumraError(Kind::AuthorizationRequired, {}, 0); }
LumraError LumraError::serviceUnavailable() { return LumraError(Kind::ServiceUnavailable, {}, 0); }
LumraError LumraError::serviceStarting() { return LumraError(Kind::ServiceStarting, {}, 0); }
LumraError LumraError::invalidAuthentication() { return LumraError(Kind::InvalidAuthentication, {}, 0); }
LumraError LumraError::incompatibleService() { return LumraError(Kind::IncompatibleService, {}, 0); }
LumraError LumraError::differentProfile() { return LumraError(Kind::DifferentProfile, {}, 0); }

std::string LumraError::errorDescription() const {
    return m_description;
}

// True for AuthorizationRequired, ServiceUnavailable and ServiceStarting. False for every Message
// and for rejected credentials, invalid authentication, incompatible service and different
// profile.
bool LumraError::canRetryConnection() const {
    return m_kind == Kind::AuthorizationRequired || m_kind == Kind::ServiceUnavailable ||
           m_kind == Kind::ServiceStarting;
}

} // namespace lumra
