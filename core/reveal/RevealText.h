#pragma once

#include <string>

namespace lumra {

// Every sentence of the reveal in Final Cut and of its viewer: the
// translation of the English `key` in the area "Show source range in Final
// Cut", or the key itself when it has none.
std::string revealText(const std::string& key);

} // namespace lumra
