#include "selects/DoubleText.h"

#include <array>
#include <charconv>
#include <cmath>

namespace lumra {

namespace {

// Between these magnitudes numbers read plainly; beyond them the digits
// would be mostly zeros.
constexpr double kLargestPlain = 18014398509481984.0;
constexpr double kSmallestPlain = 0.0001;

} // namespace

std::string doubleText(double value) {
    const double magnitude = std::abs(value);
    std::chars_format format = std::chars_format::general;
    if (std::isfinite(value)) {
        format = magnitude == 0 || (magnitude >= kSmallestPlain && magnitude < kLargestPlain)
                     ? std::chars_format::fixed
                     : std::chars_format::scientific;
    }
    // Long enough for every double below 2^54 in fixed notation, and for
    // any in scientific notation.
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format);
    std::string text(buffer.data(), error == std::errc() ? end : buffer.data());
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
    }
    return text;
}

} // namespace lumra
