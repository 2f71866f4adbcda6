#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace lumra {

// The error of the service client and of most failures that reach the user:
// a finished sentence (or a code word that travels as text), or one of the
// connection cases. what() is the user text.
class LumraError : public std::exception {
public:
    enum class Kind {
        Message,
        CredentialsRejected,
        AuthorizationRequired,
        ServiceUnavailable,
        ServiceStarting,
        InvalidAuthentication,
        IncompatibleService,
        DifferentProfile,
    };

    static LumraError message(std::string text);
    static LumraError credentialsRejected(uint16_t port);
    static LumraError authorizationRequired();
    static LumraError serviceUnavailable();
    static LumraError serviceStarting();
    static LumraError invalidAuthentication();
    static LumraError incompatibleService();
    static LumraError differentProfile();

    Kind kind() const { return m_kind; }
    // The text of the message case; empty for the other cases.
    const std::string& messageText() const { return m_text; }
    // The port of credentialsRejected; 0 for the other cases.
    uint16_t port() const { return m_port; }

    // The user text.
    std::string errorDescription() const;
    const char* what() const noexcept override { return m_description.c_str(); }

    bool canRetryConnection() const;
    bool isConnectionIssue() const { return m_kind != Kind::Message; }
    bool isMessage(const std::string& text) const { return m_kind == Kind::Message && m_text == text; }

private:
    LumraError(Kind kind, std::string text, uint16_t port);

    Kind m_kind;
    std::string m_text;
    uint16_t m_port;
    std::string m_description;
};

} // namespace lumra
