/*
 * Manages selects lists in the active Lumra library: listing, reading, creating, keeping a frame
 * range, reordering and removing items. Each public method runs one blocking job. The job builds a
 * SelectsRequests over a synchronous invoke bound to the client's shared state and the job's
 * cancellation token, then makes one request. SelectsRequests adds the workspace id to each
 * request and frames it with active-workspace reads. It then checks the reply against the request:
 * list id, item ownership, unique ids, order, or presence of the range. Any mismatch throws a
 * LumraError.
 */
#include "service/LumraDaemonClient.h"

#include "selects/LumraSelectsDetail.h"
#include "selects/LumraSelectsRange.h"
#include "selects/LumraSelectsSummary.h"
#include "service/JsonObjectReader.h"
#include "service/LumraError.h"

#include <functional>
#include <set>

namespace lumra {

namespace {

// Thrown as the message when the active workspace differs from the one the caller gave.
const char* const kWorkspaceChanged = "selects.workspace_changed";
// Thrown when a reordered list does not come back in exactly the requested order.
const char* const kOrderChanged = "selects.order_changed";
const char* const kInvalidSelection = "Invalid Lumra selection.";
const char* const kDifferentRange =
    "Lumra saved a different source range. Review this selection in Lumra before continuing.";
// The list that a kept range goes to when the caller names none; the service
// finds or makes it by this name.
const char* const kDefaultListName = "Final Cut selects";

// The selects requests over one blocking invoke. Each request is framed by
// two reads of the active workspace, so that a reply is never taken for a
// list of another library.
class SelectsRequests {
public:
    using Invoke = std::function<nlohmann::json(const std::string& method, const nlohmann::json& params)>;

    // m_workspace is the workspace id that every framed request sends and every read must match.
    SelectsRequests(Invoke invoke, std::string workspace)
        : m_invoke(std::move(invoke)), m_workspace(std::move(workspace)) {}

    // Makes one unframed request and compares its "id" with the expected workspace.
    void verifyWorkspace() const {
        const nlohmann::json data = m_invoke("app.get_active_workspace", nlohmann::json::object());
        if (JsonObjectReader(data, "data").requiredString("id") != m_workspace) {
            throw LumraError::message(kWorkspaceChanged);
        }
    }

    std::vector<LumraSelectsSummary> lists() const {
        // Asks for at most 200 lists in the draft, ready and exported statuses.
        return framed<std::vector<LumraSelectsSummary>>(
            "app.list_selects_lists", {{"limit", 200}, {"statuses", {"draft", "ready", "exported"}}});
    }

    // The reply must be the requested list, every item must belong to it, and item ids must be
    // unique. For example, two items with id "x" give a set of 1 against 2 items, which throws.
    LumraSelectsDetail detail(const std::string& id) const {
        LumraSelectsDetail detail = framed<LumraSelectsDetail>("app.get_selects_list", {{"selectsId", id}});
        std::set<std::string> ids;
        bool ofThisList = detail.list.id == id;
        for (const LumraSelectsItem& item : detail.items) {
            ofThisList = ofThisList && item.selectsId == id;
            ids.insert(item.id);
        }
        if (!ofThisList || ids.size() != detail.items.size()) {
            throw LumraError::message(kInvalidSelection);
        }
        return detail;
    }

    LumraSelectsDetail create(const std::string& name) const {
        return framed<LumraSelectsDetail>("app.create_selects_list", {{"name", name}});
    }

    LumraSelectsDetail keep(const LumraSelectsRange& range, const std::optional<std::string>& list) const {
        // A range counts as held when any item contains its video, frames and frame duration.
        const auto holdsRange = [&](const LumraSelectsDetail& detail) {
            for (const LumraSelectsItem& item : detail.items) {
                if (item.contains(range.videoID, range.frames, range.frameDuration)) {
                    return true;
                }
            }
            return false;
        };
        // The workspace is checked once here, so the add request below skips its first read. With
        // a named list, detail() still adds its own framing before the add.
        verifyWorkspace();
        nlohmann::json payload = {
            {"name", kDefaultListName},
            {"sourceKind", "search_result"},
            {"items", nlohmann::json::array({range.input()})},
        };
        if (list) {
            // Keeping a range the list already holds must not save it twice.
            LumraSelectsDetail current = detail(*list);
            // The current list is returned unchanged and nothing is sent.
            if (holdsRange(current)) {
                return current;
            }
            // Without a list, no selectsId is sent.
            payload["selectsId"] = *list;
        }
        LumraSelectsDetail saved = framed<LumraSelectsDetail>("app.add_items_to_selects_list",
                                                              {{"payload", std::move(payload)}},
                                                              Frame::AlreadyVerified);
        // The saved reply must contain the range. Otherwise the service stored something else and
        // the call throws.
        if (!holdsRange(saved)) {
            throw LumraError::message(kDifferentRange);
        }
        return saved;
    }

    // Sends the current item ids and updatedAt as expectations alongside the new order. The reply
    // must be the same list with exactly the requested ids, in order. For ids [b, a], a reply of
    // [b, a, c] fails on size.
    LumraSelectsDetail reorder(const LumraSelectsDetail& current, const std::vector<std::string>& ids) const {
        std::vector<std::string> expectedIds;
        expectedIds.reserve(current.items.size());
        for (const LumraSelectsItem& item : current.items) {
            expectedIds.push_back(item.id);
        }
        const nlohmann::json payload = {
            {"selectsId", current.list.id},
            {"itemIds", ids},
            {"expectedItemIds", expectedIds},
            {"expectedUpdatedAt", current.list.updatedAt},
        };
        LumraSelectsDetail reordered = framed<LumraSelectsDetail>("app.reorder_selects_items", {{"payload", payload}});
        bool inOrder = reordered.list.id == current.list.id && reordered.items.size() == ids.size();
        for (size_t i = 0; inOrder && i < ids.size(); ++i) {
            inOrder = reordered.items[i].id == ids[i];
        }
        if (!inOrder) {
            throw LumraError::message(kOrderChanged);
        }
        return reordered;
    }

    LumraSelectsDetail remove(const LumraSelectsItem& item) const {
        // The reply must be the list the removed item belonged to.
        LumraSelectsDetail detail = framed<LumraSelectsDetail>("app.remove_selects_item", {{"itemId", item.id}});
        if (detail.list.id != item.selectsId) {
            throw LumraError::message(kInvalidSelection);
        }
        return detail;
    }

private:
    // AlreadyVerified skips the first workspace read when the caller has just made it.
    enum class Frame { VerifyFirst, AlreadyVerified };

    // The request between two workspace reads. The reply is decoded only
    // after the second read, so that a changed workspace wins over a reply
    // that does not decode as well as over the call's own checks.
    template <class T>
    T framed(const char* method, nlohmann::json params, Frame frame = Frame::VerifyFirst) const {
        if (frame == Frame::VerifyFirst) {
            verifyWorkspace();
        }
        // params is a copy, and workspaceId is added to it or overwrites it in every framed
        // request.
        params["workspaceId"] = m_workspace;
        const nlohmann::json data = m_invoke(method, params);
        verifyWorkspace();
        return JsonDecode<T>::decode(data, "data");
    }

    Invoke m_invoke;
    std::string m_workspace;
};

// The blocking invoke of a client's shared state with the default time-out.
// The state's type is the client's own, so it is deduced here, not named.
template <class SharedState, class InvokeWith>
SelectsRequests::Invoke sender(SharedState state, InvokeWith invokeWith, const CancellationToken& token) {
    // The token is captured by reference, so the returned invoke must only be called while the
    // blocking job that owns the token is running.
    return [state = std::move(state), invokeWith, &token](const std::string& method, const nlohmann::json& params) {
        return invokeWith(*state, method, params, LumraDaemonClient::kDefaultTimeout, token);
    };
}

} // namespace

// Each call runs as one blocking job on its own copy of the shared state, so
// that it keeps what it uses even when the caller drops the client meanwhile.

Task<void> LumraDaemonClient::verifySelectsWorkspace(std::string workspace) const {
    // Only checks the workspace. Nothing is returned, and a mismatch throws kWorkspaceChanged.
    co_await runBlocking([state = m_state, workspace = std::move(workspace)](const CancellationToken& token) {
        SelectsRequests(sender(state, &LumraDaemonClient::invokeWith, token), workspace).verifyWorkspace();
    });
}

Task<std::vector<LumraSelectsSummary>> LumraDaemonClient::selectsLists(std::string workspace) const {
    co_return co_await runBlocking([state = m_state, workspace = std::move(workspace)](const CancellationToken& token) {
        return SelectsRequests(sender(state, &LumraDaemonClient::invokeWith, token), workspace).lists();
    });
}

Task<LumraSelectsDetail> LumraDaemonClient::selectsDetail(std::string id, std::string workspace) const {
    co_return co_await runBlocking(
        [state = m_state, id = std::move(id), workspace = std::move(workspace)](const CancellationToken& token) {
            return SelectsRequests(sender(state, &LumraDaemonClient::invokeWith, token), workspace).detail(id);
        });
}

Task<LumraSelectsDetail> LumraDaemonClient::createSelects(std::string name, std::string workspace) const {
    co_return co_await runBlocking(
        [state = m_state, name = std::move(name), workspace = std::move(workspace)](const CancellationToken& token) {
            return SelectsRequests(sender(state, &LumraDaemonClient::invokeWith, token), workspace).create(name);
        });
}

Task<LumraSelectsDetail> LumraDaemonClient::keepRange(LumraSelectsRange range, std::optional<std::string> list,
                                                      std::string workspace) const {
    // The range, list and workspace are moved into the job, so the caller's copies are not used
    // once the job starts.
    co_return co_await runBlocking([state = m_state, range = std::move(range), list = std::move(list),
                                    workspace = std::move(workspace)](const CancellationToken& token) {
        return SelectsRequests(sender(state, &LumraDaemonClient::invokeWith, token), workspace).keep(range, list);
    });
}

Task<LumraSelectsDetail> LumraDaemonClient::reorderSelects(LumraSelectsDetail detail, std::vector<std::string> ids,
                                                           std::string workspace) const {
    co_return co_await runBlocking([state = m_state, detail = std::move(detail), ids = std::move(ids),
                                    workspace = std::move(workspace)](const CancellationToken& token) {
        // detail is the caller's last read of the list. Its item ids and updatedAt become the
        // expectations sent to the service.
        return SelectsRequests(sender(state, &LumraDaemonClient::invokeWith, token), workspace).reorder(detail, ids);
    });
}

Task<LumraSelectsDetail> LumraDaemonClient::removeSelect(LumraSelectsItem item, std::string workspace) const {
    co_return co_await runBlocking(
        [state = m_state, item = std::move(item), workspace = std::move(workspace)](const CancellationToken& token) {
            return SelectsRequests(sender(state, &LumraDaemonClient::invokeWith, token), workspace).remove(item);
        });
}

} // namespace lumra
