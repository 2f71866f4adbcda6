#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumra {

// The name of a new selects list as typed: white space and line breaks
// removed from both ends, cut to its first 160 user-perceived characters
// (grapheme clusters, so an accent or an emoji sequence is never split), and
// bytes that are not UTF-8 replaced by U+FFFD. nullopt when nothing is left.
std::optional<std::string> selectsListName(std::string_view typed);

} // namespace lumra
