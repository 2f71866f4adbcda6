#pragma once

#include "reveal/FinalCutRevealRequest.h"

namespace lumra {

// The checks and the building of FinalCutRevealRequest::selection().
FinalCutRevealRequest::Selection requestSelection(const FinalCutRevealRequest& request, double now);

} // namespace lumra
