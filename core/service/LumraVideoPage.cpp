/*
 * Reads one page of the video listing: each element of "items" is decoded as a video under its own
 * element path, and "totalPages" must be an integer.
 */
#include "service/LumraVideoPage.h"

#include "service/JsonObjectReader.h"

namespace lumra {

LumraVideoPage LumraVideoPage::decode(const nlohmann::json& value, const std::string& path) {
    const JsonObjectReader reader(value, path);
    return LumraVideoPage{
        .items = reader.requiredArray("items",
                                      [](const nlohmann::json& element, const std::string& elementPath) {
                                          return LumraVideo::decode(element, elementPath);
                                      }),
        .totalPages = reader.requiredInteger("totalPages"),
    };
}

} // namespace lumra
