#pragma once

#include "ranges/FileURL.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumra {

// The most a Final Cut document printed from `givenBytes` of XML may come
// to: 1.5 times as much and 2 KiB, room for elements put on lines of their
// own and for what must be escaped; past this, a document is refused, as
// soon as printing passes it.
constexpr size_t maximumPrintedXMLBytes(size_t givenBytes) {
    return givenBytes + givenBytes / 2 + 2048;
}

// One exported source range, screened, checked against the video and media it
// must come from, and rebuilt as a self-contained FCPXML 1.10 clip that Final
// Cut Pro imports. Only the constructor makes one, so every payload holds:
// clip duration and frame duration > 0, asset start >= 0, asset duration > 0,
// the clip inside the asset within 1e-6 s, a source URL naming the expected
// file, and the rules of the clip document that the viewer holds it to (one
// asset and formats only, a frame duration from 1/240 s to 1 s, the asset's
// format of the clip's frame duration: the clip's own when the export names
// none). Whether the range sits on whole frames is the frame grid's business.
class FCPXMLDragPayload {
public:
    // The lines of the note written into the clip. The first always; the
    // others mark a ProRes editing copy with the range it was rendered from.
    // Readers of clip notes look for exactly these prefixes.
    static constexpr std::string_view kVideoIDNote = "Lumra video ID: ";
    static constexpr std::string_view kOriginalSourceNote = "Original source: ";
    static constexpr std::string_view kOriginalStartNote = "Original start: ";
    static constexpr std::string_view kOriginalDurationNote = "Original duration: ";
    static constexpr std::string_view kOriginalFrameDurationNote = "Original frame duration: ";

    // The longest export read, and the longest document a payload holds, so
    // that the reveal, which takes documents up to this size, takes every
    // payload.
    static constexpr size_t kMaximumExportBytes = 8'388'608;
    static constexpr size_t kMaximumDataBytes = maximumPrintedXMLBytes(kMaximumExportBytes);

    // Throws LumraError: "Unsafe or oversized Final Cut XML." for text over
    // 8 MiB or holding "<!ENTITY", " SYSTEM " or " PUBLIC ", and for a
    // document that would hold the last two once printed or come to more
    // than 1.5 times the text and 2 KiB; a parse error for
    // malformed XML; "Lumra returned an unsupported source-range export. …" for
    // any structural mismatch (a comment or CDATA section in what is copied
    // included), an empty video id or one that cannot be written on a line of
    // XML, and media other than `expectedSourcePath`; "Invalid Final Cut
    // clock." for an unreadable time; "The prepared selection lies outside the
    // verified original." for a clip outside its asset.
    // `renderedFrom` (may be null) is the original range of a ProRes copy.
    FCPXMLDragPayload(std::string_view exportedXML, std::string_view videoId, std::string_view expectedSourcePath,
                      const FCPXMLDragPayload* renderedFrom);

    // Reads a Final Cut time value ("3600s", "1001/30000s") as seconds; the
    // result is always finite. Throws LumraError "Invalid Final Cut clock."
    // for anything else, a zero or negative denominator included.
    static double seconds(std::string_view text);

    // The rebuilt FCPXML document, UTF-8. Its clip holds one note, first:
    // the lines above, then what the export's own notes held.
    const std::string& data() const { return m_data; }
    // The clip's start, on the media's own time line, as written.
    const std::string& start() const { return m_start; }
    const std::string& duration() const { return m_duration; }
    const std::string& frameDuration() const { return m_frameDuration; }
    // The original media's URL as written in the export.
    const FileURL& sourceURL() const { return m_sourceURL; }
    // The origin of the media's time line (the asset's start), seconds.
    double sourceStartSeconds() const { return m_sourceStartSeconds; }
    double sourceDurationSeconds() const { return m_sourceDurationSeconds; }
    bool hasAudio() const { return m_hasAudio; }
    // nullopt when the export gave no channel count or not a plain integer.
    std::optional<int64_t> audioChannels() const { return m_audioChannels; }

private:
    struct Fields;
    explicit FCPXMLDragPayload(Fields&& fields);
    static Fields verified(std::string_view exportedXML, std::string_view videoId, std::string_view expectedSourcePath,
                           const FCPXMLDragPayload* renderedFrom);

    std::string m_data;
    std::string m_start;
    std::string m_duration;
    std::string m_frameDuration;
    FileURL m_sourceURL;
    double m_sourceStartSeconds = 0;
    double m_sourceDurationSeconds = 0;
    bool m_hasAudio = false;
    std::optional<int64_t> m_audioChannels;
};

} // namespace lumra
