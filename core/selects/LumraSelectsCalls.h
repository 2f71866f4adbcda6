#pragma once

#include "selects/LumraSelectsDetail.h"
#include "selects/LumraSelectsItem.h"
#include "selects/LumraSelectsRange.h"
#include "selects/LumraSelectsSummary.h"
#include "service/LumraDaemonClient.h"
#include "tasks/Task.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

// The selects calls of the library service, made through `client`, which each
// call keeps until it ends. Every call but the first reads the active
// workspace before and after its request and fails with the message
// "selects.workspace_changed" when it is not `workspace` (sending nothing when
// it differs before); that code wins over the call's own reply checks. Every
// failure of the client passes through unchanged.
class LumraSelectsCalls {
public:
    using Client = std::shared_ptr<const LumraDaemonClient>;

    LumraSelectsCalls() = delete;

    // Returns when the service's active workspace is `workspace`; throws the
    // message "selects.workspace_changed" otherwise.
    static Task<void> verifyWorkspace(Client client, std::string workspace);
    // Draft, ready and exported lists, at most 200, in the service's order.
    static Task<std::vector<LumraSelectsSummary>> lists(Client client, std::string workspace);
    // "Invalid Lumra selection." unless the reply is list `id` with distinct
    // moments of that list.
    static Task<LumraSelectsDetail> detail(Client client, std::string id, std::string workspace);
    // Sends `name` as given.
    static Task<LumraSelectsDetail> create(Client client, std::string name, std::string workspace);
    // Saves `range` into `list`, or without a list into "Final Cut selects" as
    // the service chooses. A named list that already holds the range comes
    // back as read, with nothing added. "Lumra saved a different source
    // range. …" when the returned list lacks the range.
    static Task<LumraSelectsDetail> keepRange(Client client, LumraSelectsRange range, std::optional<std::string> list,
                                              std::string workspace);
    // Puts the moments of `detail`'s list in the order `ids`, on condition
    // that the service still has them as `detail` shows them. A refusal is
    // the service's own message; a reply that is another list or in another
    // order fails with "selects.order_changed".
    static Task<LumraSelectsDetail> reorder(Client client, LumraSelectsDetail detail, std::vector<std::string> ids,
                                            std::string workspace);
    // Returns the moment's list after the removal; "Invalid Lumra selection."
    // when the reply is another list.
    static Task<LumraSelectsDetail> remove(Client client, LumraSelectsItem item, std::string workspace);
};

} // namespace lumra
