/*
 * Converts search modes to and from their integer segment index, and gives the service source list
 * each mode narrows a search to.
 */
#include "service/LumraSearchMode.h"

namespace lumra {

int rawValue(LumraSearchMode mode) {
    return static_cast<int>(mode);
}

// Scanning allSearchModes instead of casting means an integer such as 3 or -1 gives nothing rather
// than an unlisted enum value.
std::optional<LumraSearchMode> searchModeFromRawValue(int rawValue) {
    for (const LumraSearchMode mode : allSearchModes) {
        if (static_cast<int>(mode) == rawValue) {
            return mode;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> sources(LumraSearchMode mode) {
    switch (mode) {
    case LumraSearchMode::All:
        return std::nullopt;
    case LumraSearchMode::Visual:
        return std::vector<std::string>{"vision"};
    case LumraSearchMode::Speech:
        return std::vector<std::string>{"transcription"};
    }
    // Reached only for a value outside the enum, and treated like All.
    return std::nullopt;
}

} // namespace lumra
