#pragma once

#include "ranges/FCPXMLDragPayload.h"
#include "selects/LumraSelectsItem.h"

namespace lumra {

// A saved moment with the verified clip range that an assembly must hold for
// it: the range exported from the moment's original media, or the verified
// range of its ProRes editing copy.
struct LumraAssemblySource {
    LumraSelectsItem item;
    FCPXMLDragPayload payload;
};

} // namespace lumra
