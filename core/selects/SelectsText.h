#pragma once

#include <cstdint>
#include <string>

namespace lumra {

// The translator's group of every text of saved selections and assemblies.
inline constexpr const char* kSelectsTextArea = "Persistent editorial selections";

// The localised form of an English selects text; a text without a
// translation, and any text that is not a known key, comes back unchanged.
std::string selectsText(const std::string& english);

// selectsText of a format with two "%d" places (or "%1$d" and "%2$d" in a
// translation that reorders them), filled with `first` and `second`. Any
// other "%" sequence stays as written, so a translation cannot make the
// formatting read what was not passed.
std::string selectsText(const std::string& englishFormat, int64_t first, int64_t second);

} // namespace lumra
