#pragma once

#include "ranges/FileURL.h"

#include <pugixml.hpp>

#include <optional>
#include <string_view>

// The one set of rules for the clip document that the panel writes and the
// viewer reads: the payload is made only of an export whose resources and
// clip keep them, and the viewer accepts only a document that keeps them, so
// that every range the panel offers can be revealed.
namespace lumra::clip_document {

// A raw-text screen that a document fails.
enum class Screen {
    // "<!": a comment, a CDATA section or a document type declaration.
    MarkupDeclaration,
    // " SYSTEM " or " PUBLIC ", as an external identifier is written.
    ExternalIdentifier,
};

// The first screen in that order that `text` fails; nullopt when it passes.
std::optional<Screen> failedScreen(std::string_view text);

// How a missing "format" of the asset is taken.
enum class AssetFormat {
    // As a fault: the viewer reads the frame duration through it.
    Required,
    // As the clip's format, which the payload then writes into the asset.
    TakenFromClip,
};

// What the frame duration of a clip document may be, in seconds: from
// 1/240 s, past the fastest rate of Final Cut's formats, to 1 s.
bool isFrameDurationInRange(double seconds);

struct Parts {
    pugi::xml_node asset;
    pugi::xml_node mediaRep;
    // The format the asset names (the clip's, when taken from it).
    pugi::xml_node format;
    // The format the clip names: of the same frame duration, perhaps written
    // otherwise.
    pugi::xml_node clipFormat;
    // The representation's "src", a file URL without another host.
    FileURL source;
};

// Checks the resources and the clip of a clip document, or of the export it
// is made of, in this order: the resources hold one asset and otherwise
// only formats; the asset holds only "media-rep" and "metadata" elements; a
// format holds nothing; the clip's "ref" is the
// asset's "id", both present; the asset holds exactly one representation,
// of "original-media"; its "src" is a file URL without another host than
// "localhost"; the asset names a format (see AssetFormat); and the clip
// names a format of the same frame duration. White space between elements
// is passed over. nullopt when a rule is broken; the error of
// FCPXMLDragPayload::seconds for an unreadable frame duration.
std::optional<Parts> parts(pugi::xml_node resources, pugi::xml_node clip, AssetFormat assetFormat);

} // namespace lumra::clip_document
