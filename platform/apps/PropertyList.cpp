/*
 * Parses an XML property list with pugixml into a tree of PropertyList values, refusing anything
 * that strays from the expected element shapes. read() bounds the file's size, loads the whole
 * file and hands the text to parse(). parse() checks the <plist> wrapper and passes its single
 * value to valueOf, which recurses through arrays and dictionaries. valueOf counts depth so that
 * the recursion stays bounded. find() looks up a key among a dictionary's entries in document
 * order.
 */
#include "apps/PropertyList.h"

#include "apps/PropertyListError.h"

#include <pugixml.hpp>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

namespace lumra {

namespace {

// 1 << 20 is 1,048,576 bytes, compared with the file's size before it is read.
constexpr std::uintmax_t kMaximumBytes = 1 << 20;

const std::map<std::string_view, PropertyList::Type>& leafTypes() {
    // Leaf elements whose text is kept as written, with no check that an integer or date parses;
    // the static map is built once, on first use.
    static const std::map<std::string_view, PropertyList::Type> types = {
        {"string", PropertyList::Type::String}, {"integer", PropertyList::Type::Integer},
        {"real", PropertyList::Type::Real},     {"date", PropertyList::Type::Date},
        {"data", PropertyList::Type::Data},
    };
    return types;
}

// Only element children count, so text or CDATA inside a leaf is accepted.
bool hasElementChild(pugi::xml_node node) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            return true;
        }
    }
    return false;
}

// `enclosing`: how many arrays and dictionaries hold this value. Each level
// is a call here and, later, in the value's destructor, so the bound keeps a
// crafted file from exhausting the stack.
PropertyList valueOf(pugi::xml_node node, int enclosing) {
    const std::string_view name = node.name();
    // Only containers count toward depth: with kMaximumDepth 64, a container at enclosing 63 is
    // accepted and one at 64 is refused, so 64 nested levels pass and a 65th fails.
    if ((name == "array" || name == "dict") && enclosing >= PropertyList::kMaximumDepth) {
        throw PropertyListError("arrays and dictionaries nest more than " +
                                std::to_string(PropertyList::kMaximumDepth) + " deep");
    }
    PropertyList value;
    if (name == "true" || name == "false") {
        value.type = PropertyList::Type::Boolean;
        // The element name doubles as the text, so "<true/>" gives Boolean with text "true".
        value.text = name;
        // Under pugixml's default options, whitespace-only text is not kept, so "<true> </true>"
        // passes and "<true>x</true>" is refused.
        if (node.first_child()) {
            throw PropertyListError("a boolean holds something");
        }
        return value;
    }
    if (const auto leaf = leafTypes().find(name); leaf != leafTypes().end()) {
        if (hasElementChild(node)) {
            throw PropertyListError("a <" + std::string(name) + "> holds elements");
        }
        value.type = leaf->second;
        // text() reads the first text or CDATA child; "<string/>" gives an empty string.
        value.text = node.text().get();
        return value;
    }
    if (name == "array") {
        value.type = PropertyList::Type::Array;
        // Text between items is refused; other non-element nodes are passed over.
        for (pugi::xml_node item = node.first_child(); item; item = item.next_sibling()) {
            if (item.type() == pugi::node_element) {
                value.items.push_back(valueOf(item, enclosing + 1));
            } else if (item.type() == pugi::node_pcdata || item.type() == pugi::node_cdata) {
                throw PropertyListError("an array holds text");
            }
        }
        return value;
    }
    if (name == "dict") {
        value.type = PropertyList::Type::Dictionary;
        // Each pass takes one key and its value: after the value is stored, `key` jumps to it, so
        // next_sibling() reaches the next key.
        for (pugi::xml_node key = node.first_child(); key; key = key.next_sibling()) {
            if (key.type() == pugi::node_pcdata || key.type() == pugi::node_cdata) {
                throw PropertyListError("a dictionary holds text");
            }
            if (key.type() != pugi::node_element) {
                continue;
            }
            // A <key> holding elements is refused, like any other element standing where a key
            // belongs.
            if (std::string_view(key.name()) != "key" || hasElementChild(key)) {
                throw PropertyListError("a dictionary holds a <" + std::string(key.name()) + "> where a key belongs");
            }
            pugi::xml_node entry = key.next_sibling();
            while (entry && entry.type() != pugi::node_element) {
                entry = entry.next_sibling();
            }
            // A key at the end, or followed directly by another key, has no value:
            // "<key>a</key><key>b</key>" is refused on "a".
            if (!entry || std::string_view(entry.name()) == "key") {
                throw PropertyListError("the key \"" + std::string(key.text().get()) + "\" has no value");
            }
            // Repeated keys are all kept in order; find() returns the first.
            value.entries.push_back({key.text().get(), valueOf(entry, enclosing + 1)});
            key = entry;
        }
        return value;
    }
    // Anything else, such as a <plist> nested inside a value, is refused by name.
    throw PropertyListError("<" + std::string(name) + "> is no property list value");
}

} // namespace

PropertyList PropertyList::read(const std::filesystem::path& file) {
    std::error_code error;
    // file_size reports an error for a missing file and for a directory, so both are refused
    // before anything is opened.
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error) {
        throw PropertyListError(file.string() + " cannot be read: " + error.message());
    }
    if (size > kMaximumBytes) {
        throw PropertyListError(file.string() + " is larger than a property list may be");
    }
    std::ifstream stream(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // An ifstream that could not open the file is failed without eofbit, so that case is refused
    // here.
    if (!stream && !stream.eof()) {
        throw PropertyListError(file.string() + " cannot be read");
    }
    try {
        return parse(text);
    } catch (const PropertyListError& refused) {
        // Prefixes the file to parse()'s reason, e.g. "/x/Info.plist is not a property list:
        // <plist> holds no value".
        throw PropertyListError(file.string() + " is not a property list: " + refused.what());
    }
}

PropertyList PropertyList::parse(std::string_view text) {
    pugi::xml_document document;
    // Without parse_doctype the document type is skipped, never loaded.
    const pugi::xml_parse_result parsed =
        document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        throw PropertyListError(std::string("malformed XML (") + parsed.description() + ")");
    }
    const pugi::xml_node plist = document.document_element();
    // With no element at all, document_element() has an empty name and fails this test.
    if (std::string_view(plist.name()) != "plist") {
        throw PropertyListError("the root element is not <plist>");
    }
    pugi::xml_node top;
    // Nodes that are neither text nor elements are passed over; text or a second element is
    // refused.
    for (pugi::xml_node child = plist.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            throw PropertyListError("<plist> holds text");
        }
        if (child.type() == pugi::node_element) {
            if (top) {
                throw PropertyListError("<plist> holds more than one value");
            }
            top = child;
        }
    }
    if (!top) {
        throw PropertyListError("<plist> holds no value");
    }
    // Depth starts at 0, so the top-level value counts as the first level.
    return valueOf(top, 0);
}

const PropertyList* PropertyList::find(std::string_view key) const {
    // Linear search in document order, so the first of repeated keys wins; for a non-dictionary
    // `entries` is empty and the result is null.
    for (const Entry& entry : entries) {
        if (entry.key == key) {
            return &entry.value;
        }
    }
    return nullptr;
}

} // namespace lumra
