#pragma once

#include <string>
#include <string_view>

namespace lumra::xml_printer {

// Appends ` name="value"`: the value escaped no more than XML needs, between
// the quote it holds fewer of. Tab, line feed and carriage return are
// written as references, as a reader would turn them into spaces. `name`
// must be an XML name and `value` characters that XML allows.
void appendAttribute(std::string& out, std::string_view name, std::string_view value);

// Appends `text` as the character data of an element: "&" and "<" escaped,
// ">" only where it would close "]]>", a carriage return as a reference, as
// a reader would make a line feed of it.
void appendText(std::string& out, std::string_view text);

} // namespace lumra::xml_printer
