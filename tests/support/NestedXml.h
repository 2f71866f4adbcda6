#pragma once

#include <pugixml.hpp>

#include <string>

namespace lumra::testing {

// `levels` empty elements named "g", each inside the one before:
// "<g><g></g></g>" for two.
inline std::string nestedElements(int levels) {
    std::string text;
    text.reserve(static_cast<size_t>(levels) * 7);
    for (int i = 0; i < levels; ++i) {
        text += "<g>";
    }
    for (int i = 0; i < levels; ++i) {
        text += "</g>";
    }
    return text;
}

// How many "g" elements stand one inside the other from `first` down.
inline int nestedLevels(pugi::xml_node first) {
    int levels = 0;
    for (pugi::xml_node g = first; g; g = g.child("g")) {
        ++levels;
    }
    return levels;
}

} // namespace lumra::testing
