#pragma once

#include "accessibility/AccessibilityValue.h"

#include <optional>
#include <string_view>

namespace lumra {

// How one accessibility call ended.
enum class AccessibilityStatus {
    Success,
    // The attribute exists but holds nothing.
    NoValue,
    AttributeUnsupported,
    // The value cannot be written to this attribute (wrong type, read-only).
    IllegalArgument,
    // The element no longer exists in the application.
    InvalidElement,
    // The application did not answer within the messaging time-out.
    CannotComplete,
    // No accessibility service is available to this process.
    APIDisabled,
    Failure,
};

struct AccessibilityReply {
    AccessibilityStatus status = AccessibilityStatus::Failure;
    // Present exactly when status is Success.
    std::optional<AccessibilityValue> value;
};

// One user-interface element of another application, reached through the
// accessibility service. Every call is synchronous: it blocks until the
// application answers or the messaging time-out passes (CannotComplete).
class AccessibilityElement {
public:
    AccessibilityElement() = default;
    AccessibilityElement(const AccessibilityElement&) = delete;
    AccessibilityElement& operator=(const AccessibilityElement&) = delete;
    virtual ~AccessibilityElement() = default;

    virtual AccessibilityReply copyAttribute(std::string_view name) = 0;
    virtual AccessibilityStatus setAttribute(std::string_view name, const AccessibilityValue& value) = 0;
    // The longest wait for an answer to each later call on this element; set
    // on an application element, it holds for every element of that
    // application that has none of its own. 0 restores the service's default.
    // A negative or non-finite time is IllegalArgument.
    virtual AccessibilityStatus setMessagingTimeout(double seconds) = 0;
};

} // namespace lumra
