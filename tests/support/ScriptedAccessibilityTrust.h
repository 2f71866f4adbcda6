#pragma once

#include "accessibility/AccessibilityTrust.h"

#include <optional>

namespace lumra::testing {

// Accessibility trust that a test scripts: granted from the start, after a
// number of checks, or never.
class ScriptedAccessibilityTrust : public AccessibilityTrust {
public:
    // nullopt: never trusted; 0: trusted from the start; n: trusted from the
    // n-th check on (counting every check, the first being 1).
    explicit ScriptedAccessibilityTrust(std::optional<int> trustedFromCheck = 0)
        : m_trustedFromCheck(trustedFromCheck) {}

    bool isProcessTrusted(Prompt prompt) override {
        ++m_checks;
        if (prompt == Prompt::AskUser) {
            ++m_prompts;
        }
        return m_trustedFromCheck && m_checks >= *m_trustedFromCheck;
    }
    void openSettings() override { ++m_settingsOpened; }

    void setTrustedFromCheck(std::optional<int> check) { m_trustedFromCheck = check; }
    int checks() const { return m_checks; }
    int prompts() const { return m_prompts; }
    int settingsOpened() const { return m_settingsOpened; }

private:
    std::optional<int> m_trustedFromCheck;
    int m_checks = 0;
    int m_prompts = 0;
    int m_settingsOpened = 0;
};

} // namespace lumra::testing
