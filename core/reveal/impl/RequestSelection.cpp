#include "reveal/impl/RequestSelection.h"

#include "documents/impl/UnicodeText.h"
#include "ranges/FCPXMLDragPayload.h"
#include "ranges/FileURL.h"
#include "ranges/impl/ClipDocumentRules.h"
#include "ranges/impl/XmlText.h"
#include "reveal/RevealError.h"
#include "service/LumraError.h"
#include "xml/impl/StrictXml.h"
#include "xml/impl/XmlCharacters.h"
#include "xml/impl/XmlPrinter.h"

#include <openssl/evp.h>
#include <pugixml.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

namespace {

// A clip's title keeps the beginning of its name: 180 user-perceived
// characters, and no more bytes than 180 of stream-safe text can take (a
// starter and at most 30 marks each, of up to four bytes), so that one
// character of millions of marks is not a megabyte title while any name
// written in the usual ways keeps its 180.
constexpr size_t kTitleGraphemes = 180;
constexpr size_t kTitleBytes = kTitleGraphemes * 31 * 4;
constexpr double kTimeTolerance = 0.000001;
constexpr double kFrameTolerance = 0.001;
// Far deeper than any clip document nests.
constexpr int kMaximumDepth = 256;

[[noreturn]] void refuse() {
    throw RevealError::invalidRequest();
}

[[noreturn]] void failParse(const std::string& reason) {
    throw LumraError::message("The Final Cut XML could not be read: " + reason + ".");
}

void parse(pugi::xml_document& document, std::string_view text) {
    // Whitespace-only text between elements is dropped, so a pretty-printed
    // document parses into elements only; what the import document takes
    // of it is copied as written, the white space in its text included.
    // Processing instructions are kept so that the shape checks see them.
    strict_xml::Shape shape;
    try {
        shape = strict_xml::load(document, text, {.keepsProcessingInstructions = true});
    } catch (const strict_xml::Error& error) {
        // The text is known to be valid UTF-8 by now.
        if (error.fault() == strict_xml::Error::Fault::Character) {
            failParse("a character not allowed in XML at byte " + std::to_string(error.offset()));
        }
        failParse(error.what());
    }
    if (shape.depth > kMaximumDepth) {
        refuse();
    }
}

bool isElementNamed(pugi::xml_node node, std::string_view name) {
    return node.type() == pugi::node_element && name == node.name();
}

std::vector<pugi::xml_node> childElements(pugi::xml_node parent, std::string_view name) {
    std::vector<pugi::xml_node> result;
    for (pugi::xml_node child : parent.children()) {
        if (isElementNamed(child, name)) {
            result.push_back(child);
        }
    }
    return result;
}

std::optional<std::string_view> attribute(pugi::xml_node node, const char* name) {
    const pugi::xml_attribute found = node.attribute(name);
    if (found.empty()) {
        return std::nullopt;
    }
    return std::string_view(found.value());
}

double secondsOf(pugi::xml_node node, const char* name) {
    return FCPXMLDragPayload::seconds(attribute(node, name).value_or(""));
}

// The part of a file URL after "file:" and any authority, as written.
std::string_view rawPath(std::string_view url) {
    std::string_view rest = url.substr(url.find(':') + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        rest.remove_prefix(std::min(rest.find('/'), rest.size()));
    }
    return rest;
}

// "." and ".." segments removed from an absolute path, as URLs resolve them.
std::string withoutDotSegments(std::string_view path) {
    std::vector<std::string_view> segments;
    size_t start = 1;
    bool endsInFolder = false;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        endsInFolder = end == path.size() && (segment == "." || segment == "..");
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string_view segment : segments) {
        result += '/';
        result += segment;
    }
    if (result.empty() || endsInFolder) {
        result += '/';
    }
    return result;
}

std::string standardizedURLText(const FileURL& url) {
    return "file://" + withoutDotSegments(rawPath(url.text()));
}

// The shortest decimal that reads back as the same double, with ".0" on
// whole values: 10 gives "10.0", 1/24 gives "0.041666666666666664".
std::string shortestText(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string tagOf(const std::string& hashInput) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(hashInput.data(), hashInput.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 6) {
        throw std::runtime_error("SHA-256 is unavailable.");
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string tag;
    for (size_t i = 0; i < 6; ++i) {
        tag += kDigits[digest[i] >> 4];
        tag += kDigits[digest[i] & 0x0F];
    }
    return tag;
}

// Turns `document`, parsed from `text`, into the import document and prints
// it; nullopt when it would pass `bound` bytes. The resources, the bulk of a
// large request, and the clip's note move under the new root as they were
// parsed, and are copied from `text` as written: a copy of their tree would
// hold a second one of an asset's millions of elements. The request is gone
// from `document` afterwards.
std::optional<std::string> importDocument(pugi::xml_document& document, std::string_view text,
                                          pugi::xml_node resources, pugi::xml_node clip, const std::string& title,
                                          size_t bound) {
    pugi::xml_node root = document.append_child("fcpxml");
    root.append_attribute("version") = "1.10";
    pugi::xml_node option = root.append_child("import-options").append_child("option");
    option.append_attribute("key") = "copy assets";
    option.append_attribute("value") = "0";
    root.append_move(resources);

    pugi::xml_node event = root.append_child("library").append_child("event");
    event.append_attribute("name") = FinalCutRevealRequest::kEventName;
    pugi::xml_node clipCopy = event.append_child("asset-clip");
    for (const char* name : {"ref", "format", "start", "duration", "audioRole", "audioStart", "audioDuration",
                             "tcFormat"}) {
        if (const std::optional<std::string_view> value = attribute(clip, name)) {
            clipCopy.append_attribute(name) = std::string(*value).c_str();
        }
    }
    clipCopy.append_attribute("name") = title.c_str();
    const std::vector<pugi::xml_node> notes = childElements(clip, "note");
    if (!notes.empty()) {
        clipCopy.append_move(notes.front());
    }

    // What remains of the request, the instructions beside its root too.
    for (pugi::xml_node node = document.first_child(); node;) {
        const pugi::xml_node next = node.next_sibling();
        if (node != root) {
            document.remove_child(node);
        }
        node = next;
    }
    pugi::xml_node declaration = document.prepend_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";

    // The strict reader refused what XML forbids as written: what was read
    // is copied. What was made since is printed.
    const xml_printer::Source source{.text = text};
    std::string printed;
    try {
        xml_printer::appendNode(printed, document, &source, bound);
    } catch (const xml_printer::PastBound&) {
        return std::nullopt;
    }
    return printed;
}

} // namespace

FinalCutRevealRequest::Selection requestSelection(const FinalCutRevealRequest& request, double now) {
    if (!(std::abs(request.createdAt() - now) < FinalCutRevealRequest::kMaximumAge)) {
        refuse();
    }
    const std::string& text = request.xml();
    if (text.size() >= FinalCutRevealRequest::kMaximumXMLBytes || strict_xml::firstInvalidUtf8(text)) {
        refuse();
    }
    // The panel's own rules for the clip document it writes.
    if (clip_document::failedScreen(text)) {
        refuse();
    }

    pugi::xml_document document;
    parse(document, text);

    const pugi::xml_node root = document.document_element();
    if (std::string_view(root.name()) != "fcpxml" || attribute(root, "version") != "1.10") {
        refuse();
    }
    const std::vector<pugi::xml_node> clips = childElements(root, "asset-clip");
    const std::vector<pugi::xml_node> resourceElements = childElements(root, "resources");
    if (clips.size() != 1 || resourceElements.empty()) {
        refuse();
    }
    const pugi::xml_node clip = clips.front();
    const pugi::xml_node resources = resourceElements.front();

    const std::optional<clip_document::Parts> parts =
        clip_document::parts(resources, clip, clip_document::AssetFormat::Required);
    if (!parts) {
        refuse();
    }
    const pugi::xml_node asset = parts->asset;
    const FileURL& sourceURL = parts->source;

    const double frameDuration = secondsOf(parts->format, "frameDuration");
    const double assetStart = secondsOf(asset, "start");
    const double assetDuration = secondsOf(asset, "duration");
    const double clipStart = secondsOf(clip, "start");
    const double clipDuration = secondsOf(clip, "duration");
    const double offset = clipStart - assetStart;

    const bool inBounds = clip_document::isFrameDurationInRange(frameDuration) && assetDuration > 0 &&
                          assetStart >= 0 && offset >= -kTimeTolerance && clipDuration > 0 &&
                          offset + clipDuration <= assetDuration + kTimeTolerance;
    if (!inBounds) {
        refuse();
    }
    const double firstFrame = offset / frameDuration;
    const double frames = clipDuration / frameDuration;
    // A clip shorter than a thousandth of a frame rounds to none: In and Out
    // would meet. The panel offers no range of less than a frame either.
    if (!(std::abs(firstFrame - std::round(firstFrame)) < kFrameTolerance) ||
        !(std::abs(frames - std::round(frames)) < kFrameTolerance) || !(std::round(frames) >= 1)) {
        refuse();
    }

    // Through a link to its target; a folder or a device is no media.
    struct stat status {};
    if (::stat(sourceURL.path().c_str(), &status) != 0) {
        throw RevealError::missingMedia();
    }
    if (!S_ISREG(status.st_mode)) {
        refuse();
    }

    const std::optional<std::string_view> clipName = attribute(clip, "name");
    const std::string fileName = clipName ? std::string() : sourceURL.lastPathComponent();
    const std::string_view name = clipName ? *clipName : std::string_view(fileName);
    const std::string hashInput =
        standardizedURLText(sourceURL) + "\n" + shortestText(assetStart) + "\n" + shortestText(frameDuration);
    const std::string title = std::string(unicode::graphemePrefix(name, kTitleGraphemes, kTitleBytes)) +
                              " \xC2\xB7 Lumra " + tagOf(hashInput);

    // A character reference can smuggle in what the raw text may not hold
    // (a control character, a lone surrogate); Final Cut Pro must never be
    // handed a document that is not XML. Printing stops at the bound: what
    // is escaped may come to several times its size.
    std::optional<std::string> xml =
        importDocument(document, text, resources, clip, title, maximumPrintedXMLBytes(text.size()));
    if (!xml || firstNonXmlCharacter(*xml)) {
        refuse();
    }

    return FinalCutRevealRequest::Selection{
        .xml = std::move(*xml),
        .title = title,
        .start = std::max(0.0, std::round(firstFrame) * frameDuration),
        .end = std::round((offset + clipDuration) / frameDuration) * frameDuration,
        .frameDuration = frameDuration,
        .sourceDuration = assetDuration,
    };
}

} // namespace lumra
