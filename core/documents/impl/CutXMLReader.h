#pragma once

#include "documents/FCPXMLCutContext.h"
#include "service/SecondsRange.h"

#include <pugixml.hpp>

#include <cstdint>
#include <exception>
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
    // The resource ids of the compound clips entered on the way down.
    using Chain = std::vector<std::string_view>;
    // The story elements on the way down, innermost first, whose notes a
    // use carries; kept on the walk's stack and read only for the uses of
    // editing copies, the only ones whose notes matter.
    struct Notes {
        const Notes* above = nullptr;
        pugi::xml_node element;
    };

    // What every use of one asset shares, read once.
    struct Asset {
        FileURL url;
        double start = 0;
        double duration = 0;
        std::string notes;
        std::optional<bool> isEditingCopy;
    };

    void read(std::string_view data);
    void children(pugi::xml_node element, SecondsRange window, const Notes* notes, const Chain& chain);
    // `kind` is the element's name.
    void visit(pugi::xml_node element, std::string_view kind, SecondsRange window, const Notes* notes,
               const Chain& chain);
    // A compound clip: walks its media's storyline, counting it unverified
    // when that adds no use. False when the media cannot be resolved.
    bool enterCompound(std::optional<std::string_view> ref, SecondsRange inner, const Notes* notes,
                       const Chain& chain);
    // An asset clip, video or audio: adds its use, or counts it unverified.
    // False when what hangs from it is not to be walked either.
    bool addUse(std::optional<std::string_view> ref, SecondsRange inner, const Notes* notes);
    // Null when the resource cannot be resolved to a local media file.
    Asset* asset(std::string_view ref);
    // Throws when the account has no home folder.
    const std::string& copyFolder();

    std::string m_name;
    std::vector<FCPXMLCutContext::Use> m_uses;
    int64_t m_unverifiedCount = 0;
    pugi::xml_document m_document;
    std::unordered_map<std::string_view, pugi::xml_node> m_resources;
    int64_t m_visitedNodes = 0;
    std::unordered_map<std::string_view, std::optional<Asset>> m_assets;
    std::vector<std::string> m_noteTexts;
    std::vector<std::string_view> m_notePieces;
    // The folder of editing copies, or why there is none, asked once per read.
    std::optional<std::string> m_copyFolder;
    std::exception_ptr m_copyFolderError;
};

} // namespace lumra
