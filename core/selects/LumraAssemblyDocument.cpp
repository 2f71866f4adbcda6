#include "selects/LumraAssemblyDocument.h"

#include "ranges/FileURL.h"
#include "ranges/impl/XmlText.h"
#include "xml/impl/StrictXml.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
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
// element a line again; an element holding only whitespace keeps it.
void parse(pugi::xml_document& document, std::string_view text) {
    strict_xml::Shape shape;
    try {
        shape = strict_xml::load(document, text,
                         {.whitespace = strict_xml::Whitespace::KeptWhenAlone,
                          .keepsComments = true,
                          .keepsProcessingInstructions = true,
                          .keepsDeclarations = true});
    } catch (const strict_xml::Error& error) {
        failParse(error.what());
    }
    if (shape.depth > kMaximumDepth) {
        refuse();
    }
}

pugi::xpath_node_set select(pugi::xml_node context, const char* path) {
    try {
        return context.select_nodes(path);
    } catch (const pugi::xpath_exception& error) {
        throw LumraError::message(std::string("The Final Cut XML could not be searched: ") + error.what() + ".");
    }
}

// The elements a story is made of: clips of every kind, gaps, titles,
// transitions, captions and storylines.
bool isStoryItem(std::string_view name) {
    static constexpr std::string_view kStory[] = {"asset-clip", "clip",       "video", "audio", "ref-clip",
                                                  "mc-clip",    "sync-clip",  "audition", "gap", "title",
                                                  "transition", "caption",    "spine"};
    return std::find(std::begin(kStory), std::end(kStory), name) != std::end(kStory);
}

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

std::string joinedNotes(const std::vector<pugi::xml_node>& notes) {
    std::string text;
    bool first = true;
    for (pugi::xml_node note : notes) {
        if (!first) {
            text += '\n';
        }
        text += stringValue(note);
        first = false;
    }
    return text;
}

// The notes of the payload's own clip: those the export carried, after the
// payload's "Lumra video ID" line (and, for a copy, its "Original" lines).
std::string clipNote(const FCPXMLDragPayload& payload) {
    pugi::xml_document document;
    parse(document, payload.data());
    const pugi::xml_node clip = document.document_element().child("asset-clip");
    return clip ? joinedNotes(notesOf(clip)) : std::string();
}

std::string provenance(const LumraSelectsItem& item, const FCPXMLDragPayload& payload) {
    // Identifiers go on lines of their own; a line break or control
    // character inside one must not make a line of its own or break the XML.
    return "Lumra video ID: " + singleXmlLine(item.videoId) + "\nLumra Select ID: " + singleXmlLine(item.id) +
           "\nLumra Selects ID: " + singleXmlLine(item.selectsId) + "\n" + clipNote(payload);
}

class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
};

class Verification {
public:
    explicit Verification(pugi::xml_document& document) : m_document(document) {}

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

    // The clip that carries the media reference: the item itself, or the one
    // clip inside a compound clip, followed through at most 8 compound clips
    // and never twice through the same one.
    // `path` receives every element followed, the item first and the clip
    // last.
    pugi::xml_node leaf(pugi::xml_node element, std::set<std::string>& visited,
                        std::vector<pugi::xml_node>& path) const {
        path.push_back(element);
        if (named(element, "asset-clip")) {
            return element;
        }
        if (!named(element, "ref-clip")) {
            refuse();
        }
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
        const std::vector<pugi::xml_node> children = elementChildren(spine);
        if (children.size() != 1) {
            refuse();
        }
        visited.insert(reference.value());
        return leaf(children.front(), visited, path);
    }

    double verifyItem(pugi::xml_node item, const LumraAssemblySource& source, double offset) {
        const FCPXMLDragPayload& payload = source.payload;
        std::set<std::string> visited;
        std::vector<pugi::xml_node> path;
        const pugi::xml_node clip = leaf(item, visited, path);

        const pugi::xml_attribute reference = clip.attribute("ref");
        const pugi::xml_node asset = resource(reference);
        if (!named(asset, "asset")) {
            refuse();
        }
        // One representation only: a second one could name other media.
        const pugi::xml_node mediaRep = firstElementChild(asset, "media-rep");
        const auto mediaReps = asset.children("media-rep");
        if (!mediaRep || std::distance(mediaReps.begin(), mediaReps.end()) != 1) {
            refuse();
        }
        if (std::string_view(mediaRep.attribute("kind").value()) != "original-media") {
            refuse();
        }
        const std::optional<FileURL> mediaURL = FileURL::parse(mediaRep.attribute("src").value());
        if (!mediaURL || !mediaURL->namesFile(payload.sourceURL().path())) {
            refuse();
        }

        const pugi::xml_node format = resource(clip.attribute("format"));
        if (!format) {
            refuse();
        }
        const double frameDuration = number(format, "frameDuration");
        const double clipStart = number(clip, "start");
        const double clipDuration = number(clip, "duration");
        const double payloadFrameDuration = FCPXMLDragPayload::seconds(payload.frameDuration());
        const double payloadStart = FCPXMLDragPayload::seconds(payload.start());
        const double payloadDuration = FCPXMLDragPayload::seconds(payload.duration());
        const double tolerance = frameDuration / 1000;
        if (!within(frameDuration, payloadFrameDuration, kFrameDurationTolerance) ||
            !within(clipStart, payloadStart, tolerance) || !within(clipDuration, payloadDuration, tolerance)) {
            refuse();
        }
        if (!within(number(asset, "start"), payload.sourceStartSeconds(), tolerance) ||
            !within(number(asset, "duration"), payload.sourceDurationSeconds(), tolerance)) {
            refuse();
        }
        if (!within(number(item, "offset"), offset, m_frameDuration / 1000)) {
            refuse();
        }
        // A clip cut off a frame's edge still fills whole sequence frames.
        const double duration = number(item, "duration");
        const double wholeFrames = std::ceil(payloadDuration / m_frameDuration - kPartialFrameAllowance);
        if (!within(duration / m_frameDuration, wholeFrames, kSequenceFrameTolerance)) {
            refuse();
        }

        // The item plays its moment alone: nothing on the way to the clip is
        // disabled, retimed, or carries another story element than audio of
        // the same media and range.
        const auto sameRange = [&](pugi::xml_node audio) {
            const pugi::xml_attribute audioReference = audio.attribute("ref");
            return !audioReference.empty() && std::string_view(audioReference.value()) == reference.value() &&
                   within(number(audio, "start"), payloadStart, tolerance) &&
                   within(number(audio, "duration"), payloadDuration, tolerance);
        };
        for (const pugi::xml_node element : path) {
            if (std::string_view(element.attribute("enabled").value()) == "0") {
                refuse();
            }
            for (pugi::xml_node node = element.first_child(); node; node = nextBelow(node, element)) {
                const std::string_view name = node.type() == pugi::node_element ? node.name() : "";
                if (name == "timeMap" || (isStoryItem(name) && (name != "audio" || !sameRange(node)))) {
                    refuse();
                }
            }
        }
        // Every audio inside the item's resource (a compound clip's media
        // included) must play the same media and range.
        if (const pugi::xml_node itemResource = resource(item.attribute("ref"))) {
            for (const pugi::xpath_node& found : audioIn(itemResource)) {
                if (!sameRange(found.node())) {
                    refuse();
                }
            }
        }

        annotate(item, provenance(source.item, payload));
        return offset + duration;
    }

    static void annotate(pugi::xml_node item, const std::string& provenanceText) {
        const std::vector<pugi::xml_node> notes = notesOf(item);
        std::string text = joinedNotes(notes);
        for (pugi::xml_node note : notes) {
            item.remove_child(note);
        }
        text = text.empty() ? provenanceText : text + "\n" + provenanceText;
        item.prepend_child("note").text().set(text.c_str(), text.size());
    }

    // Compiled once: a long assembly asks it for every item.
    pugi::xpath_node_set audioIn(pugi::xml_node context) {
        try {
            if (!m_audioQuery) {
                m_audioQuery.emplace(".//audio");
            }
            return m_audioQuery->evaluate_node_set(context);
        } catch (const pugi::xpath_exception& error) {
            throw LumraError::message(std::string("The Final Cut XML could not be searched: ") + error.what() + ".");
        }
    }

    pugi::xml_document& m_document;
    std::optional<pugi::xpath_query> m_audioQuery;
    std::map<std::string, pugi::xml_node, std::less<>> m_resources;
    double m_frameDuration = 0;
};

// `sizeHint`: about how long the printed document will be.
std::string serialized(pugi::xml_document& document, size_t sizeHint) {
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
    // One element a line without indentation: indenting each level would
    // make the text grow with the square of its depth.
    StringWriter writer;
    writer.text.reserve(sizeHint);
    document.save(writer, "", pugi::format_indent, pugi::encoding_utf8);
    return std::move(writer.text);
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
    parse(document, xml);
    Verification(document).run(sources);
    // Printed again, the document comes to about its size as given, more
    // where it was not indented, with the notes added.
    m_data = serialized(document, xml.size() + xml.size() / 4 + sources.size() * 512);
    m_editingCopyCount = std::count_if(sources.begin(), sources.end(), [](const LumraAssemblySource& source) {
        return !source.payload.sourceURL().namesFile(source.item.originalPath());
    });
}

} // namespace lumra
