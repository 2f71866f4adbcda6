/*
 * Turns a search scope into the JSON the library service takes. options() puts the query and limit
 * first, adds the search sources when sources(mode) gives any, and then adds the rule tree that
 * rules() builds from the folder and collection filters, each made by its own helper.
 */
#include "service/LumraSearchScope.h"

namespace lumra {

namespace {

nlohmann::json folderRule(const LumraSearchFolder& folder) {
    switch (folder.kind) {
    case LumraSearchFolder::Kind::Source:
        // A source filter holds its one id in a list and includes it.
        return {{"type", "source"}, {"source_ids", nlohmann::json::array({folder.id})}, {"operator", "include"}};
    case LumraSearchFolder::Kind::Folder:
        // The service's folder rule takes no operator.
        return {{"type", "folderPath"}, {"path", folder.path}};
    }
    return {};
}

nlohmann::json collectionRule(const LumraScopeCollection& collection) {
    return {{"type", "collection"},
            {"collection_ids", nlohmann::json::array({collection.id})},
            {"operator", "include"}};
}

} // namespace

std::optional<nlohmann::json> LumraSearchScope::rules() const {
    nlohmann::json list = nlohmann::json::array();
    if (folder) {
        list.push_back(folderRule(*folder));
    }
    if (collection) {
        list.push_back(collectionRule(*collection));
    }
    // With no filter set, no rule tree is sent at all, rather than an "and" over an empty list.
    if (list.empty()) {
        return std::nullopt;
    }
    return nlohmann::json{{"operator", "and"}, {"rules", std::move(list)}};
}

nlohmann::json LumraSearchScope::options(const std::string& query, int64_t limit) const {
    nlohmann::json result = {{"query", query}, {"limit", limit}};
    if (const std::optional<std::vector<std::string>> searchSources = sources(mode)) {
        result["searchSources"] = *searchSources;
    }
    if (std::optional<nlohmann::json> tree = rules()) {
        result["rules"] = std::move(*tree);
    }
    return result;
}

} // namespace lumra
