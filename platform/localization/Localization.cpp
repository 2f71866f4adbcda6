/*
 * Keeps one process-wide table of translations and looks texts up by area, then key, falling back
 * to the key itself. loadFile builds such a table from JSON, keeping only string values inside
 * object areas.
 */
#include "localization/Localization.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace lumra {

namespace {

Localization::Table& installedTable() {
    // A function-local static, built on first use, so the table exists before any call, whatever
    // the order of static initialization.
    static Localization::Table table;
    return table;
}

} // namespace

std::string Localization::text(const std::string& key, const std::string& area) {
    const Table& table = installedTable();
    const auto areaTexts = table.find(area);
    if (areaTexts == table.end()) {
        return key;
    }
    const auto found = areaTexts->second.find(key);
    return found == areaTexts->second.end() ? key : found->second;
}

void Localization::install(Table table) {
    installedTable() = std::move(table);
}

Localization::Table Localization::loadFile(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        return {};
    }
    // Without exceptions, a malformed file parses to a discarded value, which is not an object, so
    // the table comes back empty.
    const nlohmann::json document = nlohmann::json::parse(file, nullptr, false);
    Table table;
    if (!document.is_object()) {
        return table;
    }
    for (const auto& [area, texts] : document.items()) {
        if (!texts.is_object()) {
            continue;
        }
        for (const auto& [key, text] : texts.items()) {
            if (text.is_string()) {
                table[area][key] = text.get<std::string>();
            }
        }
    }
    return table;
}

} // namespace lumra
