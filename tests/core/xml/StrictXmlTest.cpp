#include "xml/impl/StrictXml.h"

#include "SecondReader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumra {
namespace {

using strict_xml::Characters;
using strict_xml::Error;
using strict_xml::Options;
using strict_xml::Whitespace;
using Fault = Error::Fault;

// The error that loading `text` throws; nullopt when it loads.
std::optional<Error> errorOf(std::string_view text, Options options = {}) {
    pugi::xml_document document;
    try {
        strict_xml::load(document, text, options);
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

TEST(StrictXml, RefusesWhatXmlDoesNotAllow) {
    std::string manyAttributes;
    for (int i = 0; i < 20; ++i) {
        manyAttributes += " a" + std::to_string(i) + "=\"1\"";
    }
    struct Case {
        const char* name;
        std::string text;
        Fault fault;
        std::string reason;
    };
    const Case cases[] = {
        {"a control character", "<a>\x01</a>", Fault::Character,
         "invalid UTF-8 or a character not allowed in XML at byte 3"},
        {"a broken sequence", "<a/>\xC3", Fault::Character,
         "invalid UTF-8 or a character not allowed in XML at byte 4"},
        {"U+FFFE", "<a>\xEF\xBF\xBE</a>", Fault::Character,
         "invalid UTF-8 or a character not allowed in XML at byte 3"},
        {"unclosed", "<a><b></a>", Fault::Syntax, "Start-end tags mismatch at byte 8"},
        {"text after the root", "<a/> text", Fault::TextOutsideRoot, "text outside the root element"},
        {"text before the root", "text <a/>", Fault::TextOutsideRoot, "text outside the root element"},
        {"a section beside the root", "<a/><![CDATA[x]]>", Fault::TextOutsideRoot, "text outside the root element"},
        {"an empty section beside the root", "<a/><![CDATA[]]>", Fault::TextOutsideRoot,
         "text outside the root element"},
        {"a reference to white space beside the root", "<a/>\n&#9;", Fault::TextOutsideRoot,
         "text outside the root element"},
        {"nothing", "", Fault::NoRoot, "no root element"},
        {"only a comment", "<!-- a -->", Fault::NoRoot, "no root element"},
        {"two roots", "<a/><b/>", Fault::SeveralRoots, "more than one root element"},
        {"a repeated attribute", "<a x=\"1\" x=\"2\"/>", Fault::RepeatedAttribute, "repeated attribute in element a"},
        {"one repeated deep inside", "<a><b/><b><c y=\"1\" z=\"2\" y=\"1\"/></b></a>", Fault::RepeatedAttribute,
         "repeated attribute in element c"},
        {"one repeated among many", "<a><d" + manyAttributes + " a7=\"2\"/></a>", Fault::RepeatedAttribute,
         "repeated attribute in element d"},
        {"the first repeated after many", "<a><d" + manyAttributes + " a0=\"2\"/></a>", Fault::RepeatedAttribute,
         "repeated attribute in element d"},
        {"one past many repeated", "<a><d" + manyAttributes + " a30=\"1\" a30=\"2\"/></a>",
         Fault::RepeatedAttribute, "repeated attribute in element d"},
        // However the attributes are written apart.
        {"one repeated in other quotes and spaces", "<a>\n<e x = \"1\"\n\tx\t='2'/></a>", Fault::RepeatedAttribute,
         "repeated attribute in element e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Error> error = errorOf(c.text, {.keepsComments = true});
        ASSERT_TRUE(error);
        EXPECT_EQ(error->fault(), c.fault);
        EXPECT_EQ(error->what(), c.reason);
    }
    // Names that share a beginning or an end, and one name in two tags.
    for (const std::string& text : {"<a><d" + manyAttributes + "/></a>",
                                    std::string("<a xy=\"1\" x=\"2\" y=\"3\" yx='4'><b x=\"1\" xy=\"2\"/></a>")}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(errorOf(text));
    }
}

TEST(StrictXml, AcceptsWhatStandsBesideTheRootInXml) {
    const std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE a>\n<!-- note -->\n<?pi x?>\n<a b=\"1\"/>\n\n";
    const Options kinds[] = {
        {},
        {.keepsComments = true, .keepsProcessingInstructions = true, .keepsDeclarations = true},
        {.whitespace = Whitespace::Kept, .keepsDeclarations = true},
    };
    for (const Options& options : kinds) {
        pugi::xml_document document;
        strict_xml::load(document, text, options);
        EXPECT_STREQ(document.document_element().name(), "a");
    }
}

TEST(StrictXml, KeepsTheNodesItIsAskedFor) {
    const std::string text = "<a> <b/>\n<!--c--><?p q?><d> </d></a>";
    struct Case {
        const char* name;
        Options options;
        std::string childrenOfA;  // one letter per node kind
        bool dKeepsItsSpace;
    };
    const Case cases[] = {
        {"elements only", {}, "ee", false},
        {"comments and instructions", {.keepsComments = true, .keepsProcessingInstructions = true}, "ecpe", false},
        {"white space left alone", {.whitespace = Whitespace::KeptWhenAlone}, "ee", true},
        {"all white space", {.whitespace = Whitespace::Kept}, "tete", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pugi::xml_document document;
        strict_xml::load(document, text, c.options);
        std::string kinds;
        for (pugi::xml_node child : document.document_element().children()) {
            kinds += child.type() == pugi::node_element  ? 'e'
                     : child.type() == pugi::node_pcdata ? 't'
                     : child.type() == pugi::node_comment ? 'c'
                     : child.type() == pugi::node_pi      ? 'p'
                                                          : '?';
        }
        EXPECT_EQ(kinds, c.childrenOfA);
        EXPECT_EQ(std::string(document.document_element().child("d").text().get()), c.dKeepsItsSpace ? " " : "");
    }
}

// The character check passes over plain ASCII a block at a time; a fault
// at any place in, across or after those blocks is found at its exact byte.
TEST(StrictXml, FindsTheFirstFaultyCharacterAtItsByte) {
    const std::string faults[] = {
        "\x01", "\x0B", "\x1F", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xEF\xBF\xBF", "\xEF\xBF\xBE",
        "\xE0\x80\x80", "\xE1\x80", "\xE1\x80\x41", "\xF4\x90\x80\x80", "\x80",
    };
    // Characters of two and three bytes, letters written composed and U+FFFD
    // among them, in runs.
    const std::string filler = "<a>\tab\r\ncd " + std::string(40, 'x') + "\n\xC3\xA9 ef\x7Fgh" + std::string(30, 'y') +
                               "\xF0\x9F\x8E\xAC ijkl\xE1\xBB\x85\xE1\xBA\xA3\xEF\xBF\xBD\xC3\xA9\xE0\xA4\x95mnopqrstuvw";
    for (const std::string& fault : faults) {
        for (size_t at = 3; at < filler.size(); ++at) {
            // Never split a character of the filler.
            if ((static_cast<unsigned char>(filler[at]) & 0xC0) == 0x80) {
                continue;
            }
            const std::string text = filler.substr(0, at) + fault + std::string(40, 'z') + "\x02</a>";
            SCOPED_TRACE(at);
            const std::optional<Error> error = errorOf(text);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->fault(), Fault::Character);
            EXPECT_EQ(error->offset(), at);
        }
    }
    EXPECT_FALSE(errorOf(filler + "</a>"));
    // Text its caller has screened is not looked at again.
    EXPECT_FALSE(errorOf("<a>\x01</a>", {.characters = Characters::ScreenedByCaller}));
}

// A reference decodes to what the raw text may not hold; XML forbids that
// as much as the character itself, and a caller's screening of the raw text
// cannot see it.
TEST(StrictXml, RefusesCharacterReferencesToWhatXmlForbids) {
    const std::string refused[] = {
        "<a>&#1;</a>",
        "<a>&#x1F;</a>",
        "<a>&#xD800;</a>",
        "<a>&#xFFFE;</a>",
        "<a>&#xFFFF;</a>",
        "<a>&#x110000;</a>",
        // Decoded to U+0000, which would end the text unseen.
        "<a>x&#0;y</a>",
        "<a b=\"x&#x000;y\"/>",
        // Past 32 bits, wrapping round to U+0000 and U+0001.
        "<a>&#4294967296;</a>",
        "<a>&#x100000001;</a>",
        "<a b=\"&#8;\"/>",
        "<a><b/><b><c d=\"ok\" e=\"&#x1b;\"/></b></a>",
        "<a><b>fine</b><b>&#xB;</b></a>",
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        for (const Characters characters : {Characters::Checked, Characters::ScreenedByCaller}) {
            const std::optional<Error> error = errorOf(text, {.characters = characters});
            ASSERT_TRUE(error);
            EXPECT_EQ(error->fault(), Fault::CharacterReference);
            EXPECT_STREQ(error->what(), "a character reference to a character not allowed in XML");
        }
    }

    // Allowed characters decode as written; a reference that is only text
    // (escaped, or inside a comment or CDATA section) stays as written.
    pugi::xml_document document;
    strict_xml::load(document,
                     "<a b=\"&#x9;&#10;&#xD;\">&#x20;&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;&amp;#1;"
                     "<!-- &#0; &#x1; --><![CDATA[&#0;&#x110000;]]></a>",
                     {.keepsComments = true});
    const pugi::xml_node root = document.document_element();
    EXPECT_STREQ(root.attribute("b").value(), "\t\n\r");
    EXPECT_STREQ(root.first_child().value(),
                 " \xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF&#1;");
    EXPECT_STREQ(root.first_child().next_sibling().value(), " &#0; &#x1; ");
    EXPECT_STREQ(root.last_child().value(), "&#0;&#x110000;");
}

// The parser takes any byte from 0x80 up as part of a name; XML does not,
// and a document that carries such a name on is no XML to any other parser.
TEST(StrictXml, RefusesNamesThatXmlDoesNotAllow) {
    struct Case {
        const char* name;
        std::string text;
        size_t offset;
    };
    const Case cases[] = {
        {"U+0085 in an element name", "<a><b\xC2\x85/></a>", 4},
        {"U+2028 in an attribute name", "<a><b c\xE2\x80\xA8=\"1\"/></a>", 4},
        {"U+2028 in the root's name", "<a\xE2\x80\xA8/>", 1},
        {"a combining mark first", "<\xCC\x80" "a/>", 1},
        {"a middle dot first", "<a \xC2\xB7" "b=\"1\"/>", 1},
        {"U+00D7 (a sign, not a letter)", "<a\xC3\x97/>", 1},
        {"U+FFFD beyond the planes' names", "<a><b>x</b><c\xF3\xB0\x80\x80/></a>", 12},
        {"in an instruction's target", "<a><?p\xC2\x85 x?></a>", 5},
        {"in an instruction beside the root", "<?p\xE2\x80\xA8?><a/>", 2},
        // No qualified name: a reader that knows namespaces reads the tag
        // apart.
        {"two colons in an attribute's name", "<a><b c:d:.=\"1\"/></a>", 4},
        {"two colons in an element's name", "<a:b:c/>", 1},
        // Beside a value that holds colons between name characters.
        {"after a time of day", "<a t=\"12:30:00\"><b c:d:e=\"1\"/></a>", 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Characters characters : {Characters::Checked, Characters::ScreenedByCaller}) {
            const std::optional<Error> error =
                errorOf(c.text, {.characters = characters, .keepsProcessingInstructions = true});
            ASSERT_TRUE(error);
            EXPECT_EQ(error->fault(), Fault::Name);
            EXPECT_EQ(error->offset(), c.offset);
            EXPECT_EQ(error->what(), "a name not allowed in XML at byte " + std::to_string(c.offset));
        }
    }

    // Letters of any script, a middle dot or a combining mark after the
    // first character, and the planes beyond the first are names.
    pugi::xml_document document;
    strict_xml::load(document,
                     "<caf\xC3\xA9 \xE5\x90\x8D\xE5\x89\x8D=\"1\" a\xC2\xB7"
                     "b=\"2\" e\xCC\x81=\"3\"><\xF0\x90\x80\x80/>"
                     "\xE2\x80\xA8 in text is fine</caf\xC3\xA9>",
                     {});
    EXPECT_STREQ(document.document_element().name(), "caf\xC3\xA9");
    EXPECT_STREQ(document.document_element().attribute("\xE5\x90\x8D\xE5\x89\x8D").value(), "1");
    // One colon in a name, and colons in values and text, are no fault.
    EXPECT_FALSE(errorOf("<a t=\"12:30:00\" x:y=\"file:///a:b\">at 12:30:00<x:b/></a>"));
}

// A document type declaration may add attributes with defaults, entities and
// an external definition, which a parser that reads it applies and this one
// does not: the document checked would not be the document read. Only the
// bare declaration naming the root passes, as does an XML declaration only
// at the start.
TEST(StrictXml, AcceptsOnlyTheBareDocumentTypeDeclaration) {
    struct Case {
        const char* name;
        std::string prolog;
        bool accepted;
    };
    const Case cases[] = {
        {"none", "", true},
        {"bare", "<!DOCTYPE fcpxml>", true},
        {"with any white space", "<!DOCTYPE\tfcpxml\n \r\n>", true},
        {"after the XML declaration and a comment", "<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE fcpxml>", true},
        {"empty", "<!DOCTYPE>", false},
        {"no space before the name", "<!DOCTYPEfcpxml>", false},
        {"a split name", "<!DOCTYPE f cpxml>", false},
        {"another name", "<!DOCTYPE plist>", false},
        {"a system identifier", "<!DOCTYPE fcpxml SYSTEM \"http://127.0.0.1/fcpxml.dtd\">", false},
        {"a system identifier after tabs", "<!DOCTYPE fcpxml\tSYSTEM\t\"http://127.0.0.1/fcpxml.dtd\">", false},
        {"a public identifier", "<!DOCTYPE fcpxml PUBLIC \"-//x//y\" \"file:///x.dtd\">", false},
        {"an attribute default", "<!DOCTYPE fcpxml [<!ATTLIST asset-clip enabled CDATA \"0\">]>", false},
        {"an empty internal subset", "<!DOCTYPE fcpxml []>", false},
        {"two declarations", "<!DOCTYPE fcpxml><!DOCTYPE fcpxml>", false},
        {"an XML declaration after a comment", "<!-- c --><?xml version=\"1.0\"?>", false},
        {"an XML declaration after white space", "\n<?xml version=\"1.0\"?>", false},
        {"an upper-case XML declaration", "<?XML version=\"1.0\"?>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool keeps : {false, true}) {
            const std::optional<Error> error = errorOf(c.prolog + "<fcpxml><asset-clip/></fcpxml>",
                                                       {.keepsComments = true, .keepsDeclarations = keeps});
            EXPECT_EQ(error.has_value(), !c.accepted);
            if (error) {
                EXPECT_EQ(error->fault(), Fault::Declaration);
            }
        }
    }
    for (const std::string& text : {std::string("<fcpxml/><!DOCTYPE fcpxml>"),
                                    std::string("<fcpxml><asset-clip><?xml version=\"1.0\"?></asset-clip></fcpxml>")}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(errorOf(text, {.keepsProcessingInstructions = true}));
    }

    // Asked for, the declarations are kept; otherwise they are dropped.
    const std::string text = "<?xml version=\"1.0\"?><!DOCTYPE fcpxml><fcpxml/>";
    pugi::xml_document document;
    strict_xml::load(document, text, {.keepsDeclarations = true});
    EXPECT_EQ(document.first_child().type(), pugi::node_declaration);
    EXPECT_EQ(document.first_child().next_sibling().type(), pugi::node_doctype);
    strict_xml::load(document, text, {});
    EXPECT_EQ(document.first_child(), document.document_element());
}

// The parser takes markup that XML forbids; no other parser does, and a
// document that carries it on is no XML to them. Each is refused at the byte
// that shows it, whichever nodes are kept.
TEST(StrictXml, RefusesMarkupThatXmlForbids) {
    struct Case {
        const char* name;
        std::string text;
        size_t offset;
        std::string reason;
    };
    const std::string lessThan = "a \"<\" in an attribute value";
    const std::string ampersand = "an \"&\" that begins no reference";
    const std::string instruction = "a processing instruction that XML does not allow";
    const Case cases[] = {
        {"a < in a value", "<a b=\"x<y\"/>", 7, lessThan},
        {"a < in a value in single quotes", "<a><b c='\"<'/></a>", 10, lessThan},
        {"a bare & in a value", "<a b='Tom & Jerry'/>", 10, ampersand},
        {"a bare & in text", "<a>AT&T</a>", 5, ampersand},
        {"an entity no declaration names", "<a>a&nbsp;b</a>", 4, ampersand},
        {"a reference without its semicolon", "<a>&amp</a>", 3, ampersand},
        {"an empty character reference", "<a>&#;</a>", 3, ampersand},
        {"an empty hexadecimal reference", "<a>&#x;</a>", 3, ampersand},
        {"an upper-case x", "<a>&#X41;</a>", 3, ampersand},
        {"a character reference cut short in a value", "<a b='&#x41'/>", 6, ampersand},
        {"a section's end in text", "<a>x]]>y</a>", 4, "\"]]>\" in text"},
        {"two hyphens in a comment", "<a><!-- a -- b --></a>", 10, "\"--\" in a comment"},
        {"a comment ending in a hyphen", "<a><!-- a ---></a>", 10, "\"--\" in a comment"},
        {"an instruction run into its content", "<a><?x=y?></a>", 5, instruction},
        {"one beside the root", "<?x=y?><a/>", 2, instruction},
    };
    const Options kinds[] = {
        {.keepsComments = true},
        {.whitespace = Whitespace::Kept, .characters = Characters::ScreenedByCaller},
        {.whitespace = Whitespace::KeptWhenAlone, .keepsComments = true, .keepsWhitespaceInText = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(testing::secondReading(c.text));
        for (const Options& options : kinds) {
            const std::optional<Error> error = errorOf(c.text, options);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->fault(), Fault::Markup);
            EXPECT_EQ(error->offset(), c.offset);
            EXPECT_EQ(error->what(), c.reason + " at byte " + std::to_string(c.offset));
        }
    }

    // What XML allows of the same: references, ">" and "]]" in text,
    // "<" in a comment or an instruction, an instruction's "?" and "=".
    const std::string allowed =
        "<a b='&lt;&amp;&gt;&quot;&apos;&#60;&#x3c;'>]] > ]]&gt; &#0065;<!-- <a> - b --><![CDATA[&]]]><?x y=\"<\"?z?>"
        "<?xml-stylesheet x?></a>";
    ASSERT_FALSE(errorOf(allowed).has_value()) << errorOf(allowed)->what();
    EXPECT_TRUE(testing::secondReading(allowed));
}

// The declaration says how the text is to be read: another parser reads a
// declared ISO-8859-1 as such ("café" becomes "cafÃ©"), and refuses what is
// not a declaration. Only version 1.0 in UTF-8, as XML writes it, passes.
TEST(StrictXml, AcceptsOnlyADeclarationOfVersion10InUtf8) {
    const std::string accepted[] = {
        "<?xml version=\"1.0\"?>",
        "<?xml version='1.0' encoding='utf-8'?>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>",
        "<?xml\tversion = \"1.0\"\nstandalone='yes'?>",
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"Utf-8\"?>",
    };
    for (const std::string& declaration : accepted) {
        SCOPED_TRACE(declaration);
        const std::string text = declaration + "<a>caf\xC3\xA9</a>";
        EXPECT_FALSE(errorOf(text).has_value());
        EXPECT_TRUE(testing::secondReading(text));
    }

    struct Case {
        std::string declaration;
        // Whether another parser takes it: as another version or encoding.
        bool readElsewhere;
    };
    const Case refused[] = {
        {"<?xml Version=\"1.0\"?>", false},
        {"<?xml version=\"1.<x>0\"?>", false},
        {"<?xml versmon=\"1.0\"?>", false},
        {"<?xml?>", false},
        {"<?xml encoding=\"UTF-8\" version=\"1.0\"?>", false},
        {"<?xml version=\"1.0\" standalone=\"maybe\"?>", false},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" encoding=\"UTF-8\"?>", false},
        {"<?xml version=\"1.0\" encoding=\"UTF-6\"?>", false},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", true},
        {"<?xml version=\"1.1\"?>", true},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.declaration);
        const std::string text = c.declaration + "<a>caf\xC3\xA9</a>";
        EXPECT_EQ(testing::secondReading(text).has_value(), c.readElsewhere);
        for (const bool keeps : {false, true}) {
            const std::optional<Error> error = errorOf(text, {.keepsDeclarations = keeps});
            ASSERT_TRUE(error);
            EXPECT_EQ(error->fault(), Fault::Declaration);
            EXPECT_STREQ(error->what(), "an XML declaration other than one of version 1.0 in UTF-8");
        }
    }
    // As another parser reads the declared encoding.
    EXPECT_EQ(testing::secondReading("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xC3\xA9</a>"),
              std::vector<std::string>{"caf\xC3\x83\xC2\xA9"});
}

// Where white space between elements is dropped, an element that holds text
// keeps it, asked to: between styled runs and beside instructions it is part
// of the text. Elsewhere it goes as before.
TEST(StrictXml, KeepsWhiteSpaceInTextWhenAsked) {
    // "a" holds the text of "n"; "f" holds none.
    const std::string text =
        "\n<a>\n <t>\n <s>x</s> <s>y</s>\n</t>\n <n>Take 3<?p?> <?q?>more</n>\n <e> </e>\n <f>\n <g/>\n</f>\n</a>\n";
    struct Case {
        Whitespace whitespace;
        std::string t;
        std::string n;
        std::string e;
        int childrenOfA;
        int childrenOfF;
    };
    const Case cases[] = {
        {Whitespace::Dropped, "\n x y\n", "Take 3 more", "", 9, 1},
        {Whitespace::KeptWhenAlone, "\n x y\n", "Take 3 more", " ", 9, 1},
    };
    const auto stringValue = [](pugi::xml_node node) {
        return std::string(pugi::xpath_query("string(.)").evaluate_string(pugi::xpath_node(node)));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.whitespace));
        pugi::xml_document document;
        strict_xml::load(document, text,
                         {.whitespace = c.whitespace, .keepsProcessingInstructions = true, .keepsWhitespaceInText = true});
        const pugi::xml_node a = document.document_element();
        EXPECT_EQ(stringValue(a.child("t")), c.t);
        EXPECT_EQ(stringValue(a.child("n")), c.n);
        EXPECT_EQ(stringValue(a.child("e")), c.e);
        EXPECT_EQ(std::distance(a.begin(), a.end()), c.childrenOfA);
        EXPECT_EQ(std::distance(a.child("f").begin(), a.child("f").end()), c.childrenOfF);
        EXPECT_EQ(document.first_child(), a);
    }
    // Not asked to, the parser's own way stands.
    pugi::xml_document document;
    strict_xml::load(document, text, {.keepsProcessingInstructions = true});
    EXPECT_EQ(stringValue(document.document_element().child("t")), "xy");
}

TEST(StrictXml, ADeeplyNestedDocumentIsWalkedWithoutRecursion) {
    constexpr int kDepth = 200'000;
    std::string text;
    for (int i = 0; i < kDepth; ++i) {
        text += "<a>";
    }
    text += "<b c=\"1\" c=\"1\"/>";
    for (int i = 0; i < kDepth; ++i) {
        text += "</a>";
    }
    const std::optional<Error> error = errorOf(text);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->fault(), Fault::RepeatedAttribute);
}

} // namespace
} // namespace lumra
