#pragma once

#include "accessibility/AccessibilityProvider.h"

namespace lumra {

// This system offers no accessibility service through which one program
// drives another's interface: every element answers APIDisabled. Programs
// that need one are given another provider.
class SystemAccessibility : public AccessibilityProvider {
public:
    std::shared_ptr<AccessibilityElement> applicationElement(pid_t processIdentifier) override;
};

} // namespace lumra
