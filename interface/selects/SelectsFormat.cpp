/*
 * Turns translated texts into QString and fills printf-style templates. filledFormat copies the
 * template and replaces each placeholder %d, %@ or %f with the matching value, but only when the
 * value's kind fits. A placeholder may carry a 1-based n$ position and a .N precision of up to two
 * digits. Placeholders without a position take values in order. %% gives a single percent sign.
 * Any placeholder it cannot fill is copied as plain text.
 */
#include "selects/SelectsFormat.h"

#include "selects/SelectsText.h"

#include <cctype>
#include <optional>

namespace lumra {

namespace {

// The text of `value` for a place of `conversion` ('d', '@' or 'f' with
// `precision` decimals); nothing when the kinds do not match.
std::optional<QString> rendered(const SelectsFormatValue& value, char conversion, int precision) {
    if (conversion == 'd') {
        if (const auto* integer = std::get_if<int64_t>(&value)) {
            return QString::number(*integer);
        }
    } else if (conversion == '@') {
        if (const auto* text = std::get_if<std::string>(&value)) {
            return QString::fromStdString(*text);
        }
    } else if (conversion == 'f') {
        if (const auto* number = std::get_if<double>(&value)) {
            // Without a precision in the template this is 6, so 1.5 under %f gives "1.500000";
            // under %.2f it gives "1.50".
            return QString::number(*number, 'f', precision);
        }
    }
    return std::nullopt;
}

} // namespace

QString selectsString(const std::string& english) {
    return QString::fromStdString(selectsText(english));
}

QString filledFormat(const std::string& format, const std::vector<SelectsFormatValue>& values) {
    QString text;
    size_t next = 0;
    size_t i = 0;
    const auto literal = [&](size_t from, size_t to) {
        text += QString::fromUtf8(format.data() + from, static_cast<qsizetype>(to - from));
    };
    while (i < format.size()) {
        const size_t percent = format.find('%', i);
        if (percent == std::string::npos) {
            literal(i, format.size());
            break;
        }
        literal(i, percent);
        size_t at = percent + 1;
        if (at < format.size() && format[at] == '%') {
            text += QLatin1Char('%');
            i = at + 1;
            continue;
        }
        // Optional position "n$".
        std::optional<size_t> position;
        size_t digits = at;
        while (digits < format.size() && std::isdigit(static_cast<unsigned char>(format[digits]))) {
            ++digits;
        }
        // Digits count as a position only when a '$' follows them. Otherwise the conversion check
        // below sees a digit, and the placeholder stays as text.
        if (digits > at && digits < format.size() && format[digits] == '$') {
            position = std::stoul(format.substr(at, digits - at));
            at = digits + 1;
        }
        // Optional precision ".N" (numbers only).
        int precision = 6;
        if (at < format.size() && format[at] == '.') {
            size_t end = at + 1;
            while (end < format.size() && std::isdigit(static_cast<unsigned char>(format[end]))) {
                ++end;
            }
            // A precision that has no digits, or more than two, is not consumed. The '.' is then
            // read as the conversion, so "%.3f" stays literal.
            if (end > at + 1 && end - at - 1 <= 2) {
                precision = std::stoi(format.substr(at + 1, end - at - 1));
                at = end;
            }
        }
        std::optional<QString> value;
        if (at < format.size()) {
            const char conversion = format[at];
            // A positional placeholder does not advance `next`. Position 0 would wrap the index,
            // so the >= 1 check rejects it.
            const size_t index = position ? *position - 1 : next;
            if ((conversion == 'd' || conversion == '@' || conversion == 'f') &&
                (!position || *position >= 1) && index < values.size()) {
                value = rendered(values[index], conversion, precision);
            }
        }
        // For example, "%d of %d" with {2, 5} gives "2 of 5".
        if (value) {
            text += *value;
            if (!position) {
                ++next;
            }
            i = at + 1;
        } else {
            // Only the '%' is emitted, and scanning resumes just after it, so the rest of the
            // failed placeholder is copied as it stands.
            text += QLatin1Char('%');
            i = percent + 1;
        }
    }
    return text;
}

} // namespace lumra
