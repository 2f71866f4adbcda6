#pragma once

#include <cstddef>
#include <string_view>

namespace lumra {

// Unicode's stream-safe limit: no real name holds more combining marks in a
// row, and composing a run holds it whole.
inline constexpr size_t kMaximumCombiningRun = 30;

// Whether `text` holds more than kMaximumCombiningRun combining marks in a
// row: code points of a non-zero canonical combining class, counted as
// canonical decomposition gives them (one precomposed character may hold
// two). Invalid UTF-8 ends a run. The scan stops at the first such run.
bool hasLongCombiningRun(std::string_view text);

} // namespace lumra
