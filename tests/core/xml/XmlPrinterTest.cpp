#include "xml/impl/XmlPrinter.h"

#include "xml/impl/StrictXml.h"

#include "SecondReader.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <optional>
#include <string>
#include <vector>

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
    strict_xml::load(document, "<a><b/><c k=\"1\"><d/><f/></c><e>  </e></a>",
                     {.whitespace = strict_xml::Whitespace::KeptWhenAlone});
    EXPECT_EQ(printed(document), "<a>\n<b/>\n<c k=\"1\">\n<d/>\n<f/>\n</c>\n<e>  </e>\n</a>\n");
    // A node on its own, with what it holds.
    EXPECT_EQ(printed(document.document_element().child("c")), "<c k=\"1\">\n<d/>\n<f/>\n</c>\n");
    // An element that holds text, or whose children do, as it stood.
    strict_xml::load(document, "<a><b/><c k=\"1\">x<d/>y</c><e>  </e></a>",
                     {.whitespace = strict_xml::Whitespace::KeptWhenAlone});
    EXPECT_EQ(printed(document), "<a><b/><c k=\"1\">x<d/>y</c><e>  </e></a>\n");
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
    EXPECT_EQ(text, "<?xml version=\"1.0\"?>\n<!DOCTYPE a>\n<a><!--x- -y- --><?p?><![CDATA[1]]]]><![CDATA[>2]]>"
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

// The string value of every element, in document order, as the strict
// reader reads `text` keeping all of it.
std::vector<std::string> strictReading(const std::string& text) {
    pugi::xml_document document;
    strict_xml::load(document, text, {.whitespace = strict_xml::Whitespace::Kept});
    std::vector<std::string> values;
    for (const pugi::xpath_node& element : document.select_nodes("//*")) {
        values.emplace_back(pugi::xpath_query("string(.)").evaluate_string(element));
    }
    return values;
}

// Whether each element, in document order, holds text.
std::vector<bool> textHolders(const std::string& text) {
    pugi::xml_document document;
    strict_xml::load(document, text, {.whitespace = strict_xml::Whitespace::Kept});
    std::vector<bool> holders;
    for (const pugi::xpath_node& element : document.select_nodes("//*")) {
        holders.push_back(strict_xml::holdsText(element.node()));
    }
    return holders;
}

// A line break among the children of an element that holds text is part of
// its text. Read as each reader that prints reads, and printed, every such
// element reads the same as it did, to the strict reader and to libxml2.
TEST(XmlPrinter, TextReadsAsItStoodInMixedContent) {
    const std::string shapes[] = {
        "<note>Take 3<?x y?><!--c--></note>",
        "<note>Take 3<?x y?> <?z?>more <!--c-->\n</note>",
        "<note><![CDATA[a]]> <?p?> b</note>",
        "<title><text><text-style ref=\"a\">Hello</text-style> <text-style ref=\"b\">World</text-style></text></title>",
        "<title><text><text-style>a</text-style><text-style>b</text-style></text><text-style-def id=\"a\"/></title>",
        "<title>\n  <text>\n    <text-style>a</text-style>\n    <text-style>b</text-style>\n  </text>\n</title>",
        "<p>x <b>y</b> <i><b>z</b></i> w</p>",
        "<asset-clip>\n  <note>from <?x?> the editor</note>\n  <marker value=\"m\"/>\n</asset-clip>",
    };
    const struct {
        const char* name;
        strict_xml::Options options;
    } readings[] = {
        {"all white space", {.whitespace = strict_xml::Whitespace::Kept}},
        {"alone or in text", {.whitespace = strict_xml::Whitespace::KeptWhenAlone, .keepsWhitespaceInText = true}},
        {"in text", {.whitespace = strict_xml::Whitespace::Dropped, .keepsWhitespaceInText = true}},
    };
    for (const std::string& shape : shapes) {
        const std::string input = "<fcpxml><library><event>" + shape + "</event></library></fcpxml>";
        SCOPED_TRACE(input);
        const std::optional<std::vector<std::string>> before = testing::secondReading(input);
        ASSERT_TRUE(before);
        const std::vector<bool> holders = textHolders(input);
        ASSERT_EQ(holders.size(), before->size());
        for (const auto& reading : readings) {
            SCOPED_TRACE(reading.name);
            strict_xml::Options options = reading.options;
            options.keepsComments = true;
            options.keepsProcessingInstructions = true;
            pugi::xml_document document;
            strict_xml::load(document, input, options);
            const std::string output = printed(document);
            const std::optional<std::vector<std::string>> after = testing::secondReading(output);
            ASSERT_TRUE(after) << output;
            const std::vector<std::string> strictAfter = strictReading(output);
            ASSERT_EQ(after->size(), before->size());
            ASSERT_EQ(strictAfter.size(), before->size());
            for (size_t i = 0; i < holders.size(); ++i) {
                if (holders[i]) {
                    EXPECT_EQ((*after)[i], (*before)[i]) << output;
                    EXPECT_EQ(strictAfter[i], (*before)[i]) << output;
                }
            }
            // Elements that hold no text still stand on lines of their own.
            EXPECT_TRUE(output.starts_with("<fcpxml>\n<library>\n<event>")) << output;
        }
    }
}

// A document printed past its bound is refused: printing stops there, not
// after escaping it whole at up to six times its size.
TEST(XmlPrinter, StopsAsSoonAsItPassesTheBound) {
    const std::string markup(1 << 20, '<');
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("a");
    root.append_attribute("v").set_value(markup.c_str());
    const size_t bound = markup.size() + markup.size() / 2;

    std::string out;
    EXPECT_THROW(xml_printer::appendNode(out, document, nullptr, bound), xml_printer::PastBound);
    EXPECT_LE(out.size(), bound + 8);

    root.remove_attribute("v");
    root.text().set(markup.c_str());
    out.clear();
    EXPECT_THROW(xml_printer::appendNode(out, document, nullptr, bound), xml_printer::PastBound);
    EXPECT_LE(out.size(), bound + 8);

    // Within the bound, the whole document.
    std::string escaped;
    for (size_t i = 0; i < markup.size(); ++i) {
        escaped += "&lt;";
    }
    out.clear();
    xml_printer::appendNode(out, document, nullptr, escaped.size() + 8);
    EXPECT_EQ(out, "<a>" + escaped + "</a>\n");
}

// An element made since is printed, and what it holds that was read is
// copied as written, moved there or not.
TEST(XmlPrinter, CopiesWhatWasReadUnderWhatWasMadeSince) {
    const std::string text = "<r>\n  <keep a='1' b = \"x\"><t>a <b/> c</t></keep>\n  <left/>\n</r>";
    pugi::xml_document document;
    strict_xml::load(document, text, {});
    pugi::xml_node root = document.document_element();
    pugi::xml_node made = root.append_child("made");
    made.append_attribute("n") = "1";
    made.append_move(root.child("keep"));

    const xml_printer::Source source{.text = text};
    std::string out;
    xml_printer::appendNode(out, made, &source);
    EXPECT_EQ(out, "<made n=\"1\">\n<keep a='1' b = \"x\"><t>a <b/> c</t></keep>\n</made>\n");

    // Around it, an element named changed is printed, what it holds copied
    // where it was read.
    const xml_printer::Source changedRoot{.text = text, .isChanged = [&](pugi::xml_node node) { return node == root; }};
    out.clear();
    xml_printer::appendNode(out, root, &changedRoot);
    EXPECT_EQ(out, "<r>\n<left/>\n<made n=\"1\">\n<keep a='1' b = \"x\"><t>a <b/> c</t></keep>\n</made>\n</r>\n");
}

} // namespace
} // namespace lumra
