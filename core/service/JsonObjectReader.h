#pragma once

#include "service/LumraDecodingError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

// Strict typed access to one JSON object of a service reply: a required field
// must be present, non-null and of its JSON type; an optional field may be
// missing or null but not of another type; unknown keys are ignored. Every
// failure throws LumraDecodingError naming the field's path.
class JsonObjectReader {
public:
    // Throws when `value` is not an object.
    JsonObjectReader(const nlohmann::json& value, std::string path);

    std::string requiredString(const char* key) const;
    std::optional<std::string> optionalString(const char* key) const;
    // Any JSON number; always finite (JSON has no NaN or infinity).
    double requiredSeconds(const char* key) const;
    std::optional<double> optionalSeconds(const char* key) const;
    // An integral number that fits a signed 64-bit integer.
    int64_t requiredInteger(const char* key) const;
    std::optional<int64_t> optionalInteger(const char* key) const;
    // An integral number that fits an unsigned 64-bit integer.
    uint64_t requiredUnsigned(const char* key) const;
    bool requiredBool(const char* key) const;
    std::optional<bool> optionalBool(const char* key) const;
    std::vector<std::string> requiredStringArray(const char* key) const;

    // The present, non-null value of a key, for nested records.
    const nlohmann::json& requiredValue(const char* key) const;
    // The value of a key, or nullptr when missing or null.
    const nlohmann::json* optionalValue(const char* key) const;

    // Decodes every element of a required array with `decode(element, path)`;
    // one bad element fails the whole answer.
    template <class Decode>
    auto requiredArray(const char* key, Decode decode) const {
        const nlohmann::json& array = requiredValue(key);
        if (!array.is_array()) {
            fail(key, "expected a list");
        }
        using Element = decltype(decode(array, std::string()));
        std::vector<Element> result;
        result.reserve(array.size());
        for (size_t i = 0; i < array.size(); ++i) {
            result.push_back(decode(array[i], fieldPath(key) + "[" + std::to_string(i) + "]"));
        }
        return result;
    }

    const std::string& path() const { return m_path; }
    std::string fieldPath(const char* key) const;
    [[noreturn]] void fail(const char* key, const std::string& expectation) const;

private:
    const nlohmann::json& m_object;
    std::string m_path;
};

// Decodes a top-level array of a reply with `decode(element, path)`.
template <class Decode>
auto decodeJsonArray(const nlohmann::json& array, const std::string& path, Decode decode) {
    if (!array.is_array()) {
        throw LumraDecodingError(path + ": expected a list");
    }
    using Element = decltype(decode(array, std::string()));
    std::vector<Element> result;
    result.reserve(array.size());
    for (size_t i = 0; i < array.size(); ++i) {
        result.push_back(decode(array[i], path + "[" + std::to_string(i) + "]"));
    }
    return result;
}

// What `read` returns; a LumraDecodingError that it throws becomes
// Error(problem), for files that report their own errors in their own words.
template <class Error, class Read>
auto readJsonField(const char* problem, Read read) {
    try {
        return read();
    } catch (const LumraDecodingError&) {
        throw Error(problem);
    }
}

// Checked readers of single JSON values; `path` names the value in errors.
std::string decodeJsonString(const nlohmann::json& value, const std::string& path);
double decodeJsonSeconds(const nlohmann::json& value, const std::string& path);
int64_t decodeJsonInteger(const nlohmann::json& value, const std::string& path);
bool decodeJsonBool(const nlohmann::json& value, const std::string& path);

} // namespace lumra
