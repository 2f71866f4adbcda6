#include "xml/impl/XmlPrinter.h"

#include "xml/impl/StrictXml.h"
#include "xml/impl/XmlMarkup.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace lumra::xml_printer {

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

std::optional<std::string_view> writtenElement(std::string_view text, pugi::xml_node element) {
    // Where the parser saw the element begin.
    const ptrdiff_t name = element.offset_debug();
    if (element.type() != pugi::node_element || name < 1 || static_cast<size_t>(name) > text.size() ||
        text[static_cast<size_t>(name) - 1] != '<') {
        return std::nullopt;
    }

    const size_t start = static_cast<size_t>(name) - 1;
    const xml_markup::Walk walk = xml_markup::walk(text, start, xml_markup::Extent::Element);
    if (walk.fault) {
        return std::nullopt;
    }
    const size_t at = walk.end;
    // The parser's next node begins past the walk's end, where nodes removed
    // since may have stood in between.
    const pugi::xml_node next = element.next_sibling();
    const std::optional<size_t> nextStart = next ? markupStart(text, next) : std::nullopt;
    if (nextStart && *nextStart < at) {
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

// Where printing appends, and the size past which it stops.
struct Output {
    std::string& text;
    size_t limit = std::numeric_limits<size_t>::max();

    // Called after each piece written, and after each character escaped: an
    // escaped text grows up to six times, never far past the limit.
    void check() const {
        if (text.size() > limit) {
            throw PastBound("the printed XML passes " + std::to_string(limit) + " bytes");
        }
    }
};

// The value of an attribute between `quote`, from `from` on, which is where
// the first character that may need escaping stands.
void appendValue(Output& out, std::string_view value, size_t from, char quote) {
    while (from < value.size()) {
        if (const char* reference = referenceFor(value[from], quote)) {
            out.text += reference;
        } else {
            out.text += value[from];
        }
        const std::string_view rest = value.substr(++from);
        // The other quote is plain.
        const size_t run = quote == '"' ? xml_markup::plainRun<'&', '<', '\t', '\n', '\r', '"'>(rest)
                                        : xml_markup::plainRun<'&', '<', '\t', '\n', '\r', '\''>(rest);
        out.text.append(rest.data(), run);
        from += run;
        out.check();
    }
}

void appendAttribute(Output& out, std::string_view name, std::string_view value) {
    // Most values hold nothing to escape and no quote: written between
    // double quotes as they are, after one look at each byte.
    const size_t plain = xml_markup::plainRun<'&', '<', '\t', '\n', '\r', '"', '\''>(value);
    char quote = '"';
    if (value.find('"', plain) != std::string_view::npos) {
        const auto doubles = std::count(value.begin(), value.end(), '"');
        const auto singles = std::count(value.begin(), value.end(), '\'');
        quote = doubles > singles ? '\'' : '"';
    }
    out.text += ' ';
    out.text += name;
    out.text += '=';
    out.text += quote;
    out.text.append(value.data(), plain);
    appendValue(out, value, plain, quote);
    out.text += quote;
    out.check();
}

void appendText(Output& out, std::string_view text) {
    // A ">" after "]]" would end a CDATA section that is not there, and is
    // written as a reference; what is written before counts, a text beside
    // this one too. Any other ">" is plain text.
    const auto closesSection = [&](size_t at) {
        return at < text.size() && text[at] == '>' && std::string_view(out.text).ends_with("]]");
    };
    size_t from = 0;
    if (closesSection(0)) {
        out.text += "&gt;";
        from = 1;
    }
    while (from < text.size()) {
        const std::string_view rest = text.substr(from);
        const size_t run = xml_markup::plainRun<'&', '<', '\r', ']'>(rest);
        out.text.append(rest.data(), run);
        from += run;
        if (from == text.size()) {
            break;
        }
        const char c = text[from];
        if (c == ']') {
            const size_t brackets = std::min(text.find_first_not_of(']', from), text.size());
            out.text.append(text.substr(from, brackets - from));
            from = brackets;
            if (closesSection(from)) {
                out.text += "&gt;";
                ++from;
            }
            continue;
        }
        if (c == '&') {
            out.text += "&amp;";
        } else if (c == '<') {
            out.text += "&lt;";
        } else {
            out.text += "&#13;";
        }
        ++from;
        out.check();
    }
    out.check();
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

void appendAttributes(Output& out, pugi::xml_node node) {
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
        appendAttribute(out, attribute.name(), attribute.value());
    }
}

// Markup other than an element and text.
void appendOther(Output& out, pugi::xml_node node) {
    switch (node.type()) {
    case pugi::node_comment:
        appendComment(out.text, node.value());
        break;
    case pugi::node_pi:
        out.text += "<?";
        out.text += node.name();
        if (*node.value() != '\0') {
            out.text += ' ';
            out.text += node.value();
        }
        out.text += "?>";
        break;
    case pugi::node_declaration:
        out.text += "<?";
        out.text += node.name();
        appendAttributes(out, node);
        out.text += "?>";
        break;
    case pugi::node_doctype:
        out.text += "<!DOCTYPE ";
        out.text += node.value();
        out.text += '>';
        break;
    default:
        break;
    }
    out.check();
}

// Whether the children of `parent` stand on lines of their own: not where a
// line break between them would become part of a text.
bool laysOutLines(pugi::xml_node parent) {
    if (parent.type() != pugi::node_element) {
        return true;
    }
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            return false;
        }
    }
    return !strict_xml::holdsText(parent);
}

} // namespace

void appendAttribute(std::string& out, std::string_view name, std::string_view value) {
    Output output{.text = out};
    appendAttribute(output, name, value);
}

void appendText(std::string& out, std::string_view text) {
    Output output{.text = out};
    appendText(output, text);
}

void appendNode(std::string& out, pugi::xml_node root, const Source* source, std::optional<size_t> bound) {
    Output output{.text = out};
    if (bound) {
        output.limit = *bound;
    }
    // Whether a line break goes before the next markup: not right after
    // text, nor at the very start, nor among the children of an element
    // that holds text, whose white space is text too.
    bool breaksLine = false;
    bool inLines = true;
    // For each element (or the document) descended into and not yet left,
    // whether its children stand on lines: worked out once, as a parent of
    // many children is come back to after each.
    std::vector<bool> linesBelow;
    const auto startLine = [&] {
        if (breaksLine && inLines) {
            out += '\n';
        }
    };
    // Below an element read that could not be copied, nothing is tried
    // again: the fault that stopped it is below, and each byte is looked at
    // once.
    pugi::xml_node printedWhole;
    pugi::xml_node node = root;
    for (;;) {
        bool descends = false;
        switch (node.type()) {
        case pugi::node_document:
            descends = static_cast<bool>(node.first_child());
            break;
        case pugi::node_pcdata:
            appendText(output, node.value());
            breaksLine = false;
            break;
        case pugi::node_cdata:
            appendCdata(out, node.value());
            output.check();
            breaksLine = false;
            break;
        case pugi::node_element: {
            startLine();
            breaksLine = true;
            if (source != nullptr && !printedWhole && !(source->isChanged && source->isChanged(node))) {
                if (const std::optional<std::string_view> written = writtenElement(source->text, node)) {
                    out += *written;
                    output.check();
                    break;
                }
                // An element made since may hold what was read.
                if (markupStart(source->text, node)) {
                    printedWhole = node;
                }
            }
            out += '<';
            out += node.name();
            appendAttributes(output, node);
            descends = static_cast<bool>(node.first_child());
            out += descends ? ">" : "/>";
            break;
        }
        default:
            startLine();
            appendOther(output, node);
            breaksLine = true;
            break;
        }
        if (descends) {
            linesBelow.push_back(laysOutLines(node));
            inLines = linesBelow.back();
            node = node.first_child();
            continue;
        }
        // On to the next sibling, closing each element left behind.
        while (node != root && !node.next_sibling()) {
            if (node == printedWhole) {
                printedWhole = pugi::xml_node();
            }
            node = node.parent();
            inLines = linesBelow.back();
            linesBelow.pop_back();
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
        inLines = linesBelow.back();
        node = node.next_sibling();
    }
    if (breaksLine) {
        out += '\n';
    }
    output.check();
}

} // namespace lumra::xml_printer
