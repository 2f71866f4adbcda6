#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumra {

// The most characters (code points) of a service's error text that the
// panel keeps, the "…" of a cut not counted.
constexpr size_t kMaxServiceErrorText = 300;

// The error text that the library service sent, as the panel may show and
// log it. Control characters and the characters that override or isolate
// the direction of text are dropped; line breaks and tabs become one space,
// none at either end; invalid UTF-8 becomes U+FFFD. Of a longer text the
// first kMaxServiceErrorText characters are kept, cut where a grapheme ends
// unless a single grapheme is longer, and "…" marks the cut. A text without
// any of these, such as a code word the panel recognises, stays as it is.
std::string serviceErrorText(std::string_view text);

} // namespace lumra
