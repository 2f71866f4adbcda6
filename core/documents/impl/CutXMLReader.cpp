#include "documents/impl/CutXMLReader.h"

#include "documents/impl/ClipProvenance.h"
#include "documents/impl/FinalCutXml.h"
#include "documents/impl/UnicodeText.h"
#include "ranges/FCPXMLDragPayload.h"
#include "service/LumraConnection.h"
#include "xml/impl/StrictXml.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace lumra {

namespace {

namespace xml = final_cut_xml;

constexpr int kMaximumDepth = 47;
constexpr int64_t kMaximumNodes = 60'000;
constexpr int64_t kMaximumVisits = 20'000;
constexpr size_t kMaximumCompoundNesting = 15;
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

std::string cleanedName(std::string_view raw) {
    std::string joined;
    for (const std::string_view piece : unicode::split(raw, unicode::isNewline)) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += piece;
    }
    const std::string_view trimmed = unicode::trimmed(joined, unicode::isHorizontalSpace);
    if (trimmed.empty()) {
        return "Final Cut project";
    }
    return std::string(unicode::graphemePrefix(trimmed, kMaximumNameLength));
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
    // 11. Duration.
    const double duration = cutTime(xml::value(sequence, "duration"), std::nullopt);
    if (duration < 0) {
        refuse();
    }
    // 12. Name.
    m_name = cleanedName(xml::value(project, "name").value_or(""));
    // 13. The walk; an empty sequence shows nothing. Every use is a story
    // element walked, so the tree's size bounds their number; room for them
    // is made once, and given back when much of it went unused.
    if (duration > 0) {
        m_uses.reserve(static_cast<size_t>(std::min(shape->nodes, kMaximumVisits)));
        children(spine, SecondsRange{.lower = 0, .upperExclusive = duration}, nullptr, Chain());
        if (m_uses.capacity() > 2 * m_uses.size()) {
            m_uses.shrink_to_fit();
        }
    }
}

void CutXMLReader::children(pugi::xml_node element, SecondsRange window, const Notes* notes,
                            const Chain& chain) {
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        const std::string_view kind = child.name();
        if (xml::isStoryItem(kind)) {
            visit(child, kind, window, notes, chain);
        }
    }
}

void CutXMLReader::visit(pugi::xml_node element, std::string_view kind, SecondsRange window, const Notes* notes,
                         const Chain& chain) {
    // 1, 2. Bounds of the whole walk, compound clips included.
    if (++m_visitedNodes > kMaximumVisits || chain.size() > kMaximumCompoundNesting) {
        refuse();
    }
    // 3. A storyline: its children share the parent's time line.
    if (kind == "spine") {
        children(element, window, notes, chain);
        return;
    }
    // 4, 5. Kinds whose shown media cannot be told from the document alone,
    // and retimed clips: those holding a node named "timeMap". The same pass
    // over the children learns whether step 12 has anything to walk.
    if (kind == "mc-clip" || kind == "audition" || kind == "sync-clip" || kind == "transition") {
        ++m_unverifiedCount;
        return;
    }
    bool hasStoryChildren = false;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        const std::string_view name = child.name();
        if (name == "timeMap") {
            ++m_unverifiedCount;
            return;
        }
        hasStoryChildren = hasStoryChildren || (child.type() == pugi::node_element && xml::isStoryItem(name));
    }
    // The attributes this walk reads, in one pass over them.
    std::optional<std::string_view> offsetText;
    std::optional<std::string_view> durationText;
    std::optional<std::string_view> startText;
    std::optional<std::string_view> ref;
    for (pugi::xml_attribute attribute = element.first_attribute();; attribute = attribute.next_attribute()) {
        // Past the last attribute the name is empty; a parsed one never is.
        // Names are told apart by their first letter before any is compared
        // in full: a clip carries many attributes that this walk ignores.
        const char* const name = attribute.name();
        if (*name == '\0') {
            break;
        }
        const auto slotFor = [name](const char* wanted, std::optional<std::string_view>* slot) {
            return std::strcmp(name, wanted) == 0 ? slot : nullptr;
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
            slot = slotFor("ref", &ref);
            break;
        default:
            break;
        }
        if (slot != nullptr) {
            *slot = attribute.value();
        }
    }
    // 6. Placement on the parent's time line.
    const bool isAV = kind == "video" || kind == "audio";
    const double offset = cutTime(offsetText, 0.0);
    const double duration =
        cutTime(durationText, isAV ? std::optional<double>(window.upperExclusive - offset) : std::nullopt);
    if (!(duration > 0)) {
        refuse();
    }
    // 7. The part inside the window; nothing of a hidden element counts.
    const double lower = std::max(window.lower, offset);
    const double upper = std::min(window.upperExclusive, offset + duration);
    if (upper - lower <= 1e-9) {
        return;
    }
    // 8. The same part on the element's own time line.
    const double start = cutTime(startText, 0.0);
    const SecondsRange inner{.lower = start + lower - offset, .upperExclusive = start + upper - offset};
    // 9. Notes of this element under those of everything above it.
    const Notes noted{.above = notes, .element = element};
    const Notes* elementNotes = &noted;
    // 10, 11.
    if (kind == "ref-clip") {
        if (!enterCompound(ref, inner, elementNotes, chain)) {
            ++m_unverifiedCount;
            return;
        }
    } else if (kind == "asset-clip" || isAV) {
        if (!addUse(ref, inner, elementNotes)) {
            return;
        }
    }
    // 12. Connected clips, and the video and audio of a clip.
    if (hasStoryChildren) {
        children(element, inner, elementNotes, chain);
    }
}

bool CutXMLReader::enterCompound(std::optional<std::string_view> ref, SecondsRange inner, const Notes* notes,
                                 const Chain& chain) {
    // A compound clip that contains itself, directly or further down, would
    // never end.
    if (!ref || std::find(chain.begin(), chain.end(), *ref) != chain.end()) {
        return false;
    }
    const auto resource = m_resources.find(*ref);
    if (resource == m_resources.end() || !is(resource->second, "media")) {
        return false;
    }
    const pugi::xml_node spine = resource->second.child("sequence").child("spine");
    if (!spine) {
        return false;
    }
    const size_t usesBefore = m_uses.size();
    Chain inside = chain;
    inside.push_back(*ref);
    children(spine, inner, notes, inside);
    if (m_uses.size() == usesBefore) {
        ++m_unverifiedCount;
    }
    return true;
}

bool CutXMLReader::addUse(std::optional<std::string_view> ref, SecondsRange inner, const Notes* notes) {
    Asset* asset = ref ? this->asset(*ref) : nullptr;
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
            asset->isEditingCopy = clip_provenance::isEditingCopy(asset->url, folder);
        }
        std::optional<FCPXMLReferenceClip::Origin> origin;
        // The notes of other media name at most a video id, which a use does
        // not keep.
        if (*asset->isEditingCopy) {
            m_noteTexts.clear();
            for (const Notes* above = notes; above != nullptr; above = above->above) {
                m_noteTexts.push_back(xml::notes(above->element));
            }
            m_notePieces.assign(m_noteTexts.begin(), m_noteTexts.end());
            m_notePieces.push_back(asset->notes);
            origin = clip_provenance::read(m_notePieces, asset->url, asset->duration, folder).origin;
        }
        m_uses.push_back(FCPXMLCutContext::Use{.url = asset->url, .range = range, .origin = std::move(origin)});
    } catch (const LumraError&) {
        // A copy without its provenance cannot be mapped, but what hangs
        // from it still can.
        ++m_unverifiedCount;
    }
    return true;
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
            found = Asset{.url = std::move(*url), .start = start, .duration = duration, .notes = xml::notes(element)};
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
