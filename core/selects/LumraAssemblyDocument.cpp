#include "selects/LumraAssemblyDocument.h"

#include "ranges/FCPXMLDragPayload.h"
#include "ranges/FileURL.h"
#include "ranges/impl/XmlText.h"
#include "xml/impl/StrictXml.h"
#include "xml/impl/XmlMarkup.h"
#include "xml/impl/XmlPrinter.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace lumra {

namespace {

constexpr size_t kMaximumSources = 200;
constexpr size_t kMaximumBytes = 8'388'608;
constexpr size_t kMaximumCompoundDepth = 8;
// Far deeper than any sequence nests, eight compound clips included.
constexpr int kMaximumDepth = 256;
constexpr double kFrameDurationTolerance = 1e-9;
constexpr double kSequenceFrameTolerance = 0.001;
constexpr double kPartialFrameAllowance = 1e-6;

[[noreturn]] void refuse() {
    throw LumraAssemblyDocument::invalid();
}

[[noreturn]] void failParse(const std::string& reason) {
    throw LumraError::message("The Final Cut XML could not be read: " + reason + ".");
}

// Whitespace between elements is dropped so that the document prints one
// element a line again; an element holding only whitespace keeps it. The
// document is copied as written, and a node for each line break of
// thousands of resources would cost more than the rest of the reading.
constexpr strict_xml::Options kDocumentReading{.whitespace = strict_xml::Whitespace::KeptWhenAlone,
                                               .keepsComments = true,
                                               .keepsProcessingInstructions = true,
                                               .keepsDeclarations = true};
// A note is read again on its own, keeping white space where it is part of
// its text.
constexpr strict_xml::Options kNoteReading{.whitespace = strict_xml::Whitespace::KeptWhenAlone,
                                           .keepsComments = true,
                                           .keepsProcessingInstructions = true,
                                           .keepsWhitespaceInText = true};

// Returns where the root element ends in `text`.
size_t parse(pugi::xml_document& document, std::string_view text, const strict_xml::Options& options) {
    strict_xml::Shape shape;
    try {
        shape = strict_xml::load(document, text, options);
    } catch (const strict_xml::Error& error) {
        failParse(error.what());
    }
    if (shape.depth > kMaximumDepth) {
        refuse();
    }
    return shape.rootEnd;
}

pugi::xpath_node_set select(pugi::xml_node context, const char* path) {
    try {
        return context.select_nodes(path);
    } catch (const pugi::xpath_exception& error) {
        throw LumraError::message(std::string("The Final Cut XML could not be searched: ") + error.what() + ".");
    }
}

// Compared in line: most names differ from the expected one at their first
// or second letter.
bool isNamed(const char* name, const char* expected) {
    for (; *expected != '\0'; ++name, ++expected) {
        if (*name != *expected) {
            return false;
        }
    }
    return *name == '\0';
}

// Whether an element is one a story is made of (a clip of any kind, a gap,
// a title, a transition, a caption, a storyline) or a retiming. A clip may
// hold thousands of markers: names are told apart by their first letter
// before any is compared in full.
bool isStoryItemOrRetiming(const char* name) {
    switch (name[0]) {
    case 'a':
        return isNamed(name, "asset-clip") || isNamed(name, "audio") || isNamed(name, "audition");
    case 'c':
        return isNamed(name, "clip") || isNamed(name, "caption");
    case 'g':
        return isNamed(name, "gap");
    case 'm':
        return isNamed(name, "mc-clip");
    case 'r':
        return isNamed(name, "ref-clip");
    case 's':
        return isNamed(name, "sync-clip") || isNamed(name, "spine");
    case 't':
        return isNamed(name, "title") || isNamed(name, "transition") || isNamed(name, "timeMap");
    case 'v':
        return isNamed(name, "video");
    default:
        return false;
    }
}

bool isAudio(const char* name) {
    return name[0] == 'a' && isNamed(name, "audio");
}

// What may stand below an element: audio among anything but story elements
// and retimings, or audio among anything.
enum class Content { AloneWithAudio, Audio };

bool named(pugi::xml_node node, std::string_view name) {
    return node.type() == pugi::node_element && name == node.name();
}

std::vector<pugi::xml_node> elementChildren(pugi::xml_node parent) {
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node child : parent.children()) {
        if (child.type() == pugi::node_element) {
            children.push_back(child);
        }
    }
    return children;
}

pugi::xml_node firstElementChild(pugi::xml_node parent, std::string_view name) {
    for (pugi::xml_node child : parent.children()) {
        if (named(child, name)) {
            return child;
        }
    }
    return {};
}

// A time attribute in seconds; a missing attribute reads as the empty text,
// which is no clock.
double number(pugi::xml_node element, const char* attribute) {
    return FCPXMLDragPayload::seconds(element.attribute(attribute).value());
}

bool within(double a, double b, double tolerance) {
    return std::abs(a - b) < tolerance;
}

// The node after `node` in document order, among those below `element`;
// null past the last.
pugi::xml_node nextBelow(pugi::xml_node node, pugi::xml_node element) {
    if (node.first_child()) {
        return node.first_child();
    }
    while (node != element && !node.next_sibling()) {
        node = node.parent();
    }
    return node == element ? pugi::xml_node() : node.next_sibling();
}

// The XPath string value: all text below the element, in document order.
std::string stringValue(pugi::xml_node element) {
    std::string text;
    for (pugi::xml_node node = element.first_child(); node; node = nextBelow(node, element)) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            text += node.value();
        }
    }
    return text;
}

// The nodes named "note" right under `element`, in order. A clip may hold
// hundreds of markers: names are told apart by their first letter before
// any is compared in full.
std::vector<pugi::xml_node> notesOf(pugi::xml_node element) {
    std::vector<pugi::xml_node> notes;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        const char* const name = child.name();
        if (name[0] == 'n' && std::strcmp(name, "note") == 0) {
            notes.push_back(child);
        }
    }
    return notes;
}

// The text of `note`, read from `xml`, with the white space that is part of
// it: the note as written, read again on its own.
std::string noteText(std::string_view xml, pugi::xml_node note) {
    const std::optional<std::string_view> written = xml_printer::writtenElement(xml, note);
    if (!written) {
        return stringValue(note);
    }
    pugi::xml_document alone;
    parse(alone, *written, kNoteReading);
    return stringValue(alone.document_element());
}

// `notes`, read from `xml`.
std::string joinedNotes(std::string_view xml, const std::vector<pugi::xml_node>& notes) {
    std::string text;
    bool first = true;
    for (pugi::xml_node note : notes) {
        if (!first) {
            text += '\n';
        }
        text += noteText(xml, note);
        first = false;
    }
    return text;
}

// The notes of the payload's own clip: those the export carried, after the
// payload's "Lumra video ID" line (and, for a copy, its "Original" lines).
std::string clipNote(const FCPXMLDragPayload& payload) {
    pugi::xml_document document;
    parse(document, payload.data(), kDocumentReading);
    const pugi::xml_node clip = document.document_element().child("asset-clip");
    return clip ? joinedNotes(payload.data(), notesOf(clip)) : std::string();
}

std::string provenance(const LumraSelectsItem& item, const FCPXMLDragPayload& payload) {
    // Identifiers go on lines of their own; a line break or control
    // character inside one must not make a line of its own or break the XML.
    return "Lumra video ID: " + singleXmlLine(item.videoId) + "\nLumra Select ID: " + singleXmlLine(item.id) +
           "\nLumra Selects ID: " + singleXmlLine(item.selectsId) + "\n" + clipNote(payload);
}

// Where an item's note goes into the text the document was read from, and
// which notes it held there: the document is written as read but for these.
struct Splice {
    // The ">" or "/>" that ends the item's start tag.
    size_t tagEnd = 0;
    bool selfClosing = false;
    std::string name;
    // The note, printed.
    std::string note;
    // Where the notes it held begin and end.
    std::vector<std::pair<size_t, size_t>> removed;
};

class Verification {
public:
    Verification(pugi::xml_document& document, std::string_view xml) : m_document(document), m_xml(xml) {}

    // How long the notes written come to, printed.
    size_t notesBytes() const { return m_notesBytes; }
    // The notes as splices into the text read, in its order; nullopt where
    // an item or a note cannot be found in it as written.
    const std::optional<std::vector<Splice>>& splices() const { return m_splices; }

    // Checks the whole document and writes the notes; throws at the first
    // mismatch, leaving a half-annotated document to be discarded.
    void run(const std::vector<LumraAssemblySource>& sources) {
        const pugi::xml_node root = m_document.document_element();
        if (!named(root, "fcpxml") || std::string_view(root.attribute("version").value()) != "1.10") {
            refuse();
        }
        const pugi::xml_node resources = firstElementChild(root, "resources");
        if (!resources) {
            refuse();
        }
        const pugi::xpath_node_set sequences = select(m_document, "/fcpxml/library/event/project/sequence");
        const pugi::xml_node sequence = sequences.empty() ? pugi::xml_node() : sequences.first().node();
        if (sequence.type() != pugi::node_element ||
            select(m_document, "/fcpxml/library/event/project").size() != 1) {
            refuse();
        }
        const pugi::xml_node spine = firstElementChild(sequence, "spine");
        if (!spine) {
            refuse();
        }
        readResources(resources);

        const pugi::xml_node sequenceFormat = resource(sequence.attribute("format"));
        if (!sequenceFormat) {
            refuse();
        }
        m_frameDuration = number(sequenceFormat, "frameDuration");
        if (!(m_frameDuration > 0)) {
            refuse();
        }

        const std::vector<pugi::xml_node> items = elementChildren(spine);
        if (items.size() != sources.size()) {
            refuse();
        }
        double offset = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            offset = verifyItem(items[i], sources[i], offset);
        }
        if (!within(number(sequence, "duration"), offset, m_frameDuration / 1000)) {
            refuse();
        }
    }

private:
    // What the audio below an element plays, read once for the element:
    // every moment that shares it is held to the same.
    struct AudioSpan {
        size_t count = 0;
        double earliestStart = 0;
        double latestStart = 0;
        double shortest = 0;
        double longest = 0;
    };

    // What the leaf walk found from a compound clip's media on: the clip
    // that carries the media reference, and every element followed inside
    // the media, the clip last.
    struct Leaf {
        pugi::xml_node clip;
        std::vector<pugi::xml_node> path;
    };

    // An asset checked against the files of the moments that use it.
    struct CheckedAsset {
        std::optional<FileURL> media;
        // The payload paths its media was found to name.
        std::vector<std::string> names;
    };

    // The moment's clip range, seconds.
    struct Range {
        double start = 0;
        double duration = 0;
        double tolerance = 0;
    };

    void readResources(pugi::xml_node resources) {
        for (pugi::xml_node child : elementChildren(resources)) {
            const std::string_view name = child.name();
            const pugi::xml_attribute id = child.attribute("id");
            if ((name != "format" && name != "asset" && name != "media") || id.empty() ||
                !m_resources.emplace(id.value(), child).second) {
                refuse();
            }
        }
    }

    pugi::xml_node resource(pugi::xml_attribute reference) const {
        if (reference.empty()) {
            return {};
        }
        const auto found = m_resources.find(reference.value());
        return found == m_resources.end() ? pugi::xml_node() : found->second;
    }

    // A time attribute in seconds, each read once: an attribute of a shared
    // resource is asked for by every moment that uses it.
    double seconds(pugi::xml_node element, const char* attribute) {
        const pugi::xml_attribute found = element.attribute(attribute);
        if (found.empty()) {
            return number(element, attribute);
        }
        const auto [entry, added] = m_seconds.try_emplace(found.internal_object(), 0.0);
        if (added) {
            try {
                entry->second = FCPXMLDragPayload::seconds(found.value());
            } catch (...) {
                m_seconds.erase(entry);
                throw;
            }
        }
        return entry->second;
    }

    // The clip that carries the media reference: the item itself, or the one
    // clip inside a compound clip, followed through at most 8 compound clips
    // and never twice through the same one. `path` receives every element
    // followed, the item first and the clip last. A compound clip's media is
    // followed once, whatever number of moments use it.
    pugi::xml_node leaf(pugi::xml_node item, std::vector<pugi::xml_node>& path) {
        path.push_back(item);
        if (named(item, "asset-clip")) {
            return item;
        }
        if (!named(item, "ref-clip")) {
            refuse();
        }
        const pugi::xml_node media = resource(item.attribute("ref"));
        const void* const key = media.internal_object();
        auto found = m_leaves.find(key);
        if (found == m_leaves.end()) {
            Leaf walked;
            std::set<std::string> visited;
            walked.clip = leafInside(item, visited, walked.path);
            found = m_leaves.emplace(key, std::move(walked)).first;
        }
        path.insert(path.end(), found->second.path.begin(), found->second.path.end());
        return found->second.clip;
    }

    // The leaf walk below the compound clip `element`: every element
    // followed inside the media into `path`.
    pugi::xml_node leafInside(pugi::xml_node element, std::set<std::string>& visited,
                              std::vector<pugi::xml_node>& path) const {
        const pugi::xml_attribute reference = element.attribute("ref");
        if (reference.empty() || visited.contains(reference.value()) || visited.size() >= kMaximumCompoundDepth) {
            refuse();
        }
        const pugi::xml_node media = resource(reference);
        if (!named(media, "media")) {
            refuse();
        }
        const pugi::xml_node spine = firstElementChild(firstElementChild(media, "sequence"), "spine");
        if (!spine) {
            refuse();
        }
        pugi::xml_node only;
        for (pugi::xml_node child : spine.children()) {
            if (child.type() == pugi::node_element) {
                if (only) {
                    refuse();
                }
                only = child;
            }
        }
        if (!only) {
            refuse();
        }
        visited.insert(reference.value());
        path.push_back(only);
        if (named(only, "asset-clip")) {
            return only;
        }
        if (!named(only, "ref-clip")) {
            refuse();
        }
        return leafInside(only, visited, path);
    }

    // The asset's one original representation names the payload's file;
    // each asset is parsed once, and checked once for each file named.
    void checkMedia(pugi::xml_node asset, const FCPXMLDragPayload& payload) {
        auto found = m_assets.find(asset.internal_object());
        if (found == m_assets.end()) {
            // One representation only: a second one could name other media.
            const pugi::xml_node mediaRep = firstElementChild(asset, "media-rep");
            const auto mediaReps = asset.children("media-rep");
            if (!mediaRep || std::distance(mediaReps.begin(), mediaReps.end()) != 1 ||
                std::string_view(mediaRep.attribute("kind").value()) != "original-media") {
                refuse();
            }
            found = m_assets.emplace(asset.internal_object(),
                                     CheckedAsset{.media = FileURL::parse(mediaRep.attribute("src").value())})
                        .first;
        }
        CheckedAsset& checked = found->second;
        const std::string& path = payload.sourceURL().path();
        if (std::find(checked.names.begin(), checked.names.end(), path) != checked.names.end()) {
            return;
        }
        if (!checked.media || !checked.media->namesFile(path)) {
            refuse();
        }
        checked.names.push_back(path);
    }

    // Walks below `element`: each audio must play `range` of `reference`
    // (checked in document order) and, with Content::AloneWithAudio, no
    // other story element or retiming may stand there. Returns the span of
    // the audio's times. The parser walks the nodes itself, which costs
    // less than stepping from node to node through its interface. `notes`
    // (may be null) receives the notes right under the element, in order.
    AudioSpan walk(pugi::xml_node element, pugi::xml_attribute reference, const Range& range, Content content,
                   std::vector<pugi::xml_node>* notes = nullptr) {
        class Walker : public pugi::xml_tree_walker {
        public:
            Walker(pugi::xml_attribute reference, const Range& range, Content content,
                   std::vector<pugi::xml_node>* notes)
                : m_reference(reference), m_range(range), m_content(content), m_notes(notes) {}

            bool for_each(pugi::xml_node& node) override {
                if (node.type() != pugi::node_element) {
                    return true;
                }
                const char* const name = node.name();
                if (m_notes != nullptr && depth() == 0 && isNamed(name, "note")) {
                    m_notes->push_back(node);
                }
                if (!isAudio(name)) {
                    if (m_content == Content::AloneWithAudio && isStoryItemOrRetiming(name)) {
                        refuse();
                    }
                    return true;
                }
                const pugi::xml_attribute audioReference = node.attribute("ref");
                if (audioReference.empty() || std::strcmp(audioReference.value(), m_reference.value()) != 0) {
                    refuse();
                }
                // Read once: what is below a shared element is walked once.
                const double start = number(node, "start");
                if (!within(start, m_range.start, m_range.tolerance)) {
                    refuse();
                }
                const double duration = number(node, "duration");
                if (!within(duration, m_range.duration, m_range.tolerance)) {
                    refuse();
                }
                span.earliestStart = span.count == 0 ? start : std::min(span.earliestStart, start);
                span.latestStart = span.count == 0 ? start : std::max(span.latestStart, start);
                span.shortest = span.count == 0 ? duration : std::min(span.shortest, duration);
                span.longest = span.count == 0 ? duration : std::max(span.longest, duration);
                ++span.count;
                return true;
            }

            AudioSpan span;

        private:
            pugi::xml_attribute m_reference;
            const Range& m_range;
            Content m_content;
            std::vector<pugi::xml_node>* m_notes;
        };
        Walker walker(reference, range, content, notes);
        element.traverse(walker);
        return walker.span;
    }

    // What is below `element`, which other moments share, as walk() checks
    // it: walked once, for the first moment; the span of its audio's times is
    // kept and held against the others' ranges.
    void check(pugi::xml_node element, pugi::xml_attribute reference, const Range& range, Content content) {
        auto& walked = content == Content::AloneWithAudio ? m_alone : m_audio;
        const auto found = walked.find(element.internal_object());
        if (found == walked.end()) {
            walked.emplace(element.internal_object(), walk(element, reference, range, content));
            return;
        }
        const AudioSpan& span = found->second;
        if (span.count > 0 &&
            !(within(span.earliestStart, range.start, range.tolerance) &&
              within(span.latestStart, range.start, range.tolerance) &&
              within(span.shortest, range.duration, range.tolerance) &&
              within(span.longest, range.duration, range.tolerance))) {
            refuse();
        }
    }

    double verifyItem(pugi::xml_node item, const LumraAssemblySource& source, double offset) {
        const FCPXMLDragPayload& payload = source.payload;
        std::vector<pugi::xml_node> path;
        const pugi::xml_node clip = leaf(item, path);

        const pugi::xml_attribute reference = clip.attribute("ref");
        const pugi::xml_node asset = resource(reference);
        if (!named(asset, "asset")) {
            refuse();
        }
        checkMedia(asset, payload);

        const pugi::xml_node format = resource(clip.attribute("format"));
        if (!format) {
            refuse();
        }
        const double frameDuration = seconds(format, "frameDuration");
        const double clipStart = seconds(clip, "start");
        const double clipDuration = seconds(clip, "duration");
        const double payloadFrameDuration = FCPXMLDragPayload::seconds(payload.frameDuration());
        const Range range{.start = FCPXMLDragPayload::seconds(payload.start()),
                          .duration = FCPXMLDragPayload::seconds(payload.duration()),
                          .tolerance = frameDuration / 1000};
        if (!within(frameDuration, payloadFrameDuration, kFrameDurationTolerance) ||
            !within(clipStart, range.start, range.tolerance) ||
            !within(clipDuration, range.duration, range.tolerance)) {
            refuse();
        }
        if (!within(seconds(asset, "start"), payload.sourceStartSeconds(), range.tolerance) ||
            !within(seconds(asset, "duration"), payload.sourceDurationSeconds(), range.tolerance)) {
            refuse();
        }
        if (!within(number(item, "offset"), offset, m_frameDuration / 1000)) {
            refuse();
        }
        // A clip cut off a frame's edge still fills whole sequence frames.
        const double duration = number(item, "duration");
        const double wholeFrames = std::ceil(range.duration / m_frameDuration - kPartialFrameAllowance);
        if (!within(duration / m_frameDuration, wholeFrames, kSequenceFrameTolerance)) {
            refuse();
        }

        // The item plays its moment alone: nothing on the way to the clip is
        // disabled, retimed, or carries another story element than audio of
        // the same media and range. What lies inside a compound clip's media
        // is shared by every moment that uses it.
        std::vector<pugi::xml_node> notes;
        for (const pugi::xml_node element : path) {
            if (std::string_view(element.attribute("enabled").value()) == "0") {
                refuse();
            }
            if (element == item) {
                walk(item, reference, range, Content::AloneWithAudio, &notes);
            } else {
                check(element, reference, range, Content::AloneWithAudio);
            }
        }
        // Every audio inside the item's resource (a compound clip's media
        // included) must play the same media and range.
        if (const pugi::xml_node itemResource = resource(item.attribute("ref"))) {
            check(itemResource, reference, range, Content::Audio);
        }

        annotate(item, notes, provenance(source.item, payload));
        return offset + duration;
    }

    // `notes`: those right under the item, in order.
    void annotate(pugi::xml_node item, const std::vector<pugi::xml_node>& notes, const std::string& provenanceText) {
        std::string text = joinedNotes(m_xml, notes);
        Splice splice = spliceOf(item, notes);
        for (pugi::xml_node note : notes) {
            item.remove_child(note);
        }
        text = text.empty() ? provenanceText : text + "\n" + provenanceText;
        item.prepend_child("note").text().set(text.c_str(), text.size());
        splice.note = "<note>";
        xml_printer::appendText(splice.note, text);
        splice.note += "</note>";
        m_notesBytes += splice.note.size() + 1;
        if (m_splices) {
            m_splices->push_back(std::move(splice));
        }
    }

    // Where the item's note goes and its notes stood in the text read;
    // spliceless once one cannot be found there as written.
    Splice spliceOf(pugi::xml_node item, const std::vector<pugi::xml_node>& notes) {
        Splice splice{.name = item.name()};
        const std::optional<size_t> start = xml_printer::markupStart(m_xml, item);
        const std::optional<size_t> tagEnd = start ? xml_markup::startTagEnd(m_xml, *start) : std::nullopt;
        if (!tagEnd) {
            m_splices.reset();
            return splice;
        }
        splice.tagEnd = *tagEnd;
        splice.selfClosing = m_xml[*tagEnd - 1] == '/';
        for (pugi::xml_node note : notes) {
            const std::optional<std::string_view> written = xml_printer::writtenElement(m_xml, note);
            if (!written) {
                m_splices.reset();
                return splice;
            }
            const auto noteStart = static_cast<size_t>(written->data() - m_xml.data());
            splice.removed.emplace_back(noteStart, noteStart + written->size());
        }
        return splice;
    }

    pugi::xml_document& m_document;
    std::string_view m_xml;
    std::optional<std::vector<Splice>> m_splices = std::vector<Splice>();
    // The notes written, as printed.
    size_t m_notesBytes = 0;
    std::map<std::string, pugi::xml_node, std::less<>> m_resources;
    // What is read once for every moment that shares it, by the parser's
    // own node or attribute.
    std::unordered_map<const void*, double> m_seconds;
    std::unordered_map<const void*, Leaf> m_leaves;
    std::unordered_map<const void*, CheckedAsset> m_assets;
    std::unordered_map<const void*, AudioSpan> m_alone;
    std::unordered_map<const void*, AudioSpan> m_audio;
    double m_frameDuration = 0;
};

const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";

// The document as `xml` wrote it, but for its declarations and with the
// notes spliced in: a copy costs far less than a print. The reader refused
// what XML forbids as written, so the root element, up to `rootEnd`, is
// XML as it stands. nullopt where a splice could not be found.
std::optional<std::string> splicedDocument(const pugi::xml_document& document, std::string_view xml, size_t rootEnd,
                                           const std::optional<std::vector<Splice>>& splices, size_t sizeHint) {
    const pugi::xml_node root = document.document_element();
    const std::optional<size_t> rootStart = xml_printer::markupStart(xml, root);
    if (!splices || !rootStart || rootEnd <= *rootStart) {
        return std::nullopt;
    }
    std::string text;
    text.reserve(sizeHint);
    text += kDeclaration;
    for (pugi::xml_node node : document.children()) {
        if (node.type() == pugi::node_doctype) {
            // The reader let through only the bare declaration, in whatever
            // white space; it is written in its one form.
            text += "<!DOCTYPE fcpxml>\n";
        } else if (node == root) {
            size_t copied = *rootStart;
            const auto copyTo = [&](size_t end) {
                text.append(xml.substr(copied, end - copied));
                copied = end;
            };
            for (const Splice& splice : *splices) {
                if (splice.selfClosing) {
                    // "<item .../>" becomes "<item ...><note>…</note></item>".
                    copyTo(splice.tagEnd - 1);
                    text += '>';
                    text += splice.note;
                    text += "</" + splice.name + ">";
                    copied = splice.tagEnd + 1;
                    continue;
                }
                copyTo(splice.tagEnd + 1);
                text += splice.note;
                for (const auto& [start, end] : splice.removed) {
                    copyTo(start);
                    copied = end;
                }
            }
            copyTo(rootEnd);
            text += '\n';
        } else if (node.type() != pugi::node_declaration) {
            xml_printer::appendNode(text, node);
        }
    }
    return text;
}

// `sizeHint`: about how long the printed document will be; `bound`: the
// most it may come to, past which printing stops and the document is
// refused. What the spine's items hold, and every resource, is copied from
// `xml` as written where it can be: only the items and the elements around
// them changed.
std::string serialized(pugi::xml_document& document, std::string_view xml, size_t sizeHint, size_t bound) {
    std::unordered_set<const void*> changed;
    const pugi::xpath_node_set spines = select(document, "/fcpxml/library/event/project/sequence/spine");
    if (!spines.empty()) {
        for (pugi::xml_node node = spines.first().node(); node; node = node.parent()) {
            changed.insert(node.internal_object());
        }
        for (pugi::xml_node item : spines.first().node().children()) {
            changed.insert(item.internal_object());
        }
    }
    for (pugi::xml_node node = document.first_child(); node;) {
        const pugi::xml_node next = node.next_sibling();
        if (node.type() == pugi::node_declaration) {
            document.remove_child(node);
        } else if (node.type() == pugi::node_doctype) {
            // The reader let through only the bare declaration, in whatever
            // white space; it is written in its one form.
            node.set_value("fcpxml");
        }
        node = next;
    }
    pugi::xml_node declaration = document.prepend_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    declaration.append_attribute("standalone") = "no";
    std::string text;
    text.reserve(sizeHint);
    const xml_printer::Source source{
        .text = xml, .isChanged = [&changed](pugi::xml_node node) { return changed.contains(node.internal_object()); }};
    try {
        xml_printer::appendNode(text, document, &source, bound);
    } catch (const xml_printer::PastBound&) {
        refuse();
    }
    return text;
}

} // namespace

const LumraError& LumraAssemblyDocument::invalid() {
    static const LumraError error = LumraError::message(
        "The assembly did not preserve every saved range. Refresh the selection and try again.");
    return error;
}

LumraAssemblyDocument::LumraAssemblyDocument(std::string_view xml, const std::vector<LumraAssemblySource>& sources,
                                             std::string title)
    : m_title(std::move(title)) {
    if (sources.empty() || sources.size() > kMaximumSources || xml.size() > kMaximumBytes ||
        strict_xml::contains(xml, "<!ENTITY") || strict_xml::contains(xml, " SYSTEM ") ||
        strict_xml::contains(xml, " PUBLIC ")) {
        refuse();
    }
    pugi::xml_document document;
    const size_t rootEnd = parse(document, xml, kDocumentReading);
    Verification verification(document, xml);
    verification.run(sources);
    // Printed again, the document comes to about its size as given, more
    // where it was not indented, with the notes added. A document is
    // refused past 1.5 times what it was given and what was added: where
    // it is printed, as soon as it passes that.
    const size_t given = xml.size() + verification.notesBytes();
    std::optional<std::string> spliced = splicedDocument(document, xml, rootEnd, verification.splices(), given + given / 4);
    m_data = spliced ? std::move(*spliced)
                     : serialized(document, xml, given + given / 4, maximumPrintedXMLBytes(given));
    if (m_data.size() > maximumPrintedXMLBytes(given)) {
        refuse();
    }
    m_editingCopyCount = std::count_if(sources.begin(), sources.end(), [](const LumraAssemblySource& source) {
        return !source.payload.sourceURL().namesFile(source.item.originalPath());
    });
}

} // namespace lumra
