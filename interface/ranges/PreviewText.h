#pragma once

#include <QString>

namespace lumra {

// The translated text of a preview-area key; the English text is the key, and
// a key without a translation comes back as itself. The source timeline, the
// welcome view, the search window and the handoff panel use it too.
QString previewText(const QString& key);

} // namespace lumra
