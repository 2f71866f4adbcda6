/*
 * Forwards each key to Localization::text with the fixed string "Final Cut project context".
 */
#include "documents/CutText.h"

#include "localization/Localization.h"

namespace lumra {

std::string cutText(const std::string& key) {
    return Localization::text(key, "Final Cut project context");
}

} // namespace lumra
