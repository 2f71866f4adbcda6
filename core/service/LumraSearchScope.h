#pragma once

#include "service/LumraScopeCollection.h"
#include "service/LumraSearchFolder.h"
#include "service/LumraSearchMode.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace lumra {

// The filters of a search. The workspace id is never sent: the searches use
// it to check that the library did not change under the scope, and skip the
// check when it is absent (which differs from an empty id).
struct LumraSearchScope {
    std::optional<std::string> workspaceID;
    LumraSearchMode mode = LumraSearchMode::All;
    std::optional<LumraSearchFolder> folder;
    std::optional<LumraScopeCollection> collection;

    // The rule tree of the folder and collection filters, {"operator": "and",
    // "rules": [folder rule, collection rule]} with only the present ones;
    // nothing when neither is set. The mode never makes a rule.
    std::optional<nlohmann::json> rules() const;

    // The "options" object of a video search: the query as given (not
    // trimmed), the limit, the mode's search sources unless the mode is All,
    // and the rule tree when there is one.
    nlohmann::json options(const std::string& query, int64_t limit = 30) const;

    bool operator==(const LumraSearchScope&) const = default;
};

} // namespace lumra
