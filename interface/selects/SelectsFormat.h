#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace lumra {

// A selects text as a QString (selectsText of the English key).
QString selectsString(const std::string& english);

// One value for a format place: "%d" takes an integer, "%@" a text and
// "%.Nf" a number written with N decimals and a full stop, whatever the
// process locale.
using SelectsFormatValue = std::variant<int64_t, double, std::string>;

// `format` (already translated) with its places filled in order, or by
// position in "%1$@" form. "%%" gives "%"; a place whose value is missing or
// of another kind, and any other "%" sequence, stays as written, so a bad
// translation shows its placeholder instead of reading what was not passed.
QString filledFormat(const std::string& format, const std::vector<SelectsFormatValue>& values);

} // namespace lumra
