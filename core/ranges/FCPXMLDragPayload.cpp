#include "ranges/FCPXMLDragPayload.h"

#include "ranges/impl/ClipDocumentRules.h"
#include "ranges/impl/XmlText.h"
#include "service/LumraError.h"
#include "xml/impl/StrictXml.h"
#include "xml/impl/XmlPrinter.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace lumra {

namespace {

const char* const kUnsafeMessage = "Unsafe or oversized Final Cut XML.";
const char* const kUnsupportedMessage =
    "Lumra returned an unsupported source-range export. Update Lumra before dragging this result.";
const char* const kInvalidClockMessage = "Invalid Final Cut clock.";
const char* const kOutsideMessage = "The prepared selection lies outside the verified original.";

constexpr size_t kMaximumBytes = FCPXMLDragPayload::kMaximumExportBytes;
// Far deeper than any export nests; deeper text is refused as unsafe.
constexpr int kMaximumDepth = 256;
constexpr double kContainmentTolerance = 1e-6;

const char* const kClipPath = "/fcpxml/library/event/project/sequence/spine/asset-clip";
const char* const kSpineChildrenPath = "/fcpxml/library/event/project/sequence/spine/*";

[[noreturn]] void fail(const char* message) {
    throw LumraError::message(message);
}

[[noreturn]] void failParse(const std::string& reason) {
    throw LumraError::message("The Final Cut XML could not be read: " + reason + ".");
}

// A decimal floating-point number filling the whole text, with an optional
// sign; nullopt for anything else, for out-of-range and non-finite values.
std::optional<double> finiteDecimal(std::string_view text) {
    // Whole numbers, by far the most common, read without the general
    // conversion: up to 15 digits a double holds them exactly, as the
    // conversion would give them.
    if (!text.empty() && text.size() <= 15 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int64_t whole = 0;
        for (const char c : text) {
            whole = whole * 10 + (c - '0');
        }
        return static_cast<double>(whole);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (error != std::errc() || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// An optional sign and decimal digits, nothing else, within int64_t.
std::optional<int64_t> plainInteger(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) {
            return std::nullopt;
        }
    }
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

void parse(pugi::xml_document& document, std::string_view text) {
    // Whitespace is kept as written so that copied clips and resources keep
    // their text exactly.
    strict_xml::Shape shape;
    try {
        shape = strict_xml::load(document, text,
                         {.whitespace = strict_xml::Whitespace::Kept,
                          .keepsComments = true,
                          .keepsProcessingInstructions = true,
                          .keepsDeclarations = true});
    } catch (const strict_xml::Error& error) {
        failParse(error.what());
    }
    if (shape.depth > kMaximumDepth) {
        fail(kUnsafeMessage);
    }
}

pugi::xpath_node_set evaluate(const pugi::xml_document& document, const char* path) {
    try {
        return document.select_nodes(path);
    } catch (const pugi::xpath_exception& error) {
        throw LumraError::message(std::string("The Final Cut XML could not be searched: ") + error.what() + ".");
    }
}

// The attribute's text, or unsupported when it is missing.
std::string_view required(pugi::xml_node node, const char* name) {
    const pugi::xml_attribute attribute = node.attribute(name);
    if (attribute.empty()) {
        fail(kUnsupportedMessage);
    }
    return attribute.value();
}

bool isSingleXmlLine(std::string_view text) {
    return !firstNonXmlCharacter(text) && text.find_first_of("\t\n\r") == std::string_view::npos;
}

std::string noteText(std::string_view videoId, const FCPXMLDragPayload* renderedFrom) {
    std::string note(FCPXMLDragPayload::kVideoIDNote);
    note += videoId;
    if (renderedFrom != nullptr) {
        // A file name may hold line breaks or bytes that XML cannot carry;
        // they must not break the note into lines of their own.
        note += '\n';
        note += FCPXMLDragPayload::kOriginalSourceNote;
        note += singleXmlLine(renderedFrom->sourceURL().lastPathComponent());
        note += '\n';
        note += FCPXMLDragPayload::kOriginalStartNote;
        note += renderedFrom->start();
        note += '\n';
        note += FCPXMLDragPayload::kOriginalDurationNote;
        note += renderedFrom->duration();
        note += '\n';
        note += FCPXMLDragPayload::kOriginalFrameDurationNote;
        note += renderedFrom->frameDuration();
    }
    return note;
}

// Gives the clip its one note, first: Final Cut takes no clip with two. It
// holds `lines`, then a line feed and what the export's notes held, as
// they stood, a line feed between two: readers join a clip's notes with
// line feeds, so they read a clip that once had two notes the same.
void writeNote(pugi::xml_node clip, const std::string& lines) {
    std::vector<pugi::xml_node> notes;
    for (pugi::xml_node child : clip.children("note")) {
        notes.push_back(child);
    }
    pugi::xml_node note = clip.prepend_child("note");
    const std::string head = notes.empty() ? lines : lines + '\n';
    note.append_child(pugi::node_pcdata).set_value(head.c_str(), head.size());
    for (size_t i = 0; i < notes.size(); ++i) {
        if (i > 0) {
            note.append_child(pugi::node_pcdata).set_value("\n");
        }
        while (const pugi::xml_node child = notes[i].first_child()) {
            note.append_move(child);
        }
        // The white space that put it on a line of its own goes with it.
        const pugi::xml_node before = notes[i].previous_sibling();
        if (before.type() == pugi::node_pcdata &&
            std::string_view(before.value()).find_first_not_of(" \t\n\r") == std::string_view::npos) {
            clip.remove_child(before);
        }
        clip.remove_child(notes[i]);
    }
}

void printed(std::string& text, pugi::xml_node node, const xml_printer::Source* source, size_t bound) {
    try {
        xml_printer::appendNode(text, node, source, bound);
    } catch (const xml_printer::PastBound&) {
        fail(kUnsafeMessage);
    }
}

// Writes the self-contained clip document of the parsed export: the resources
// and the clip under a new root, and nothing else of the export. The
// resources, the bulk of a large export, are copied as written where that
// gives well-formed XML; everything else is printed, escaped no more than
// XML needs, up to `bound` bytes, past which the export is refused.
// `assetFormat`: the format to name in an asset that names none.
std::string rebuiltDocument(std::string_view exportedXML, pugi::xml_node resources, pugi::xml_node asset,
                            std::optional<std::string_view> assetFormat, pugi::xml_node clip, const std::string& note,
                            size_t sizeHint, size_t bound) {
    std::string text;
    text.reserve(sizeHint);
    // Final Cut Pro leaves the media where it is instead of copying it into
    // its library.
    text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fcpxml version=\"1.10\">\n<import-options>\n"
            "<option key=\"copy assets\" value=\"0\"/>\n</import-options>\n";
    const std::optional<std::string_view> written = xml_printer::writtenElement(exportedXML, resources);
    // Where the asset's name ends in the written resources.
    const auto assetNameEnd = [&]() -> std::optional<size_t> {
        const ptrdiff_t name = asset.offset_debug();
        const size_t start = static_cast<size_t>(written->data() - exportedXML.data());
        if (name < 0 || static_cast<size_t>(name) < start ||
            exportedXML.substr(static_cast<size_t>(name), 6).find_first_of(" \t\n\r>/") != 5) {
            return std::nullopt;
        }
        return static_cast<size_t>(name) + 5 - start;
    };
    const std::optional<size_t> insertAt = written && assetFormat ? assetNameEnd() : std::nullopt;
    if (written && (!assetFormat || insertAt)) {
        if (insertAt) {
            text += written->substr(0, *insertAt);
            xml_printer::appendAttribute(text, "format", *assetFormat);
            text += written->substr(*insertAt);
        } else {
            text += *written;
        }
        text += '\n';
    } else {
        if (assetFormat) {
            asset.append_attribute("format").set_value(std::string(*assetFormat).c_str());
        }
        printed(text, resources, nullptr, bound);
    }
    clip.remove_attribute("offset");
    writeNote(clip, note);
    // What the clip holds is copied as written where it can be.
    const xml_printer::Source source{.text = exportedXML,
                                     .isChanged = [clip](pugi::xml_node node) { return node == clip; }};
    printed(text, clip, &source, bound);
    text += "</fcpxml>\n";
    return text;
}

} // namespace

struct FCPXMLDragPayload::Fields {
    std::string data;
    std::string start;
    std::string duration;
    std::string frameDuration;
    FileURL sourceURL;
    double sourceStartSeconds = 0;
    double sourceDurationSeconds = 0;
    bool hasAudio = false;
    std::optional<int64_t> audioChannels;
};

FCPXMLDragPayload::FCPXMLDragPayload(std::string_view exportedXML, std::string_view videoId,
                                     std::string_view expectedSourcePath, const FCPXMLDragPayload* renderedFrom)
    : FCPXMLDragPayload(verified(exportedXML, videoId, expectedSourcePath, renderedFrom)) {}

FCPXMLDragPayload::FCPXMLDragPayload(Fields&& fields)
    : m_data(std::move(fields.data)),
      m_start(std::move(fields.start)),
      m_duration(std::move(fields.duration)),
      m_frameDuration(std::move(fields.frameDuration)),
      m_sourceURL(std::move(fields.sourceURL)),
      m_sourceStartSeconds(fields.sourceStartSeconds),
      m_sourceDurationSeconds(fields.sourceDurationSeconds),
      m_hasAudio(fields.hasAudio),
      m_audioChannels(fields.audioChannels) {}

FCPXMLDragPayload::Fields FCPXMLDragPayload::verified(std::string_view exportedXML, std::string_view videoId,
                                                      std::string_view expectedSourcePath,
                                                      const FCPXMLDragPayload* renderedFrom) {
    if (exportedXML.size() > kMaximumBytes || strict_xml::contains(exportedXML, "<!ENTITY") ||
        strict_xml::contains(exportedXML, " SYSTEM ") || strict_xml::contains(exportedXML, " PUBLIC ")) {
        fail(kUnsafeMessage);
    }

    pugi::xml_document document;
    parse(document, exportedXML);

    const pugi::xml_node root = document.document_element();
    if (std::string_view(root.name()) != "fcpxml") {
        fail(kUnsupportedMessage);
    }
    // The id goes into the clip's note on a line of its own, where readers
    // find it again.
    if (videoId.empty() || !isSingleXmlLine(videoId)) {
        fail(kUnsupportedMessage);
    }
    const pugi::xml_attribute version = root.attribute("version");
    if (version.empty() || std::string_view(version.value()) != "1.10") {
        fail(kUnsupportedMessage);
    }
    const pugi::xml_node resources = root.child("resources");
    if (!resources) {
        fail(kUnsupportedMessage);
    }

    const pugi::xpath_node_set clips = evaluate(document, kClipPath);
    if (clips.empty()) {
        fail(kUnsupportedMessage);
    }
    const pugi::xml_node clip = clips.first().node();
    // Anything else on the spine (a gap, a title, a second clip in another
    // project) would be lost in the rebuilt document.
    if (evaluate(document, kSpineChildrenPath).size() != 1) {
        fail(kUnsupportedMessage);
    }

    // The viewer holds the clip document to the same rules: what the panel
    // offers must reveal.
    std::optional<clip_document::Parts> parts =
        clip_document::parts(resources, clip, clip_document::AssetFormat::TakenFromClip);
    if (!parts) {
        fail(kUnsupportedMessage);
    }
    const pugi::xml_node asset = parts->asset;
    const std::string_view assetStartText = required(asset, "start");
    const std::string_view assetDurationText = required(asset, "duration");
    if (!parts->source.namesFile(expectedSourcePath)) {
        fail(kUnsupportedMessage);
    }

    const std::string_view frameDurationText = required(parts->clipFormat, "frameDuration");
    const std::string_view clipStartText = required(clip, "start");
    const std::string_view clipDurationText = required(clip, "duration");

    // This order decides which of several faults is reported.
    if (!(seconds(clipDurationText) > 0)) {
        fail(kUnsupportedMessage);
    }
    if (!(seconds(frameDurationText) > 0)) {
        fail(kUnsupportedMessage);
    }
    const double assetStart = seconds(assetStartText);
    const double assetDuration = seconds(assetDurationText);
    const double clipStart = seconds(clipStartText);
    const double clipDuration = seconds(clipDurationText);

    // Sums of huge values overflow to infinity, which would compare as inside.
    const double clipEnd = clipStart + clipDuration;
    const double assetEnd = assetStart + assetDuration;
    if (!(assetStart >= 0) || !(assetDuration > 0) || !(clipStart >= assetStart - kContainmentTolerance) ||
        !std::isfinite(clipEnd) || !std::isfinite(assetEnd) || !(clipEnd <= assetEnd + kContainmentTolerance)) {
        fail(kOutsideMessage);
    }
    if (!clip_document::isFrameDurationInRange(seconds(frameDurationText))) {
        fail(kUnsupportedMessage);
    }
    const pugi::xml_attribute namedFormat = asset.attribute("format");

    const pugi::xml_attribute hasAudio = asset.attribute("hasAudio");
    const pugi::xml_attribute audioChannels = asset.attribute("audioChannels");
    Fields fields{
        .start = std::string(clipStartText),
        .duration = std::string(clipDurationText),
        .frameDuration = std::string(frameDurationText),
        .sourceURL = std::move(parts->source),
        .sourceStartSeconds = assetStart,
        .sourceDurationSeconds = assetDuration,
        .hasAudio = !hasAudio.empty() && std::string_view(hasAudio.value()) == "1",
        .audioChannels = audioChannels.empty() ? std::nullopt : plainInteger(audioChannels.value()),
    };
    // Last: it changes the clip. The document comes to about the export's
    // size, a little more where the printer puts elements on lines of their
    // own; the viewer takes no document past the bound.
    const std::optional<std::string_view> assetFormat =
        namedFormat.empty() ? std::optional<std::string_view>(clip.attribute("format").value()) : std::nullopt;
    const size_t bound = maximumPrintedXMLBytes(exportedXML.size());
    fields.data = rebuiltDocument(exportedXML, resources, asset, assetFormat, clip, noteText(videoId, renderedFrom),
                                  exportedXML.size() + exportedXML.size() / 8 + 4096, bound);
    // Printed, a decoded reference or the note may hold what the viewer's
    // screens refuse.
    if (const std::optional<clip_document::Screen> screen = clip_document::failedScreen(fields.data)) {
        fail(*screen == clip_document::Screen::MarkupDeclaration ? kUnsupportedMessage : kUnsafeMessage);
    }
    if (fields.data.size() > bound) {
        fail(kUnsafeMessage);
    }
    return fields;
}

double FCPXMLDragPayload::seconds(std::string_view text) {
    if (!text.ends_with('s')) {
        fail(kInvalidClockMessage);
    }
    text.remove_suffix(1);
    const size_t slash = text.find('/');
    std::optional<double> denominator = 1.0;
    if (slash != std::string_view::npos) {
        const std::string_view denominatorText = text.substr(slash + 1);
        if (denominatorText.find('/') != std::string_view::npos) {
            fail(kInvalidClockMessage);
        }
        denominator = finiteDecimal(denominatorText);
    }
    const std::optional<double> numerator = finiteDecimal(text.substr(0, slash));
    if (!numerator || !denominator || !(*denominator > 0)) {
        fail(kInvalidClockMessage);
    }
    // A huge numerator over a tiny denominator overflows.
    const double value = *numerator / *denominator;
    if (!std::isfinite(value)) {
        fail(kInvalidClockMessage);
    }
    return value;
}

} // namespace lumra
