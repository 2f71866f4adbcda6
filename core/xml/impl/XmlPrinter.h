#pragma once

#include <pugixml.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Writes XML escaped no more than XML needs, so that a printed document stays
// within a small factor of the text it was read from: pugixml's own printer
// writes every quote of a value and every ">" of a text as a reference.
namespace lumra::xml_printer {

// Appends ` name="value"`: the value between the quote it holds fewer of,
// only "&", "<" and that quote escaped, and tab, line feed and carriage
// return as references, which a reader would otherwise turn into spaces.
// `name` must be an XML name and `value` characters that XML allows.
void appendAttribute(std::string& out, std::string_view name, std::string_view value);

// Appends `text` as the character data of an element: "&" and "<" escaped,
// ">" only where it would close "]]>" (with what `out` already ends in), a
// carriage return as a reference, which a reader would make a line feed.
void appendText(std::string& out, std::string_view text);

// Where the markup or text of `node` begins in `text`, the text it was
// parsed from; nullopt for a node made since and for declarations.
std::optional<size_t> markupStart(std::string_view text, pugi::xml_node node);

// The markup of `element` as `text` (the text it was parsed from) holds it,
// up to its end tag, when those bytes are well-formed XML; nullopt
// otherwise, and for an element made since. Siblings removed since do not
// matter. The strict reader refuses a text that holds what XML forbids (a
// bare "&", a "<" in an attribute value, "]]>" in text, "--" in a comment);
// it is looked for all the same, as it would stay forbidden copied.
std::optional<std::string_view> writtenElement(std::string_view text, pugi::xml_node element);

// The text a document was parsed from, whose elements are copied as written
// where writtenElement gives them and `isChanged` (when set) does not name
// them: copying costs far less than printing.
struct Source {
    std::string_view text;
    // Whether an element or what it holds was changed since it was read.
    std::function<bool(pugi::xml_node)> isChanged;
};

// Thrown by appendNode once what it wrote passes the bound it was given;
// what was written by then stays in the text.
class PastBound : public std::length_error {
public:
    using std::length_error::length_error;
};

// Appends `node` (a document or any node in one) and everything below it:
// each element or other markup on a line of its own, without indentation,
// as indenting each level would make the text grow with the square of the
// depth; no line break beside text, nor anywhere among the children of an
// element that holds text (strict_xml::holdsText), whose white space is
// part of that text: its text is written as it stood. Empty elements are
// written short ("<a/>"), a comment's "--" as "- -". With a `source`,
// elements are copied from it where they can be. With a `bound`, printing
// stops with PastBound as soon as `out` grows past that many bytes: escaped
// text may come to several times its size, and a document past the bound
// is refused anyway.
void appendNode(std::string& out, pugi::xml_node node, const Source* source = nullptr,
                std::optional<size_t> bound = std::nullopt);

} // namespace lumra::xml_printer
