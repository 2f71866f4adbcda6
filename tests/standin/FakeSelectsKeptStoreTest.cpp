#include "FakeLibraryService.h"
#include "FakeSelectsMethods.h"
#include "FolderTakenAway.h"
#include "NestedSelectsStore.h"
#include "ScratchFolder.h"

#include "service/JsonReply.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace lumra::standin {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
const std::string kWorkspace = "workspace-1";

std::string contents(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

json moment(const std::string& video, double start) {
    return {{"videoId", video}, {"displayName", "At " + std::to_string(start)}, {"startSeconds", start},
            {"endSeconds", start + 0.4}, {"frameRate", 25.0}};
}

// Calls on the service's envelope path as a panel posts them; the reply's
// JSON, each expected to come with status 200.
class EnvelopeCalls {
public:
    explicit EnvelopeCalls(const FakeLibraryService& service)
        : m_service(service), m_client("127.0.0.1", service.port()) {
        m_client.set_read_timeout(60, 0);
    }

    json operator()(const std::string& method, const json& params) {
        const httplib::Result reply =
            m_client.Post("/v1/rpc-json", {{"Authorization", "Bearer " + m_service.token()}},
                          json{{"kind", "request"}, {"id", ++m_id}, {"method", method}, {"params", params}}.dump(),
                          "application/json");
        EXPECT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        return reply ? json::parse(reply->body) : json();
    }

private:
    const FakeLibraryService& m_service;
    httplib::Client m_client;
    uint64_t m_id = 0;
};

// The selects store kept in a file, driven by a random sequence of lists
// made, moments added, reordered and removed, and restarts of the store on
// the same file. After every step the store holds what a plain model of the
// lists says, and a restart gives back exactly the lists as they were, stamps
// included. Some steps find the folder taken away: their change is refused
// and undone, and the file keeps the lists as they were. A failure prints
// the seed (LUMRA_SEED runs it again) and the steps.
TEST(FakeSelectsKeptStore, ChangesSurviveRestartsInAnyOrder) {
    const char* given = std::getenv("LUMRA_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
    std::mt19937 random(seed);
    const auto below = [&random](size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random); };

    testing::ScratchFolder scratch;
    const std::filesystem::path file = scratch / "data" / "selects.json";
    FakeLibraryService service;
    auto store = std::make_unique<FakeSelectsMethods>(service);
    ASSERT_FALSE(store->keepIn(file).read);

    struct ModelList {
        std::string id;
        std::vector<std::string> items;
    };
    std::vector<ModelList> model;
    std::ostringstream steps;
    const auto context = [&] { return "seed " + std::to_string(seed) + ", steps:\n" + steps.str(); };
    const auto expectModel = [&] {
        ASSERT_EQ(store->listCount(kWorkspace), model.size()) << context();
        for (const ModelList& list : model) {
            ASSERT_EQ(store->itemIDs(kWorkspace, list.id), list.items) << context();
            const json detail = store->detail(kWorkspace, list.id);
            for (size_t i = 0; i < list.items.size(); ++i) {
                ASSERT_EQ(detail["items"][i]["orderIndex"], i) << context();
            }
        }
    };

    for (int step = 0; step < 400; ++step) {
        const size_t action = below(11);
        if (model.empty() || action == 0) {
            const std::string name = "List " + std::to_string(step);
            model.push_back({store->createList(kWorkspace, name), {}});
            steps << "create " << model.back().id << "\n";
        } else if (action <= 4) {
            ModelList& list = model[below(model.size())];
            const double start = double(below(100)) * 0.04;
            list.items.push_back(store->addItem(kWorkspace, list.id,
                                                {{"videoId", "video-" + std::to_string(below(3))},
                                                 {"displayName", "Moment " + std::to_string(step)},
                                                 {"startSeconds", start},
                                                 {"endSeconds", start + 0.4},
                                                 {"frameRate", 25.0}}));
            steps << "add " << list.items.back() << " to " << list.id << "\n";
        } else if (action <= 6) {
            ModelList& list = model[below(model.size())];
            std::shuffle(list.items.begin(), list.items.end(), random);
            store->reorder(kWorkspace, list.id, list.items);
            steps << "reorder " << list.id << "\n";
        } else if (action <= 8) {
            ModelList& list = model[below(model.size())];
            if (list.items.empty()) {
                continue;
            }
            const size_t index = below(list.items.size());
            store->removeItem(kWorkspace, list.items[index]);
            steps << "remove " << list.items[index] << "\n";
            list.items.erase(list.items.begin() + static_cast<std::ptrdiff_t>(index));
        } else if (action == 10) {
            const std::string before = contents(file);
            {
                testing::FolderTakenAway away(file.parent_path());
                ModelList& list = model[below(model.size())];
                steps << "refused a change to " << list.id << "\n";
                std::vector<std::string> shuffled = list.items;
                std::shuffle(shuffled.begin(), shuffled.end(), random);
                switch (list.items.empty() ? below(2) : below(4)) {
                case 0:
                    EXPECT_THROW(store->createList(kWorkspace, "Refused"), fs::filesystem_error) << context();
                    break;
                case 1:
                    EXPECT_THROW(store->addItem(kWorkspace, list.id, moment("video-0", 0)), fs::filesystem_error)
                        << context();
                    break;
                case 2:
                    EXPECT_THROW(store->reorder(kWorkspace, list.id, shuffled), fs::filesystem_error) << context();
                    break;
                default:
                    EXPECT_THROW(store->removeItem(kWorkspace, list.items[below(list.items.size())]),
                                 fs::filesystem_error)
                        << context();
                }
            }
            ASSERT_EQ(contents(file), before) << context();
        } else {
            std::map<std::string, json> before;
            for (const ModelList& list : model) {
                before[list.id] = store->detail(kWorkspace, list.id);
            }
            store.reset();
            store = std::make_unique<FakeSelectsMethods>(service);
            const FakeSelectsMethods::Kept kept = store->keepIn(file);
            steps << "restart\n";
            ASSERT_TRUE(kept.read) << context();
            ASSERT_FALSE(kept.setAside) << context();
            for (const auto& [id, detail] : before) {
                ASSERT_EQ(store->detail(kWorkspace, id), detail) << context();
            }
        }
        expectModel();
    }
}

// What a panel meets when the file cannot be written: each change is answered
// as a failure of the service, in its error envelope, and nothing of it is
// served afterwards or found after a restart; once the folder is back, the
// next change is kept.
TEST(FakeSelectsKeptStore, AChangeThatCannotBeWrittenIsAnsweredAsAFailure) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch / "data" / "selects.json";
    FakeLibraryService service;
    FakeSelectsMethods store(service);
    const std::string list = store.createList(kWorkspace, "Kept");
    const std::string first = store.addItem(kWorkspace, list, moment("v1", 0));
    const std::string second = store.addItem(kWorkspace, list, moment("v1", 1));
    ASSERT_FALSE(store.keepIn(file).read);
    const std::string written = contents(file);
    const json detail = store.detail(kWorkspace, list);

    EnvelopeCalls call(service);
    const std::vector<std::pair<std::string, json>> changes = {
        {FakeSelectsMethods::kCreateMethod, {{"workspaceId", kWorkspace}, {"name", "Refused"}}},
        {FakeSelectsMethods::kAddMethod,
         {{"workspaceId", kWorkspace},
          {"payload",
           {{"name", "Kept"}, {"selectsId", list}, {"sourceKind", "search_result"}, {"items", json::array({moment("v2", 3)})}}}}},
        {FakeSelectsMethods::kReorderMethod,
         {{"workspaceId", kWorkspace},
          {"payload",
           {{"selectsId", list},
            {"itemIds", json::array({second, first})},
            {"expectedItemIds", json::array({first, second})},
            {"expectedUpdatedAt", detail["list"]["updatedAt"]}}}}},
        {FakeSelectsMethods::kRemoveMethod, {{"workspaceId", kWorkspace}, {"itemId", first}}},
    };
    {
        testing::FolderTakenAway away(file.parent_path());
        for (const auto& [method, params] : changes) {
            SCOPED_TRACE(method);
            const json reply = call(method, params);
            EXPECT_EQ(reply["ok"], false);
            const std::string message = reply["data"]["message"];
            EXPECT_EQ(message.rfind("Lumra could not save the change to the selects lists: ", 0), 0u) << message;
            EXPECT_EQ(store.detail(kWorkspace, list), detail);
            EXPECT_EQ(store.listCount(kWorkspace), 1u);
        }
        // Reads are answered as ever.
        const json read = call(FakeSelectsMethods::kDetailMethod, {{"workspaceId", kWorkspace}, {"selectsId", list}});
        EXPECT_EQ(read["ok"], true);
        EXPECT_EQ(read["data"], detail);
    }
    EXPECT_EQ(contents(file), written);

    const json kept = call(changes[1].first, changes[1].second);
    EXPECT_EQ(kept["ok"], true);
    FakeLibraryService again;
    FakeSelectsMethods restarted(again);
    ASSERT_TRUE(restarted.keepIn(file).read);
    EXPECT_EQ(restarted.detail(kWorkspace, list), kept["data"]);
    EXPECT_EQ(restarted.itemIDs(kWorkspace, list).size(), 3u);
}

// A file that is no store of these lists, however it fails to be one, is set
// aside as it was; the store serves its own lists and keeps them in its
// place, where the next start reads them.
TEST(FakeSelectsKeptStore, AFileOfAnotherShapeOrTooDeepIsSetAside) {
    const size_t deepest = static_cast<size_t>(kMaxJsonReplyDepth) - 6;
    const std::pair<const char*, std::string> cases[] = {
        {"no lists", R"({"version":1,"nextID":3,"nextStamp":9,"workspaces":null})"},
        {"lists in an array", R"({"version":1,"nextID":3,"nextStamp":9,"workspaces":[]})"},
        {"a workspace that is no array", R"({"version":1,"nextID":3,"nextStamp":9,"workspaces":{"w":{}}})"},
        {"a moment that is no object",
         R"({"version":1,"nextID":3,"nextStamp":9,"workspaces":{"w":[{"id":"s","name":"n","status":"draft",)"
         R"("updatedAt":"t","changeOrder":1,"items":[7]}]}})"},
        {"a moment id held twice",
         R"({"version":1,"nextID":9,"nextStamp":9,"workspaces":{"w":[{"id":"s","name":"n","status":"draft",)"
         R"("updatedAt":"t","changeOrder":1,"items":[{"id":"item-2","startSeconds":0,"endSeconds":1},)"
         R"({"id":"item-2","startSeconds":1,"endSeconds":2}]}]}})"},
        {"one level deeper than a reply may be", testing::nestedSelectsStore(deepest + 1)},
        {"20,000 deep", testing::nestedSelectsStore(20'000)},
        {"100,000 deep", testing::nestedSelectsStore(100'000)},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        testing::ScratchFolder scratch;
        const fs::path file = scratch / "selects.json";
        std::ofstream(file, std::ios::binary) << text;
        FakeLibraryService service;
        auto store = std::make_unique<FakeSelectsMethods>(service);
        const std::string own = store->createList(kWorkspace, "Own");
        const FakeSelectsMethods::Kept kept = store->keepIn(file);
        EXPECT_FALSE(kept.read);
        ASSERT_EQ(kept.setAside, fs::path(file.string() + ".unreadable"));
        EXPECT_EQ(contents(*kept.setAside), text);
        EXPECT_EQ(store->listCount(kWorkspace), 1u);
        const json served = store->detail(kWorkspace, own);

        store.reset();
        store = std::make_unique<FakeSelectsMethods>(service);
        ASSERT_TRUE(store->keepIn(file).read);
        EXPECT_EQ(store->detail(kWorkspace, own), served);
    }

    // As deep as a reply may be is read, and written again in a size that
    // grows with what the file holds, not with the square of its depth.
    testing::ScratchFolder scratch;
    const fs::path file = scratch / "selects.json";
    const std::string text = testing::nestedSelectsStore(deepest);
    std::ofstream(file, std::ios::binary) << text;
    FakeLibraryService service;
    FakeSelectsMethods store(service);
    ASSERT_TRUE(store.keepIn(file).read);
    store.addItem(kWorkspace, "selects-1", moment("v1", 2));
    EXPECT_LT(contents(file).size(), 2 * text.size());
    FakeLibraryService again;
    FakeSelectsMethods restarted(again);
    ASSERT_TRUE(restarted.keepIn(file).read);
    EXPECT_EQ(restarted.detail(kWorkspace, "selects-1"), store.detail(kWorkspace, "selects-1"));
}

// A change the service refuses keeps nothing of itself: an add whose
// second moment is malformed leaves no new list and no first moment, in the
// lists served, in the file and after a restart; so does an order that names
// a moment twice and leaves another out.
TEST(FakeSelectsKeptStore, ARefusedChangeLeavesNothingOfItself) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch / "data" / "selects.json";
    FakeLibraryService service;
    FakeSelectsMethods store(service);
    ASSERT_FALSE(store.keepIn(file).read);
    const std::string list = store.createList(kWorkspace, "Kept");
    const std::string first = store.addItem(kWorkspace, list, moment("v1", 0));
    const std::string second = store.addItem(kWorkspace, list, moment("v1", 1));
    const std::string written = contents(file);
    const json detail = store.detail(kWorkspace, list);

    EnvelopeCalls call(service);
    json withoutStart = moment("v2", 2);
    withoutStart.erase("startSeconds");
    json textStart = moment("v2", 2);
    textStart["startSeconds"] = "2.0";
    const auto add = [&](std::optional<std::string> into, const json& malformed) {
        json payload = {{"name", into ? "Kept" : "Fresh"},
                        {"sourceKind", "search_result"},
                        {"items", json::array({moment("v2", 3), malformed})}};
        if (into) {
            payload["selectsId"] = *into;
        }
        return json{{"workspaceId", kWorkspace}, {"payload", payload}};
    };
    const std::pair<const char*, std::pair<std::string, json>> refused[] = {
        {"a new list whose second moment has no start", {FakeSelectsMethods::kAddMethod, add(std::nullopt, withoutStart)}},
        {"a new list whose second moment starts at a text", {FakeSelectsMethods::kAddMethod, add(std::nullopt, textStart)}},
        {"a kept list whose second moment has no start", {FakeSelectsMethods::kAddMethod, add(list, withoutStart)}},
        {"an order that names a moment twice",
         {FakeSelectsMethods::kReorderMethod,
          {{"workspaceId", kWorkspace},
           {"payload",
            {{"selectsId", list},
             {"itemIds", json::array({first, first})},
             {"expectedItemIds", json::array({first, second})},
             {"expectedUpdatedAt", detail["list"]["updatedAt"]}}}}}},
    };
    for (const auto& [what, change] : refused) {
        SCOPED_TRACE(what);
        const json reply = call(change.first, change.second);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(store.listCount(kWorkspace), 1u);
        EXPECT_EQ(store.detail(kWorkspace, list), detail);
        EXPECT_EQ(contents(file), written);
    }

    // What comes next is numbered and stamped as if nothing had been tried.
    const json kept = call(FakeSelectsMethods::kAddMethod, add(list, moment("v3", 4)));
    ASSERT_EQ(kept["ok"], true);
    FakeLibraryService again;
    FakeSelectsMethods restarted(again);
    ASSERT_TRUE(restarted.keepIn(file).read);
    EXPECT_EQ(restarted.listCount(kWorkspace), 1u);
    EXPECT_EQ(restarted.detail(kWorkspace, list), kept["data"]);
    EXPECT_EQ(restarted.itemIDs(kWorkspace, list),
              (std::vector<std::string>{first, second, kept["data"]["items"][2]["id"], kept["data"]["items"][3]["id"]}));
}

// The file's counts are read only as whole numbers from 0, as the store
// writes them; any other number sets the file aside as an unreadable one
// (its conversion would be undefined), and the largest the store writes
// reads back.
TEST(FakeSelectsKeptStore, CountsReadOnlyAsTheStoreWritesThem) {
    const auto store = [](const std::string& nextID, const std::string& nextStamp, const std::string& changeOrder) {
        return R"({"version":1,"nextID":)" + nextID + R"(,"nextStamp":)" + nextStamp +
               R"(,"workspaces":{"workspace-1":[{"id":"selects-1","name":"Counted","status":"draft",)"
               R"("updatedAt":"2025-01-01T00:00:00.000001Z","changeOrder":)" +
               changeOrder + R"(,"items":[]}]}})";
    };
    const std::string largest = "18446744073709551615";
    struct Case {
        std::string text;
        bool read;
    };
    const Case cases[] = {
        {store("1e20", "9", "2"), false},
        {store("3", "-1.5", "2"), false},
        {store("3", "9", "1e20"), false},
        {store("-1", "9", "2"), false},
        {store("3", "9", "2.0"), false},
        {store("18446744073709551616", "9", "2"), false},
        {store("3", "9", "2"), true},
        {store("0", "0", "0"), true},
        {store("18446744073709551614", largest, largest), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testing::ScratchFolder scratch;
        const fs::path file = scratch / "selects.json";
        std::ofstream(file, std::ios::binary) << c.text;
        FakeLibraryService service;
        FakeSelectsMethods store(service);
        const FakeSelectsMethods::Kept kept = store.keepIn(file);
        EXPECT_EQ(kept.read, c.read);
        EXPECT_EQ(kept.setAside.has_value(), !c.read);
        if (!c.read) {
            continue;
        }
        // A change writes the counts on, and the next start reads them.
        const std::string item = store.addItem(kWorkspace, "selects-1", moment("v1", 0));
        FakeLibraryService again;
        FakeSelectsMethods restarted(again);
        ASSERT_TRUE(restarted.keepIn(file).read);
        EXPECT_EQ(restarted.detail(kWorkspace, "selects-1"), store.detail(kWorkspace, "selects-1"));
        EXPECT_EQ(restarted.itemIDs(kWorkspace, "selects-1"), std::vector<std::string>{item});
    }
}

} // namespace
} // namespace lumra::standin
