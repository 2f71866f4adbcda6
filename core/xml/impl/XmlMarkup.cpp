#include "xml/impl/XmlMarkup.h"

#include "xml/impl/XmlCharacters.h"

namespace lumra::xml_markup {

namespace {

Markup faulty(Fault fault, size_t offset) {
    return Markup{.fault = FaultAt{.fault = fault, .offset = offset}};
}

// `text` from `at` on ends with `close` somewhere: the markup up to and
// with it; unended markup otherwise.
Markup closedBy(std::string_view text, size_t from, std::string_view close, size_t at) {
    const size_t found = text.find(close, from);
    if (found == std::string_view::npos) {
        return faulty(Fault::Markup, at);
    }
    return Markup{.end = found + close.size()};
}

Markup comment(std::string_view text, size_t at) {
    Markup markup = closedBy(text, at + 4, "-->", at);
    if (markup.fault) {
        return markup;
    }
    const size_t contentEnd = markup.end - 3;
    const size_t hyphens = text.substr(at + 4, contentEnd - (at + 4)).find("--");
    if (hyphens != std::string_view::npos) {
        return faulty(Fault::HyphensInComment, at + 4 + hyphens);
    }
    if (contentEnd > at + 4 && text[contentEnd - 1] == '-') {
        return faulty(Fault::HyphensInComment, contentEnd - 1);
    }
    return markup;
}

// The instruction's target runs up to white space or "?"; it must be a name
// other than "xml" in any case, and end the instruction there or be
// followed by white space.
Markup instruction(std::string_view text, size_t at) {
    const size_t from = at + 2;
    size_t stop = from;
    while (stop < text.size() && !strict_xml::isXmlWhitespace(text[stop]) && text[stop] != '?') {
        ++stop;
    }
    const std::string_view target = text.substr(from, stop - from);
    const auto isXml = [target] {
        return target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
               (target[2] | 0x20) == 'l';
    };
    if (stop == text.size() || !strict_xml::isXmlName(target) || isXml()) {
        return faulty(Fault::Instruction, from);
    }
    if (text[stop] == '?') {
        if (stop + 1 < text.size() && text[stop + 1] == '>') {
            return Markup{.end = stop + 2};
        }
        return faulty(Fault::Instruction, stop);
    }
    return closedBy(text, stop, "?>", at);
}

// A start or empty-element tag: quotes, angle brackets and ampersands are
// looked at one by one, the rest sixteen bytes at a time. In a value, the
// other quote is plain text.
Markup startTag(std::string_view text, size_t at) {
    char quote = 0;
    size_t i = at + 1;
    while (i < text.size()) {
        const std::string_view rest = text.substr(i);
        i += quote == 0      ? plainRun<'<', '>', '&', '"', '\''>(rest)
             : quote == '"' ? plainRun<'<', '&', '"'>(rest)
                            : plainRun<'<', '&', '\''>(rest);
        if (i == text.size()) {
            break;
        }
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (c == '<') {
                return faulty(Fault::LessThanInValue, i);
            } else if (c == '&' && !isReferenceAt(text, i)) {
                return faulty(Fault::BareAmpersand, i);
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return Markup{.end = i + 1, .depth = text[i - 1] == '/' ? 0 : 1};
        } else {
            return faulty(Fault::Markup, i);
        }
        ++i;
    }
    return faulty(Fault::Markup, at);
}

} // namespace

bool isReferenceAt(std::string_view text, size_t at) {
    const std::string_view rest = text.substr(at + 1);
    for (const std::string_view name : {"amp;", "lt;", "gt;", "quot;", "apos;"}) {
        if (rest.starts_with(name)) {
            return true;
        }
    }
    if (!rest.starts_with('#')) {
        return false;
    }
    const bool hex = rest.size() > 1 && rest[1] == 'x';
    const size_t first = hex ? 2 : 1;
    size_t i = first;
    while (i < rest.size() && ((rest[i] >= '0' && rest[i] <= '9') ||
                               (hex && ((rest[i] >= 'a' && rest[i] <= 'f') || (rest[i] >= 'A' && rest[i] <= 'F'))))) {
        ++i;
    }
    return i > first && i < rest.size() && rest[i] == ';';
}

Markup markupAt(std::string_view text, size_t at) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<!--")) {
        return comment(text, at);
    }
    if (rest.starts_with("<![CDATA[")) {
        return closedBy(text, at + 9, "]]>", at);
    }
    if (rest.starts_with("<?")) {
        return instruction(text, at);
    }
    if (rest.starts_with("</")) {
        Markup markup = closedBy(text, at + 2, ">", at);
        markup.depth = markup.fault ? 0 : -1;
        return markup;
    }
    if (rest.starts_with("<!DOCTYPE")) {
        // Without an internal subset, which the first ">" would cut.
        return closedBy(text, at + 9, ">", at);
    }
    if (rest.starts_with("<!")) {
        return faulty(Fault::Markup, at);
    }
    return startTag(text, at);
}

std::optional<size_t> startTagEnd(std::string_view text, size_t at) {
    const Markup markup = startTag(text, at);
    if (markup.fault) {
        return std::nullopt;
    }
    return markup.end - 1;
}

std::optional<FaultAt> textFault(std::string_view text, size_t from, size_t to) {
    size_t at = from;
    while (at < to) {
        at += plainRun<'&', ']'>(text.substr(at, to - at));
        if (at == to) {
            break;
        }
        if (text[at] == '&' && !isReferenceAt(text, at)) {
            return FaultAt{.fault = Fault::BareAmpersand, .offset = at};
        }
        if (text[at] == ']' && text.substr(at, std::min<size_t>(3, to - at)) == "]]>") {
            return FaultAt{.fault = Fault::SectionEndInText, .offset = at};
        }
        ++at;
    }
    return std::nullopt;
}

} // namespace lumra::xml_markup
