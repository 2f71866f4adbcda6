/*
 * Exercises LumraSelectsCoordinator, which holds the lists, the chosen list's detail and a status
 * message for one client and workspace, and runs reloads and changes as tasks on a TaskRuntime.
 * Tests bind it with configure, then pump the ManualExecutor until neither a reload nor a change
 * is running. The chosen list is remembered per workspace in a SettingsStore, and when that list
 * has vanished the coordinator falls back to the first list with the exact default name. Only one
 * reload or change runs at a time: a change cancels a running reload and drops its result, and
 * other requests made during a change are ignored. A failed change is followed by a reload whose
 * message is the failure's sentence.
 */
#include "selects/LumraSelectsCoordinator.h"

#include "FakeLibraryService.h"
#include "FakeSelectsMethods.h"
#include "localization/Localization.h"
#include "selects/SelectsListName.h"
#include "selects/SelectsText.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraDecodingError.h"
#include "service/LumraError.h"
#include "settings/SettingsStore.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumra {
namespace {

using nlohmann::json;
using standin::FakeLibraryService;
using standin::FakeSelectsMethods;

const std::string kWorkspace = "workspace-1";
// The settings keys under which the chosen lists of workspace-1 and workspace-2 are stored, as
// EachWorkspaceRemembersItsOwnList shows.
const std::string kKey1 = "LumraFinalCut.Selects.484d4f88b59b95fc9409ad7018107c51e26f7cc196e3e48caa9f7ccbfb509fbf";
const std::string kKey2 = "LumraFinalCut.Selects.773926715826919ff5b9609bec78a726d08294855ea8f0500b15a2cbe956f3ce";
// The sentences the coordinator shows for: no client, missing selects capabilities, a missing
// reorder capability, and the two LumraSelectsCalls codes.
const std::string kConnect = "Connect to Lumra to load your saved moments.";
const std::string kUpdate = "Update Lumra to use saved selections in this extension.";
const std::string kUpdateReorder = "Update Lumra to reorder saved moments.";
const std::string kOrderChangedText = "This selection changed in Lumra. Refresh before reordering it.";
const std::string kWorkspaceChangedText = "The Lumra library changed. Reopen Selects in the current library.";

// Ranges at 25 fps with no source origin, named just by their video.
LumraSelectsRange rangeOf(const std::string& video, FrameRange frames) {
    return LumraSelectsRange{
        .videoID = video, .name = video, .frames = frames, .frameDuration = 1.0 / 25, .sourceOrigin = 0};
}

class LumraSelectsCoordinatorTest : public ::testing::Test {
protected:
    // Every capability is advertised unless a test removes some, and changes counts each onChange
    // notification.
    LumraSelectsCoordinatorTest() {
        service.setCapabilities(FakeSelectsMethods::allCapabilities());
        coordinator->onChange = [this] { ++changes; };
    }

    FakeLibraryService service;
    FakeSelectsMethods selects{service};
    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
    // The coordinator writes chosen list ids into this in-memory store, and tests read and seed it
    // directly.
    std::unique_ptr<SettingsStore> defaults = SettingsStore::inMemory();
    std::unique_ptr<LumraSelectsCoordinator> coordinator =
        std::make_unique<LumraSelectsCoordinator>(runtime, *defaults);
    std::shared_ptr<const LumraDaemonClient> client = newClient();
    int changes = 0;

    std::shared_ptr<const LumraDaemonClient> newClient() {
        return std::make_shared<LumraDaemonClient>(LumraConnection(service.dataDirectory(), service.port()));
    }

    // Pumps the main thread until no reload or change runs.
    void settle() {
        // Waits, bounded by kHangBound, until nothing is running. It then drains any work the last
        // task posted, so the coordinator's state is final.
        ASSERT_TRUE(executor.runUntil([&] { return !coordinator->isRefreshing() && !coordinator->isMutating(); },
                                      testing::kHangBound));
        executor.runPending();
    }

    void bind(const std::string& workspace = kWorkspace) {
        coordinator->configure(client, workspace);
        settle();
    }

    std::string seededList(const std::string& name, const std::vector<std::string>& videos,
                           const std::string& workspace = kWorkspace) {
        const std::string list = selects.createList(workspace, name);
        int64_t frame = 0;
        for (const std::string& video : videos) {
            selects.addItem(workspace, list, rangeOf(video, {frame, frame + 25}).input());
            // Moments follow each other without gaps: 0–25, then 25–50, and so on.
            frame += 25;
        }
        return list;
    }

    std::vector<std::string> itemIDs() const {
        std::vector<std::string> ids;
        // Requires a chosen list whose detail is loaded.
        for (const LumraSelectsItem& item : coordinator->detail()->items) {
            ids.push_back(item.id);
        }
        return ids;
    }

    // How many times the service received the given selects method.
    size_t calls(const char* method) const { return selects.received(method).size(); }
};

TEST_F(LumraSelectsCoordinatorTest, BindingTheSameClientAndWorkspaceAgainDoesNothing) {
    EXPECT_EQ(coordinator->message(), std::nullopt);
    // With neither a client nor a workspace the coordinator stays silent: it shows no message and
    // makes no onChange call.
    coordinator->configure(nullptr, std::nullopt);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(coordinator->message(), std::nullopt);

    seededList("Final Cut selects", {"v1"});
    bind();
    EXPECT_EQ(coordinator->lists().size(), 1u);
    EXPECT_TRUE(coordinator->isAvailable());
    EXPECT_TRUE(coordinator->canReorder());
    const size_t requests = service.requestCount();
    const int seen = changes;
    // With the same client object and workspace, no request is sent and no change is reported,
    // even after pending work runs.
    coordinator->configure(client, kWorkspace);
    executor.runPending();
    EXPECT_EQ(service.requestCount(), requests);
    EXPECT_EQ(changes, seen);

    // Another client object for the same workspace is another binding.
    coordinator->configure(newClient(), kWorkspace);
    // The binding compares client objects, not connections. So the old lists are cleared at once
    // and a reload starts.
    EXPECT_TRUE(coordinator->lists().empty());
    EXPECT_TRUE(coordinator->isRefreshing());
    settle();
    EXPECT_EQ(coordinator->lists().size(), 1u);

    // No client: the connect sentence, nothing listed, no reload.
    const size_t before = service.requestCount();
    coordinator->configure(nullptr, kWorkspace);
    EXPECT_EQ(coordinator->message(), kConnect);
    EXPECT_TRUE(coordinator->lists().empty());
    EXPECT_FALSE(coordinator->isRefreshing());
    EXPECT_FALSE(coordinator->isAvailable());
    // Draining pending work shows that no reload was queued either.
    executor.runPending();
    EXPECT_EQ(service.requestCount(), before);
}

TEST_F(LumraSelectsCoordinatorTest, EachWorkspaceRemembersItsOwnList) {
    seededList("Final Cut selects", {"v1"});
    const std::string chosen = seededList("Interviews", {"v2", "v3"});
    const std::string other = seededList("B-roll", {"v4"}, "workspace-2");
    bind();
    coordinator->choose(chosen);
    EXPECT_EQ(defaults->string(kKey1), chosen);  // remembered at once
    settle();
    EXPECT_EQ(coordinator->detail()->list.id, chosen);
    // The count is the number of moments in the chosen list, and the destination is that list's
    // name.
    EXPECT_EQ(coordinator->count(), 2u);
    EXPECT_EQ(coordinator->destination(), "Interviews");

    selects.setActiveWorkspace("workspace-2");
    bind("workspace-2");
    coordinator->choose(other);
    settle();
    // Each workspace has one key, and choosing in workspace-2 left workspace-1's key alone.
    EXPECT_EQ(defaults->keys(), (std::vector<std::string>{kKey1, kKey2}));

    selects.setActiveWorkspace(kWorkspace);
    bind();
    // Rebinding workspace-1 restores its remembered list and loads that list's detail.
    EXPECT_EQ(coordinator->selectedID(), chosen);
    EXPECT_EQ(coordinator->detail()->list.id, chosen);

    // Without a workspace nothing is read or written.
    coordinator->configure(client, std::nullopt);
    coordinator->choose(other);
    // The choice of other was stored under neither key, and no third key appeared.
    EXPECT_EQ(defaults->string(kKey1), chosen);
    EXPECT_EQ(defaults->string(kKey2), other);
    EXPECT_EQ(defaults->keys().size(), 2u);
}

TEST_F(LumraSelectsCoordinatorTest, AVanishedListFallsBackToTheExactDefaultName) {
    seededList("final cut selects", {"v1"});  // letter case differs: not the default
    // A stored id that no listing contains.
    defaults->setString(kKey1, "selects-gone");
    bind();
    // With no exact-name match, nothing is chosen, the stale key is removed and no detail is
    // fetched. The default name still serves as the destination.
    EXPECT_EQ(coordinator->selectedID(), std::nullopt);
    EXPECT_EQ(coordinator->detail(), std::nullopt);
    EXPECT_FALSE(defaults->contains(kKey1));
    EXPECT_EQ(coordinator->destination(), "Final Cut selects");
    EXPECT_EQ(calls(FakeSelectsMethods::kDetailMethod), 0u);

    seededList("Final Cut selects", {"v2"});
    seededList("Final Cut selects", {"v3"});
    defaults->setString(kKey1, "selects-gone");
    // A new client object forces a fresh binding and reload.
    coordinator->configure(newClient(), kWorkspace);
    settle();
    // The listing puts the most recently changed list first; the fallback is
    // the first one of that name in the listing's order.
    const auto first = std::find_if(coordinator->lists().begin(), coordinator->lists().end(),
                                    [](const LumraSelectsSummary& list) { return list.name == "Final Cut selects"; });
    ASSERT_NE(first, coordinator->lists().end());
    EXPECT_EQ(coordinator->selectedID(), first->id);
    // The fallback list is stored under the workspace's key, and its single moment is loaded.
    EXPECT_EQ(defaults->string(kKey1), first->id);
    EXPECT_EQ(coordinator->count(), 1u);
}

TEST_F(LumraSelectsCoordinatorTest, NoListsMeansNoDetailCall) {
    bind();
    EXPECT_TRUE(coordinator->lists().empty());
    EXPECT_EQ(coordinator->selectedID(), std::nullopt);
    EXPECT_EQ(coordinator->count(), 0u);
    // With no list chosen, the destination is the default name.
    EXPECT_EQ(coordinator->destination(), "Final Cut selects");
    EXPECT_EQ(calls(FakeSelectsMethods::kDetailMethod), 0u);
    EXPECT_EQ(coordinator->message(), std::nullopt);
}

TEST_F(LumraSelectsCoordinatorTest, MissingCapabilitiesLimitWhatIsOffered) {
    seededList("Final Cut selects", {"v1"});
    bind();
    ASSERT_EQ(coordinator->lists().size(), 1u);

    std::vector<std::string> withoutDetail = FakeSelectsMethods::allCapabilities();
    std::erase(withoutDetail, FakeSelectsMethods::kDetailMethod);
    // Without the detail method the coordinator says Lumra needs an update and stops offering
    // selects. It keeps what the previous reload showed.
    service.setCapabilities(withoutDetail);
    coordinator->refresh();
    settle();
    EXPECT_EQ(coordinator->message(), kUpdate);
    EXPECT_FALSE(coordinator->isAvailable());
    EXPECT_EQ(coordinator->lists().size(), 1u);  // what was shown stays
    ASSERT_TRUE(coordinator->detail());

    std::vector<std::string> withoutReorder = FakeSelectsMethods::allCapabilities();
    std::erase(withoutReorder, FakeSelectsMethods::kReorderMethod);
    // When only the reorder method is missing, saving still works, reordering is refused, and the
    // message says so.
    service.setCapabilities(withoutReorder);
    coordinator->refresh();
    settle();
    EXPECT_TRUE(coordinator->canSave());
    EXPECT_FALSE(coordinator->canReorder());
    EXPECT_EQ(coordinator->message(), kUpdateReorder);
    // With reordering unavailable, move starts nothing.
    coordinator->move(coordinator->detail()->items[0].id, 3);
    EXPECT_FALSE(coordinator->isMutating());

    // After a failed change the reload keeps the failure's sentence.
    selects.editNextReply(FakeSelectsMethods::kRemoveMethod, [](json data) {
        data["list"]["id"] = "other";
        return data;
    });
    // The remove reply names another list, so the change fails. Its sentence replaces the update
    // message after the reload, and reordering stays unavailable.
    coordinator->remove(coordinator->detail()->items[0]);
    settle();
    EXPECT_EQ(coordinator->message(), "Invalid Lumra selection.");
    EXPECT_FALSE(coordinator->canReorder());
}

TEST_F(LumraSelectsCoordinatorTest, OneThingAtATime) {
    const std::string list = seededList("Final Cut selects", {"v1", "v2"});
    const std::string other = seededList("Other", {"v3"});
    bind();
    // Hold the change inside the service until released.
    std::atomic<bool> release{false};
    // The hook blocks the service's handling of the next add until release is set, which keeps the
    // keep in progress.
    selects.beforeNext(FakeSelectsMethods::kAddMethod, [&] {
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    coordinator->keep(rangeOf("v9", {0, 10}));
    EXPECT_TRUE(coordinator->isMutating());
    const size_t listings = calls(FakeSelectsMethods::kListsMethod);
    // While the keep runs, refresh, choose, create and remove are all ignored: no reload starts
    // and the selection stays where it was.
    coordinator->refresh();
    coordinator->choose(other);
    coordinator->create("Second");
    coordinator->remove(coordinator->detail()->items[0]);
    EXPECT_FALSE(coordinator->isRefreshing());
    EXPECT_EQ(coordinator->selectedID(), list);
    release = true;
    settle();
    // No listing was requested, neither by the ignored refresh nor by the finished keep, and no
    // create or remove was sent.
    EXPECT_EQ(calls(FakeSelectsMethods::kListsMethod), listings);
    EXPECT_EQ(calls(FakeSelectsMethods::kCreateMethod), 0u);
    EXPECT_EQ(calls(FakeSelectsMethods::kRemoveMethod), 0u);
    // The two seeded moments plus the kept one.
    EXPECT_EQ(coordinator->count(), 3u);
}

TEST_F(LumraSelectsCoordinatorTest, AChangeCancelsARunningReloadWhoseResultIsThenDropped) {
    seededList("Final Cut selects", {"v1"});
    bind();
    std::atomic<bool> entered{false};
    std::atomic<bool> listed{false};
    // The hook runs inside the next listing. It adds a list that the reload would see, then delays
    // the answer long enough for a keep to start in the meantime.
    selects.beforeNext(FakeSelectsMethods::kListsMethod, [&] {
        entered = true;
        selects.createList(kWorkspace, "Sneaky");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        listed = true;
    });
    coordinator->refresh();
    ASSERT_TRUE(coordinator->isRefreshing());
    ASSERT_TRUE(executor.runUntil([&] { return entered.load(); }, testing::kHangBound));
    // Starting a change cancels the running reload at once, so isRefreshing drops before the
    // listing has returned.
    coordinator->keep(rangeOf("v9", {0, 10}));
    EXPECT_FALSE(coordinator->isRefreshing());
    EXPECT_TRUE(coordinator->isMutating());
    settle();
    ASSERT_TRUE(executor.runUntil([&] { return listed.load(); }, testing::kHangBound));
    // Once the late listing has finished and its work is drained, further pumping raises no
    // onChange, and Sneaky never reaches the shown lists.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    executor.runPending();
    const int seen = changes;
    executor.runPending();
    EXPECT_EQ(changes, seen);
    EXPECT_FALSE(coordinator->isRefreshing());
    for (const LumraSelectsSummary& summary : coordinator->lists()) {
        EXPECT_NE(summary.name, "Sneaky");
    }
    // v1 plus the kept moment.
    EXPECT_EQ(coordinator->count(), 2u);
}

TEST_F(LumraSelectsCoordinatorTest, KeepingWithoutAListMakesTheServicesListCurrent) {
    const std::string older = seededList("Older", {"v1"});
    defaults->setString(kKey1, "selects-gone");
    bind();
    // The stored id matches no list and Older lacks the default name, so nothing is chosen.
    ASSERT_EQ(coordinator->selectedID(), std::nullopt);
    // Keeping with nothing chosen sends no list id. The list the service keeps into becomes
    // current, moves to the front, and is remembered.
    coordinator->keep(rangeOf("v2", {0, 10}));
    settle();
    ASSERT_TRUE(coordinator->detail());
    EXPECT_EQ(coordinator->detail()->list.name, "Final Cut selects");
    EXPECT_EQ(coordinator->lists().front().id, coordinator->selectedID());
    EXPECT_EQ(coordinator->lists().size(), 2u);
    EXPECT_EQ(defaults->string(kKey1), coordinator->selectedID());
    EXPECT_EQ(coordinator->message(), std::nullopt);

    // Into a current list, and moved to the front of the lists.
    coordinator->choose(older);
    settle();
    // Keeping into a chosen list sends its id and moves that list to the front, with still two
    // lists in all.
    coordinator->keep(rangeOf("v3", {0, 10}));
    settle();
    EXPECT_EQ(coordinator->lists().front().id, older);
    EXPECT_EQ(coordinator->lists().size(), 2u);
    EXPECT_EQ(coordinator->count(), 2u);
    EXPECT_EQ(selects.received(FakeSelectsMethods::kAddMethod).back()["payload"]["selectsId"], older);
}

TEST_F(LumraSelectsCoordinatorTest, CreateTrimsAndCutsTheName) {
    bind();
    // Spaces, a newline, a tab and a no-break space trim to nothing, so no create starts.
    coordinator->create(" \n\t\u00A0");
    EXPECT_FALSE(coordinator->isMutating());
    // The 200 x's are trimmed and cut to their first 160 characters, and the new list becomes the
    // destination.
    coordinator->create("  " + std::string(200, 'x') + "\n");
    settle();
    EXPECT_EQ(selects.received(FakeSelectsMethods::kCreateMethod).back()["name"], std::string(160, 'x'));
    EXPECT_EQ(coordinator->destination(), std::string(160, 'x'));
    EXPECT_EQ(coordinator->lists().size(), 1u);
}

TEST_F(LumraSelectsCoordinatorTest, ListNamesAreCutByUserPerceivedCharacters) {
    const std::string accented = "e\u0301";                               // e and a combining accent
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one emoji of five code points
    std::string manyAccents;
    // 170 accented letters of two code points each; below, 161 family emoji of five code points
    // each. Both exceed 160 user-perceived characters.
    for (int i = 0; i < 170; ++i) {
        manyAccents += accented;
    }
    std::string emoji;
    for (int i = 0; i < 161; ++i) {
        emoji += family;
    }
    struct Case {
        const char* name;
        std::string typed;
        std::optional<std::string> expected;
    };
    // Cutting keeps whole characters: 160 accented letters rather than 160 code points, and 160
    // whole emoji. A byte that is not valid UTF-8 becomes U+FFFD, and blank input, including
    // Unicode line and ideographic spaces, gives no name.
    const Case cases[] = {
        {"blank", " \t\r\n\u2028\u3000", std::nullopt},
        {"trimmed", "\u3000 Interviews \u2029", "Interviews"},
        {"inner space kept", "A  B", "A  B"},
        {"accents", manyAccents, manyAccents.substr(0, 160 * accented.size())},
        {"emoji", emoji, emoji.substr(0, 160 * family.size())},
        {"not UTF-8", "a\xFF" "b", "a\uFFFD" "b"},
        {"exactly 160", std::string(160, 'y'), std::string(160, 'y')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(selectsListName(c.typed), c.expected);
    }
}

TEST_F(LumraSelectsCoordinatorTest, MoveClampsThePositionAndSkipsNoChange) {
    const std::string list = seededList("Final Cut selects", {"v1", "v2", "v3"});
    bind();
    const std::vector<std::string> ids = itemIDs();

    // Moving an item to its own index, or moving an unknown id, sends nothing.
    coordinator->move(ids[1], 1);  // its own place
    coordinator->move("nobody", 0);
    EXPECT_FALSE(coordinator->isMutating());
    EXPECT_EQ(calls(FakeSelectsMethods::kReorderMethod), 0u);

    // -5 clamps to the first place, so with ids a, b, c the order becomes c, a, b.
    coordinator->move(ids[2], -5);
    settle();
    EXPECT_EQ(itemIDs(), (std::vector<std::string>{ids[2], ids[0], ids[1]}));
    // 99 clamps to the last place, so c, a, b becomes a, b, c.
    coordinator->move(ids[2], 99);
    settle();
    EXPECT_EQ(itemIDs(), (std::vector<std::string>{ids[0], ids[1], ids[2]}));
    EXPECT_EQ(selects.itemIDs(kWorkspace, list), itemIDs());
    // The request's expected ids are the order as it stood before this move.
    EXPECT_EQ(selects.received(FakeSelectsMethods::kReorderMethod).back()["payload"]["expectedItemIds"],
              (json{ids[2], ids[0], ids[1]}));
    EXPECT_EQ(coordinator->message(), std::nullopt);
}

TEST_F(LumraSelectsCoordinatorTest, FailedChangesShowTheirSentenceAfterTheReload) {
    seededList("Final Cut selects", {"v1", "v2"});
    bind();
    const std::vector<std::string> ids = itemIDs();

    // Carried out, but answered in another order.
    selects.editNextReply(FakeSelectsMethods::kReorderMethod, [](json data) {
        std::swap(data["items"][0], data["items"][1]);
        return data;
    });
    const size_t listings = calls(FakeSelectsMethods::kListsMethod);
    coordinator->move(ids[0], 1);
    settle();
    EXPECT_EQ(coordinator->message(), kOrderChangedText);
    // The failed move costs exactly one more listing.
    EXPECT_EQ(calls(FakeSelectsMethods::kListsMethod), listings + 1);
    EXPECT_EQ(itemIDs(), (std::vector<std::string>{ids[1], ids[0]}));  // reloaded as the service has it

    // Another client changed the list first: the service refuses with its own words.
    selects.setOrderRefusal("The list changed; reload it.");
    const std::string sneaked = itemIDs()[0];
    // Touching the first item just before the reorder makes the coordinator's expectation stale,
    // so the refusal text set above becomes the message.
    selects.beforeNext(FakeSelectsMethods::kReorderMethod, [&] { selects.touchItem(kWorkspace, sneaked); });
    coordinator->move(ids[1], 1);
    settle();
    EXPECT_EQ(coordinator->message(), "The list changed; reload it.");

    // The workspace switches while the remove runs, so the remove fails with the workspace code.
    selects.switchWorkspaceDuringNext(FakeSelectsMethods::kRemoveMethod, "workspace-2");
    coordinator->remove(coordinator->detail()->items[0]);
    settle();
    // The reload fails too, in the same words.
    EXPECT_EQ(coordinator->message(), kWorkspaceChangedText);
    // With the workspace changed, saving is off and keep starts nothing.
    EXPECT_FALSE(coordinator->canSave());
    coordinator->keep(rangeOf("v5", {0, 5}));
    EXPECT_FALSE(coordinator->isMutating());
}

TEST_F(LumraSelectsCoordinatorTest, MessagesForErrors) {
    // Installs French texts for the invalid-selection and order-changed sentences; the workspace
    // sentence is left untranslated.
    Localization::install({{kSelectsTextArea,
                            {{"Invalid Lumra selection.", "Sélection Lumra non valide."},
                             {kOrderChangedText, "Cette sélection a changé."}}}});
    const auto of = [](const auto& error) { return LumraSelectsCoordinator::message(std::make_exception_ptr(error)); };
    EXPECT_EQ(of(LumraError::message("Invalid Lumra selection.")), "Sélection Lumra non valide.");
    // A code anywhere inside the error text selects its sentence. When both codes appear, the
    // order-changed sentence is chosen.
    EXPECT_EQ(of(LumraError::message("failed: selects.order_changed here")), "Cette sélection a changé.");
    EXPECT_EQ(of(LumraError::message("selects.order_changed selects.workspace_changed")), "Cette sélection a changé.");
    EXPECT_EQ(of(LumraError::message("selects.workspace_changed")), kWorkspaceChangedText);
    // Matching is case-sensitive, so a code with different letter case is shown as it is.
    EXPECT_EQ(of(LumraError::message("Selects.Order_Changed")), "Selects.Order_Changed");
    // Other LumraErrors show their own description, and decoding errors show their what() text.
    EXPECT_EQ(of(LumraError::serviceUnavailable()), LumraError::serviceUnavailable().errorDescription());
    EXPECT_EQ(of(LumraDecodingError("data: missing")), LumraDecodingError("data: missing").what());
    EXPECT_EQ(selectsText("Checking moment %d of %d…", 3, 12), "Checking moment 3 of 12…");
    Localization::install({{kSelectsTextArea,
                            {{"Checking moment %d of %d…", "%2$d : moment %1$d %s %%"}}}});
    EXPECT_EQ(selectsText("Checking moment %d of %d…", 3, 12), "12 : moment 3 %s %");
    // Clears the translations so later tests see the English texts.
    Localization::install({});
}

TEST_F(LumraSelectsCoordinatorTest, AReloadThatFailsKeepsWhatIsShown) {
    seededList("Final Cut selects", {"v1"});
    bind();
    // From here on, every RPC answers with status 500.
    service.setFault(FakeLibraryService::Fault::Status500, FakeLibraryService::FaultPath::Rpc);
    coordinator->refresh();
    settle();
    EXPECT_EQ(coordinator->message(), "Lumra connection was rejected. Reopen Lumra and try again.");
    // After the failed reload saving is off, but reordering stays on and the lists and count shown
    // before remain.
    EXPECT_FALSE(coordinator->canSave());
    EXPECT_TRUE(coordinator->canReorder());
    EXPECT_EQ(coordinator->lists().size(), 1u);
    EXPECT_EQ(coordinator->count(), 1u);

    service.setFault(FakeLibraryService::Fault::None);
    coordinator->refresh();
    settle();
    // A successful reload turns saving back on and clears the message.
    EXPECT_TRUE(coordinator->canSave());
    EXPECT_EQ(coordinator->message(), std::nullopt);
}

TEST_F(LumraSelectsCoordinatorTest, TasksOutliveTheCoordinatorHarmlessly) {
    seededList("Final Cut selects", {"v1"});
    // Gone before its reload started: the reload ends at once.
    coordinator->configure(client, kWorkspace);
    ASSERT_TRUE(coordinator->isRefreshing());
    coordinator.reset();
    executor.runPending();
    // No request reached the service.
    EXPECT_EQ(service.requestCount(), 0u);
    EXPECT_EQ(changes, 2);  // the binding and the start of its reload

    // Gone while its reload waits for the service.
    coordinator = std::make_unique<LumraSelectsCoordinator>(runtime, *defaults);
    coordinator->onChange = [this] { ++changes; };
    coordinator->configure(client, kWorkspace);
    // Waits until the second reload has sent its first request, then destroys the coordinator.
    ASSERT_TRUE(executor.runUntil([&] { return service.requestCount() > 0; }, testing::kHangBound));
    coordinator.reset();
    // The reload's calls need nothing of the coordinator; when it would pick
    // the current list, it finds the coordinator gone and stops.
    ASSERT_TRUE(executor.runUntil([&] { return service.requestCount() >= 4; }, testing::kHangBound));
    // The pause and drain give any further request time to arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    executor.runPending();
    EXPECT_EQ(service.requestCount(), 4u);  // health, then the listing between two workspace reads
    // The two further onChange calls come from this binding and the start of its reload; none came
    // after the coordinator was gone.
    EXPECT_EQ(changes, 4);
}

} // namespace
} // namespace lumra
