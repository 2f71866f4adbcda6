#pragma once

namespace lumra {

// The two size rules of the search window, in points.
struct SearchWindowLayout {
    // Below this height the window uses its compact sizes.
    static constexpr double kCompactBelowHeight = 380;
    // Below this width the connection label gives way.
    static constexpr double kConnectionLabelWidth = 650;

    static bool isCompact(double height) { return height < kCompactBelowHeight; }
    // While connected the label is hidden at any width.
    static bool hidesConnectionLabel(bool connected, double width) {
        return connected || width < kConnectionLabelWidth;
    }
};

} // namespace lumra
