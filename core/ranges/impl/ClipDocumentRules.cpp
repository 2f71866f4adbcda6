/*
 * Holds the shared structural checks for a clip document: failedScreen rejects raw text before it
 * is parsed, and parts walks the parsed resources and clip, returning the asset, its
 * representation, both formats and the parsed source URL only when every rule holds. The helpers
 * look only at direct children, so attributes, which pugixml keeps apart from children, are never
 * counted or refused. Each broken rule returns nullopt at once; only reading a frame duration can
 * throw.
 */
#include "ranges/impl/ClipDocumentRules.h"

#include "ranges/FCPXMLDragPayload.h"
#include "xml/impl/StrictXml.h"

#include <cstring>
#include <initializer_list>
#include <utility>

namespace lumra::clip_document {

namespace {

// Text nodes made only of space, tab, line feed or carriage return count; an empty text node
// counts too, since strspn and strlen are then both 0, while CDATA and other node types never do.
bool isWhitespaceText(pugi::xml_node node) {
    if (node.type() != pugi::node_pcdata) {
        return false;
    }
    return std::strspn(node.value(), " \t\n\r") == std::strlen(node.value());
}

bool isElementNamed(pugi::xml_node node, std::string_view name) {
    return node.type() == pugi::node_element && name == node.name();
}

// Whether every child of `parent` but white space is an element of one of
// `names`.
bool holdsOnly(pugi::xml_node parent, std::initializer_list<std::string_view> names) {
    for (pugi::xml_node child : parent.children()) {
        if (isWhitespaceText(child)) {
            continue;
        }
        bool allowed = false;
        for (const std::string_view name : names) {
            allowed = allowed || isElementNamed(child, name);
        }
        if (!allowed) {
            return false;
        }
    }
    return true;
}

size_t countOf(pugi::xml_node parent, std::string_view name) {
    size_t count = 0;
    for (pugi::xml_node child : parent.children()) {
        count += isElementNamed(child, name) ? 1 : 0;
    }
    return count;
}

// The first format of the resources with the id `reference` holds; none
// for a missing reference.
pugi::xml_node formatNamed(pugi::xml_node resources, pugi::xml_attribute reference) {
    if (reference.empty()) {
        return {};
    }
    // A format without an id never matches, and when ids repeat the earlier format wins.
    for (pugi::xml_node child : resources.children("format")) {
        const pugi::xml_attribute id = child.attribute("id");
        if (!id.empty() && std::strcmp(id.value(), reference.value()) == 0) {
            return child;
        }
    }
    return {};
}

// An authority other than none or exactly "localhost" names another
// machine's file.
bool hasAcceptedHost(std::string_view url) {
    // When there is no ':', npos + 1 wraps to 0 and the whole text is taken as the rest; a rest
    // that does not begin with "//" has no authority and is accepted.
    std::string_view rest = url.substr(url.find(':') + 1);
    if (!rest.starts_with("//")) {
        return true;
    }
    rest.remove_prefix(2);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    return authority.empty() || authority == "localhost";
}

} // namespace

std::optional<Screen> failedScreen(std::string_view text) {
    // Checked in this order, so a text holding both "<!" and " SYSTEM " reports MarkupDeclaration.
    if (strict_xml::contains(text, "<!")) {
        return Screen::MarkupDeclaration;
    }
    if (strict_xml::contains(text, " SYSTEM ") || strict_xml::contains(text, " PUBLIC ")) {
        return Screen::ExternalIdentifier;
    }
    return std::nullopt;
}

bool isFrameDurationInRange(double seconds) {
    // Both ends are included: 1/240 s and exactly 1 s pass, 1/300 s and 2 s do not.
    return seconds >= 1.0 / 240.0 && seconds <= 1.0;
}

std::optional<Parts> parts(pugi::xml_node resources, pugi::xml_node clip, AssetFormat assetFormat) {
    // Exactly one asset and nothing but formats beside it, so child("asset") below finds that one
    // asset.
    if (countOf(resources, "asset") != 1 || !holdsOnly(resources, {"format", "asset"})) {
        return std::nullopt;
    }
    const pugi::xml_node asset = resources.child("asset");
    if (!holdsOnly(asset, {"media-rep", "metadata"})) {
        return std::nullopt;
    }
    for (pugi::xml_node format : resources.children("format")) {
        // An empty list of names lets only white space through, so a format may carry attributes
        // but no child nodes.
        if (!holdsOnly(format, {})) {
            return std::nullopt;
        }
    }
    // Two missing values are no match.
    const pugi::xml_attribute reference = clip.attribute("ref");
    const pugi::xml_attribute id = asset.attribute("id");
    if (reference.empty() || id.empty() || std::strcmp(reference.value(), id.value()) != 0) {
        return std::nullopt;
    }
    const pugi::xml_node mediaRep = asset.child("media-rep");
    if (countOf(asset, "media-rep") != 1 || std::string_view(mediaRep.attribute("kind").value()) != "original-media") {
        return std::nullopt;
    }
    const std::string_view sourceText = mediaRep.attribute("src").value();
    std::optional<FileURL> source = FileURL::parse(sourceText);
    if (!source || !hasAcceptedHost(sourceText)) {
        return std::nullopt;
    }

    const pugi::xml_node clipFormat = formatNamed(resources, clip.attribute("format"));
    const pugi::xml_attribute assetFormatReference = asset.attribute("format");
    // Only a missing asset format under TakenFromClip falls back to the clip's format; under
    // Required a missing one gives the null node and fails the test below.
    const pugi::xml_node format = assetFormatReference.empty() && assetFormat == AssetFormat::TakenFromClip
                                      ? clipFormat
                                      : formatNamed(resources, assetFormatReference);
    if (!format || !clipFormat) {
        return std::nullopt;
    }
    // The panel checks the range on the clip's frames, the viewer on the
    // asset's: they must be the same frames.
    if (format != clipFormat &&
        !(FCPXMLDragPayload::seconds(format.attribute("frameDuration").value()) ==
          FCPXMLDragPayload::seconds(clipFormat.attribute("frameDuration").value()))) {
        return std::nullopt;
    }
    return Parts{.asset = asset, .mediaRep = mediaRep, .format = format, .clipFormat = clipFormat, .source = std::move(*source)};
}

} // namespace lumra::clip_document
