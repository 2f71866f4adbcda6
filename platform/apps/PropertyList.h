#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

// One value of an XML property list, as a bundle's Info.plist holds them,
// with the values it contains.
struct PropertyList {
    enum class Type { String, Integer, Real, Boolean, Date, Data, Array, Dictionary };
    struct Entry;

    // Far above any real property list's nesting of arrays and dictionaries.
    static constexpr int kMaximumDepth = 64;

    Type type = Type::String;
    // A leaf's text as written; "true" or "false" for a boolean; empty for
    // an array or a dictionary.
    std::string text;
    std::vector<PropertyList> items;  // of an array, in order
    std::vector<Entry> entries;       // of a dictionary, in document order

    // The top-level value of the property list in `file`. Throws
    // PropertyListError when the file cannot be read, holds more than 1 MiB,
    // or parse() refuses its text.
    static PropertyList read(const std::filesystem::path& file);
    // Throws PropertyListError when `text` is not well-formed XML, its root is
    // not "plist" holding exactly one value, or a value is malformed: an
    // unknown element, a leaf with elements inside, a dictionary whose keys
    // and values do not alternate, arrays and dictionaries nested more than
    // kMaximumDepth deep (the top-level value is the first level). A document
    // type is never loaded.
    static PropertyList parse(std::string_view text);

    // The value of a dictionary under `key` (the first, should it repeat);
    // null for a missing key or when this is no dictionary.
    const PropertyList* find(std::string_view key) const;
    bool isDictionary() const { return type == Type::Dictionary; }
    bool isString() const { return type == Type::String; }

    bool operator==(const PropertyList&) const = default;
};

struct PropertyList::Entry {
    std::string key;
    PropertyList value;

    bool operator==(const Entry&) const = default;
};

} // namespace lumra
