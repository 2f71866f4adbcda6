#pragma once

#include <string>

namespace lumra {

// The shortest decimal text that reads back as exactly `value`, with a whole
// value keeping one fractional zero: 12.5 → "12.5", 3 → "3.0",
// 100000 → "100000.0", 0.0001 → "0.0001", -0 → "-0.0". Magnitudes from 2^54
// up and below 0.0001 take exponent notation: 1e21 → "1e+21",
// 1e-7 → "1e-07". Infinity and not-a-number give "inf", "-inf" and "nan".
std::string doubleText(double value);

} // namespace lumra
