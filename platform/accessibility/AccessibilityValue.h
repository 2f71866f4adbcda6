#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace lumra {

class AccessibilityElement;

// A value read from or written to an accessibility attribute: a Boolean, a
// number, a text, one element or a list of elements.
using AccessibilityValue = std::variant<bool, double, std::string, std::shared_ptr<AccessibilityElement>,
                                        std::vector<std::shared_ptr<AccessibilityElement>>>;

} // namespace lumra
