#pragma once

#include <string>

namespace lumra {

// The interface text of the project context area for an English key; the
// key itself when there is no translation.
std::string cutText(const std::string& key);

} // namespace lumra
