/*
 * Forwards each key to Localization::text with "Final Cut reference clip" as its second argument.
 */
#include "documents/ReferenceText.h"

#include "localization/Localization.h"

namespace lumra {

std::string referenceText(const std::string& key) {
    return Localization::text(key, "Final Cut reference clip");
}

} // namespace lumra
