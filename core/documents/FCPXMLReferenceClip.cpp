/*
 * Reads a dropped FCPXML clip into its name, media file URL, source range in seconds and
 * provenance, refusing anything else with a LumraError carrying one of the fixed messages. read()
 * screens the raw bytes, parses them, requires exactly one story item across six container paths,
 * resolves its asset and media file, and converts the clip's times into seconds from the start of
 * the asset. It then joins the item's and asset's notes and hands them to clip_provenance::read.
 * That function reads line-prefixed note fields and, for a ProRes editing copy in the copy folder,
 * requires a complete origin. sourceRange() later places the stored range on a SourceFrameGrid,
 * shifting an editing copy onto its original source.
 */
#include "documents/FCPXMLReferenceClip.h"

#include "documents/impl/ClipProvenance.h"
#include "documents/impl/FinalCutXml.h"
#include "documents/impl/MediaURL.h"
#include "documents/impl/UnicodeText.h"
#include "ranges/FCPXMLDragPayload.h"
#include "ranges/SourceFrameGrid.h"
#include "service/LumraConnection.h"
#include "service/LumraError.h"
#include "xml/impl/StrictXml.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace lumra {

namespace {

namespace xml = final_cut_xml;

const char* const kUnsafe = "This Final Cut document is too large or unsafe to read.";
const char* const kDeclaration = "This Final Cut document has an unsupported XML declaration.";
const char* const kOneClip = "Choose one clip with a single original video source.";
const char* const kNoLocalPath = "Final Cut did not provide a local original media path.";
const char* const kNoTimeRange = "The Final Cut clip is missing its source time range.";
const char* const kOutside = "The selected range falls outside its original media.";
const char* const kCopyWithoutSource =
    "The ProRes copy is missing its Lumra source information. Export the clip with its note or use the original rush.";
const char* const kNoLongerMatches = "This selection no longer matches the source in Lumra.";

const char* const kCopyFolder = "Movies/Lumra Final Cut Media";
constexpr std::string_view kCopyPrefix = "Lumra-";

// Every refusal in this file goes through here, so callers see a LumraError with one of the
// messages above.
[[noreturn]] void refuse(const char* text) {
    throw LumraError::message(text);
}

// A present attribute is read as a Final Cut time; an absent one gives the
// default or, without one, refuses the clip as having no time range.
double time(pugi::xml_node element, const char* name, std::optional<double> fallback) {
    const std::optional<std::string_view> text = xml::value(element, name);
    if (text) {
        // Any exception from FCPXMLDragPayload::seconds propagates; the fallback covers only an
        // absent attribute.
        return FCPXMLDragPayload::seconds(*text);
    }
    if (!fallback) {
        refuse(kNoTimeRange);
    }
    return *fallback;
}

// Keeps only element children that final_cut_xml counts as story items, in document order. Used
// both to count clips per container and to find a clip's inner media.
std::vector<pugi::xml_node> storyChildren(pugi::xml_node parent) {
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node child : parent.children()) {
        if (child.type() == pugi::node_element && xml::isStoryItem(child.name())) {
            children.push_back(child);
        }
    }
    return children;
}

// The nodes that the six container paths of a dropped clip select: the root,
// its events and those of its library, and the spines of their projects.
std::vector<pugi::xml_node> containers(pugi::xml_node root) {
    // The root comes first, so story items directly under fcpxml count too.
    std::vector<pugi::xml_node> found{root};
    const auto addSpines = [&found](pugi::xml_node owner) {
        for (pugi::xml_node project : owner.children("project")) {
            for (pugi::xml_node sequence : project.children("sequence")) {
                for (pugi::xml_node spine : sequence.children("spine")) {
                    found.push_back(spine);
                }
            }
        }
    };
    for (pugi::xml_node event : root.children("event")) {
        found.push_back(event);
    }
    for (pugi::xml_node library : root.children("library")) {
        for (pugi::xml_node event : library.children("event")) {
            found.push_back(event);
        }
    }
    // Spines come from projects directly under the root, under root events and under library
    // events; the event lists are walked a second time here for their projects.
    addSpines(root);
    for (pugi::xml_node event : root.children("event")) {
        addSpines(event);
    }
    for (pugi::xml_node library : root.children("library")) {
        for (pugi::xml_node event : library.children("event")) {
            addSpines(event);
        }
    }
    return found;
}

// The exact rate of the timeline that `item` plays in: that of the sequence
// whose storyline holds it or, for a clip outside any sequence (in an event),
// that of its own format. nullopt when that format or its rate is not known.
std::optional<xml::Rate> timelineRate(pugi::xml_node item, pugi::xml_node resources) {
    // The grandparent is the sequence only when the item lies directly in a sequence's spine; for
    // a clip in an event, inSequence is false and the item's own format is used.
    const pugi::xml_node sequence = item.parent().parent();
    const bool inSequence =
        std::string_view(item.parent().name()) == "spine" && std::string_view(sequence.name()) == "sequence";
    const std::optional<std::string_view> format = xml::value(inSequence ? sequence : item, "format");
    if (!format) {
        return std::nullopt;
    }
    // The first format with a matching id and a frameDuration decides; a matching format without
    // frameDuration is passed over.
    for (pugi::xml_node resource : resources.children("format")) {
        const std::optional<std::string_view> id = xml::value(resource, "id");
        const std::optional<std::string_view> frameDuration = xml::value(resource, "frameDuration");
        if (id && *id == *format && frameDuration) {
            return xml::rateOfFrameDuration(*frameDuration);
        }
    }
    return std::nullopt;
}

// A depth-first walk of the subtree below item, without recursion; item itself is not tested.
bool hasTimeMapBelow(pugi::xml_node item) {
    pugi::xml_node node = item.first_child();
    while (node) {
        if (node.type() == pugi::node_element && std::string_view(node.name()) == "timeMap") {
            return true;
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        // Climbs until an ancestor has a next sibling. Reaching item ends the walk, so item's own
        // siblings are never visited.
        while (node != item && !node.next_sibling()) {
            node = node.parent();
        }
        node = node == item ? pugi::xml_node() : node.next_sibling();
    }
    return false;
}

// Whether a line starts at `offset`: at the start of the text, or after a
// newline character (the text is valid UTF-8, so the bytes before tell).
bool startsLine(std::string_view text, size_t offset) {
    if (offset == 0) {
        return true;
    }
    // before(n) is the byte n positions back. The first test covers single-byte line breaks; the
    // next two match multi-byte UTF-8 line-break sequences that end just before offset.
    const auto before = [&](size_t back) { return static_cast<unsigned char>(text[offset - back]); };
    if (before(1) >= 0x0A && before(1) <= 0x0D) {
        return true;
    }
    if (offset >= 2 && before(2) == 0xC2 && before(1) == 0x85) {
        return true;
    }
    return offset >= 3 && before(3) == 0xE2 && before(2) == 0x80 && (before(1) == 0xA8 || before(1) == 0xA9);
}

// An absent or unreadable value becomes nullopt instead of throwing, so a malformed note field
// only leaves the origin incomplete.
std::optional<double> optionalSeconds(const std::optional<std::string_view>& text) {
    if (!text) {
        return std::nullopt;
    }
    try {
        return FCPXMLDragPayload::seconds(*text);
    } catch (const LumraError&) {
        return std::nullopt;
    }
}

// ASCII-only lowering for the extension test; all other bytes pass unchanged.
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

namespace clip_provenance {

// An editing copy lies directly in the copy folder and is named with the prefix, then a UUID, then
// a .mov extension in any letter case. A name starting with a dot, or with no dot at all, never
// qualifies.
bool isEditingCopy(const FileURL& mediaURL, std::string_view copyFolder) {
    if (media_url::parentPath(mediaURL) != copyFolder) {
        return false;
    }
    const std::string lastComponent = mediaURL.lastPathComponent();
    const std::string_view name = lastComponent;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    const std::string_view extension = name.substr(dot + 1);
    const std::string_view stem = name.substr(0, dot);
    const bool isMov = extension.size() == 3 && asciiLower(extension[0]) == 'm' && asciiLower(extension[1]) == 'o' &&
                       asciiLower(extension[2]) == 'v';
    return isMov && stem.starts_with(kCopyPrefix) && media_url::isUUID(stem.substr(kCopyPrefix.size()));
}

std::string copyFolder(const std::filesystem::path& home) {
    // lexically_normal removes "." and ".." components and doubled separators; the loop strips
    // trailing slashes but keeps a lone "/", so the string can be compared as is with the media's
    // parent path.
    std::string folder = (home / kCopyFolder).lexically_normal().string();
    while (folder.size() > 1 && folder.ends_with('/')) {
        folder.pop_back();
    }
    return folder;
}

std::string_view prefix(NoteField field) {
    switch (field) {
    case NoteField::VideoID:
        return FCPXMLDragPayload::kVideoIDNote;
    case NoteField::Source:
        return FCPXMLDragPayload::kOriginalSourceNote;
    case NoteField::Start:
        return FCPXMLDragPayload::kOriginalStartNote;
    case NoteField::Duration:
        return FCPXMLDragPayload::kOriginalDurationNote;
    case NoteField::FrameDuration:
        return FCPXMLDragPayload::kOriginalFrameDurationNote;
    }
    return {};
}

// Absent is neutral and equal single values stay One; a disagreement or an existing Several gives
// Several. E.g. One "a" joined with One "a" is One "a", but joined with One "b" it is Several.
FieldReading FieldReading::joined(const FieldReading& other) const {
    if (kind == Kind::Absent) {
        return other;
    }
    if (other.kind == Kind::Absent) {
        return *this;
    }
    if (kind == Kind::Several || other.kind == Kind::Several || value != other.value) {
        return FieldReading{.kind = Kind::Several};
    }
    return *this;
}

FieldReading readField(std::string_view text, NoteField field) {
    // Only the places where the prefix occurs are looked at, not every line.
    const std::string_view wanted = prefix(field);
    FieldReading reading;
    // Restarting at at + 1 also finds overlapping occurrences; an occurrence that does not start a
    // line is skipped.
    for (size_t at = text.find(wanted); at != std::string_view::npos; at = text.find(wanted, at + 1)) {
        if (!startsLine(text, at)) {
            continue;
        }
        size_t end = at + wanted.size();
        // The value runs to the next newline sequence or the end of the text and is trimmed of
        // horizontal space only, so inner spaces are kept.
        while (end < text.size() && unicode::detail::newlineAt(text, end) == 0) {
            ++end;
        }
        const std::string_view value =
            unicode::trimmed(text.substr(at + wanted.size(), end - at - wanted.size()), unicode::isHorizontalSpace);
        reading = reading.joined(FieldReading{.kind = FieldReading::Kind::One, .value = value});
        // Once the reading is Several, no later line can change it, so the search stops.
        if (reading.kind == FieldReading::Kind::Several) {
            break;
        }
    }
    return reading;
}

std::optional<FCPXMLReferenceClip::Origin> origin(const OriginFields& fields, double assetDuration) {
    const auto& [id, source, start, duration, frameDuration] = fields;
    // An origin needs all five fields, a non-empty source name, positive durations, and a duration
    // within the larger of 1e-6 s and a twentieth of a frame of the asset's. E.g. frameDuration
    // 0.04 allows 0.002 s. The negated comparisons also reject NaN.
    if (!id || !source || source->empty() || !start || !duration || !frameDuration || !(*duration > 0) ||
        !(*frameDuration > 0) || !(std::abs(*duration - assetDuration) < std::max(1e-6, *frameDuration / 20))) {
        return std::nullopt;
    }
    return FCPXMLReferenceClip::Origin{
        .videoID = std::string(*id),
        .fileName = std::string(*source),
        .start = *start,
        .duration = *duration,
        .frameDuration = *frameDuration,
    };
}

FCPXMLReferenceClip::Provenance read(std::string_view notes, const FileURL& mediaURL, double assetDuration,
                                     std::string_view copyFolder) {
    // A field counts only when exactly one distinct value is found; absent or conflicting lines
    // give nullopt.
    const auto value = [notes](NoteField field) -> std::optional<std::string_view> {
        const FieldReading reading = readField(notes, field);
        return reading.kind == FieldReading::Kind::One ? std::optional(reading.value) : std::nullopt;
    };
    std::optional<std::string_view> id = value(NoteField::VideoID);
    // A video id that is not a UUID is dropped, not refused.
    if (id && !media_url::isUUID(*id)) {
        id.reset();
    }
    // For media outside the copy folder the notes supply at most an id and never refuse the clip.
    if (!isEditingCopy(mediaURL, copyFolder)) {
        return {.id = id ? std::optional<std::string>(*id) : std::nullopt, .origin = std::nullopt};
    }
    std::optional<FCPXMLReferenceClip::Origin> found = origin(
        OriginFields{
            .videoID = id,
            .source = value(NoteField::Source),
            .start = optionalSeconds(value(NoteField::Start)),
            .duration = optionalSeconds(value(NoteField::Duration)),
            .frameDuration = optionalSeconds(value(NoteField::FrameDuration)),
        },
        assetDuration);
    // An editing copy without complete, consistent origin notes is refused, not read as an
    // original.
    if (!found) {
        refuse(kCopyWithoutSource);
    }
    // The origin's videoID is the note id checked above.
    return {.id = found->videoID, .origin = std::move(found)};
}

} // namespace clip_provenance

struct FCPXMLReferenceClip::Fields {
    std::string name;
    FileURL mediaURL;
    SecondsRange range;
    std::optional<std::string> videoID;
    std::optional<Origin> origin;
};

// Delegates to the static read, so every member is initialised from validated Fields, or the
// constructor throws.
FCPXMLReferenceClip::FCPXMLReferenceClip(std::string_view data) : FCPXMLReferenceClip(read(data)) {}

FCPXMLReferenceClip::FCPXMLReferenceClip(Fields&& fields)
    : m_name(std::move(fields.name)),
      m_mediaURL(std::move(fields.mediaURL)),
      m_range(fields.range),
      m_videoID(std::move(fields.videoID)),
      m_origin(std::move(fields.origin)) {}

FCPXMLReferenceClip::Provenance FCPXMLReferenceClip::provenance(std::string_view notes, const FileURL& mediaURL,
                                                                double assetDuration) {
    // The copy folder is derived from the account home on each call, so clip_provenance::read
    // itself depends only on its arguments.
    const std::string folder = clip_provenance::copyFolder(LumraConnection::accountHome());
    return clip_provenance::read(notes, mediaURL, assetDuration, folder);
}

FCPXMLReferenceClip::Fields FCPXMLReferenceClip::read(std::string_view data) {
    // 1. Raw screens. The entity test is a plain substring test on purpose:
    // a declaration hidden in a comment is refused all the same.
    const unicode::TextFault fault = data.size() > sizeLimit ? unicode::TextFault::None : unicode::textFault(data);
    if (data.size() > sizeLimit || fault == unicode::TextFault::InvalidUtf8 || strict_xml::contains(data, "<!ENTITY")) {
        refuse(kUnsafe);
    }
    // 2. Only the first declaration counts; the version is not read.
    if (!xml::passesDoctypeRule(data)) {
        refuse(kDeclaration);
    }
    // 3. Parse.
    // A character that XML forbids is a parse error.
    pugi::xml_document document;
    // A text fault other than invalid UTF-8 gets this far and is refused as a failed parse.
    if (fault != unicode::TextFault::None || !xml::parse(document, data)) {
        refuse(kOneClip);
    }
    const pugi::xml_node root = document.document_element();
    if (std::string_view(root.name()) != "fcpxml") {
        refuse(kOneClip);
    }
    const pugi::xml_node resources = root.child("resources");
    if (!resources) {
        refuse(kOneClip);
    }

    // 4. Exactly one story item in all containers: a gap or spine counts too
    // and is refused next.
    pugi::xml_node item;
    size_t items = 0;
    // Items from all containers are counted together, so two clips in different events are refused
    // just like two in one spine.
    for (const pugi::xml_node container : containers(root)) {
        for (const pugi::xml_node child : storyChildren(container)) {
            item = child;
            ++items;
        }
    }
    if (items != 1) {
        refuse(kOneClip);
    }
    // 5.
    const std::string_view kind = item.name();
    if (kind != "asset-clip" && kind != "clip") {
        refuse(kOneClip);
    }
    // 6. A retimed clip's range cannot be mapped onto its media.
    if (hasTimeMapBelow(item)) {
        refuse(kOneClip);
    }
    // A conformed clip may play its media faster or slower than recorded; a
    // rate that is not known exactly cannot be mapped.
    const std::optional<double> ratio = xml::conformRatio(item.child("conform-rate"), timelineRate(item, resources));
    if (!ratio) {
        refuse(kOneClip);
    }
    // 7. The media element.
    const std::vector<pugi::xml_node> inner = storyChildren(item);
    pugi::xml_node media;
    // An asset-clip is its own media and must have no story children; a clip must wrap exactly one
    // video element, which carries the ref and the media times.
    if (kind == "asset-clip") {
        if (!inner.empty()) {
            refuse(kOneClip);
        }
        media = item;
    } else {
        if (inner.size() != 1 || std::string_view(inner.front().name()) != "video") {
            refuse(kOneClip);
        }
        media = inner.front();
    }
    // 8. The asset.
    const std::optional<std::string_view> ref = xml::value(media, "ref");
    if (!ref) {
        refuse(kOneClip);
    }
    pugi::xml_node asset;
    size_t matchingAssets = 0;
    // A duplicate asset id is refused just like a missing one.
    for (pugi::xml_node candidate : resources.children("asset")) {
        const std::optional<std::string_view> id = xml::value(candidate, "id");
        if (id && *id == *ref) {
            asset = candidate;
            ++matchingAssets;
        }
    }
    if (matchingAssets != 1) {
        refuse(kOneClip);
    }
    const std::optional<std::string_view> hasVideo = xml::value(asset, "hasVideo");
    // Only an explicit hasVideo="0" refuses; an absent attribute is accepted.
    if (hasVideo && *hasVideo == "0") {
        refuse(kOneClip);
    }
    // 9. The media file.
    std::optional<FileURL> mediaURL = xml::mediaSource(asset);
    if (!mediaURL) {
        refuse(kNoLocalPath);
    }

    // 10. Times, and the clip's start relative to the media.
    const double assetStart = time(asset, "start", 0.0);
    const double assetDuration = time(asset, "duration", std::nullopt);
    const double itemStart = time(item, "start", 0.0);
    // How much media the clip plays.
    const double itemDuration = time(item, "duration", std::nullopt) * *ratio;
    double relative = 0;
    if (kind == "asset-clip") {
        // An asset-clip's start is in the asset's own time, so subtracting the asset start gives
        // seconds from the media's first frame; e.g. asset start 3600 and clip start 3610 give 10.
        relative = itemStart - assetStart;
    } else {
        const double videoOffset = time(media, "offset", 0.0);
        const double videoDuration = time(media, "duration", assetDuration);
        // The clip's played span must lie inside the video element's span in the clip's timeline,
        // with 1e-6 s of slack at each edge.
        if (!(itemStart >= videoOffset - 1e-6) || !(itemStart + itemDuration <= videoOffset + videoDuration + 1e-6)) {
            refuse(kOneClip);
        }
        const double videoStart = time(media, "start", 0.0);
        // The video element's offset in the clip's timeline corresponds to its start in media
        // time; e.g. video start 100, offset 0, clip start 5 and asset start 100 give 5.
        relative = videoStart + itemStart - videoOffset - assetStart;
    }

    // 11. Checked before clamping, so that only a start within 1e-6 s of the
    // media's edges is pulled inside.
    const double lower = std::max(0.0, relative);
    const double upper = std::min(assetDuration, relative + itemDuration);
    // The negated comparisons also refuse NaN. E.g. relative -0.0000005 with duration 2 on a 10 s
    // asset passes and clamps to [0, 1.9999995).
    if (!std::isfinite(assetDuration) || !std::isfinite(itemDuration) || !(itemDuration > 0) ||
        !std::isfinite(relative) || !(lower < upper) || !(relative >= -1e-6) ||
        !(relative + itemDuration <= assetDuration + 1e-6)) {
        refuse(kOutside);
    }

    // 12. Name, URL, notes and provenance.
    std::optional<std::string_view> name = xml::value(item, "name");
    // The item's name comes first, then the asset's, then the media file's last path component
    // below.
    if (!name) {
        name = xml::value(asset, "name");
    }
    // The item's notes, then the asset's, one per line.
    std::string notes = xml::notes(item);
    // A newline separates the two note sets only when both exist, so a field line in the asset's
    // notes still starts a line.
    if (asset.child("note")) {
        if (item.child("note")) {
            notes += '\n';
        }
        notes += xml::notes(asset);
    }
    Provenance provenance = FCPXMLReferenceClip::provenance(notes, *mediaURL, assetDuration);
    return Fields{
        .name = name ? std::string(*name) : mediaURL->lastPathComponent(),
        .mediaURL = std::move(*mediaURL),
        .range = SecondsRange{.lower = lower, .upperExclusive = upper},
        .videoID = std::move(provenance.id),
        .origin = std::move(provenance.origin),
    };
}

FrameRange FCPXMLReferenceClip::sourceRange(const SourceFrameGrid& grid) const {
    // An editing copy's range is in copy seconds; adding the origin's start, taken relative to the
    // grid's origin, moves it onto the original source's timeline. Without an origin the range is
    // used as is.
    const double offset = m_origin ? m_origin->start - grid.origin() : 0.0;
    const double start = offset + m_range.lower;
    const double end = offset + m_range.upperExclusive;
    const double duration = grid.seconds(grid.frameCount());
    // The grid's frame duration must match the one recorded in the notes within 5e-7 s.
    if (m_origin && !(std::abs(m_origin->frameDuration - grid.frameDuration()) < 5e-7)) {
        refuse(kNoLongerMatches);
    }
    // The start may lie up to 1e-6 s before zero and must fall before the grid's end. The end may
    // overshoot by a twentieth of a frame, e.g. 0.002 s at 25 fps, and both are then clamped.
    if (!(start >= -1e-6) || !(start < duration) || !(end <= duration + grid.frameDuration() / 20)) {
        refuse(kNoLongerMatches);
    }
    return grid.selection(std::max(0.0, start), std::min(duration, end));
}

} // namespace lumra
