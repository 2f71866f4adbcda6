/*
 * Looks up every reveal sentence under one fixed localization area, with the English sentence as
 * the key.
 */
#include "reveal/RevealText.h"

#include "localization/Localization.h"

namespace lumra {

std::string revealText(const std::string& key) {
    return Localization::text(key, "Show source range in Final Cut");
}

} // namespace lumra
