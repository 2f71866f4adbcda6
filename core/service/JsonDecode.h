/*
 * Maps a result type to its JSON reader at compile time. The primary template calls T::decode, the
 * vector and optional specialisations recurse into their element type, and full specialisations
 * send text, booleans, doubles and int64_t to the checked free readers. Nested types compose, so
 * std::vector<std::optional<T>> decodes a list whose null elements become nothing.
 */
#pragma once

#include "service/JsonObjectReader.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace lumra {

// How a reply's "data" becomes the caller's result type: records through their
// own decode(), lists element by element, an optional result from null.
template <class T>
struct JsonDecode {
    static T decode(const nlohmann::json& value, const std::string& path) { return T::decode(value, path); }
};

template <class T>
struct JsonDecode<std::vector<T>> {
    static std::vector<T> decode(const nlohmann::json& value, const std::string& path) {
        return decodeJsonArray(value, path, [](const nlohmann::json& element, const std::string& elementPath) {
            // decodeJsonArray gives each element the list's path with its index appended, such as
            // "data[3]", so an error names the element.
            return JsonDecode<T>::decode(element, elementPath);
        });
    }
};

template <class T>
struct JsonDecode<std::optional<T>> {
    static std::optional<T> decode(const nlohmann::json& value, const std::string& path) {
        // Only a JSON null gives nothing; any other value must decode as T, and a wrong type still
        // throws.
        if (value.is_null()) {
            return std::nullopt;
        }
        return JsonDecode<T>::decode(value, path);
    }
};

template <>
struct JsonDecode<std::string> {
    static std::string decode(const nlohmann::json& value, const std::string& path) {
        return decodeJsonString(value, path);
    }
};

template <>
struct JsonDecode<bool> {
    static bool decode(const nlohmann::json& value, const std::string& path) { return decodeJsonBool(value, path); }
};

template <>
struct JsonDecode<double> {
    static double decode(const nlohmann::json& value, const std::string& path) {
        // Doubles accept any JSON number, integral or not.
        return decodeJsonSeconds(value, path);
    }
};

template <>
struct JsonDecode<int64_t> {
    static int64_t decode(const nlohmann::json& value, const std::string& path) {
        return decodeJsonInteger(value, path);
    }
};

// The raw value, for callers that check the layout themselves.
template <>
struct JsonDecode<nlohmann::json> {
    static nlohmann::json decode(const nlohmann::json& value, const std::string&) { return value; }
};

} // namespace lumra
