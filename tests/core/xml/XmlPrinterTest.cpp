#include "xml/impl/XmlPrinter.h"

#include "xml/impl/StrictXml.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>

namespace lumra {
namespace {

std::string printed(const pugi::xml_node& node) {
    std::string text;
    xml_printer::appendNode(text, node);
    return text;
}

// What is printed reads back as the same value, and is escaped no more than
// XML needs: a quote only when the value holds both kinds, a ">" only after
// "]]", white space that a reader would normalise as a reference.
TEST(XmlPrinter, EscapesAttributesAndTextOnlyWhereXmlMust) {
    struct Case {
        const char* name;
        std::string value;
        std::string attribute;  // as printed after the element's name
        std::string text;       // the value as the element's text, printed
    };
    const Case cases[] = {
        {"plain", "interview", R"( v="interview")", "interview"},
        {"double quotes", R"(say "yes")", R"( v='say "yes"')", R"(say "yes")"},
        {"single quotes", "it's", R"( v="it's")", "it's"},
        {"fewer single quotes", R"(a"b"c'd)", R"( v='a"b"c&apos;d')", R"(a"b"c'd)"},
        {"fewer double quotes", R"(a'b'c"d)", R"( v="a'b'c&quot;d")", R"(a'b'c"d)"},
        {"markup characters", "a < b & c > d", R"( v="a &lt; b &amp; c > d")", "a &lt; b &amp; c > d"},
        {"a section's end", "x]]>y", R"( v="x]]>y")", "x]]&gt;y"},
        {"white space", "a\tb\nc\rd", R"( v="a&#9;b&#10;c&#13;d")", "a\tb\nc&#13;d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pugi::xml_document document;
        pugi::xml_node element = document.append_child("e");
        element.append_attribute("v").set_value(c.value.c_str());
        element.text().set(c.value.c_str());
        const std::string text = printed(document);
        EXPECT_EQ(text, "<e" + c.attribute + ">" + c.text + "</e>\n");

        pugi::xml_document read;
        strict_xml::load(read, text, {.whitespace = strict_xml::Whitespace::Kept});
        EXPECT_EQ(std::string(read.document_element().attribute("v").value()), c.value);
        EXPECT_EQ(std::string(read.document_element().text().get()), c.value);
    }
}

TEST(XmlPrinter, PrintsOneElementALineAndTextAsItStands) {
    pugi::xml_document document;
    strict_xml::load(document, "<a><b/><c k=\"1\">x<d/>y</c><e>  </e></a>",
                     {.whitespace = strict_xml::Whitespace::KeptWhenAlone});
    EXPECT_EQ(printed(document), "<a>\n<b/>\n<c k=\"1\">x<d/>y</c>\n<e>  </e>\n</a>\n");
    // A node on its own, with what it holds.
    EXPECT_EQ(printed(document.document_element().child("c")), "<c k=\"1\">x<d/>y</c>\n");
}

// What only markup other than elements may hold stays inside it: a
// comment's "--", a section's "]]>", and a "]]" of one text before the ">"
// of the next, which would read as a section's end.
TEST(XmlPrinter, KeepsOtherMarkupWellFormed) {
    pugi::xml_document document;
    document.append_child(pugi::node_declaration).append_attribute("version") = "1.0";
    document.append_child(pugi::node_doctype).set_value("a");
    pugi::xml_node root = document.append_child("a");
    root.append_child(pugi::node_comment).set_value("x--y-");
    root.append_child(pugi::node_pi).set_name("p");
    root.append_child(pugi::node_cdata).set_value("1]]>2");
    root.append_child(pugi::node_pcdata).set_value("z]]");
    root.append_child(pugi::node_pcdata).set_value(">w");
    const std::string text = printed(document);
    EXPECT_EQ(text, "<?xml version=\"1.0\"?>\n<!DOCTYPE a>\n<a>\n<!--x- -y- -->\n<?p?><![CDATA[1]]]]><![CDATA[>2]]>"
                    "z]]&gt;w</a>\n");

    pugi::xml_document read;
    strict_xml::load(read, text, {.keepsComments = true});
    std::string content;
    for (pugi::xml_node child : read.document_element().children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            content += child.value();
        }
    }
    EXPECT_EQ(content, "1]]>2z]]>w");
}

} // namespace
} // namespace lumra
