/*
 * Looks up selects texts in their translation area and fills formats holding two integers. The
 * translated format is scanned by hand rather than passed to printf-style formatting.
 */
#include "selects/SelectsText.h"

#include "localization/Localization.h"

namespace lumra {

std::string selectsText(const std::string& english) {
    return Localization::text(english, kSelectsTextArea);
}

std::string selectsText(const std::string& englishFormat, int64_t first, int64_t second) {
    const std::string format = selectsText(englishFormat);
    const std::string values[] = {std::to_string(first), std::to_string(second)};
    std::string text;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        // A lone '%' at the very end is copied as it is.
        if (format[i] != '%' || i + 1 >= format.size()) {
            text += format[i];
            continue;
        }
        const std::string_view rest = std::string_view(format).substr(i + 1);
        if (rest.starts_with('%')) {
            text += '%';
            i += 1;
        } else if (rest.starts_with('d') && next < 2) {
            text += values[next++];
            i += 1;
        } else if (rest.starts_with("1$d") || rest.starts_with("2$d")) {
            // rest[0] is '1' or '2', giving index 0 or 1. Example: "%2$d/%1$d" with 3 and 7 gives
            // "7/3".
            text += values[rest[0] - '1'];
            i += 3;
        } else {
            // Only the '%' is copied here; the character after it is handled on the next pass as
            // ordinary text.
            text += '%';
        }
    }
    return text;
}

} // namespace lumra
