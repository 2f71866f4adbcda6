/*
 * Tests the search scope used to filter queries: the search modes and their raw numbers and source
 * lists, the JSON options object and "rules" block a scope builds for a query, how scopes compare,
 * and decoding of catalog entries (sources, folder nodes, collections). Options tests compare
 * whole json objects, so the exact key set and the order of rule arrays are pinned. The constants
 * below give one folder of each kind and one collection, reused across tests.
 */
#include "service/JsonObjectReader.h"
#include "service/LumraDecodingError.h"
#include "service/LumraScopeCatalog.h"
#include "service/LumraSearchScope.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumra {
namespace {

using nlohmann::json;

// A Source folder turns into a "source" rule whose source_ids holds its id, not its path.
const LumraSearchFolder kSourceFolder{
    .id = "src-1", .name = "Card A", .path = "/Volumes/CardA", .kind = LumraSearchFolder::Kind::Source};
// Here the id equals the path, as folder nodes decoded from the catalog carry their path as id.
const LumraSearchFolder kPathFolder{.id = "/Volumes/CardA/Day 2",
                                    .name = "Day 2",
                                    .path = "/Volumes/CardA/Day 2",
                                    .kind = LumraSearchFolder::Kind::Folder};
// Also the exact record LumraScopeCollection::decode must produce from the catalog reply further
// down.
const LumraScopeCollection kCollection{.id = "col-9", .name = "Favourites"};

// allSearchModes must hold the modes in raw order 0, 1, 2; All has no source list while Visual and
// Speech each name one source; numbers outside 0 to 2, negative ones included, map to nothing.
TEST(LumraSearchModeValues, RawValuesSourcesAndOrder) {
    struct Case {
        LumraSearchMode mode;
        int raw;
        std::optional<std::vector<std::string>> sources;
    };
    const Case cases[] = {
        {LumraSearchMode::All, 0, std::nullopt},
        {LumraSearchMode::Visual, 1, std::vector<std::string>{"vision"}},
        {LumraSearchMode::Speech, 2, std::vector<std::string>{"transcription"}},
    };
    // The size check comes first so that indexing allSearchModes by case position cannot run past
    // its end.
    ASSERT_EQ(allSearchModes.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(allSearchModes[i], c.mode);
        EXPECT_EQ(rawValue(c.mode), c.raw);
        EXPECT_EQ(searchModeFromRawValue(c.raw), c.mode);
        EXPECT_EQ(sources(c.mode), c.sources);
    }
    for (const int raw : {3, -1, 100}) {
        SCOPED_TRACE(raw);
        EXPECT_FALSE(searchModeFromRawValue(raw).has_value());
    }
}

// Pinned rules: limit defaults to 30, the query is sent untrimmed, workspaceID never appears,
// searchSources appears only for a mode other than All, and any rules sit under an "and" wrapper,
// with source and collection rules carrying "include" and the folderPath rule carrying no
// operator.
TEST(LumraSearchScopeOptions, ExactOptionsObjectForEachFilter) {
    struct Case {
        const char* label;
        LumraSearchScope scope;
        std::string query;
        std::optional<int64_t> limit;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"empty scope", {}, "dog", std::nullopt, R"({"query": "dog", "limit": 30})"},
        {"workspace only is never sent", {.workspaceID = "w1"}, "dog", std::nullopt,
         R"({"query": "dog", "limit": 30})"},
        {"visual mode", {.mode = LumraSearchMode::Visual}, "", 60,
         R"({"query": "", "limit": 60, "searchSources": ["vision"]})"},
        {"speech mode", {.mode = LumraSearchMode::Speech}, "hello", 30,
         R"({"query": "hello", "limit": 30, "searchSources": ["transcription"]})"},
        {"query is not trimmed", {}, "  two  words \n", 5, R"({"query": "  two  words \n", "limit": 5})"},
        {"source folder", {.folder = kSourceFolder}, "dog", std::nullopt,
         R"({"query": "dog", "limit": 30, "rules": {"operator": "and", "rules": [
               {"type": "source", "source_ids": ["src-1"], "operator": "include"}]}})"},
        {"path folder has no operator", {.folder = kPathFolder}, "dog", std::nullopt,
         R"({"query": "dog", "limit": 30, "rules": {"operator": "and", "rules": [
               {"type": "folderPath", "path": "/Volumes/CardA/Day 2"}]}})"},
        {"collection only", {.collection = kCollection}, "dog", std::nullopt,
         R"({"query": "dog", "limit": 30, "rules": {"operator": "and", "rules": [
               {"type": "collection", "collection_ids": ["col-9"], "operator": "include"}]}})"},
        {"everything at once",
         {.workspaceID = "w1", .mode = LumraSearchMode::Speech, .folder = kPathFolder, .collection = kCollection},
         "dog", 30,
         R"({"query": "dog", "limit": 30, "searchSources": ["transcription"], "rules": {"operator": "and", "rules": [
               {"type": "folderPath", "path": "/Volumes/CardA/Day 2"},
               {"type": "collection", "collection_ids": ["col-9"], "operator": "include"}]}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // With no limit the one-argument overload runs, which is how the default of 30 is
        // exercised.
        const json options = c.limit ? c.scope.options(c.query, *c.limit) : c.scope.options(c.query);
        EXPECT_EQ(options, json::parse(c.expected)) << options.dump();
        // json equality treats 30 and 30.0 as equal, so this separately requires the limit to be
        // sent as an integer.
        EXPECT_TRUE(options.at("limit").is_number_integer());
        // options must embed exactly what rules() returns and omit the key when rules() is empty.
        EXPECT_EQ(c.scope.rules().has_value(), options.contains("rules"));
        if (c.scope.rules()) {
            EXPECT_EQ(*c.scope.rules(), options.at("rules"));
        }
    }
}

TEST(LumraSearchScopeOptions, RuleOrderIsFolderThenCollection) {
    const LumraSearchScope scope{.folder = kSourceFolder, .collection = kCollection};
    const std::optional<json> rules = scope.rules();
    ASSERT_TRUE(rules.has_value());
    // Arrays compare in order, so this pins the folder's rule first.
    EXPECT_EQ(rules->at("rules").size(), 2u);
    EXPECT_EQ(rules->at("rules")[0].at("type"), "source");
    EXPECT_EQ(rules->at("rules")[1].at("type"), "collection");
    EXPECT_EQ(rules->at("operator"), "and");
}

// Equality covers every field, display names included, and tells an empty workspace id from an
// absent one; sameOptions shows which of those differences still change the query sent, so names
// and workspace do not, while folder kind switches the rule type.
TEST(LumraSearchScopeEquality, EveryFieldCountsIncludingNames) {
    const LumraSearchScope base{.workspaceID = "w1", .folder = kSourceFolder, .collection = kCollection};

    struct Case {
        const char* label;
        LumraSearchScope other;
        bool sameOptions;
    };
    LumraSearchScope renamedFolder = base;
    renamedFolder.folder->name = "Card A (renamed)";
    LumraSearchScope renamedCollection = base;
    renamedCollection.collection->name = "Favorites";
    LumraSearchScope otherKind = base;
    otherKind.folder->kind = LumraSearchFolder::Kind::Folder;
    LumraSearchScope emptyWorkspace = base;
    emptyWorkspace.workspaceID = "";
    LumraSearchScope noWorkspace = base;
    noWorkspace.workspaceID = std::nullopt;
    LumraSearchScope otherMode = base;
    otherMode.mode = LumraSearchMode::Visual;
    LumraSearchScope noCollection = base;
    noCollection.collection = std::nullopt;
    const std::vector<Case> cases = {
        {"folder name differs", renamedFolder, true},
        {"collection name differs", renamedCollection, true},
        {"folder kind differs", otherKind, false},
        {"empty workspace id", emptyWorkspace, true},
        {"absent workspace id", noWorkspace, true},
        {"mode differs", otherMode, false},
        {"collection absent", noCollection, false},
    };
    // A copy must compare equal, so equality is by value.
    EXPECT_EQ(base, LumraSearchScope(base));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NE(base, c.other);
        EXPECT_EQ(base.options("q") == c.other.options("q"), c.sameOptions);
    }
    // Both differ from base, and this shows they also differ from each other.
    EXPECT_NE(emptyWorkspace, noWorkspace);
}

// Sources keep id, path and label, empty strings allowed; keys such as count, depth and color are
// dropped; a folder node keeps its id and label.
TEST(LumraScopeCatalogDecoding, SourcesFoldersAndCollections) {
    const json sourcesAnswer = json::parse(R"([
        {"id": "src-1", "path": "/Volumes/CardA", "label": "Card A", "count": 12},
        {"id": "src-2", "path": "", "label": ""}
    ])");
    // Lists are decoded with decodeJsonArray from an empty root path, the same way as search
    // answers.
    const std::vector<LumraScopeSource> sourcesList =
        decodeJsonArray(sourcesAnswer, "", [](const json& element, const std::string& path) {
            return LumraScopeSource::decode(element, path);
        });
    EXPECT_EQ(sourcesList, (std::vector<LumraScopeSource>{{"src-1", "/Volumes/CardA", "Card A"}, {"src-2", "", ""}}));

    EXPECT_EQ(LumraScopeFolder::decode(json::parse(R"({"id": "/Volumes/CardA/Day 2", "label": "Day 2", "depth": 1})")),
              (LumraScopeFolder{"/Volumes/CardA/Day 2", "Day 2"}));
    EXPECT_EQ(LumraScopeCollection::decode(json::parse(R"({"id": "col-9", "name": "Favourites", "color": null})")),
              kCollection);
}

// One bad element fails the whole list, an object given where a list is expected fails, and a null
// required field fails like a missing one.
TEST(LumraScopeCatalogDecoding, OneBadElementFailsTheWholeList) {
    struct Case {
        const char* label;
        std::function<void(const json&)> decode;
        const char* answer;
    };
    const auto sourcesList = [](const json& answer) {
        decodeJsonArray(answer, "", [](const json& element, const std::string& path) {
            return LumraScopeSource::decode(element, path);
        });
    };
    const auto collectionsList = [](const json& answer) {
        decodeJsonArray(answer, "", [](const json& element, const std::string& path) {
            return LumraScopeCollection::decode(element, path);
        });
    };
    // A folder node is decoded on its own, not as part of a list.
    const auto folderNode = [](const json& answer) { LumraScopeFolder::decode(answer); };
    const std::vector<Case> cases = {
        {"source without label", sourcesList,
         R"([{"id": "a", "path": "/a", "label": "A"}, {"id": "b", "path": "/b"}])"},
        {"source with numeric id", sourcesList, R"([{"id": 1, "path": "/a", "label": "A"}])"},
        {"source with null path", sourcesList, R"([{"id": "a", "path": null, "label": "A"}])"},
        {"collection without name", collectionsList, R"([{"id": "c"}])"},
        {"collections as an object", collectionsList, R"({"id": "c", "name": "C"})"},
        {"folder node with numeric label", folderNode, R"({"id": "/a", "label": 2})"},
        {"folder node without id", folderNode, R"({"label": "A"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_THROW(c.decode(json::parse(c.answer)), LumraDecodingError);
    }
}

} // namespace
} // namespace lumra
