/*
 * Drives each LumraSelectsCalls operation against a FakeLibraryService with FakeSelectsMethods
 * registered on it, and runs every Task to its end on a ManualExecutor. FakeSelectsMethods lets a
 * test switch the active workspace, rewrite the next reply of a method, or run code just before or
 * after it, so each check the calls make on replies can be hit on its own. The service's log of
 * called methods shows what each call sent, and a changed active workspace outranks every other
 * failure a call could end with. The last test runs a reorder and a removal from two clients at
 * once and checks that the service's list loses nothing and repeats nothing.
 */
#include "selects/LumraSelectsCalls.h"

#include "FakeLibraryService.h"
#include "FakeSelectsMethods.h"
#include "TaskTestSupport.h"
#include "service/LumraDecodingError.h"
#include "service/LumraError.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumra {
namespace {

using nlohmann::json;
using standin::FakeLibraryService;
using standin::FakeSelectsMethods;
using testing::runToEnd;

const std::string kWorkspace = "workspace-1";
// The texts the calls fail with. The dotted values are codes that LumraSelectsCalls reports as
// they are; the coordinator's tests show them turned into sentences.
const std::string kWorkspaceChanged = "selects.workspace_changed";
const std::string kOrderChanged = "selects.order_changed";
const std::string kInvalidSelection = "Invalid Lumra selection.";
const std::string kDifferentRange =
    "Lumra saved a different source range. Review this selection in Lumra before continuing.";

// Builds a range named after its video at 25 fps by default. Two ranges with the same frames but
// another frame duration count as different moments, as KeepingARangeTheListHoldsChangesNothing
// shows.
LumraSelectsRange rangeOf(const std::string& video, FrameRange frames, double frameDuration = 1.0 / 25) {
    return LumraSelectsRange{.videoID = video,
                             .name = video + " moment",
                             .frames = frames,
                             .frameDuration = frameDuration,
                             .sourceOrigin = 3600};
}

// Each test gets a fresh service, runtime and client, and the client is built from this service's
// data directory and port.
class LumraSelectsCallsTest : public ::testing::Test {
protected:
    FakeLibraryService service;
    FakeSelectsMethods selects{service};
    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
    std::shared_ptr<const LumraDaemonClient> client = newClient();

    std::shared_ptr<const LumraDaemonClient> newClient() {
        return std::make_shared<LumraDaemonClient>(LumraConnection(service.dataDirectory(), service.port()));
    }

    // Runs the task to completion on the manual executor. An error the task ends with comes out of
    // this call, and failure() relies on that.
    template <class T>
    T run(Task<T> task) {
        return runToEnd(runtime, executor, std::move(task));
    }

    // The text of the LumraError that `task` ends with.
    template <class T>
    std::string failure(Task<T> task) {
        try {
            run(std::move(task));
        } catch (const LumraError& error) {
            return error.errorDescription();
        }
        // Reached only when the task succeeded. The empty text returned then also fails any
        // EXPECT_EQ against an error text.
        ADD_FAILURE() << "no LumraError";
        return {};
    }

    // A list in the workspace with moments of the videos given, 25 fps.
    std::string seededList(const std::vector<std::string>& videos, const std::string& name = "Cuts") {
        const std::string list = selects.createList(kWorkspace, name);
        int64_t frame = 0;
        for (const std::string& video : videos) {
            // Moments are 25 frames long and start 50 frames apart, so none overlap: v1 gets 0–25,
            // v2 gets 50–75, and so on.
            selects.addItem(kWorkspace, list, rangeOf(video, {frame, frame + 25}).input());
            frame += 50;
        }
        return list;
    }

    LumraSelectsDetail read(const std::string& list) { return run(LumraSelectsCalls::detail(client, list, kWorkspace)); }

    static std::vector<std::string> idsOf(const LumraSelectsDetail& detail) {
        std::vector<std::string> ids;
        for (const LumraSelectsItem& item : detail.items) {
            ids.push_back(item.id);
        }
        return ids;
    }

    std::vector<std::string> selectsRequests() const {
        std::vector<std::string> methods = service.calledMethods();
        std::erase(methods, FakeSelectsMethods::kActiveWorkspaceMethod);
        return methods;
    }
    // Counts the active-workspace reads over all requests the test has made so far.
    size_t workspaceReads() const {
        const std::vector<std::string> methods = service.calledMethods();
        return std::count(methods.begin(), methods.end(), FakeSelectsMethods::kActiveWorkspaceMethod);
    }
};

// Once the active workspace differs, every call must fail with the workspace code after a single
// workspace read.
TEST_F(LumraSelectsCallsTest, AnotherWorkspaceBeforeTheCallSendsNothingElse) {
    const std::string list = seededList({"v1"});
    const LumraSelectsDetail detail = read(list);
    selects.setActiveWorkspace("workspace-2");
    // The log length after seeding and the first read, so that only what the failing calls add is
    // compared below.
    const size_t before = service.calledMethods().size();

    const std::vector<std::pair<const char*, std::function<std::string()>>> calls = {
        {"lists", [&] { return failure(LumraSelectsCalls::lists(client, kWorkspace)); }},
        {"detail", [&] { return failure(LumraSelectsCalls::detail(client, list, kWorkspace)); }},
        {"create", [&] { return failure(LumraSelectsCalls::create(client, "New", kWorkspace)); }},
        {"keep", [&] { return failure(LumraSelectsCalls::keepRange(client, rangeOf("v9", {0, 5}), list, kWorkspace)); }},
        {"keep anywhere", [&] { return failure(LumraSelectsCalls::keepRange(client, rangeOf("v9", {0, 5}), std::nullopt, kWorkspace)); }},
        {"reorder", [&] { return failure(LumraSelectsCalls::reorder(client, detail, idsOf(detail), kWorkspace)); }},
        {"remove", [&] { return failure(LumraSelectsCalls::remove(client, detail.items[0], kWorkspace)); }},
        {"verify", [&] { return failure(LumraSelectsCalls::verifyWorkspace(client, kWorkspace)); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), kWorkspaceChanged);
    }
    const std::vector<std::string> methods = service.calledMethods();
    // Eight calls produce eight workspace reads and nothing else, so no call reached its own
    // method.
    EXPECT_EQ(std::vector<std::string>(methods.begin() + static_cast<std::ptrdiff_t>(before), methods.end()),
              std::vector<std::string>(calls.size(), FakeSelectsMethods::kActiveWorkspaceMethod));
}

TEST_F(LumraSelectsCallsTest, AWorkspaceChangeDuringTheCallWinsEvenOverItsReplyChecks) {
    // The range is saved, yet the call fails: the list may belong to another library now.
    selects.switchWorkspaceDuringNext(FakeSelectsMethods::kAddMethod, "workspace-2");
    // The add is carried out before the switch is noticed, so the service holds one list although
    // the call failed.
    EXPECT_EQ(failure(LumraSelectsCalls::keepRange(client, rangeOf("v1", {0, 25}), std::nullopt, kWorkspace)), kWorkspaceChanged);
    EXPECT_EQ(selects.listCount(kWorkspace), 1u);

    // A reply that would fail its own checks, or not even decode.
    selects.setActiveWorkspace(kWorkspace);
    const std::string list = seededList({"v1", "v2"});
    const LumraSelectsDetail detail = read(list);
    selects.switchWorkspaceDuringNext(FakeSelectsMethods::kReorderMethod, "workspace-2");
    // Without the switch this reply would not decode; with the switch, the workspace code is what
    // comes out.
    selects.editNextReply(FakeSelectsMethods::kReorderMethod, [](json) { return json{{"not", "a list"}}; });
    EXPECT_EQ(failure(LumraSelectsCalls::reorder(client, detail, {idsOf(detail)[1], idsOf(detail)[0]}, kWorkspace)),
              kWorkspaceChanged);

    selects.setActiveWorkspace(kWorkspace);
    // A detail that names another list would otherwise end with the invalid-selection text, and
    // the switch outranks that too.
    selects.switchWorkspaceDuringNext(FakeSelectsMethods::kDetailMethod, "workspace-2");
    selects.editNextReply(FakeSelectsMethods::kDetailMethod, [](json data) {
        data["list"]["id"] = "another";
        return data;
    });
    EXPECT_EQ(failure(LumraSelectsCalls::detail(client, list, kWorkspace)), kWorkspaceChanged);
}

TEST_F(LumraSelectsCallsTest, KeepingARangeTheListHoldsChangesNothing) {
    const std::string list = seededList({"v1"});
    const size_t methodsBefore = service.calledMethods().size();
    const LumraSelectsDetail kept = run(LumraSelectsCalls::keepRange(client, rangeOf("v1", {0, 25}), list, kWorkspace));
    EXPECT_EQ(kept, read(list));
    const std::vector<std::string> methods = service.calledMethods();
    // The last three requests belong to read(list): a workspace read, the list fetch and another
    // workspace read. What remains is keepRange's own traffic: a workspace check, then a detail
    // fetch between two checks, and no add.
    EXPECT_EQ(std::vector<std::string>(methods.begin() + static_cast<std::ptrdiff_t>(methodsBefore), methods.end() - 3),
              (std::vector<std::string>{"app.get_active_workspace", "app.get_active_workspace",
                                        "app.get_selects_list", "app.get_active_workspace"}));
    // The range 0–25 at 25 fps is the moment seededList made for v1, so nothing is added.
    EXPECT_TRUE(selects.received(FakeSelectsMethods::kAddMethod).empty());

    // The same frames at another frame duration are another range.
    const LumraSelectsDetail added = run(LumraSelectsCalls::keepRange(client, rangeOf("v1", {0, 25}, 1.0 / 24), list, kWorkspace));
    // The list now holds the seeded moment and the same frames at 24 fps.
    EXPECT_EQ(added.items.size(), 2u);
    const json payload = selects.received(FakeSelectsMethods::kAddMethod).at(0);
    // The add request carries the workspace, the target list, the default list name, the source
    // kind, and the range's input form as its single item.
    EXPECT_EQ(payload["workspaceId"], kWorkspace);
    EXPECT_EQ(payload["payload"]["selectsId"], list);
    EXPECT_EQ(payload["payload"]["name"], "Final Cut selects");
    EXPECT_EQ(payload["payload"]["sourceKind"], "search_result");
    EXPECT_EQ(payload["payload"]["items"], json::array({rangeOf("v1", {0, 25}, 1.0 / 24).input()}));
}

TEST_F(LumraSelectsCallsTest, KeepingWithoutAListGoesToTheServicesDefaultList) {
    const LumraSelectsDetail first = run(LumraSelectsCalls::keepRange(client, rangeOf("v1", {0, 25}), std::nullopt, kWorkspace));
    const LumraSelectsDetail second = run(LumraSelectsCalls::keepRange(client, rangeOf("v2", {5, 30}), std::nullopt, kWorkspace));
    // Both keeps land in one list that has the default name, and that list ends up holding both
    // moments.
    EXPECT_EQ(first.list.name, "Final Cut selects");
    EXPECT_EQ(second.list.id, first.list.id);
    EXPECT_EQ(second.items.size(), 2u);
    // Without a target list no selectsId is sent, and the default name is sent instead.
    for (const json& params : selects.received(FakeSelectsMethods::kAddMethod)) {
        EXPECT_FALSE(params["payload"].contains("selectsId"));
        EXPECT_EQ(params["payload"]["name"], "Final Cut selects");
    }
    // Two workspace reads around the add, none more.
    EXPECT_EQ(workspaceReads(), 4u);
}

TEST_F(LumraSelectsCallsTest, AListThatLacksTheKeptRangeIsRefused) {
    const std::string list = seededList({"v1"});
    // Each edit breaks the last item of the add reply, so the range in the answer no longer
    // matches the range that was asked for.
    const std::vector<std::pair<const char*, std::function<json(json)>>> edits = {
        {"moment dropped", [](json data) { data["items"].erase(data["items"].size() - 1); return data; }},
        {"other frames", [](json data) { data["items"].back()["endFrames"] = 99; return data; }},
        {"other rate", [](json data) { data["items"].back()["frameRate"] = 24; return data; }},
        {"no rate", [](json data) { data["items"].back().erase("frameRate"); return data; }},
        {"other video", [](json data) { data["items"].back()["videoId"] = "v0"; return data; }},
    };
    int64_t frame = 0;
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        // Each range is new to the list, so that the add request is sent.
        selects.editNextReply(FakeSelectsMethods::kAddMethod, edit);
        // Every case ends with the different-range sentence, not the invalid-selection one, even
        // when the reply drops the moment entirely.
        EXPECT_EQ(failure(LumraSelectsCalls::keepRange(client, rangeOf("v7", {frame, frame + 10}), list, kWorkspace)), kDifferentRange);
        frame += 10;
    }
    // The list's identity is not what is checked: the range is.
    selects.editNextReply(FakeSelectsMethods::kAddMethod, [](json data) {
        data["list"]["id"] = "elsewhere";
        return data;
    });
    // The reply names another list but still holds the v8 range, so the keep succeeds.
    EXPECT_NO_THROW(run(LumraSelectsCalls::keepRange(client, rangeOf("v8", {0, 10}), list, kWorkspace)));
}

TEST_F(LumraSelectsCallsTest, ADetailMustBeThatListWithDistinctMomentsOfIt) {
    const std::string list = seededList({"v1", "v2"});
    // The three edits break the list id, one item's owning list, and the uniqueness of item ids.
    // Each ends with the invalid-selection sentence rather than a decoding error.
    const std::vector<std::pair<const char*, std::function<json(json)>>> edits = {
        {"another list", [](json data) { data["list"]["id"] = "other"; return data; }},
        {"a foreign moment", [](json data) { data["items"][1]["selectsId"] = "other"; return data; }},
        {"a repeated moment", [](json data) { data["items"][1]["id"] = data["items"][0]["id"]; return data; }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        selects.editNextReply(FakeSelectsMethods::kDetailMethod, edit);
        EXPECT_EQ(failure(LumraSelectsCalls::detail(client, list, kWorkspace)), kInvalidSelection);
    }
    // A list with no items passes the checks and yields an empty detail.
    EXPECT_TRUE(read(selects.createList(kWorkspace, "Empty")).items.empty());

    selects.editNextReply(FakeSelectsMethods::kDetailMethod, [](json data) {
        data["items"][0].erase("conformWarnings");
        return data;
    });
    // A missing conformWarnings field is a decoding failure, thrown as LumraDecodingError instead
    // of a LumraError text.
    EXPECT_THROW(read(list), LumraDecodingError);
}

TEST_F(LumraSelectsCallsTest, ListingAsksForTheLiveStatusesAndFailsAsAWhole) {
    EXPECT_TRUE(run(LumraSelectsCalls::lists(client, kWorkspace)).empty());
    seededList({"v1"}, "A");
    // An archived list and a list in another workspace are created, and neither may appear in the
    // listing below.
    selects.createList(kWorkspace, "Old", "archived");
    selects.createList("workspace-2", "Elsewhere");
    const std::vector<LumraSelectsSummary> lists = run(LumraSelectsCalls::lists(client, kWorkspace));
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].name, "A");
    EXPECT_EQ(lists[0].itemCount, 1);
    const json params = selects.received(FakeSelectsMethods::kListsMethod).back();
    // The listing asks for at most 200 lists in the draft, ready and exported statuses, so
    // archived lists are not asked for.
    EXPECT_EQ(params, (json{{"workspaceId", kWorkspace}, {"limit", 200}, {"statuses", {"draft", "ready", "exported"}}}));
    // The limit must be sent as a JSON integer, not as 200.0.
    EXPECT_TRUE(params["limit"].is_number_integer());

    // The reply holds one well-formed entry plus a copy that lacks updatedAt. The whole listing
    // fails rather than dropping the bad entry.
    selects.editNextReply(FakeSelectsMethods::kListsMethod, [](json data) {
        data.push_back(data[0]);
        data[1].erase("updatedAt");
        return data;
    });
    EXPECT_THROW(run(LumraSelectsCalls::lists(client, kWorkspace)), LumraDecodingError);
}

TEST_F(LumraSelectsCallsTest, ReorderSendsTheExpectedStateAndChecksTheAnswer) {
    const std::string list = seededList({"v1", "v2", "v3"});
    const LumraSelectsDetail detail = read(list);
    const std::vector<std::string> ids = idsOf(detail);
    // With ids a, b, c, the wanted order is c, a, b.
    const std::vector<std::string> wanted = {ids[2], ids[0], ids[1]};

    const LumraSelectsDetail reordered = run(LumraSelectsCalls::reorder(client, detail, wanted, kWorkspace));
    EXPECT_EQ(idsOf(reordered), wanted);
    EXPECT_EQ(selects.itemIDs(kWorkspace, list), wanted);
    // Besides the new order, the request sends the item order and updatedAt that the caller last
    // saw, so the service can refuse a list that has since changed.
    EXPECT_EQ(selects.received(FakeSelectsMethods::kReorderMethod).back(),
              (json{{"workspaceId", kWorkspace},
                    {"payload",
                     {{"selectsId", list},
                      {"itemIds", wanted},
                      {"expectedItemIds", ids},
                      {"expectedUpdatedAt", detail.list.updatedAt}}}}));

    // Each edit gives an answer that disagrees with the request: another list, the first two items
    // swapped back, or the third moment gone.
    const std::vector<std::pair<const char*, std::function<json(json)>>> edits = {
        {"another list", [](json data) { data["list"]["id"] = "other"; return data; }},
        {"the old order", [&](json data) {
             std::swap(data["items"][0], data["items"][1]);
             return data;
         }},
        {"a moment missing", [](json data) { data["items"].erase(2); return data; }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        // The service carries each reorder out; only its answer is edited.
        const LumraSelectsDetail current = read(list);
        std::vector<std::string> swapped = idsOf(current);
        std::swap(swapped[0], swapped[1]);
        selects.editNextReply(FakeSelectsMethods::kReorderMethod, edit);
        // Every mismatch in the answer ends with the order-changed code, even a reply that only
        // names another list.
        EXPECT_EQ(failure(LumraSelectsCalls::reorder(client, current, swapped, kWorkspace)), kOrderChanged);
    }
}

TEST_F(LumraSelectsCallsTest, RemoveChecksOnlyTheListIdentity) {
    const std::string list = seededList({"v1", "v2"});
    const LumraSelectsDetail detail = read(list);
    selects.editNextReply(FakeSelectsMethods::kRemoveMethod, [](json data) {
        data["list"]["id"] = "other";
        return data;
    });
    // A reply for another list ends with the invalid-selection text, although the service has
    // already removed the moment.
    EXPECT_EQ(failure(LumraSelectsCalls::remove(client, detail.items[0], kWorkspace)), kInvalidSelection);

    // A service that answers with the moment still there is believed.
    const json remaining = selects.detail(kWorkspace, list)["items"][0];
    // After the first removal the service holds only the v2 moment. So remaining is the very
    // moment removed next, and the edited reply claims it is still there.
    selects.editNextReply(FakeSelectsMethods::kRemoveMethod, [remaining](json data) {
        data["items"].push_back(remaining);
        return data;
    });
    EXPECT_NO_THROW(run(LumraSelectsCalls::remove(client, detail.items[1], kWorkspace)));
    // The service's list really is empty, because both removals were carried out.
    EXPECT_EQ(selects.itemIDs(kWorkspace, list), std::vector<std::string>{});
    // A removal is addressed by item id alone, with no list id.
    EXPECT_EQ(selects.received(FakeSelectsMethods::kRemoveMethod).back(),
              (json{{"workspaceId", kWorkspace}, {"itemId", detail.items[1].id}}));
}

TEST_F(LumraSelectsCallsTest, CreateSendsTheNameUnchanged) {
    // The leading spaces and trailing newline reach the service as typed; trimming happens in the
    // coordinator, as CreateTrimsAndCutsTheName shows.
    const LumraSelectsDetail created = run(LumraSelectsCalls::create(client, "  Rough cut\n", kWorkspace));
    EXPECT_EQ(created.list.name, "  Rough cut\n");
    EXPECT_TRUE(created.items.empty());
    EXPECT_EQ(selects.received(FakeSelectsMethods::kCreateMethod).back(),
              (json{{"workspaceId", kWorkspace}, {"name", "  Rough cut\n"}}));
}

// Two clients on one list: one reorders what it read while the other removes
// a moment. Whichever wins, the service's list loses nothing else and repeats
// nothing, and the loser learns that the list changed.
TEST_F(LumraSelectsCallsTest, RacingReorderAndRemoveLoseNothing) {
    const std::string list = seededList({"v1", "v2", "v3", "v4"});
    const auto other = newClient();
    const LumraSelectsDetail seen = read(list);
    const std::vector<std::string> ids = idsOf(seen);
    // With ids a, b, c, d, the reorder asks for d, c, b, a.
    const std::vector<std::string> reversed(ids.rbegin(), ids.rend());

    // The removal arrives first: the reorder's expected state no longer holds.
    selects.setOrderRefusal("The list changed; reload it.");
    // Removing ids[1] just before the reorder reaches the service makes the expected item ids
    // stale, so the service refuses with the sentence set above.
    selects.beforeNext(FakeSelectsMethods::kReorderMethod, [&] { selects.removeItem(kWorkspace, ids[1]); });
    EXPECT_EQ(failure(LumraSelectsCalls::reorder(client, seen, reversed, kWorkspace)), "The list changed; reload it.");
    // The refusal is passed on word for word. The service keeps the removal and does not reorder.
    EXPECT_EQ(selects.itemIDs(kWorkspace, list), (std::vector<std::string>{ids[0], ids[2], ids[3]}));

    // The removal lands between the reorder and its answer.
    const LumraSelectsDetail fresh = read(list);
    const std::vector<std::string> order = {ids[3], ids[2], ids[0]};
    // This time the reorder is carried out, giving d, c, a. Then ids[2] is removed before the
    // answer is built, so the answer is the service's current detail without that moment.
    selects.afterNext(FakeSelectsMethods::kReorderMethod, [&] { selects.removeItem(kWorkspace, ids[2]); });
    selects.editNextReply(FakeSelectsMethods::kReorderMethod, [&](json) { return selects.detail(kWorkspace, list); });
    EXPECT_EQ(failure(LumraSelectsCalls::reorder(client, fresh, order, kWorkspace)), kOrderChanged);
    // The answer lacks a moment that was asked for, so the call fails with the order-changed code,
    // and the service is left holding d, a.
    EXPECT_EQ(selects.itemIDs(kWorkspace, list), (std::vector<std::string>{ids[3], ids[0]}));

    // Truly concurrent rounds: each client works from its own fresh read.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Each round seeds a fresh five-moment list, with a name that includes the round number.
        const std::string racing = seededList({"a", "b", "c", "d", "e"}, "Race " + std::to_string(round));
        const LumraSelectsDetail mine = read(racing);
        const LumraSelectsDetail theirs = run(LumraSelectsCalls::detail(other, racing, kWorkspace));
        std::vector<std::string> mineReversed = idsOf(mine);
        std::reverse(mineReversed.begin(), mineReversed.end());
        // Both tasks increment finished when they end. The reorder records its failure text rather
        // than letting it escape, so either outcome counts as finished.
        int finished = 0;
        std::optional<std::string> reorderFailure;
        auto reorder = [&]() -> Task<void> {
            try {
                co_await LumraSelectsCalls::reorder(client, mine, mineReversed, kWorkspace);
            } catch (const LumraError& error) {
                reorderFailure = error.errorDescription();
            }
            ++finished;
        };
        auto remove = [&]() -> Task<void> {
            // round % 5 removes each position twice over the ten rounds.
            co_await LumraSelectsCalls::remove(other, theirs.items[round % 5], kWorkspace);
            ++finished;
        };
        runtime.spawn(reorder());
        runtime.spawn(remove());
        // Pumps the executor until both tasks end, bounded by testing::kHangBound so that a stall
        // fails the test instead of hanging it.
        ASSERT_TRUE(executor.runUntil([&] { return finished == 2; }, testing::kHangBound));

        std::vector<std::string> expected = idsOf(mine);
        std::erase(expected, theirs.items[round % 5].id);
        std::vector<std::string> present = selects.itemIDs(kWorkspace, racing);
        // No moment may appear twice, and the moments present must be exactly the first read minus
        // the removed one, whichever request landed first.
        EXPECT_EQ(std::set<std::string>(present.begin(), present.end()).size(), present.size());
        std::sort(expected.begin(), expected.end());
        std::sort(present.begin(), present.end());
        EXPECT_EQ(present, expected);
        // A racing reorder may succeed. If it fails, the failure must be either the service
        // refusing stale expectations or the answer not matching the request.
        if (reorderFailure) {
            EXPECT_TRUE(*reorderFailure == kOrderChanged || *reorderFailure == "The list changed; reload it.")
                << *reorderFailure;
        }
    }
}

} // namespace
} // namespace lumra
