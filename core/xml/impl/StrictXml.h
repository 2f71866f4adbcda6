#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumra::strict_xml {

// Which text made only of white space becomes a node.
enum class Whitespace {
    Dropped,
    // Only where it is all that an element holds.
    KeptWhenAlone,
    // Everywhere, as written.
    Kept,
};

enum class Characters {
    // Refused when not valid UTF-8 or forbidden in XML.
    Checked,
    // The caller has refused such raw text already; not looked at again.
    // What character references decode to is checked either way.
    ScreenedByCaller,
};

// How a text is read: which nodes it gives besides elements and text, and
// whether its characters are checked.
struct Options {
    Whitespace whitespace = Whitespace::Dropped;
    Characters characters = Characters::Checked;
    bool keepsComments = false;
    bool keepsProcessingInstructions = false;
    // The XML declaration and the document type declaration, as nodes.
    bool keepsDeclarations = false;
    // White space that `whitespace` would drop is kept among the children
    // of an element that holds text (holdsText), where it is part of that
    // text: between two styled runs, beside an instruction in a note. For
    // readers whose documents are printed again.
    bool keepsWhitespaceInText = false;
};

// Why a text is not one well-formed XML document. what() is the reason as a
// phrase without a full stop ("more than one root element").
class Error : public std::runtime_error {
public:
    enum class Fault {
        Character,
        Syntax,
        TextOutsideRoot,
        NoRoot,
        SeveralRoots,
        RepeatedAttribute,
        CharacterReference,
        // An element, attribute or processing instruction name that XML's
        // rules for names refuse.
        Name,
        // An XML declaration anywhere but at the start, or other than one of
        // version 1.0 whose encoding, if named, is UTF-8; or a document type
        // declaration other than one bare "<!DOCTYPE root>" before the root.
        Declaration,
        // Markup or text that the parser takes but XML forbids: a "<" in an
        // attribute value, an "&" that begins no reference, "]]>" in text,
        // "--" in a comment, an instruction named "xml" or not by a name.
        Markup,
    };

    Error(Fault fault, size_t offset, const std::string& reason)
        : std::runtime_error(reason), m_fault(fault), m_offset(offset) {}

    Fault fault() const { return m_fault; }
    // The byte where a character, syntax, name, declaration or markup fault
    // lies; 0 for the others.
    size_t offset() const { return m_offset; }

private:
    Fault m_fault;
    size_t m_offset;
};

// The size of a parsed document's tree, for readers that bound it, and
// where its root element stands in the text read, for those that copy it.
struct Shape {
    // Nodes of every kind kept: the root element and all below it.
    int64_t nodes = 0;
    // The most steps from the root element down to a node.
    int depth = 0;
    // Just past the root element's end tag (or its empty-element tag).
    size_t rootEnd = 0;
};

// Whether `text` holds `needle`: a plain, case-sensitive substring test, for
// the screens that run before a parse, fast on megabytes of markup.
bool contains(std::string_view text, std::string_view needle);

// Whether text other than white space alone stands among the children of
// `element` or among those of its child elements (runs of styled text):
// there, white space between its children is part of its text.
bool holdsText(pugi::xml_node element);

// Parses `text` (UTF-8) into `document` as one XML document, refusing with
// Error what the parser alone would let through: invalid UTF-8 and
// characters that XML forbids, written or as character references ("&#1;",
// "&#xD800;", "&#0;") where they are decoded, text other than white space
// beside the root element, no root or several, an element that repeats an
// attribute, a name that XML's rules refuse, markup that XML forbids (a "<"
// in an attribute value, an "&" that begins no reference, "]]>" in text,
// "--" in a comment, an instruction named "xml" in any case or not by a
// name), an XML declaration after the start or other than one of version
// 1.0 whose encoding, if named, is UTF-8 in any case (the text is read as
// UTF-8 whatever it names), and any document type declaration but one
// "<!DOCTYPE root>" (any white space, the root element's name, no external
// identifier and no internal subset) before the root: what such a
// declaration could add, a parser that reads it would add and this one
// would not.
// Nothing outside the text is ever read: no external entity, no document
// type definition. The document's earlier content is replaced either way.
// Returns the size of the tree, measured on the way.
Shape load(pugi::xml_document& document, std::string_view text, Options options);

} // namespace lumra::strict_xml
