#include "xml/impl/XmlPrinter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>

namespace lumra::xml_printer {

namespace {

// The length of the run at the start of `text` that holds none of `Stops`.
// Printed documents are megabytes of text with little to escape: sixteen
// bytes are looked at a time, the last sixteen overlapping those before.
template <char... Stops>
size_t plainRun(std::string_view text) {
    static constexpr auto kIsStop = [] {
        std::array<bool, 256> table{};
        ((table[static_cast<unsigned char>(Stops)] = true), ...);
        return table;
    }();
#if defined(__SSE2__)
    if (text.size() >= 16) {
        const auto stopsIn = [&](size_t at) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
            return static_cast<unsigned>(_mm_movemask_epi8((_mm_cmpeq_epi8(bytes, _mm_set1_epi8(Stops)) | ...)));
        };
        size_t at = 0;
        for (; at + 16 <= text.size(); at += 16) {
            if (const unsigned mask = stopsIn(at); mask != 0) {
                return at + static_cast<size_t>(__builtin_ctz(mask));
            }
        }
        if (at < text.size()) {
            const size_t last = text.size() - 16;
            // Only the bytes not looked at yet.
            if (const unsigned mask = stopsIn(last) >> (at - last); mask != 0) {
                return at + static_cast<size_t>(__builtin_ctz(mask));
            }
        }
        return text.size();
    }
#endif
    size_t at = 0;
    while (at < text.size() && !kIsStop[static_cast<unsigned char>(text[at])]) {
        ++at;
    }
    return at;
}

} // namespace

std::optional<size_t> markupStart(std::string_view text, pugi::xml_node node) {
    const ptrdiff_t offset = node.offset_debug();
    // The parser gives the name of an element or instruction, the content of
    // a comment or section, the start of text.
    size_t before = 0;
    switch (node.type()) {
    case pugi::node_pcdata: before = 0; break;
    case pugi::node_element: before = 1; break;
    case pugi::node_pi: before = 2; break;
    case pugi::node_comment: before = 4; break;
    case pugi::node_cdata: before = 9; break;
    default: return std::nullopt;
    }
    if (offset < static_cast<ptrdiff_t>(before) || static_cast<size_t>(offset) > text.size()) {
        return std::nullopt;
    }
    return static_cast<size_t>(offset) - before;
}

namespace {

// Whether a reference that XML defines begins at `at` (an "&"): one of the
// five named ones or a character reference.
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

} // namespace

std::optional<size_t> startTagEnd(std::string_view text, size_t at) {
    char quote = 0;
    enum class Step { On, End, Refused };
    const auto step = [&](size_t i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (c == '<' || (c == '&' && !isReferenceAt(text, i))) {
                return Step::Refused;
            }
            return Step::On;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            return Step::On;
        }
        return c == '>' ? Step::End : Step::Refused;
    };
    size_t i = at + 1;
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i gt = _mm_set1_epi8('>');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i doubleQuote = _mm_set1_epi8('"');
    const __m128i apostrophe = _mm_set1_epi8('\'');
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, lt), _mm_cmpeq_epi8(bytes, gt)),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, amp),
                         _mm_or_si128(_mm_cmpeq_epi8(bytes, doubleQuote), _mm_cmpeq_epi8(bytes, apostrophe))));
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops)); mask != 0; mask &= mask - 1) {
            const size_t stop = i + static_cast<size_t>(__builtin_ctz(mask));
            const Step result = step(stop);
            if (result == Step::End) {
                return stop;
            }
            if (result == Step::Refused) {
                return std::nullopt;
            }
        }
    }
#endif
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<' || c == '>' || c == '&' || c == '"' || c == '\'') {
            const Step result = step(i);
            if (result == Step::End) {
                return i;
            }
            if (result == Step::Refused) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> writtenElement(std::string_view text, pugi::xml_node element) {
    // Where the parser saw the element begin.
    const ptrdiff_t name = element.offset_debug();
    if (element.type() != pugi::node_element || name < 1 || static_cast<size_t>(name) > text.size() ||
        text[static_cast<size_t>(name) - 1] != '<') {
        return std::nullopt;
    }

    const size_t start = static_cast<size_t>(name) - 1;
    size_t at = start;
    int depth = 0;
    // Just past the first `close` from `from` on.
    const auto closedBy = [text](size_t from, std::string_view close) -> std::optional<size_t> {
        const size_t found = text.find(close, from);
        return found == std::string_view::npos ? std::nullopt : std::optional<size_t>(found + close.size());
    };
    for (;;) {
        const std::string_view rest = text.substr(at);
        std::optional<size_t> end;
        if (rest.starts_with("<!--")) {
            end = closedBy(at + 4, "-->");
            const std::string_view comment = end ? text.substr(at + 4, *end - 3 - (at + 4)) : std::string_view();
            if (comment.find("--") != std::string_view::npos || comment.ends_with('-')) {
                return std::nullopt;
            }
        } else if (rest.starts_with("<![CDATA[")) {
            end = closedBy(at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            end = closedBy(at + 2, "?>");
        } else if (rest.starts_with("</")) {
            end = closedBy(at + 2, ">");
            --depth;
        } else if (rest.starts_with("<!")) {
            return std::nullopt;
        } else {
            const std::optional<size_t> close = startTagEnd(text, at);
            if (!close) {
                return std::nullopt;
            }
            end = *close + 1;
            if (text[*close - 1] != '/') {
                ++depth;
            }
        }
        if (!end) {
            return std::nullopt;
        }
        at = *end;
        if (depth <= 0) {
            break;
        }
        // Text up to the next markup.
        const size_t markup = text.find('<', at);
        if (markup == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view content = text.substr(at, markup - at);
        for (size_t amp = content.find('&'); amp != std::string_view::npos; amp = content.find('&', amp + 1)) {
            if (!isReferenceAt(content, amp)) {
                return std::nullopt;
            }
        }
        if (content.find("]]>") != std::string_view::npos) {
            return std::nullopt;
        }
        at = markup;
    }
    // The parser's next node begins where the walk ended, past white space
    // it may have dropped; after the last, its parent's end tag, or for the
    // root the end of the text.
    const pugi::xml_node next = element.next_sibling();
    const std::optional<size_t> nextStart = next ? markupStart(text, next) : std::nullopt;
    const size_t following = std::min(text.find_first_not_of(" \t\n\r", at), text.size());
    const bool isRoot = element.parent().type() == pugi::node_document;
    if (depth != 0 || (next && (!nextStart || *nextStart < at || following < *nextStart)) ||
        (!next && (isRoot ? following != text.size() : text.substr(following).substr(0, 2) != "</"))) {
        return std::nullopt;
    }
    return text.substr(start, at - start);
}

namespace {

// The reference for `c` where the set of characters escaped holds it.
const char* referenceFor(char c, char quote) {
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    case '\r': return "&#13;";
    case '"': return quote == '"' ? "&quot;" : nullptr;
    case '\'': return quote == '\'' ? "&apos;" : nullptr;
    default: return nullptr;
    }
}

// The value of an attribute between `quote`, from `from` on, which is where
// the first character that may need escaping stands.
void appendValue(std::string& out, std::string_view value, size_t from, char quote) {
    while (from < value.size()) {
        if (const char* reference = referenceFor(value[from], quote)) {
            out += reference;
        } else {
            out += value[from];
        }
        const std::string_view rest = value.substr(++from);
        const size_t run = plainRun<'&', '<', '\t', '\n', '\r', '"', '\''>(rest);
        out.append(rest.data(), run);
        from += run;
    }
}

void appendComment(std::string& out, std::string_view text) {
    out += "<!--";
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // A comment may hold neither "--" nor end in "-".
        if (text[i] == '-' && (i + 1 == text.size() || text[i + 1] == '-')) {
            out += ' ';
        }
    }
    out += "-->";
}

void appendCdata(std::string& out, std::string_view text) {
    out += "<![CDATA[";
    // A section ends at the first "]]>": one that the text holds is split
    // across two sections.
    for (size_t close = text.find("]]>"); close != std::string_view::npos; close = text.find("]]>")) {
        out.append(text.substr(0, close + 2));
        out += "]]><![CDATA[";
        text.remove_prefix(close + 2);
    }
    out.append(text);
    out += "]]>";
}

void appendAttributes(std::string& out, pugi::xml_node node) {
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
        appendAttribute(out, attribute.name(), attribute.value());
    }
}

// Markup other than an element and text.
void appendOther(std::string& out, pugi::xml_node node) {
    switch (node.type()) {
    case pugi::node_comment:
        appendComment(out, node.value());
        break;
    case pugi::node_pi:
        out += "<?";
        out += node.name();
        if (*node.value() != '\0') {
            out += ' ';
            out += node.value();
        }
        out += "?>";
        break;
    case pugi::node_declaration:
        out += "<?";
        out += node.name();
        appendAttributes(out, node);
        out += "?>";
        break;
    case pugi::node_doctype:
        out += "<!DOCTYPE ";
        out += node.value();
        out += '>';
        break;
    default:
        break;
    }
}

} // namespace

void appendAttribute(std::string& out, std::string_view name, std::string_view value) {
    // Most values hold nothing to escape and no quote: written between
    // double quotes as they are, after one look at each byte.
    const size_t plain = plainRun<'&', '<', '\t', '\n', '\r', '"', '\''>(value);
    char quote = '"';
    if (value.find('"', plain) != std::string_view::npos) {
        const auto doubles = std::count(value.begin(), value.end(), '"');
        const auto singles = std::count(value.begin(), value.end(), '\'');
        quote = doubles > singles ? '\'' : '"';
    }
    out += ' ';
    out += name;
    out += '=';
    out += quote;
    out.append(value.data(), plain);
    appendValue(out, value, plain, quote);
    out += quote;
}

void appendText(std::string& out, std::string_view text) {
    size_t from = 0;
    while (from < text.size()) {
        const std::string_view rest = text.substr(from);
        const size_t run = plainRun<'&', '<', '>', '\r'>(rest);
        out.append(rest.data(), run);
        from += run;
        if (from == text.size()) {
            break;
        }
        const char c = text[from];
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '\r') {
            out += "&#13;";
        } else if (std::string_view(out).ends_with("]]")) {
            // What is written before counts, a text beside this one too.
            out += "&gt;";
        } else {
            out += '>';
        }
        ++from;
    }
}

void appendNode(std::string& out, pugi::xml_node root, const Source* source) {
    // Whether a line break goes before the next markup: not right after
    // text, nor at the very start.
    bool breaksLine = false;
    const auto startLine = [&] {
        if (breaksLine) {
            out += '\n';
        }
    };
    // Below an element that could not be copied, nothing is tried again: the
    // fault that stopped it is below, and each byte is looked at once.
    pugi::xml_node printedWhole;
    pugi::xml_node node = root;
    for (;;) {
        bool descends = false;
        switch (node.type()) {
        case pugi::node_document:
            descends = static_cast<bool>(node.first_child());
            break;
        case pugi::node_pcdata:
            appendText(out, node.value());
            breaksLine = false;
            break;
        case pugi::node_cdata:
            appendCdata(out, node.value());
            breaksLine = false;
            break;
        case pugi::node_element: {
            startLine();
            breaksLine = true;
            if (source != nullptr && !printedWhole && !(source->isChanged && source->isChanged(node))) {
                if (const std::optional<std::string_view> written = writtenElement(source->text, node)) {
                    out += *written;
                    break;
                }
                printedWhole = node;
            }
            out += '<';
            out += node.name();
            appendAttributes(out, node);
            descends = static_cast<bool>(node.first_child());
            out += descends ? ">" : "/>";
            break;
        }
        default:
            startLine();
            appendOther(out, node);
            breaksLine = true;
            break;
        }
        if (descends) {
            node = node.first_child();
            continue;
        }
        // On to the next sibling, closing each element left behind.
        while (node != root && !node.next_sibling()) {
            if (node == printedWhole) {
                printedWhole = pugi::xml_node();
            }
            node = node.parent();
            if (node.type() == pugi::node_element) {
                startLine();
                out += "</";
                out += node.name();
                out += '>';
                breaksLine = true;
            }
        }
        if (node == printedWhole) {
            printedWhole = pugi::xml_node();
        }
        if (node == root) {
            break;
        }
        node = node.next_sibling();
    }
    if (breaksLine) {
        out += '\n';
    }
}

} // namespace lumra::xml_printer
