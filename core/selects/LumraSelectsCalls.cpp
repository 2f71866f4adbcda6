/*
 * Wraps each selects request to the library service as a coroutine and checks the decoded reply
 * against what was asked. Requests go through framed, which reads the active workspace, sends the
 * call with workspaceId added, reads the workspace again and only then decodes. The public calls
 * then apply their own reply checks (whole list, held range, order or list id) and throw a message
 * when one fails. keepRange makes its own first read, so its add request skips framed's opening
 * read.
 */
#include "selects/LumraSelectsCalls.h"

#include "service/JsonDecode.h"
#include "service/JsonObjectReader.h"
#include "service/LumraError.h"

#include <set>
#include <utility>

namespace lumra {

namespace {

// The first two are codes that the coordinator finds inside a failure's description and replaces
// with its own sentences; the last two travel as the description itself.
const char* const kWorkspaceChanged = "selects.workspace_changed";
const char* const kOrderChanged = "selects.order_changed";
const char* const kInvalidSelection = "Invalid Lumra selection.";
const char* const kDifferentRange =
    "Lumra saved a different source range. Review this selection in Lumra before continuing.";
// The list that a kept range goes to when the caller names none; the service
// finds or makes it by this name.
const char* const kDefaultListName = "Final Cut selects";

// The parameters are built outside the coroutines: g++ 12 miscompiles braced
// JSON inside one.
nlohmann::json withKey(const char* key, nlohmann::json value) {
    nlohmann::json params = nlohmann::json::object();
    params[key] = std::move(value);
    return params;
}

// At most 200 lists, of the statuses draft, ready and exported only.
nlohmann::json listsParams() {
    return {{"limit", 200}, {"statuses", {"draft", "ready", "exported"}}};
}

nlohmann::json keepPayload(const LumraSelectsRange& range, const std::optional<std::string>& list) {
    // The default name goes out even when a list is named; selectsId is added only for a named
    // list, and items always holds exactly this one range.
    nlohmann::json payload = {
        {"name", kDefaultListName},
        {"sourceKind", "search_result"},
        {"items", nlohmann::json::array({range.input()})},
    };
    if (list) {
        payload["selectsId"] = *list;
    }
    return withKey("payload", std::move(payload));
}

nlohmann::json reorderPayload(const LumraSelectsDetail& current, const std::vector<std::string>& ids) {
    // The current ids in order, with the list's updatedAt, go out as the state the reorder
    // expects, so the service can refuse when the list changed after `current` was read.
    std::vector<std::string> expectedIds;
    expectedIds.reserve(current.items.size());
    for (const LumraSelectsItem& item : current.items) {
        expectedIds.push_back(item.id);
    }
    return withKey("payload", {
                                  {"selectsId", current.list.id},
                                  {"itemIds", ids},
                                  {"expectedItemIds", expectedIds},
                                  {"expectedUpdatedAt", current.list.updatedAt},
                              });
}

bool holdsRange(const LumraSelectsDetail& detail, const LumraSelectsRange& range) {
    // True as soon as any moment contains the range's video, frames and frame duration; a list
    // with no moments never holds it.
    for (const LumraSelectsItem& item : detail.items) {
        if (item.contains(range.videoID, range.frames, range.frameDuration)) {
            return true;
        }
    }
    return false;
}

// The reply is list `id`, and each of its moments is of that list and appears once.
bool isWholeList(const LumraSelectsDetail& detail, const std::string& id) {
    // Repeats show as a set smaller than the item list: moments a, b, a give two ids for three
    // items and fail. A list with no moments passes when its own id matches.
    std::set<std::string> ids;
    bool ofThisList = detail.list.id == id;
    for (const LumraSelectsItem& item : detail.items) {
        ofThisList = ofThisList && item.selectsId == id;
        ids.insert(item.id);
    }
    return ofThisList && ids.size() == detail.items.size();
}

bool isInOrder(const LumraSelectsDetail& reordered, const std::string& list, const std::vector<std::string>& ids) {
    // The size check comes first and guards the indexing below: asking for [b, a] and getting [b,
    // a, c] fails before any id is compared.
    bool inOrder = reordered.list.id == list && reordered.items.size() == ids.size();
    for (size_t i = 0; inOrder && i < ids.size(); ++i) {
        inOrder = reordered.items[i].id == ids[i];
    }
    return inOrder;
}

// The callers below hold the client and the workspace for as long as these run.
Task<void> verified(const LumraDaemonClient& client, const std::string& workspace) {
    // The reply's required "id" text must equal the bound workspace; any other id throws the
    // workspace-changed code.
    const nlohmann::json data =
        co_await client.invoke<nlohmann::json>("app.get_active_workspace", nlohmann::json::object());
    if (JsonObjectReader(data, "data").requiredString("id") != workspace) {
        throw LumraError::message(kWorkspaceChanged);
    }
}

enum class Frame { VerifyFirst, AlreadyVerified };

// The request between two workspace reads. The reply is decoded only after
// the second read, so that a changed workspace wins over a reply that does
// not decode as well as over the call's own checks.
template <class T>
Task<T> framed(const LumraDaemonClient& client, const std::string& workspace, const char* method,
               nlohmann::json params, Frame frame = Frame::VerifyFirst) {
    if (frame == Frame::VerifyFirst) {
        co_await verified(client, workspace);
    }
    // Set after the caller's parameters, so it overwrites any workspaceId they carry.
    params["workspaceId"] = workspace;
    const nlohmann::json data = co_await client.invoke<nlohmann::json>(method, std::move(params));
    co_await verified(client, workspace);
    co_return JsonDecode<T>::decode(data, "data");
}

Task<LumraSelectsDetail> wholeList(const LumraDaemonClient& client, const std::string& id,
                                   const std::string& workspace) {
    LumraSelectsDetail detail =
        co_await framed<LumraSelectsDetail>(client, workspace, "app.get_selects_list", withKey("selectsId", id));
    // A reply for another list, or with a repeated moment, is refused rather than returned.
    if (!isWholeList(detail, id)) {
        throw LumraError::message(kInvalidSelection);
    }
    co_return detail;
}

} // namespace

Task<void> LumraSelectsCalls::verifyWorkspace(Client client, std::string workspace) {
    co_await verified(*client, workspace);
}

Task<std::vector<LumraSelectsSummary>> LumraSelectsCalls::lists(Client client, std::string workspace) {
    co_return co_await framed<std::vector<LumraSelectsSummary>>(*client, workspace, "app.list_selects_lists",
                                                                listsParams());
}

Task<LumraSelectsDetail> LumraSelectsCalls::detail(Client client, std::string id, std::string workspace) {
    co_return co_await wholeList(*client, id, workspace);
}

Task<LumraSelectsDetail> LumraSelectsCalls::create(Client client, std::string name, std::string workspace) {
    co_return co_await framed<LumraSelectsDetail>(*client, workspace, "app.create_selects_list",
                                                  withKey("name", std::move(name)));
}

Task<LumraSelectsDetail> LumraSelectsCalls::keepRange(Client client, LumraSelectsRange range,
                                                      std::optional<std::string> list, std::string workspace) {
    // With no list named, this is the only read before the add request; with a list, wholeList's
    // closing read also comes before it.
    co_await verified(*client, workspace);
    if (list) {
        // Keeping a range the list already holds must not save it twice.
        LumraSelectsDetail current = co_await wholeList(*client, *list, workspace);
        if (holdsRange(current, range)) {
            co_return current;
        }
    }
    // AlreadyVerified avoids a third read in a row, since the workspace was checked just before.
    LumraSelectsDetail saved = co_await framed<LumraSelectsDetail>(
        *client, workspace, "app.add_items_to_selects_list", keepPayload(range, list), Frame::AlreadyVerified);
    // The service decides where the range lands; a reply that does not hold it is refused even
    // though the request itself succeeded.
    if (!holdsRange(saved, range)) {
        throw LumraError::message(kDifferentRange);
    }
    co_return saved;
}

Task<LumraSelectsDetail> LumraSelectsCalls::reorder(Client client, LumraSelectsDetail detail,
                                                    std::vector<std::string> ids, std::string workspace) {
    LumraSelectsDetail reordered = co_await framed<LumraSelectsDetail>(
        *client, workspace, "app.reorder_selects_items", reorderPayload(detail, ids));
    // The reply must be the same list with exactly `ids`, in that order.
    if (!isInOrder(reordered, detail.list.id, ids)) {
        throw LumraError::message(kOrderChanged);
    }
    co_return reordered;
}

Task<LumraSelectsDetail> LumraSelectsCalls::remove(Client client, LumraSelectsItem item, std::string workspace) {
    LumraSelectsDetail detail = co_await framed<LumraSelectsDetail>(*client, workspace, "app.remove_selects_item",
                                                                    withKey("itemId", item.id));
    // Only the list id is checked, not whether the moment is gone from the reply.
    if (detail.list.id != item.selectsId) {
        throw LumraError::message(kInvalidSelection);
    }
    co_return detail;
}

} // namespace lumra
