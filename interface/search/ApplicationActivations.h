#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace lumra {

// The feed of "an application became the active one". Linux tells a program
// nothing about other programs' activation, so the programs post their own
// (the container's window taking the focus) and tests post any.
class ApplicationActivations {
public:
    // The application that became active, as the notification names it: none
    // when it carries no application; an application without an identifier
    // has none either.
    struct Application {
        std::optional<std::string> bundleIdentifier;
    };
    using Observer = std::function<void(const std::optional<Application>& application)>;
    using Token = uint64_t;

    ApplicationActivations() = default;
    ApplicationActivations(const ApplicationActivations&) = delete;
    ApplicationActivations& operator=(const ApplicationActivations&) = delete;

    Token observe(Observer observer);
    // Unknown or already removed tokens are ignored.
    void remove(Token token);
    size_t observerCount() const { return m_observers.size(); }
    // Tells every observer, in the order they came; an observer that removes
    // itself or another while being told is not called again.
    void post(const std::optional<Application>& application);

private:
    std::map<Token, Observer> m_observers;
    Token m_next = 1;
};

} // namespace lumra
