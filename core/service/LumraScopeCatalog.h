#pragma once

#include "service/LumraScopeCollection.h"
#include "service/LumraScopeFolder.h"
#include "service/LumraScopeSource.h"

#include <string>
#include <vector>

namespace lumra {

// What a search can be narrowed to in one workspace, each list in the
// service's order. `folders` is empty when the service offers no folder tree.
struct LumraScopeCatalog {
    std::string workspaceID;
    std::vector<LumraScopeSource> sources;
    std::vector<LumraScopeFolder> folders;
    std::vector<LumraScopeCollection> collections;

    bool operator==(const LumraScopeCatalog&) const = default;
};

} // namespace lumra
