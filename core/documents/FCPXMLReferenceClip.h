#pragma once

#include "ranges/FileURL.h"
#include "service/FrameRange.h"
#include "service/SecondsRange.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumra {

class SourceFrameGrid;

// One clip dragged out of Final Cut Pro (or exported and opened), read from
// the FCPXML bytes alone: its name, the original media file, its range in
// that media, the library video id of its notes and, for a ProRes editing
// copy made by this system, where the copy came from. Only the constructor
// makes one, so every reader value holds a range with 0 <= lower < upper <=
// the asset's duration.
class FCPXMLReferenceClip {
public:
    // The largest Final Cut document accepted anywhere, in bytes.
    static constexpr size_t sizeLimit = 8'388'608;

    // Where a ProRes editing copy was rendered from. Times in seconds: `start`
    // is Final Cut time of the original (it includes the original asset's
    // start); `duration` and `frameDuration` are > 0.
    struct Origin {
        std::string videoID;
        std::string fileName;
        double start = 0;
        double duration = 0;
        double frameDuration = 0;

        bool operator==(const Origin&) const = default;
    };

    struct Provenance {
        std::optional<std::string> id;
        std::optional<Origin> origin;

        bool operator==(const Provenance&) const = default;
    };

    // Reads one clip. Throws LumraError messages: "This Final Cut document is
    // too large or unsafe to read." (over sizeLimit, not UTF-8, "<!ENTITY"),
    // "This Final Cut document has an unsupported XML declaration.", "Choose
    // one clip with a single original video source." (malformed XML, not
    // exactly one clip, a retimed clip, audio only, …), "Final Cut did not
    // provide a local original media path.", "The Final Cut clip is missing
    // its source time range.", "Invalid Final Cut clock.", "The selected
    // range falls outside its original media.", and the errors of
    // provenance().
    explicit FCPXMLReferenceClip(std::string_view data);

    // The library video id and, for a ProRes editing copy of this system
    // (media named "Lumra-<UUID>.mov" in Movies/Lumra Final Cut Media of the
    // account's home), its origin, read from the clip's note lines. A note
    // field counts only when all its lines agree. Throws "The local account
    // directory is unavailable." and, for a copy without complete, consistent
    // note lines, "The ProRes copy is missing its Lumra source information.
    // Export the clip with its note or use the original rush."
    static Provenance provenance(std::string_view notes, const FileURL& mediaURL, double assetDuration);

    // The clip's range as whole frames of `grid`, the frame grid of the
    // library video it was resolved to; a copy's range is moved onto the
    // original's time line first. Throws "This selection no longer matches
    // the source in Lumra." for another frame duration or a range outside the
    // grid.
    FrameRange sourceRange(const SourceFrameGrid& grid) const;

    const std::string& name() const { return m_name; }
    // Standardised; names a local file.
    const FileURL& mediaURL() const { return m_mediaURL; }
    // Seconds from the start of the media.
    SecondsRange range() const { return m_range; }
    // Exactly as written in the note, when it is a UUID.
    const std::optional<std::string>& videoID() const { return m_videoID; }
    const std::optional<Origin>& origin() const { return m_origin; }

private:
    struct Fields;
    explicit FCPXMLReferenceClip(Fields&& fields);
    static Fields read(std::string_view data);

    std::string m_name;
    FileURL m_mediaURL;
    SecondsRange m_range;
    std::optional<std::string> m_videoID;
    std::optional<Origin> m_origin;
};

} // namespace lumra
