#pragma once

#include "documents/FCPXMLCutContext.h"
#include "documents/impl/ClipProvenance.h"
#include "documents/impl/FinalCutXml.h"
#include "service/SecondsRange.h"

#include <pugixml.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumra {

// One read of a project document (see FCPXMLCutContext), confined to the
// thread that makes it. The constructor does the whole read and throws what
// FCPXMLCutContext's constructor throws.
class CutXMLReader {
public:
    explicit CutXMLReader(std::string_view data);
    CutXMLReader(const CutXMLReader&) = delete;
    CutXMLReader& operator=(const CutXMLReader&) = delete;

    const std::string& name() const { return m_name; }
    std::vector<FCPXMLCutContext::Use> takeUses() { return std::move(m_uses); }
    int64_t unverifiedCount() const { return m_unverifiedCount; }

private:
    // The media resources of the compound clips entered on the way down.
    using Chain = std::vector<const void*>;
    // What the notes of some elements say of each provenance field: an index
    // into m_values, or kAbsent or kSeveral.
    using NoteFields = std::array<int32_t, clip_provenance::kNoteFieldCount>;
    static constexpr int32_t kAbsent = -1;
    static constexpr int32_t kSeveral = -2;
    static constexpr NoteFields kNoNotes = {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent};
    // What two readings of one field say together.
    static int32_t joined(int32_t field, int32_t other);

    // Where the children of one element show, on that element's time line.
    struct Place {
        // Where its own content shows; nullopt when the element itself does
        // not show.
        std::optional<SecondsRange> window;
        // Where what is connected to it shows: for an element of a storyline,
        // or a connected one, wherever the project (or the compound clip it
        // lies in) shows, whatever the element's own edges; for the content
        // of a clip, where that content shows.
        SecondsRange connected;
        // The note fields of every element above, its own included.
        NoteFields notes{};
        const Chain* chain = nullptr;
        // The frame rate of the sequence that it lies in, when exact.
        std::optional<final_cut_xml::Rate> rate;
    };

    // What every use of one asset shares, read once.
    struct Asset {
        // Shared by the uses: a URL may be megabytes long.
        std::shared_ptr<const FileURL> url;
        double start = 0;
        double duration = 0;
        NoteFields notes{};
        std::optional<bool> isEditingCopy;
    };

    // The storyline of a compound clip's media.
    struct Compound {
        const void* media = nullptr;
        pugi::xml_node spine;
        std::optional<final_cut_xml::Rate> rate;
    };

    // A story element among an element's children, with the number of child
    // nodes up to it, itself included.
    struct StoryChild {
        pugi::xml_node node;
        std::string_view kind;
        int64_t nodesThrough = 0;
    };

    // What the walk reads of one element. The elements of a compound clip's
    // media are read once however often the walk passes them (it walks that
    // storyline for every use of the compound), since their attributes may
    // be long; the project's own, passed once, are not kept.
    struct Element {
        // Kept for the next time the walk passes the element.
        bool isKept = false;
        // From the first look at its children, which a time map ends (but
        // not in a storyline, whose children are all walked). Only a kept
        // element lists its story children.
        bool hasChildren = false;
        int64_t childNodes = 0;
        bool hasStoryChildren = false;
        std::vector<StoryChild> story;
        bool isRetimed = false;
        pugi::xml_node conform;
        bool hasNotes = false;
        // From its attributes, at its first visit.
        bool isPlaced = false;
        std::optional<std::string_view> ref;
        bool isConnected = false;
        bool hangsInProject = false;
        double offset = 0;
        double start = 0;
        // Absent for a video or audio that lasts to the end of its window.
        std::optional<double> duration;
        // Read when first needed.
        std::optional<std::optional<double>> conformRatio;
        std::optional<NoteFields> ownNotes;
        std::optional<Asset*> asset;
        std::optional<std::optional<Compound>> compound;
    };

    // One distinct value of a note field, with what it reads as, once.
    struct Value {
        std::string_view text;
        std::optional<std::optional<double>> seconds;
        std::optional<bool> isUUID;
    };

    void read(std::string_view data);
    // Walks the story elements among the children of `node`, a storyline.
    void children(pugi::xml_node node, const Place& place);
    // Walks those of `node`, of which `element` has been read: as they come
    // when the walk passes it once, else from the list kept.
    void walk(pugi::xml_node node, Element& element, const Place& place);
    // `kind` is the element's name.
    void visit(pugi::xml_node node, std::string_view kind, const Place& place);
    // Whether a time map among an element's children ends the first look at
    // them: it does below a clip; a storyline's children are all walked.
    enum class Look { Clip, Storyline };
    // The element to read `node` into: `once` outside compound clips, else
    // the one kept for it.
    Element& elementOf(pugi::xml_node node, const Place& place, Element& once);
    // Reads the element as far as its children, once.
    void lookAt(Element& element, pugi::xml_node node, Look look);
    // Reads the attributes and times of the element of kind `kind`, once.
    void readAttributes(Element& element, pugi::xml_node node, std::string_view kind);
    // A compound clip: walks its media's storyline, counting it unverified
    // when that adds no use. False when the media cannot be resolved.
    bool enterCompound(Element& element, SecondsRange inner, const Place& place);
    // An asset clip, video or audio: adds its use, or counts it unverified.
    // False when what hangs from it is not to be walked either.
    bool addUse(Element& element, SecondsRange inner, const NoteFields& notes);
    // Null when the resource cannot be resolved to a local media file.
    Asset* asset(std::string_view ref);
    NoteFields readNotes(pugi::xml_node element);
    std::optional<FCPXMLReferenceClip::Origin> origin(const NoteFields& notes, const Asset& asset);
    // The exact frame rate of the sequence `sequence`, from its format.
    std::optional<final_cut_xml::Rate> rateOf(pugi::xml_node sequence) const;
    // Throws when the account has no home folder.
    const std::string& copyFolder();
    // Counts child nodes looked at by the walk.
    void countChildren(int64_t count);

    std::string m_name;
    std::vector<FCPXMLCutContext::Use> m_uses;
    int64_t m_unverifiedCount = 0;
    pugi::xml_document m_document;
    std::unordered_map<std::string_view, pugi::xml_node> m_resources;
    int64_t m_visitedNodes = 0;
    int64_t m_walkedChildren = 0;
    std::unordered_map<std::string_view, std::optional<Asset>> m_assets;
    std::unordered_map<const void*, Element> m_elements;
    // Texts of notes made of several pieces, which the values refer to.
    std::deque<std::string> m_noteTexts;
    std::vector<Value> m_values;
    std::unordered_map<std::string_view, int32_t> m_valueIndexes;
    // The folder of editing copies, or why there is none, asked once per read.
    std::optional<std::string> m_copyFolder;
    std::exception_ptr m_copyFolderError;
};

} // namespace lumra
