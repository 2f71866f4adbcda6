/*
 * Checks that a document reads the same to the strict reader and to libxml2, and aborts with a
 * report on the first disagreement. Each tree is flattened by a Canonical into one text: elements
 * with their attributes sorted, adjacent runs of character data merged, and comments and
 * processing instructions dropped. The two texts are then compared byte for byte. libxml2 is set
 * up once per process with an entity loader that refuses and records every external load. The
 * strict reader must accept the document first; a libxml2 refusal, an external load, a document
 * type declaration with content or a kept entity reference each end the run through fail.
 */
#include "SecondParser.h"

#include "xml/impl/StrictXml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace lumra::fuzz {

namespace {

// Set by refuseExternalEntity during a parse. expectSameReading clears it before each libxml2
// parse and checks it afterwards, so it only ever describes the current document.
bool askedForExternalEntity = false;

// Nothing outside the document is read; being asked is itself a finding.
xmlParserInputPtr refuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
    askedForExternalEntity = true;
    // Returning null gives libxml2 no input, so the entity is never loaded; the flag still fails
    // the document.
    return nullptr;
}

void initializeOnce() {
    // As a function-local static, the lambda runs on the first call only, so the loader is
    // installed once, before the first parse.
    static const bool initialized = [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(refuseExternalEntity);
        return true;
    }();
    (void)initialized;
}

// The %.*s with an explicit length means the document needs no terminating null. At most 4000
// bytes are shown, then abort makes the fuzzer keep the input.
[[noreturn]] void fail(const char* what, const std::string& why, std::string_view document) {
    std::fprintf(stderr, "\n== %s: %s\n== the document's first 4000 bytes:\n%.*s\n", what, why.c_str(),
                 static_cast<int>(std::min<size_t>(document.size(), 4000)), document.data());
    std::abort();
}

// A reading of the tree below the root, one text for both parsers: each
// element as its name and its attributes sorted by name, each run of text
// (CDATA sections included, comments and instructions left out) as one.
class Canonical {
public:
    // Pending text is flushed first so that it lands before this tag. Sorting pairs orders
    // attributes by name and then by value, so the two parsers' attribute orders cannot make the
    // readings differ.
    void startElement(const std::string& name, std::vector<std::pair<std::string, std::string>> attributes) {
        flushText();
        std::sort(attributes.begin(), attributes.end());
        text += "<" + name;
        for (const auto& [attributeName, value] : attributes) {
            text += "\n  @" + attributeName + "=[" + value + "]";
        }
        text += ">\n";
    }
    void endElement() {
        flushText();
        text += "</>\n";
    }
    // Runs build up until the next tag, so text split by a comment reads as one run: "a<!--c-->b"
    // gives #[ab] from both parsers.
    void characters(std::string_view run) { pending += run; }

    std::string text;

private:
    // An empty run writes nothing, so an empty text node on one side does not make the readings
    // differ.
    void flushText() {
        if (!pending.empty()) {
            text += "  #[" + pending + "]\n";
            pending.clear();
        }
    }
    std::string pending;
};

// Walks pugixml's tree depth-first by recursion, keeping the same node kinds that readSecond
// keeps.
void readStrict(pugi::xml_node node, Canonical& out) {
    std::vector<std::pair<std::string, std::string>> attributes;
    for (pugi::xml_attribute attribute : node.attributes()) {
        attributes.emplace_back(attribute.name(), attribute.value());
    }
    out.startElement(node.name(), std::move(attributes));
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_element) {
            readStrict(child, out);
        } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            out.characters(child.value());
        }
    }
    out.endElement();
}

// Gives prefix:name, or the bare name where there is no prefix, which matches pugixml's names as
// written in the document.
std::string qualified(const xmlNs* ns, const xmlChar* name) {
    std::string text;
    if (ns != nullptr && ns->prefix != nullptr) {
        text = std::string(reinterpret_cast<const char*>(ns->prefix)) + ":";
    }
    return text + reinterpret_cast<const char*>(name);
}

// False where libxml2 kept what the strict reader cannot see: an entity
// reference.
bool readSecond(xmlDocPtr document, xmlNodePtr node, Canonical& out) {
    std::vector<std::pair<std::string, std::string>> attributes;
    // libxml2 holds xmlns declarations in nsDef rather than in properties, so they are added back
    // as attributes to match pugixml, which lists them among the attributes.
    for (xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) {
        const std::string name =
            ns->prefix != nullptr ? "xmlns:" + std::string(reinterpret_cast<const char*>(ns->prefix)) : "xmlns";
        attributes.emplace_back(name, ns->href != nullptr ? reinterpret_cast<const char*>(ns->href) : "");
    }
    for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
        // The returned string belongs to this function and is freed with xmlFree once it has been
        // copied.
        xmlChar* value = xmlNodeListGetString(document, attribute->children, 1);
        attributes.emplace_back(qualified(attribute->ns, attribute->name),
                                value != nullptr ? reinterpret_cast<const char*>(value) : "");
        xmlFree(value);
    }
    out.startElement(qualified(node->ns, node->name), std::move(attributes));
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        switch (child->type) {
        case XML_ELEMENT_NODE:
            if (!readSecond(document, child, out)) {
                return false;
            }
            break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (child->content != nullptr) {
                out.characters(reinterpret_cast<const char*>(child->content));
            }
            break;
        // A reference that is still a node has no text here to compare, so the whole reading
        // reports false and the caller fails.
        case XML_ENTITY_REF_NODE:
            return false;
        // Comments, processing instructions and other node kinds are skipped, as readStrict skips
        // them.
        default:
            break;
        }
    }
    out.endElement();
    return true;
}

// Where two readings first part, with some lines around it.
std::string firstDifference(const std::string& strict, const std::string& second) {
    // mismatch over both ranges stops at the shorter end, so when one reading is a prefix of the
    // other, they part at its length.
    const auto [a, b] = std::mismatch(strict.begin(), strict.end(), second.begin(), second.end());
    const size_t at = static_cast<size_t>(a - strict.begin());
    // Shows up to 300 characters before the split and 600 in all from each reading: a split at
    // 1000 shows characters 700 to 1299, and a split at 100 shows 0 to 599.
    const size_t from = at > 300 ? at - 300 : 0;
    return "the readings part at character " + std::to_string(at) + "\n-- the strict reader:\n" +
           strict.substr(from, 600) + "\n-- libxml2:\n" + second.substr(from, 600);
}

} // namespace

void expectSameReading(std::string_view document, const char* what) {
    initializeOnce();

    pugi::xml_document strictDocument;
    try {
        strict_xml::load(strictDocument, document, {.whitespace = strict_xml::Whitespace::Kept});
    } catch (const strict_xml::Error& error) {
        fail(what, std::string("the strict reader refuses it: ") + error.what(), document);
    }
    Canonical strict;
    readStrict(strictDocument.document_element(), strict);

    askedForExternalEntity = false;
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr) {
        fail(what, "libxml2 has no memory for a parser", document);
    }
    // Depths up to the readers' own bound and texts of many megabytes are
    // the documents' own; nothing is fetched from the network.
    const int options = XML_PARSE_NONET | XML_PARSE_DTDATTR | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDocPtr parsed = xmlCtxtReadMemory(context, document.data(), static_cast<int>(document.size()), nullptr,
                                         "UTF-8", options);
    std::string refusal;
    // A returned tree is not enough: a document that the context marks as not well-formed is
    // refused too.
    if (parsed == nullptr || context->wellFormed == 0) {
        const xmlError* error = xmlCtxtGetLastError(context);
        refusal = std::string("libxml2 refuses it: ") +
                  (error != nullptr && error->message != nullptr ? error->message : "no reason given");
    }
    // The message is copied into refusal before this line, because the error it comes from is read
    // through the context.
    xmlFreeParserCtxt(context);
    if (!refusal.empty()) {
        // Each failure path frees the tree first, since fail aborts and never returns.
        xmlFreeDoc(parsed);
        fail(what, refusal, document);
    }
    if (askedForExternalEntity) {
        xmlFreeDoc(parsed);
        fail(what, "it names an external entity or definition", document);
    }
    // A DOCTYPE that gives only a root name passes. Declarations inside it, a public or system
    // identifier, or a loaded external subset each fail the run.
    const xmlDtd* subset = parsed->intSubset;
    const bool subsetHoldsMore = subset != nullptr && (subset->children != nullptr || subset->ExternalID != nullptr ||
                                                       subset->SystemID != nullptr);
    if (parsed->extSubset != nullptr || subsetHoldsMore) {
        xmlFreeDoc(parsed);
        fail(what, "its document type declaration holds more than a name", document);
    }
    Canonical second;
    // Starts at libxml2's root element, as readStrict starts at pugixml's document element.
    const bool readable = readSecond(parsed, xmlDocGetRootElement(parsed), second);
    xmlFreeDoc(parsed);
    if (!readable) {
        fail(what, "libxml2 keeps an entity reference the strict reader cannot resolve", document);
    }
    if (strict.text != second.text) {
        fail(what, firstDifference(strict.text, second.text), document);
    }
}

} // namespace lumra::fuzz
