/*
 * Implements the checked JSON readers: the four value checks in the anonymous namespace serve both
 * the free decodeJson functions and the JsonObjectReader fields. Each check takes a callable that
 * builds the value's path only when it fails. The reader keeps a reference to its object and a
 * path prefix, looks keys up through requiredValue or optionalValue, and then runs the matching
 * check.
 */
#include "service/JsonObjectReader.h"

#include <cmath>
#include <limits>

namespace lumra {

namespace {

// Every message is the value's path, a colon and what was expected, such as "data.start: expected
// a number".
[[noreturn]] void failAt(const std::string& path, const std::string& expectation) {
    throw LumraDecodingError(path + ": " + expectation);
}

// 2^63 and 2^64 as doubles; a double below them converts without overflow.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// The checks behind both the free readers and the reader's fields. `path()`
// names the value; it is built only for the error, as a reply of a thousand
// records has tens of thousands of fields that pass.
template <class Path>
std::string stringOf(const nlohmann::json& value, const Path& path) {
    if (!value.is_string()) {
        failAt(path(), "expected text");
    }
    return value.get_ref<const std::string&>();
}

template <class Path>
double secondsOf(const nlohmann::json& value, const Path& path) {
    if (!value.is_number()) {
        failAt(path(), "expected a number");
    }
    // A JSON integer is accepted here too and converted to double, so integers beyond 2^53 may be
    // rounded.
    return value.get<double>();
}

template <class Path>
int64_t integerOf(const nlohmann::json& value, const Path& path) {
    // nlohmann keeps non-negative integers as unsigned, and is_number_integer is true for them as
    // well, so this case must come first. It takes 0 up to INT64_MAX and fails on
    // 9223372036854775808.
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            failAt(path(), "number out of range");
        }
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A float such as 3.0 or 1e3 passes; 2.5 fails, and so does 1e19, which is at or above
        // 2^63. -2^63 is exactly representable and allowed.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -kTwoPow63 || number >= kTwoPow63) {
            failAt(path(), "expected a whole number");
        }
        return static_cast<int64_t>(number);
    }
    // Text, booleans, null, objects and arrays all end here.
    failAt(path(), "expected a whole number");
}

template <class Path>
bool boolOf(const nlohmann::json& value, const Path& path) {
    if (!value.is_boolean()) {
        failAt(path(), "expected true or false");
    }
    return value.get<bool>();
}

} // namespace

std::string decodeJsonString(const nlohmann::json& value, const std::string& path) {
    return stringOf(value, [&] { return path; });
}

double decodeJsonSeconds(const nlohmann::json& value, const std::string& path) {
    return secondsOf(value, [&] { return path; });
}

int64_t decodeJsonInteger(const nlohmann::json& value, const std::string& path) {
    return integerOf(value, [&] { return path; });
}

bool decodeJsonBool(const nlohmann::json& value, const std::string& path) {
    return boolOf(value, [&] { return path; });
}

// m_object is a reference, so the JSON value must outlive the reader. With an empty path, the
// error names the value "reply".
JsonObjectReader::JsonObjectReader(const nlohmann::json& value, std::string path)
    : m_object(value), m_path(std::move(path)) {
    if (!m_object.is_object()) {
        failAt(m_path.empty() ? std::string("reply") : m_path, "expected an object");
    }
}

std::string JsonObjectReader::fieldPath(const char* key) const {
    // A top-level reader names a field bare, as "id"; a nested one gives "data.id".
    return m_path.empty() ? std::string(key) : m_path + "." + key;
}

void JsonObjectReader::fail(const char* key, const std::string& expectation) const {
    failAt(fieldPath(key), expectation);
}

const nlohmann::json* JsonObjectReader::optionalValue(const char* key) const {
    const auto found = m_object.find(key);
    // A missing key and an explicit null are treated alike here, unlike requiredValue, whose
    // message tells them apart.
    if (found == m_object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

const nlohmann::json& JsonObjectReader::requiredValue(const char* key) const {
    const auto found = m_object.find(key);
    if (found == m_object.end()) {
        fail(key, "missing");
    }
    if (found->is_null()) {
        fail(key, "null");
    }
    return *found;
}

std::string JsonObjectReader::requiredString(const char* key) const {
    // The path lambda runs only on failure, so passing fields never build a string.
    return stringOf(requiredValue(key), [&] { return fieldPath(key); });
}

std::optional<std::string> JsonObjectReader::optionalString(const char* key) const {
    const nlohmann::json* value = optionalValue(key);
    if (!value) {
        return std::nullopt;
    }
    return stringOf(*value, [&] { return fieldPath(key); });
}

double JsonObjectReader::requiredSeconds(const char* key) const {
    return secondsOf(requiredValue(key), [&] { return fieldPath(key); });
}

std::optional<double> JsonObjectReader::optionalSeconds(const char* key) const {
    const nlohmann::json* value = optionalValue(key);
    if (!value) {
        return std::nullopt;
    }
    return secondsOf(*value, [&] { return fieldPath(key); });
}

int64_t JsonObjectReader::requiredInteger(const char* key) const {
    return integerOf(requiredValue(key), [&] { return fieldPath(key); });
}

std::optional<int64_t> JsonObjectReader::optionalInteger(const char* key) const {
    const nlohmann::json* value = optionalValue(key);
    if (!value) {
        return std::nullopt;
    }
    return integerOf(*value, [&] { return fieldPath(key); });
}

uint64_t JsonObjectReader::requiredUnsigned(const char* key) const {
    const nlohmann::json& value = requiredValue(key);
    // A negative integer is held as signed, so the second branch rejects it as out of range.
    // Floats must be whole and within [0, 2^64); NaN fails the trunc test and infinity fails the
    // bound.
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>();
    }
    if (value.is_number_integer()) {
        fail(key, "number out of range");
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::trunc(number) != number || number < 0 || number >= kTwoPow64) {
            fail(key, "expected a whole number");
        }
        return static_cast<uint64_t>(number);
    }
    fail(key, "expected a whole number");
}

bool JsonObjectReader::requiredBool(const char* key) const {
    return boolOf(requiredValue(key), [&] { return fieldPath(key); });
}

std::optional<bool> JsonObjectReader::optionalBool(const char* key) const {
    const nlohmann::json* value = optionalValue(key);
    if (!value) {
        return std::nullopt;
    }
    return boolOf(*value, [&] { return fieldPath(key); });
}

std::vector<std::string> JsonObjectReader::requiredStringArray(const char* key) const {
    // Element paths come out as, for example, "tags[1]".
    return requiredArray(key, [](const nlohmann::json& element, const std::string& path) {
        return decodeJsonString(element, path);
    });
}

} // namespace lumra
