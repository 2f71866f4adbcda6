#pragma once

#include "ranges/FileURL.h"
#include "xml/impl/StrictXml.h"

#include <pugixml.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace lumra::final_cut_xml {

// The names of the elements that make up a story: clips of every kind, gaps,
// titles, transitions, captions and spines.
bool isStoryItem(std::string_view name);

// The document type rule: no "<!DOCTYPE" at all, or the first one reads
// exactly "<!DOCTYPE fcpxml>" (no internal subset, no external identifier).
bool passesDoctypeRule(std::string_view text);

// Parses `text`, which must hold only characters that XML allows
// (unicode::textFault), as one XML document, and refuses what a strict
// parser refuses and this one would let through: text or a second element
// beside the root, an element repeating an attribute. Nothing outside
// the text is ever read. Comments and processing instructions become nodes;
// text that is only white space does not. The size of the tree; nullopt for
// every refusal.
std::optional<strict_xml::Shape> parse(pugi::xml_document& document, std::string_view text);

// The named attribute's text, present even when empty; nullopt when absent.
std::optional<std::string_view> value(pugi::xml_node element, const char* name);

// All character data under `node`, in document order.
std::string stringValue(pugi::xml_node node);

// The string values of `element`'s direct "note" children, one per line.
std::string notes(pugi::xml_node element);

// The original media file of an asset: the "src" of its one "original-media"
// representation, else the asset's own "src", as a local file URL
// (standardised). nullopt when there are several original-media
// representations, no source, or a source that is not a local file URL.
std::optional<FileURL> mediaSource(pugi::xml_node asset);

} // namespace lumra::final_cut_xml
