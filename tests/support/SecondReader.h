#pragma once

// libxml2, a parser of its own, as the tests' judge of what is XML and of
// how it reads. Only tests that link libxml2 include it.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::testing {

// The string value (all text below it) of every element of `text`, in
// document order, as libxml2 reads it with nothing fetched; nullopt when
// libxml2 finds the text not well-formed.
inline std::optional<std::vector<std::string>> secondReading(std::string_view text) {
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr) {
        return std::nullopt;
    }
    xmlDocPtr document = xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    const bool wellFormed = document != nullptr && context->wellFormed != 0;
    xmlFreeParserCtxt(context);
    if (!wellFormed) {
        xmlFreeDoc(document);
        return std::nullopt;
    }
    std::vector<std::string> values;
    for (xmlNodePtr node = xmlDocGetRootElement(document); node != nullptr;) {
        if (node->type == XML_ELEMENT_NODE) {
            xmlChar* content = xmlNodeGetContent(node);
            values.emplace_back(content != nullptr ? reinterpret_cast<const char*>(content) : "");
            xmlFree(content);
        }
        if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
            node = node->children;
            continue;
        }
        while (node != nullptr && node->next == nullptr) {
            node = node->parent;
            if (node != nullptr && node->type == XML_DOCUMENT_NODE) {
                node = nullptr;
            }
        }
        if (node != nullptr) {
            node = node->next;
        }
    }
    xmlFreeDoc(document);
    return values;
}

} // namespace lumra::testing
