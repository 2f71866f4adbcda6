#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumra {

// `text` canonically composed (Unicode's normalisation form C, composition
// exclusions kept out), so that a precomposed and a decomposed accented
// letter give the same text; text that is not well-formed UTF-8 comes back
// as it is. Nothing when the text holds more than kMaximumCombiningRun
// combining marks in a row (hasLongCombiningRun), found in the same pass:
// composing sorts each run. A few nanoseconds a character, however many and
// however varied its marks.
std::optional<std::string> streamSafeComposed(std::string_view text);

} // namespace lumra
