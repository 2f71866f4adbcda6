/*
 * Looks the key up in the localization table under the "Search scope" context.
 */
#include "scope/ScopeText.h"

#include "localization/Localization.h"

namespace lumra {

QString scopeText(const QString& key) {
    return QString::fromStdString(Localization::text(key.toStdString(), "Search scope"));
}

} // namespace lumra
