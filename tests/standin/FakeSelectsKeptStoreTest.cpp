#include "FakeLibraryService.h"
#include "FakeSelectsMethods.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace lumra::standin {
namespace {

using nlohmann::json;
const std::string kWorkspace = "workspace-1";

// The selects store kept in a file, driven by a random sequence of lists
// made, moments added, reordered and removed, and restarts of the store on
// the same file. After every step the store holds what a plain model of the
// lists says, and a restart gives back exactly the lists as they were, stamps
// included. A failure prints the seed (LUMRA_SEED runs it again) and the
// steps.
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
        const size_t action = below(10);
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

} // namespace
} // namespace lumra::standin
