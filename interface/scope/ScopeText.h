#pragma once

#include <QString>

namespace lumra {

// The translated text of a search-scope key; the English text is the key, and
// a key without a translation comes back as itself. The search window uses it
// for its own filter texts too.
QString scopeText(const QString& key);

} // namespace lumra
