#include "documents/impl/CutXMLReader.h"

#include "documents/impl/ClipProvenance.h"
#include "documents/impl/FinalCutXml.h"
#include "documents/impl/MediaURL.h"
#include "documents/impl/UnicodeText.h"
#include "ranges/FCPXMLDragPayload.h"
#include "service/LumraConnection.h"
#include "xml/impl/StrictXml.h"

#include <algorithm>
#include <array>

namespace lumra {

namespace {

namespace xml = final_cut_xml;

constexpr int kMaximumDepth = 47;
constexpr int64_t kMaximumNodes = 60'000;
constexpr int64_t kMaximumVisits = 20'000;
// Every child node the walk looks at counts, story element or not: a compound
// clip's storyline is walked again for every use of it.
constexpr int64_t kMaximumWalkedChildren = 20 * kMaximumNodes;
constexpr size_t kMaximumCompoundNesting = 15;
// No file system names a file longer; a longer "original source" names no
// file, and would be copied into every use.
constexpr size_t kMaximumFileNameBytes = 255;
constexpr size_t kMaximumNameLength = 200;
constexpr std::array<std::string_view, 6> kVersions = {"1.8", "1.9", "1.10", "1.11", "1.12", "1.13"};

[[noreturn]] void refuse() {
    throw FCPXMLCutContext::invalid();
}

// A present attribute is read as a Final Cut time (an unreadable one fails
// the whole read with its own error); an absent one gives the fallback or,
// without one, refuses the document.
double cutTime(std::optional<std::string_view> text, std::optional<double> fallback) {
    if (text) {
        return FCPXMLDragPayload::seconds(*text);
    }
    if (!fallback) {
        refuse();
    }
    return *fallback;
}

bool is(pugi::xml_node element, std::string_view name) {
    return name == element.name();
}

// The project's name as the panel shows it: its lines joined by single
// spaces (empty ones dropped), horizontal space trimmed at both ends, at most
// kMaximumNameLength user-perceived characters. A name may be megabytes long:
// it is read only as far as the kept characters need.
std::string cleanedName(std::string_view raw) {
    std::string name;
    unicode::GraphemeBreaks breaks;
    size_t clusters = 0;
    // False once the name is full.
    const auto keep = [&](std::string_view bytes, int32_t codePoint) {
        if (breaks.startsCluster(codePoint) && ++clusters > kMaximumNameLength) {
            return false;
        }
        name += bytes;
        return true;
    };
    // Space since the last kept character, a run of line breaks as one: kept
    // only when another character follows, which trims the end.
    std::string held;
    bool inLineBreaks = false;
    for (size_t offset = 0; offset < raw.size();) {
        const unicode::CodePoint point = unicode::codePointAt(raw, offset);
        const std::string_view bytes = raw.substr(offset, point.length);
        offset += point.length;
        const bool isLineBreak = point.value >= 0 && unicode::isNewline(point.value);
        if (isLineBreak || (point.value >= 0 && unicode::isHorizontalSpace(point.value))) {
            if (!name.empty() && !(isLineBreak && inLineBreaks)) {
                held += isLineBreak ? std::string_view(" ") : bytes;
            }
            inLineBreaks = isLineBreak;
            continue;
        }
        inLineBreaks = false;
        for (size_t at = 0; at < held.size();) {
            const unicode::CodePoint space = unicode::codePointAt(held, at);
            if (!keep(std::string_view(held).substr(at, space.length), space.value)) {
                return name;
            }
            at += space.length;
        }
        held.clear();
        if (!keep(bytes, point.value)) {
            return name;
        }
    }
    return name.empty() ? "Final Cut project" : name;
}

} // namespace

CutXMLReader::CutXMLReader(std::string_view data) {
    read(data);
}

void CutXMLReader::read(std::string_view data) {
    // 1, 2. Raw screens, as plain case-sensitive substring tests.
    const unicode::TextFault fault = data.size() > FCPXMLReferenceClip::sizeLimit ? unicode::TextFault::None
                                                                                   : unicode::textFault(data);
    if (data.size() > FCPXMLReferenceClip::sizeLimit || fault == unicode::TextFault::InvalidUtf8 ||
        strict_xml::contains(data, "<!ENTITY") || strict_xml::contains(data, " SYSTEM ") ||
        strict_xml::contains(data, " PUBLIC ")) {
        refuse();
    }
    // 3. Parse; a character that XML forbids is a parse error.
    const std::optional<strict_xml::Shape> shape =
        fault == unicode::TextFault::None ? xml::parse(m_document, data) : std::nullopt;
    if (!shape) {
        refuse();
    }
    const pugi::xml_node root = m_document.document_element();
    if (!is(root, "fcpxml")) {
        refuse();
    }
    // 4. Document type.
    if (!xml::passesDoctypeRule(data)) {
        refuse();
    }
    // 5. Version.
    const std::optional<std::string_view> version = xml::value(root, "version");
    if (!version || std::find(kVersions.begin(), kVersions.end(), *version) == kVersions.end()) {
        refuse();
    }
    // 6. Resources.
    const pugi::xml_node resources = root.child("resources");
    if (!resources) {
        refuse();
    }
    // 7. Size of the tree, every node under the root and the root counted,
    // measured by the parse: the limits bound the recursive walk below.
    if (shape->nodes > kMaximumNodes || shape->depth > kMaximumDepth) {
        refuse();
    }
    // 8. Resources by id, each id once.
    for (pugi::xml_node resource : resources.children()) {
        if (resource.type() != pugi::node_element) {
            continue;
        }
        const std::optional<std::string_view> id = xml::value(resource, "id");
        if (!id || !m_resources.emplace(*id, resource).second) {
            refuse();
        }
    }
    // 9. Exactly one project, in the three places Final Cut Pro puts one.
    pugi::xml_node project;
    size_t projects = 0;
    const auto take = [&](pugi::xml_node owner) {
        for (pugi::xml_node candidate : owner.children("project")) {
            project = candidate;
            ++projects;
        }
    };
    take(root);
    for (pugi::xml_node event : root.children("event")) {
        take(event);
    }
    for (pugi::xml_node library : root.children("library")) {
        for (pugi::xml_node event : library.children("event")) {
            take(event);
        }
    }
    if (projects != 1) {
        refuse();
    }
    // 10. One sequence with a spine.
    pugi::xml_node sequence;
    size_t sequences = 0;
    for (pugi::xml_node candidate : project.children("sequence")) {
        sequence = candidate;
        ++sequences;
    }
    if (sequences != 1) {
        refuse();
    }
    const pugi::xml_node spine = sequence.child("spine");
    if (!spine) {
        refuse();
    }
    // 11. Duration, and where the sequence's time line starts: the offsets
    // of its storyline count from its start timecode.
    const double duration = cutTime(xml::value(sequence, "duration"), std::nullopt);
    if (duration < 0) {
        refuse();
    }
    const double timecodeStart = cutTime(xml::value(sequence, "tcStart"), 0.0);
    // 12. Name.
    m_name = cleanedName(xml::value(project, "name").value_or(""));
    // 13. The walk; an empty sequence shows nothing. Every use is a story
    // element walked, so the tree's size bounds their number; room for them
    // is made once, and given back when much of it went unused.
    if (duration > 0) {
        m_uses.reserve(static_cast<size_t>(std::min(shape->nodes, kMaximumVisits)));
        const SecondsRange shown{.lower = timecodeStart, .upperExclusive = timecodeStart + duration};
        const Chain chain;
        children(spine, Place{.window = shown,
                              .connected = shown,
                              .notes = kNoNotes,
                              .chain = &chain,
                              .rate = rateOf(sequence)});
        if (m_uses.capacity() > 2 * m_uses.size()) {
            m_uses.shrink_to_fit();
        }
    }
}

int32_t CutXMLReader::joined(int32_t field, int32_t other) {
    if (field == kAbsent) {
        return other;
    }
    return other == kAbsent || other == field ? field : kSeveral;
}

void CutXMLReader::countChildren(int64_t count) {
    m_walkedChildren += count;
    if (m_walkedChildren > kMaximumWalkedChildren) {
        refuse();
    }
}

CutXMLReader::Element& CutXMLReader::elementOf(pugi::xml_node node, const Place& place, Element& once) {
    if (place.chain->empty()) {
        return once;
    }
    Element& kept = m_elements[node.internal_object()];
    kept.isKept = true;
    return kept;
}

void CutXMLReader::lookAt(Element& element, pugi::xml_node node, Look look) {
    if (element.hasChildren) {
        return;
    }
    element.hasChildren = true;
    // Retimed clips are those holding a node named "timeMap". The same look
    // finds the conform rate, the notes and the story elements below.
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        ++element.childNodes;
        const std::string_view name = child.name();
        if (look == Look::Clip && name == "timeMap") {
            element.isRetimed = true;
            break;
        }
        if (child.type() != pugi::node_element) {
            continue;
        }
        if (name == "conform-rate") {
            element.conform = child;
        } else if (name == "note") {
            element.hasNotes = true;
        } else if (xml::isStoryItem(name)) {
            element.hasStoryChildren = true;
            if (element.isKept) {
                element.story.push_back(StoryChild{.node = child, .kind = name, .nodesThrough = element.childNodes});
            }
        }
    }
}

void CutXMLReader::children(pugi::xml_node node, const Place& place) {
    Element once;
    walk(node, elementOf(node, place, once), place);
}

void CutXMLReader::walk(pugi::xml_node node, Element& element, const Place& place) {
    // Every child node counts against the bound, story element or not, at
    // the place where the walk passes it.
    if (!element.isKept) {
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            countChildren(1);
            if (child.type() != pugi::node_element) {
                continue;
            }
            const std::string_view kind = child.name();
            if (xml::isStoryItem(kind)) {
                visit(child, kind, place);
            }
        }
        return;
    }
    lookAt(element, node, Look::Storyline);
    int64_t counted = 0;
    for (const StoryChild& child : element.story) {
        countChildren(child.nodesThrough - counted);
        counted = child.nodesThrough;
        visit(child.node, child.kind, place);
    }
    countChildren(element.childNodes - counted);
}

void CutXMLReader::readAttributes(Element& element, pugi::xml_node node, std::string_view kind) {
    element.isPlaced = true;
    // The attributes this walk reads, in one pass over them.
    std::optional<std::string_view> offsetText;
    std::optional<std::string_view> durationText;
    std::optional<std::string_view> startText;
    std::optional<std::string_view> lane;
    for (pugi::xml_attribute attribute = node.first_attribute();; attribute = attribute.next_attribute()) {
        // Past the last attribute the name is empty; a parsed one never is.
        // Names are told apart by their first letter before any is compared
        // in full: a clip carries many attributes that this walk ignores.
        const char* const name = attribute.name();
        if (*name == '\0') {
            break;
        }
        const auto slotFor = [name](std::string_view wanted, std::optional<std::string_view>* slot) {
            // In place, a byte at a time: the wanted names are short and
            // known, and most names differ early.
            const char* at = name;
            for (const char c : wanted) {
                if (*at++ != c) {
                    return static_cast<std::optional<std::string_view>*>(nullptr);
                }
            }
            return *at == '\0' ? slot : nullptr;
        };
        std::optional<std::string_view>* slot = nullptr;
        switch (name[0]) {
        case 'o':
            slot = slotFor("offset", &offsetText);
            break;
        case 'd':
            slot = slotFor("duration", &durationText);
            break;
        case 's':
            slot = slotFor("start", &startText);
            break;
        case 'r':
            slot = slotFor("ref", &element.ref);
            break;
        case 'l':
            slot = slotFor("lane", &lane);
            break;
        default:
            break;
        }
        if (slot != nullptr) {
            *slot = attribute.value();
        }
    }
    element.isConnected = lane.has_value();
    element.hangsInProject = lane || std::string_view(node.parent().name()) == "spine";
    element.offset = cutTime(offsetText, 0.0);
    element.start = cutTime(startText, 0.0);
    if (kind == "spine") {
        return;
    }
    // 5. A video or audio without duration lasts to the end of its window;
    // any other element must have one.
    if (durationText || (kind != "video" && kind != "audio")) {
        element.duration = cutTime(durationText, std::nullopt);
        if (!(*element.duration > 0)) {
            refuse();
        }
    }
}

void CutXMLReader::visit(pugi::xml_node node, std::string_view kind, const Place& place) {
    // 1, 2. Bounds of the whole walk, compound clips included.
    if (++m_visitedNodes > kMaximumVisits || place.chain->size() > kMaximumCompoundNesting) {
        refuse();
    }
    // 3. Kinds whose shown media cannot be told from the document alone.
    const bool isSpine = kind == "spine";
    if (kind == "mc-clip" || kind == "audition" || kind == "sync-clip" || kind == "transition") {
        ++m_unverifiedCount;
        return;
    }
    // 4. Retimed clips. A storyline's children are looked at as it is
    // walked.
    Element once;
    Element& element = elementOf(node, place, once);
    if (!isSpine) {
        lookAt(element, node, Look::Clip);
        countChildren(element.childNodes);
        if (element.isRetimed) {
            ++m_unverifiedCount;
            return;
        }
    }
    if (!element.isPlaced) {
        readAttributes(element, node, kind);
    }
    // A connected element (one in a lane) shows wherever its parent's
    // surroundings show, past the parent's own edges; the parent's content
    // shows only where the parent does.
    const std::optional<SecondsRange> window = element.isConnected ? std::optional(place.connected) : place.window;
    const double offset = element.offset;
    const double start = element.start;
    // A storyline places its children on its own time line, as a clip does,
    // but has no edges of its own.
    if (isSpine) {
        const auto local = [&](double t) { return start + t - offset; };
        const auto carried = [&](SecondsRange range) {
            return SecondsRange{.lower = local(range.lower), .upperExclusive = local(range.upperExclusive)};
        };
        walk(node, element,
             Place{.window = window ? std::optional(carried(*window)) : std::nullopt,
                   .connected = carried(place.connected),
                   .notes = place.notes,
                   .chain = place.chain,
                   .rate = place.rate});
        return;
    }
    // 5. Placement on the parent's time line; none past the window's end.
    const bool isAV = kind == "video" || kind == "audio";
    double duration = 0;
    if (element.duration) {
        duration = *element.duration;
    } else {
        duration = window ? window->upperExclusive - offset : 0.0;
        if (!(duration > 0)) {
            return;
        }
    }
    // 6. A conformed clip may play its media faster or slower than recorded:
    // its start is media time, and each second of the parent's time line
    // plays `ratio` seconds of it. An element lies in one sequence, whose
    // rate this always is.
    if (!element.conformRatio) {
        element.conformRatio = xml::conformRatio(element.conform, place.rate);
    }
    const std::optional<double> ratio = *element.conformRatio;
    if (!ratio) {
        ++m_unverifiedCount;
        return;
    }
    const auto local = [&](double t) { return *ratio == 1.0 ? start + t - offset : start + (t - offset) * *ratio; };
    // 7. The part inside the window; outside it the element itself counts
    // for nothing, though what is connected to it may still show.
    std::optional<SecondsRange> inner;
    if (window) {
        const double lower = std::max(window->lower, offset);
        const double upper = std::min(window->upperExclusive, offset + duration);
        if (upper - lower > 1e-9) {
            // 8. The same part on the element's own time line.
            inner = SecondsRange{.lower = local(lower), .upperExclusive = local(upper)};
        }
    }
    // 9. Notes of this element with those of everything above it.
    NoteFields notes = place.notes;
    if (element.hasNotes) {
        if (!element.ownNotes) {
            element.ownNotes = readNotes(node);
        }
        for (size_t field = 0; field < notes.size(); ++field) {
            notes[field] = joined(notes[field], (*element.ownNotes)[field]);
        }
    }
    // What hangs from an element of a storyline, or from a connected one,
    // shows wherever the project does; what hangs from the content of a
    // clip (the audio of its video, say) only where that content shows.
    const Place inside{
        .window = inner,
        .connected = element.hangsInProject ? SecondsRange{.lower = local(place.connected.lower),
                                                           .upperExclusive = local(place.connected.upperExclusive)}
                                            : inner.value_or(SecondsRange{}),
        .notes = notes,
        .chain = place.chain,
        .rate = place.rate,
    };
    // 10, 11.
    if (inner && kind == "ref-clip") {
        if (!enterCompound(element, *inner, inside)) {
            ++m_unverifiedCount;
            return;
        }
    } else if (inner && (kind == "asset-clip" || isAV)) {
        if (!addUse(element, *inner, notes)) {
            return;
        }
    }
    // 12. Connected clips, and the video and audio of a clip.
    if (element.hasStoryChildren) {
        walk(node, element, inside);
    }
}

bool CutXMLReader::enterCompound(Element& element, SecondsRange inner, const Place& place) {
    if (!element.compound) {
        std::optional<Compound> found;
        const auto resource = element.ref ? m_resources.find(*element.ref) : m_resources.end();
        if (resource != m_resources.end() && is(resource->second, "media")) {
            const pugi::xml_node sequence = resource->second.child("sequence");
            if (const pugi::xml_node spine = sequence.child("spine")) {
                found = Compound{.media = resource->second.internal_object(), .spine = spine, .rate = rateOf(sequence)};
            }
        }
        element.compound = found;
    }
    // A compound clip that contains itself, directly or further down, would
    // never end.
    const std::optional<Compound>& compound = *element.compound;
    const Chain& chain = *place.chain;
    if (!compound || std::find(chain.begin(), chain.end(), compound->media) != chain.end()) {
        return false;
    }
    const size_t usesBefore = m_uses.size();
    Chain inside = chain;
    inside.push_back(compound->media);
    // What the compound clip holds shows only where the clip does.
    children(compound->spine, Place{.window = inner,
                                    .connected = inner,
                                    .notes = place.notes,
                                    .chain = &inside,
                                    .rate = compound->rate});
    if (m_uses.size() == usesBefore) {
        ++m_unverifiedCount;
    }
    return true;
}

bool CutXMLReader::addUse(Element& element, SecondsRange inner, const NoteFields& notes) {
    if (!element.asset) {
        element.asset = element.ref ? this->asset(*element.ref) : nullptr;
    }
    Asset* asset = *element.asset;
    if (asset == nullptr) {
        ++m_unverifiedCount;
        return false;
    }
    const double a = inner.lower - asset->start;
    const double b = inner.upperExclusive - asset->start;
    const SecondsRange range{.lower = std::max(0.0, a), .upperExclusive = std::min(asset->duration, b)};
    // The last test catches a window that lies wholly within the tolerance
    // beyond one end of the asset: it would add an empty or reversed range.
    if (a < -1e-6 || b > asset->duration + 1e-6 || b <= a || !(range.lower < range.upperExclusive)) {
        ++m_unverifiedCount;
        return false;
    }
    try {
        const std::string& folder = copyFolder();
        if (!asset->isEditingCopy) {
            asset->isEditingCopy = clip_provenance::isEditingCopy(*asset->url, folder);
        }
        // The notes of other media name at most a video id, which a use does
        // not keep.
        std::optional<FCPXMLReferenceClip::Origin> found;
        if (*asset->isEditingCopy) {
            found = origin(notes, *asset);
            if (!found) {
                // A copy without its provenance cannot be mapped, but what
                // hangs from it still can.
                ++m_unverifiedCount;
                return true;
            }
        }
        m_uses.push_back(FCPXMLCutContext::Use{.url = asset->url, .range = range, .origin = std::move(found)});
    } catch (const LumraError&) {
        ++m_unverifiedCount;
    }
    return true;
}

std::optional<FCPXMLReferenceClip::Origin> CutXMLReader::origin(const NoteFields& elementNotes, const Asset& asset) {
    // The asset's notes join those of the elements; a field counts only when
    // all of its lines agree.
    const auto field = [&](clip_provenance::NoteField which) -> Value* {
        const auto index = static_cast<size_t>(which);
        const int32_t value = joined(elementNotes[index], asset.notes[index]);
        return value >= 0 ? &m_values[static_cast<size_t>(value)] : nullptr;
    };
    const auto seconds = [&](Value* value) -> std::optional<double> {
        if (value == nullptr) {
            return std::nullopt;
        }
        if (!value->seconds) {
            try {
                value->seconds = FCPXMLDragPayload::seconds(value->text);
            } catch (const LumraError&) {
                value->seconds = std::optional<double>();
            }
        }
        return *value->seconds;
    };
    Value* id = field(clip_provenance::NoteField::VideoID);
    if (id != nullptr && !id->isUUID) {
        id->isUUID = media_url::isUUID(id->text);
    }
    Value* source = field(clip_provenance::NoteField::Source);
    return clip_provenance::origin(
        clip_provenance::OriginFields{
            .videoID = id != nullptr && *id->isUUID ? std::optional(id->text) : std::nullopt,
            .source = source != nullptr && source->text.size() <= kMaximumFileNameBytes ? std::optional(source->text)
                                                                                        : std::nullopt,
            .start = seconds(field(clip_provenance::NoteField::Start)),
            .duration = seconds(field(clip_provenance::NoteField::Duration)),
            .frameDuration = seconds(field(clip_provenance::NoteField::FrameDuration)),
        },
        asset.duration);
}

CutXMLReader::NoteFields CutXMLReader::readNotes(pugi::xml_node element) {
    clip_provenance::FieldReading readings[clip_provenance::kNoteFieldCount];
    for (pugi::xml_node note : element.children("note")) {
        // Each note stands on lines of its own. A note of one piece of text
        // is read where the document holds it, not copied.
        const pugi::xml_node only = note.first_child();
        const bool isOneText = only && !only.next_sibling() &&
                               (only.type() == pugi::node_pcdata || only.type() == pugi::node_cdata);
        const std::string_view text =
            isOneText ? std::string_view(only.value()) : m_noteTexts.emplace_back(xml::stringValue(note));
        for (size_t field = 0; field < clip_provenance::kNoteFieldCount; ++field) {
            readings[field] =
                readings[field].joined(clip_provenance::readField(text, static_cast<clip_provenance::NoteField>(field)));
        }
    }
    NoteFields fields;
    for (size_t field = 0; field < fields.size(); ++field) {
        switch (readings[field].kind) {
        case clip_provenance::FieldReading::Kind::Absent:
            fields[field] = kAbsent;
            break;
        case clip_provenance::FieldReading::Kind::Several:
            fields[field] = kSeveral;
            break;
        case clip_provenance::FieldReading::Kind::One: {
            const auto [found, added] =
                m_valueIndexes.emplace(readings[field].value, static_cast<int32_t>(m_values.size()));
            if (added) {
                m_values.push_back(Value{.text = readings[field].value});
            }
            fields[field] = found->second;
            break;
        }
        }
    }
    return fields;
}

std::optional<final_cut_xml::Rate> CutXMLReader::rateOf(pugi::xml_node sequence) const {
    const std::optional<std::string_view> format = xml::value(sequence, "format");
    const auto resource = format ? m_resources.find(*format) : m_resources.end();
    if (resource == m_resources.end()) {
        return std::nullopt;
    }
    const std::optional<std::string_view> frameDuration = xml::value(resource->second, "frameDuration");
    return frameDuration ? xml::rateOfFrameDuration(*frameDuration) : std::nullopt;
}

CutXMLReader::Asset* CutXMLReader::asset(std::string_view ref) {
    const auto known = m_assets.find(ref);
    if (known != m_assets.end()) {
        return known->second ? &*known->second : nullptr;
    }
    std::optional<Asset> found;
    const auto resource = m_resources.find(ref);
    if (resource != m_resources.end() && is(resource->second, "asset")) {
        const pugi::xml_node element = resource->second;
        if (std::optional<FileURL> url = xml::mediaSource(element)) {
            // An asset without duration, or with an unreadable time, fails
            // the whole read.
            const double start = cutTime(xml::value(element, "start"), 0.0);
            const double duration = cutTime(xml::value(element, "duration"), std::nullopt);
            found = Asset{.url = std::make_shared<const FileURL>(std::move(*url)),
                          .start = start,
                          .duration = duration,
                          .notes = readNotes(element)};
        }
    }
    const auto stored = m_assets.emplace(ref, std::move(found)).first;
    return stored->second ? &*stored->second : nullptr;
}

const std::string& CutXMLReader::copyFolder() {
    if (!m_copyFolder && !m_copyFolderError) {
        try {
            m_copyFolder = clip_provenance::copyFolder(LumraConnection::accountHome());
        } catch (...) {
            m_copyFolderError = std::current_exception();
        }
    }
    if (m_copyFolderError) {
        std::rethrow_exception(m_copyFolderError);
    }
    return *m_copyFolder;
}

} // namespace lumra
