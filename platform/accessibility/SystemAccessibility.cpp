/*
 * Gives out, for any process id, a fresh element whose every call answers APIDisabled.
 */
#include "accessibility/SystemAccessibility.h"

namespace lumra {

namespace {

class UnavailableElement : public AccessibilityElement {
public:
    AccessibilityReply copyAttribute(std::string_view) override { return {AccessibilityStatus::APIDisabled, {}}; }
    AccessibilityStatus setAttribute(std::string_view, const AccessibilityValue&) override {
        return AccessibilityStatus::APIDisabled;
    }
    AccessibilityStatus setMessagingTimeout(double) override { return AccessibilityStatus::APIDisabled; }
};

} // namespace

// Ignores the process id and makes a new element on each call, never null.
std::shared_ptr<AccessibilityElement> SystemAccessibility::applicationElement(pid_t) {
    return std::make_shared<UnavailableElement>();
}

} // namespace lumra
