#pragma once

#include <string>

namespace lumra {

// The interface text of the reference clip area for an English key; the key
// itself when there is no translation.
std::string referenceText(const std::string& key);

} // namespace lumra
