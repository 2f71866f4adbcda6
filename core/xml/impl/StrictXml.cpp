#include "xml/impl/StrictXml.h"

#include "xml/impl/XmlCharacters.h"
#include "xml/impl/XmlMarkup.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace lumra::strict_xml {

namespace {

// Where pugixml decodes a character reference to U+0000 (or to a value
// past 32 bits, which wraps to it), the decoded text ends there and the
// fault cannot be seen afterwards. The copy of `text` returned has each such
// reference, and each past U+10FFFF, turned into one of U+0001 of the same
// length, which a decoded text shows; nullopt when there is none.
std::optional<std::string> withVisibleReferences(std::string_view text) {
    std::optional<std::string> copy;
    size_t from = 0;
    while ((from = text.find("&#", from)) != std::string_view::npos) {
        const bool hex = from + 2 < text.size() && text[from + 2] == 'x';
        const size_t first = from + (hex ? 3 : 2);
        size_t end = first;
        uint32_t value = 0;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            int digit = -1;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (hex && c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (hex && c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            }
            if (digit < 0) {
                break;
            }
            value = std::min<uint32_t>(0x110000, value * (hex ? 16 : 10) + static_cast<uint32_t>(digit));
        }
        if (end > first && end < text.size() && text[end] == ';' && (value == 0 || value > 0x10FFFF)) {
            if (!copy) {
                copy.emplace(text);
            }
            std::fill(copy->begin() + static_cast<std::ptrdiff_t>(first),
                      copy->begin() + static_cast<std::ptrdiff_t>(end), '0');
            (*copy)[end - 1] = '1';
        }
        from = std::max(end, from + 2);
    }
    return copy;
}

bool holdsFaultyCharacter(const char* text) {
    return firstCharacterFault(text).has_value();
}

// Whether a text the parser decoded (an attribute's value, the node's own
// text) holds what XML forbids.
bool decodesToFaultyText(pugi::xml_node node) {
    if (node.type() == pugi::node_pcdata && holdsFaultyCharacter(node.value())) {
        return true;
    }
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
        if (holdsFaultyCharacter(attribute.value())) {
            return true;
        }
    }
    return false;
}

bool isWhitespaceOnly(const char* text) {
    for (; *text != '\0'; ++text) {
        if (!isXmlWhitespace(*text)) {
            return false;
        }
    }
    return true;
}

// The parser checks the ASCII characters of a name as XML does, and takes
// every byte from 0x80 up as part of one.
bool isAcceptedName(const char* name) {
    for (const char* c = name; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) >= 0x80) {
            return isXmlName(name);
        }
    }
    return true;
}

bool hasAcceptedNames(pugi::xml_node node) {
    if (node.type() != pugi::node_element && node.type() != pugi::node_pi) {
        return true;
    }
    if (!isAcceptedName(node.name())) {
        return false;
    }
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
        if (!isAcceptedName(attribute.name())) {
            return false;
        }
    }
    return true;
}

bool isWhitespaceText(pugi::xml_node node) {
    return node.type() == pugi::node_pcdata && isWhitespaceOnly(node.value());
}

// Which white space text a reading that keeps all of it drops again.
enum class Pruning {
    None,
    // Outside elements that hold text.
    Dropped,
    // Outside elements that hold text, but where it is all an element holds.
    KeptWhenAlone,
};

// Visits every node below the root element inside the parser's library,
// which costs less than stepping from node to node through its interface,
// measuring the tree and stopping, when asked, at the first name beyond
// ASCII that XML refuses or the first decoded text that XML forbids.
// White space that a reading keeps only in text is pruned from each element
// once all below it has been visited: by then whether it holds text is
// known, found on the way instead of by looking over its children again.
class TreeCheck : public pugi::xml_tree_walker {
public:
    TreeCheck(bool checksNames, bool checksDecodedText, Pruning pruning)
        : m_checksNames(checksNames), m_checksDecodedText(checksDecodedText), m_pruning(pruning) {}

    bool begin(pugi::xml_node& root) override {
        if (m_pruning != Pruning::None) {
            m_open.push_back(OpenElement{.element = root});
        }
        return true;
    }

    bool for_each(pugi::xml_node& node) override {
        const int level = depth();
        if (m_pruning != Pruning::None) {
            // Elements deeper than the node's parent have been walked whole.
            while (m_open.size() > static_cast<size_t>(level) + 1) {
                close();
            }
            OpenElement& parent = m_open.back();
            ++parent.children;
            if (node.type() == pugi::node_pcdata && isWhitespaceOnly(node.value())) {
                // Counted once it is known to stay.
                ++parent.whitespaceChildren;
                return true;
            }
            if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
                parent.holdsText = true;
                parent.hasText = true;
            } else if (node.type() == pugi::node_element) {
                m_open.push_back(OpenElement{.element = node});
            }
        }
        ++shape.nodes;
        shape.depth = std::max(shape.depth, level + 1);
        return visit(node);
    }

    bool end(pugi::xml_node&) override {
        while (!m_open.empty()) {
            close();
        }
        return true;
    }

    // False once an offender is found.
    bool visit(pugi::xml_node node) {
        if (m_checksNames && !hasAcceptedNames(node)) {
            misnamed = node;
            return false;
        }
        if (m_checksDecodedText && decodesToFaultyText(node)) {
            faultyText = node;
            return false;
        }
        return true;
    }

    Shape shape{.nodes = 1, .depth = 0};
    pugi::xml_node misnamed;
    pugi::xml_node faultyText;

private:
    // An element whose children are being visited.
    struct OpenElement {
        pugi::xml_node element;
        // Whether text other than white space stands among its children or
        // among theirs, where white space is part of that text.
        bool holdsText = false;
        // Whether it stands among its own children.
        bool hasText = false;
        size_t children = 0;
        size_t whitespaceChildren = 0;
    };

    // Prunes the innermost open element, walked whole.
    void close() {
        OpenElement closed = m_open.back();
        m_open.pop_back();
        if (!m_open.empty()) {
            m_open.back().holdsText = m_open.back().holdsText || closed.hasText;
        }
        if (closed.whitespaceChildren == 0) {
            return;
        }
        if (closed.holdsText || (m_pruning == Pruning::KeptWhenAlone && closed.children == 1)) {
            shape.nodes += static_cast<int64_t>(closed.whitespaceChildren);
            shape.depth = std::max(shape.depth, static_cast<int>(m_open.size()) + 1);
            return;
        }
        for (pugi::xml_node child = closed.element.first_child(); child;) {
            const pugi::xml_node next = child.next_sibling();
            if (isWhitespaceText(child)) {
                closed.element.remove_child(child);
            }
            child = next;
        }
    }

    bool m_checksNames;
    bool m_checksDecodedText;
    Pruning m_pruning;
    std::vector<OpenElement> m_open;
};

Pruning pruningOf(const Options& options) {
    if (!options.keepsWhitespaceInText) {
        return Pruning::None;
    }
    switch (options.whitespace) {
    case Whitespace::Dropped: return Pruning::Dropped;
    case Whitespace::KeptWhenAlone: return Pruning::KeptWhenAlone;
    case Whitespace::Kept: return Pruning::None;
    }
    return Pruning::None;
}

unsigned int parserOptions(const Options& options) {
    // As a fragment the parser keeps whatever stands beside the root, which
    // is how the checks below find it; the declarations are always kept to
    // be checked, and dropped afterwards unless asked for.
    unsigned int flags = pugi::parse_default | pugi::parse_fragment | pugi::parse_declaration | pugi::parse_doctype;
    // All white space is read where some is kept in text: which element
    // holds text is known only once it is read.
    if (pruningOf(options) != Pruning::None) {
        return flags | pugi::parse_ws_pcdata | (options.keepsComments ? pugi::parse_comments : 0U) |
               (options.keepsProcessingInstructions ? pugi::parse_pi : 0U);
    }
    switch (options.whitespace) {
    case Whitespace::Dropped:
        break;
    case Whitespace::KeptWhenAlone:
        flags |= pugi::parse_ws_pcdata_single;
        break;
    case Whitespace::Kept:
        flags |= pugi::parse_ws_pcdata;
        break;
    }
    if (options.keepsComments) {
        flags |= pugi::parse_comments;
    }
    if (options.keepsProcessingInstructions) {
        flags |= pugi::parse_pi;
    }
    return flags;
}

size_t offsetOf(pugi::xml_node node) {
    return static_cast<size_t>(std::max<ptrdiff_t>(0, node.offset_debug()));
}

// Whether the document type declaration `doctype` is written "<!DOCTYPE",
// white space, `rootName` and nothing but white space before its ">". The
// parser gives its text from the name on.
bool isBareDoctype(std::string_view text, pugi::xml_node doctype, std::string_view rootName) {
    std::string_view value = doctype.value();
    while (!value.empty() && isXmlWhitespace(value.back())) {
        value.remove_suffix(1);
    }
    const ptrdiff_t nameAt = doctype.offset_debug();
    if (value != rootName || nameAt <= 0 || static_cast<size_t>(nameAt) > text.size() ||
        !isXmlWhitespace(text[static_cast<size_t>(nameAt) - 1])) {
        return false;
    }
    std::string_view before = text.substr(0, static_cast<size_t>(nameAt));
    while (!before.empty() && isXmlWhitespace(before.back())) {
        before.remove_suffix(1);
    }
    return before.ends_with("<!DOCTYPE");
}

size_t openingOf(std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
}

// Reads an XML declaration as XML writes it, a piece at a time.
class DeclarationReader {
public:
    DeclarationReader(std::string_view text, size_t at) : m_text(text), m_at(at) {}

    // "<?xml", then version="1.0", encoding="UTF-8" (in any case) and
    // standalone="yes" or "no", the last two optional, in that order, each
    // after white space, then "?>": just past it; nullopt for anything else.
    std::optional<size_t> end() {
        if (!literal("<?xml") || !attribute("version", [](std::string_view v) { return v == "1.0"; })) {
            return std::nullopt;
        }
        const auto isUtf8 = [](std::string_view value) {
            constexpr std::string_view kName = "utf-8";
            return value.size() == kName.size() &&
                   std::equal(value.begin(), value.end(), kName.begin(),
                              [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b; });
        };
        if (!optionalAttribute("encoding", isUtf8) ||
            !optionalAttribute("standalone", [](std::string_view v) { return v == "yes" || v == "no"; })) {
            return std::nullopt;
        }
        spaces();
        if (!literal("?>")) {
            return std::nullopt;
        }
        return m_at;
    }

private:
    bool spaces() {
        const size_t start = m_at;
        while (m_at < m_text.size() && isXmlWhitespace(m_text[m_at])) {
            ++m_at;
        }
        return m_at > start;
    }

    bool literal(std::string_view word) {
        if (!m_text.substr(m_at).starts_with(word)) {
            return false;
        }
        m_at += word.size();
        return true;
    }

    // White space, `name`, "=" with white space on either side, and a
    // quoted value that `isAccepted`.
    template <typename Accepts>
    bool attribute(std::string_view name, Accepts isAccepted) {
        if (!spaces() || !literal(name)) {
            return false;
        }
        spaces();
        if (!literal("=")) {
            return false;
        }
        spaces();
        if (m_at >= m_text.size() || (m_text[m_at] != '"' && m_text[m_at] != '\'')) {
            return false;
        }
        const size_t close = m_text.find(m_text[m_at], m_at + 1);
        if (close == std::string_view::npos || !isAccepted(m_text.substr(m_at + 1, close - m_at - 1))) {
            return false;
        }
        m_at = close + 1;
        return true;
    }

    // False only where `name` is there but not as `attribute` takes it.
    template <typename Accepts>
    bool optionalAttribute(std::string_view name, Accepts isAccepted) {
        const size_t start = m_at;
        spaces();
        const bool named = m_text.substr(m_at).starts_with(name);
        m_at = start;
        return named ? attribute(name, isAccepted) : true;
    }

    std::string_view m_text;
    size_t m_at;
};

// Where the XML declaration at `opening` ends; an Error when it is other
// than one of version 1.0 in UTF-8.
size_t declarationEnd(std::string_view text, size_t opening) {
    // The parser reads it as attributes, of any name and value; what
    // another parser would read the text as decides, not its own.
    const std::optional<size_t> end = DeclarationReader(text, opening).end();
    if (!end) {
        throw Error(Error::Fault::Declaration, opening, "an XML declaration other than one of version 1.0 in UTF-8");
    }
    return *end;
}

// The XML declaration opens the text (after a byte order mark) and is one
// of version 1.0 in UTF-8, and the one document type declaration stands
// before the root element.
void checkDeclarations(const pugi::xml_document& document, std::string_view text, pugi::xml_node root) {
    const size_t opening = openingOf(text);
    bool seenRoot = false;
    bool seenDoctype = false;
    for (pugi::xml_node node : document.children()) {
        if (node.type() == pugi::node_declaration) {
            // The parser takes "<?XML" for a declaration too; XML does not.
            if (std::string_view(node.name()) != "xml" || offsetOf(node) != opening + 2) {
                throw Error(Error::Fault::Declaration, offsetOf(node), "an XML declaration after the start");
            }
            declarationEnd(text, opening);
        } else if (node.type() == pugi::node_doctype) {
            if (seenRoot || seenDoctype || !isBareDoctype(text, node, root.name())) {
                throw Error(Error::Fault::Declaration, offsetOf(node),
                            "a document type declaration other than <!DOCTYPE " + std::string(root.name()) + ">");
            }
            seenDoctype = true;
        } else if (node == root) {
            seenRoot = true;
        }
    }
}

// Markup that the parser let through although XML forbids it, text that
// holds a bare "&" or "]]>", names of more than one ":", attributes named
// twice in one tag, and text beside the root element; where the root
// element ends otherwise. What the parser refuses never comes here: the
// markup is where the parser found it.
size_t checkMarkup(std::string_view text) {
    size_t at = openingOf(text);
    if (text.substr(at).starts_with("<?xml") && text.size() > at + 5 &&
        (isXmlWhitespace(text[at + 5]) || text[at + 5] == '?')) {
        at = declarationEnd(text, at);
    }
    // Outside the root element only white space stands as written: a
    // reference there, even to a space, is text.
    const xml_markup::Walk walk = xml_markup::walk(text, at, xml_markup::Extent::Document);
    const std::optional<xml_markup::FaultAt>& fault = walk.fault;
    if (!fault) {
        return walk.end;
    }
    const char* reason = "markup that XML does not allow";
    switch (fault->fault) {
    case xml_markup::Fault::LessThanInValue: reason = "a \"<\" in an attribute value"; break;
    case xml_markup::Fault::BareAmpersand: reason = "an \"&\" that begins no reference"; break;
    case xml_markup::Fault::SectionEndInText: reason = "\"]]>\" in text"; break;
    case xml_markup::Fault::HyphensInComment: reason = "\"--\" in a comment"; break;
    case xml_markup::Fault::Instruction: reason = "a processing instruction that XML does not allow"; break;
    case xml_markup::Fault::Markup: break;
    case xml_markup::Fault::Name:
        throw Error(Error::Fault::Name, fault->offset, "a name not allowed in XML at byte " + std::to_string(fault->offset));
    case xml_markup::Fault::TextOutsideRoot:
        throw Error(Error::Fault::TextOutsideRoot, 0, "text outside the root element");
    case xml_markup::Fault::RepeatedAttribute: {
        const std::string_view name = text.substr(fault->offset);
        throw Error(Error::Fault::RepeatedAttribute, 0,
                    "repeated attribute in element " +
                        std::string(name.substr(0, std::min(name.find_first_of(" \t\n\r/>"), name.size()))));
    }
    }
    throw Error(Error::Fault::Markup, fault->offset, std::string(reason) + " at byte " + std::to_string(fault->offset));
}

// White space outside the root element that a reading kept to find which
// elements hold text.
void pruneOutsideRoot(pugi::xml_document& document, Pruning pruning) {
    if (pruning == Pruning::None) {
        return;
    }
    for (pugi::xml_node node = document.first_child(); node;) {
        const pugi::xml_node next = node.next_sibling();
        if (isWhitespaceText(node)) {
            document.remove_child(node);
        }
        node = next;
    }
}

void dropDeclarations(pugi::xml_document& document) {
    for (pugi::xml_node node = document.first_child(); node;) {
        const pugi::xml_node next = node.next_sibling();
        if (node.type() == pugi::node_declaration || node.type() == pugi::node_doctype) {
            document.remove_child(node);
        }
        node = next;
    }
}

} // namespace

bool holdsText(pugi::xml_node element) {
    const auto isWritten = [](pugi::xml_node node) {
        return node.type() == pugi::node_cdata || (node.type() == pugi::node_pcdata && !isWhitespaceOnly(node.value()));
    };
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (isWritten(child)) {
            return true;
        }
        if (child.type() != pugi::node_element) {
            continue;
        }
        for (pugi::xml_node grandchild = child.first_child(); grandchild; grandchild = grandchild.next_sibling()) {
            if (isWritten(grandchild)) {
                return true;
            }
        }
    }
    return false;
}

bool contains(std::string_view text, std::string_view needle) {
    if (needle.empty()) {
        return true;
    }
    // The needle's rarest byte in XML (a capital or "!" before a digit before
    // anything else) is looked for with memchr, which skips megabytes of
    // markup quickly, and the whole needle compared where it occurs.
    const auto rarity = [](char c) { return (c >= 'A' && c <= 'Z') || c == '!' ? 0 : (c >= '0' && c <= '9') ? 1 : 2; };
    size_t anchor = 0;
    for (size_t i = 1; i < needle.size(); ++i) {
        if (rarity(needle[i]) < rarity(needle[anchor])) {
            anchor = i;
        }
    }
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* from = begin + std::min(anchor, text.size());
    while (from < end) {
        const auto* found =
            static_cast<const char*>(std::memchr(from, needle[anchor], static_cast<size_t>(end - from)));
        if (found == nullptr) {
            return false;
        }
        const auto start = static_cast<size_t>(found - begin) - anchor;
        if (start + needle.size() <= text.size() && text.compare(start, needle.size(), needle) == 0) {
            return true;
        }
        from = found + 1;
    }
    return false;
}

Shape load(pugi::xml_document& document, std::string_view text, Options options) {
    // Only a name beyond ASCII can break XML's rules for names unseen.
    bool checksNames = false;
    if (options.characters == Characters::Checked) {
        const CharacterScan scan = scanCharacters(text);
        if (const std::optional<CharacterFault> fault = scan.fault) {
            throw Error(Error::Fault::Character, fault->offset,
                        "invalid UTF-8 or a character not allowed in XML at byte " + std::to_string(fault->offset));
        }
        checksNames = scan.holdsNonAscii;
    } else {
        checksNames = holdsNonAscii(text);
    }
    // A character reference decodes to what the raw text may not hold (a
    // control, a lone surrogate, U+FFFE), which a rewritten document would
    // carry out as text no parser accepts.
    const bool hasReferences = contains(text, "&#");
    const std::optional<std::string> visible = hasReferences ? withVisibleReferences(text) : std::nullopt;
    const std::string_view parsed = visible ? std::string_view(*visible) : text;
    const pugi::xml_parse_result result =
        document.load_buffer(parsed.data(), parsed.size(), parserOptions(options), pugi::encoding_utf8);
    if (!result) {
        const auto offset = static_cast<size_t>(result.offset);
        throw Error(Error::Fault::Syntax, offset,
                    std::string(result.description()) + " at byte " + std::to_string(offset));
    }

    // The parser is lenient where XML is not: it keeps any number of root
    // elements and text beside them, and takes repeated attributes. A
    // repeated "src" could show a check one file and the reader of the
    // document another.
    const Pruning pruning = pruningOf(options);
    TreeCheck check(checksNames, hasReferences, pruning);
    int rootElements = 0;
    for (pugi::xml_node node : document.children()) {
        if (node.type() == pugi::node_element) {
            ++rootElements;
        } else if (!check.misnamed && checksNames && !hasAcceptedNames(node)) {
            check.misnamed = node;
        } else if (node.type() == pugi::node_cdata ||
                   (node.type() == pugi::node_pcdata && !isWhitespaceOnly(node.value()))) {
            // A CDATA section is text, even an empty one.
            throw Error(Error::Fault::TextOutsideRoot, 0, "text outside the root element");
        } else if (!check.faultyText && hasReferences && decodesToFaultyText(node)) {
            check.faultyText = node;
        }
    }
    if (rootElements == 0) {
        throw Error(Error::Fault::NoRoot, 0, "no root element");
    }
    if (rootElements > 1) {
        throw Error(Error::Fault::SeveralRoots, 0, "more than one root element");
    }
    pugi::xml_node root = document.document_element();
    checkDeclarations(document, text, root);
    if (!check.faultyText && !check.misnamed && check.visit(root)) {
        // The walk keeps no stack of its own: nothing bounds how deeply a
        // document nests.
        root.traverse(check);
    }
    if (check.misnamed) {
        throw Error(Error::Fault::Name, offsetOf(check.misnamed),
                    "a name not allowed in XML at byte " + std::to_string(offsetOf(check.misnamed)));
    }
    if (check.faultyText) {
        throw Error(Error::Fault::CharacterReference, 0, "a character reference to a character not allowed in XML");
    }
    check.shape.rootEnd = checkMarkup(text);
    pruneOutsideRoot(document, pruning);
    if (visible) {
        // Every reference made visible stood where nothing is decoded (a
        // comment, a CDATA section): the document is read as written.
        document.load_buffer(text.data(), text.size(), parserOptions(options), pugi::encoding_utf8);
        if (pruning != Pruning::None) {
            TreeCheck again(false, false, pruning);
            pugi::xml_node reread = document.document_element();
            again.visit(reread);
            reread.traverse(again);
            pruneOutsideRoot(document, pruning);
        }
    }
    if (!options.keepsDeclarations) {
        dropDeclarations(document);
    }
    return check.shape;
}

} // namespace lumra::strict_xml
