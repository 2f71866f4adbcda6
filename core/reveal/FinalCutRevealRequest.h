#pragma once

#include "ranges/FCPXMLDragPayload.h"
#include "reveal/Uuid.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace lumra {

// One verified source range handed to the viewer; the content of the
// request file. JSON: {"id": canonical text, "createdAt": seconds since
// 2001-01-01 00:00:00 UTC, "xml": Base64 of the FCPXML bytes}.
class FinalCutRevealRequest {
public:
    // What the viewer needs to show the range in Final Cut Pro.
    struct Selection {
        // The import document: FCPXML 1.10 whose library holds the event
        // "Lumra Search" with the one clip, named `title`.
        std::string xml;
        // The clip's name in Final Cut Pro: the same for the same source,
        // asset start and frame duration on every run.
        std::string title;
        // In and Out in seconds from the media's first frame, on whole frames.
        double start = 0;
        double end = 0;
        double frameDuration = 0;
        double sourceDuration = 0;

        bool operator==(const Selection&) const = default;
    };

    // Refused from this size on: every payload's document is shorter.
    static constexpr size_t kMaximumXMLBytes = FCPXMLDragPayload::kMaximumDataBytes + 1;
    static constexpr double kMaximumAge = 300;            // seconds, either way
    static constexpr const char* kEventName = "Lumra Search";

    // A new id, the present time and the payload's FCPXML document.
    explicit FinalCutRevealRequest(const FCPXMLDragPayload& payload);
    FinalCutRevealRequest(Uuid id, double createdAt, std::string xml);

    // The present time as seconds since 2001-01-01 00:00:00 UTC.
    static double currentTime();

    const Uuid& id() const { return m_id; }
    double createdAt() const { return m_createdAt; }
    const std::string& xml() const { return m_xml; }

    std::string json() const;
    // Throws RevealDecodingError unless `text` is one JSON object with a UUID
    // "id" (either case), a number "createdAt" and strict Base64 "xml"; other
    // keys are ignored.
    static FinalCutRevealRequest decoded(std::string_view text);

    // Checks the request as the viewer must before it touches Final Cut Pro
    // and builds the selection. Throws RevealError::invalidRequest for a stale
    // or oversized request, FCPXML of any other shape than the panel's clip
    // document, or one whose import document would come to more than 1.5
    // times its size and 2 KiB, RevealError::missingMedia when the media file does not exist,
    // LumraError "The Final Cut XML could not be read: …" when the text is not
    // well-formed XML and LumraError "Invalid Final Cut clock." for an
    // unreadable time. Reads the present time and the file system only.
    Selection selection() const;
    // As above, at the given present time (seconds since 2001).
    Selection selection(double now) const;

    bool operator==(const FinalCutRevealRequest&) const = default;

private:
    Uuid m_id;
    double m_createdAt;
    std::string m_xml;
};

} // namespace lumra
