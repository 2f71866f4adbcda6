#pragma once

#include "accessibility/AccessibilityElement.h"

#include <memory>
#include <sys/types.h>

namespace lumra {

// Where accessibility elements come from.
class AccessibilityProvider {
public:
    AccessibilityProvider() = default;
    AccessibilityProvider(const AccessibilityProvider&) = delete;
    AccessibilityProvider& operator=(const AccessibilityProvider&) = delete;
    virtual ~AccessibilityProvider() = default;

    // The top element of the application with this process id. Never null;
    // calls on it fail when the process is gone or unreachable.
    virtual std::shared_ptr<AccessibilityElement> applicationElement(pid_t processIdentifier) = 0;
};

} // namespace lumra
