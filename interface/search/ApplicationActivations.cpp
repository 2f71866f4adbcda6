/*
 * Keeps observers in a map keyed by increasing tokens, so each post reaches them in the order they
 * were added. post works from a snapshot of the tokens and skips any token removed while it runs.
 */
#include "search/ApplicationActivations.h"

#include <vector>

namespace lumra {

ApplicationActivations::Token ApplicationActivations::observe(Observer observer) {
    const Token token = m_next++;
    m_observers.emplace(token, std::move(observer));
    return token;
}

void ApplicationActivations::remove(Token token) {
    m_observers.erase(token);
}

void ApplicationActivations::post(const std::optional<Application>& application) {
    // The snapshot is taken first, so an observer added during a post is not told of that post.
    std::vector<Token> tokens;
    for (const auto& [token, observer] : m_observers) {
        tokens.push_back(token);
    }
    for (const Token token : tokens) {
        const auto found = m_observers.find(token);
        if (found == m_observers.end()) {
            continue;
        }
        // A copy: the observer may remove itself while it runs.
        const Observer observer = found->second;
        if (observer) {
            observer(application);
        }
    }
}

} // namespace lumra
