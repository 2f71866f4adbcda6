#pragma once

#include <string_view>

namespace lumra {

// The attribute and role names that the accessibility layer shares with the
// applications it reads. Compared exactly, case-sensitively.
struct AccessibilityAttribute {
    static constexpr std::string_view Role = "AXRole";
    static constexpr std::string_view Children = "AXChildren";
    static constexpr std::string_view Parent = "AXParent";
    static constexpr std::string_view Description = "AXDescription";
    static constexpr std::string_view Value = "AXValue";
    static constexpr std::string_view Selected = "AXSelected";
    static constexpr std::string_view SelectedChildren = "AXSelectedChildren";
    // Whether the element receives keyboard input.
    static constexpr std::string_view Focused = "AXFocused";
};

struct AccessibilityRole {
    static constexpr std::string_view Application = "AXApplication";
    static constexpr std::string_view Window = "AXWindow";
    static constexpr std::string_view MenuBar = "AXMenuBar";
    static constexpr std::string_view Group = "AXGroup";
    static constexpr std::string_view Row = "AXRow";
    static constexpr std::string_view Cell = "AXCell";
    static constexpr std::string_view Outline = "AXOutline";
    static constexpr std::string_view TextField = "AXTextField";
    static constexpr std::string_view Handle = "AXHandle";
};

} // namespace lumra
