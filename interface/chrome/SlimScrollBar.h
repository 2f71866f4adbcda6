#pragma once

class QScrollBar;

namespace lumra {

// The panels' vertical scroller: a slim, rounded `muted` thumb on no track,
// inset from the edge, without arrow buttons.
class SlimScrollBar {
public:
    SlimScrollBar() = delete;

    static void apply(QScrollBar& bar);
};

} // namespace lumra
