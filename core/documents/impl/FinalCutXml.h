#pragma once

#include "ranges/FileURL.h"
#include "xml/impl/StrictXml.h"

#include <pugixml.hpp>

#include <cstdint>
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
// representations, no source, a source that is not a local file URL, or one
// whose path holds a longer run of combining marks than any real name
// (hasLongCombiningRun): it could not be matched with the library's files.
std::optional<FileURL> mediaSource(pugi::xml_node asset);

// A frame rate given exactly: `frames` frames every `seconds` seconds.
struct Rate {
    int64_t frames = 0;
    int64_t seconds = 1;

    // The same rate however written: 24/1 is 2400/100. Both rates must be
    // of at most nine digits over nine digits.
    bool isSameAs(Rate other) const { return frames * other.seconds == other.frames * seconds; }
};

// The rate of a frame duration written as a whole fraction ("1001/24000s",
// "1/25s", "1s"); nullopt for any other text.
std::optional<Rate> rateOfFrameDuration(std::string_view text);

// The rate at which Final Cut plays media recorded at `media` in a timeline
// of `timeline` when the clip is conformed with scaling on: a conformed rate
// for the few pairs where Final Cut changes the clip's speed (23.976 in 24,
// 25 in 24, 29.97 in 30 or 60, …); for every other pair Final Cut only
// samples frames, and the media plays at its own rate.
Rate playbackRate(Rate media, Rate timeline);

// How much of its own time a clip plays per second of its parent's time line,
// given its "conform-rate" child (none: 1) and the exact rate of the timeline
// it lies in: playbackRate() over the media's rate with scaling on, 1 with
// scaling off. nullopt when either rate is not known exactly.
std::optional<double> conformRatio(pugi::xml_node conform, const std::optional<Rate>& timelineRate);

} // namespace lumra::final_cut_xml
