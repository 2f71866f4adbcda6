#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

// What a search looks at. The raw values are the scope row's segment indexes.
enum class LumraSearchMode {
    All = 0,
    Visual = 1,
    Speech = 2,
};

// Every mode in segment order.
inline constexpr std::array<LumraSearchMode, 3> allSearchModes = {
    LumraSearchMode::All,
    LumraSearchMode::Visual,
    LumraSearchMode::Speech,
};

int rawValue(LumraSearchMode mode);
// Nothing for any integer but 0, 1 and 2.
std::optional<LumraSearchMode> searchModeFromRawValue(int rawValue);
// The service's search sources of a mode: ["vision"], ["transcription"], or
// nothing for All, which searches every source.
std::optional<std::vector<std::string>> sources(LumraSearchMode mode);

} // namespace lumra
