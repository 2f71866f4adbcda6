/*
 * Translates a preview-area key through Localization, converting between QString and std::string.
 */
#include "ranges/PreviewText.h"

#include "localization/Localization.h"

namespace lumra {

QString previewText(const QString& key) {
    return QString::fromStdString(Localization::text(key.toStdString(), "Final Cut source preview"));
}

} // namespace lumra
