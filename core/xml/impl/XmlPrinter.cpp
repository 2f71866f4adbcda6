#include "xml/impl/XmlPrinter.h"

#include <algorithm>

namespace lumra::xml_printer {

void appendAttribute(std::string& out, std::string_view name, std::string_view value) {
    const auto doubles = std::count(value.begin(), value.end(), '"');
    const auto singles = doubles == 0 ? 0 : std::count(value.begin(), value.end(), '\'');
    const char quote = doubles > singles ? '\'' : '"';
    out += ' ';
    out += name;
    out += '=';
    out += quote;
    size_t from = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const char* escaped = nullptr;
        switch (c) {
        case '&': escaped = "&amp;"; break;
        case '<': escaped = "&lt;"; break;
        case '\t': escaped = "&#9;"; break;
        case '\n': escaped = "&#10;"; break;
        case '\r': escaped = "&#13;"; break;
        case '"': escaped = quote == '"' ? "&quot;" : nullptr; break;
        case '\'': escaped = quote == '\'' ? "&apos;" : nullptr; break;
        default: break;
        }
        if (escaped != nullptr) {
            out.append(value, from, i - from);
            out += escaped;
            from = i + 1;
        }
    }
    out.append(value, from);
    out += quote;
}

void appendText(std::string& out, std::string_view text) {
    // Text already written counts: two texts side by side read as one.
    const size_t written = out.size();
    const auto before = [&](size_t i, size_t back) {
        return i >= back ? text[i - back] : (written + i >= back ? out[written + i - back] : '\0');
    };
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* escaped = nullptr;
        if (c == '&') {
            escaped = "&amp;";
        } else if (c == '<') {
            escaped = "&lt;";
        } else if (c == '\r') {
            escaped = "&#13;";
        } else if (c == '>' && before(i, 1) == ']' && before(i, 2) == ']') {
            escaped = "&gt;";
        }
        if (escaped != nullptr) {
            out.append(text, from, i - from);
            out += escaped;
            from = i + 1;
        }
    }
    out.append(text, from);
}

} // namespace lumra::xml_printer
