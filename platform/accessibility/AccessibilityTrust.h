#pragma once

namespace lumra {

// Whether the user lets this program drive other applications through the
// accessibility service.
class AccessibilityTrust {
public:
    enum class Prompt {
        Silent,
        // Also ask the user to grant the trust when it is missing.
        AskUser,
    };

    AccessibilityTrust() = default;
    AccessibilityTrust(const AccessibilityTrust&) = delete;
    AccessibilityTrust& operator=(const AccessibilityTrust&) = delete;
    virtual ~AccessibilityTrust() = default;

    // Asked afresh on every call, so that a grant made meanwhile is seen.
    virtual bool isProcessTrusted(Prompt prompt) = 0;
    // Shows the user where the trust is granted.
    virtual void openSettings() = 0;
};

} // namespace lumra
