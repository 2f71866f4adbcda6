#pragma once

#include "selects/LumraAssemblySource.h"
#include "service/LumraError.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

// An assembly sequence proven to hold exactly the saved moments, annotated
// with their provenance. Only the constructor makes one, so every document
// holds: one spine item per source, in order, back to back from time zero,
// each cutting (directly or through at most 8 nested compound clips) the
// source's frames of the source's media file at its frame rate, with every
// audio inside held to the same media and range.
class LumraAssemblyDocument {
public:
    // Verifies `xml` (the service's sequence) against `sources` (one per
    // moment, in list order), writes a provenance note first into every spine
    // item, and serialises the result: as `xml` wrote it but for the notes
    // and the declarations where that is XML, else printed. What several
    // moments share (an asset, a compound clip) is read once. Throws
    // invalid() for no sources or more than 200, text over 8 MiB or holding
    // "<!ENTITY", " SYSTEM " or " PUBLIC ", any structural or timing
    // mismatch, and a document that would come to more than 1.5 times the
    // text and the notes and 2 KiB; "Invalid Final Cut clock." for a missing
    // or malformed time; a LumraError naming the problem for XML that does
    // not parse.
    LumraAssemblyDocument(std::string_view xml, const std::vector<LumraAssemblySource>& sources, std::string title);

    // "The assembly did not preserve every saved range. Refresh the selection
    // and try again."
    static const LumraError& invalid();

    // The annotated FCPXML, UTF-8, declared not standalone.
    const std::string& data() const { return m_data; }
    // The list's name; not written into the document.
    const std::string& title() const { return m_title; }
    // Sources whose media is not the moment's original (ProRes editing copies).
    int64_t editingCopyCount() const { return m_editingCopyCount; }

private:
    std::string m_data;
    std::string m_title;
    int64_t m_editingCopyCount = 0;
};

} // namespace lumra
