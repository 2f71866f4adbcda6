/*
 * Decodes a list reply from a required "list" summary and a required "items" array of moments, and
 * derives a revision text from its timestamps.
 */
#include "selects/LumraSelectsDetail.h"

#include "service/JsonObjectReader.h"

namespace lumra {

LumraSelectsDetail LumraSelectsDetail::decode(const nlohmann::json& value, const std::string& path) {
    const JsonObjectReader reader(value, path);
    return LumraSelectsDetail{
        .list = LumraSelectsSummary::decode(reader.requiredValue("list"), reader.fieldPath("list")),
        .items = reader.requiredArray("items",
                                      [](const nlohmann::json& element, const std::string& elementPath) {
                                          return LumraSelectsItem::decode(element, elementPath);
                                      }),
    };
}

std::string LumraSelectsDetail::revision() const {
    // The list's updatedAt, then each moment's id and updatedAt in order, newline-separated: list
    // "t0" with moment a at "t1" gives "t0\na\nt1".
    std::string text = list.updatedAt;
    for (const LumraSelectsItem& item : items) {
        text += '\n';
        text += item.id;
        text += '\n';
        text += item.updatedAt;
    }
    return text;
}

} // namespace lumra
