#pragma once

#include "documents/FCPXMLReferenceClip.h"
#include "ranges/FileURL.h"
#include "service/LumraError.h"
#include "service/SecondsRange.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

struct LumraSearchResult;

// A snapshot of one Final Cut Pro project: every stretch of source media
// that its storyline and everything hanging from it shows, and a count of the
// places whose media cannot be mapped back to a plain source range
// (multicam, auditions, sync clips, transitions, retimed clips, unresolvable
// media). Read from the project's exported FCPXML alone; immutable.
class FCPXMLCutContext {
public:
    using Clock = std::chrono::system_clock;

    // One stretch of media that the project shows.
    struct Use {
        // Standardised, never null. Every use of one asset shares it: a
        // project may use a long URL thousands of times.
        std::shared_ptr<const FileURL> url;
        // Seconds from the start of the media's asset, inside the asset.
        SecondsRange range;
        // Present when the media is a ProRes editing copy of this system.
        std::optional<FCPXMLReferenceClip::Origin> origin;

        // Compares the URLs, not where they are kept.
        bool operator==(const Use& other) const {
            const bool sameURL = url == other.url || (url && other.url && *url == *other.url);
            return sameURL && range == other.range && origin == other.origin;
        }
    };

    // Reads a project. Throws invalid() for any document refused as a whole
    // (over the size limit, unsafe, malformed, unsupported version, too deep
    // or too large a tree, not exactly one project, a story element without a
    // duration, compound clips nested more than 15 deep, more than 20,000
    // story elements or 1,200,000 child nodes walked), and "Invalid Final Cut
    // clock." for a time attribute that is present but unreadable. The
    // storyline is placed from the sequence's start timecode; connected clips
    // and storylines show wherever the project does, past their parent's
    // edges; a conformed clip plays its media at the rate Final Cut gives it
    // in the timeline it lies in.
    explicit FCPXMLCutContext(std::string_view data, Clock::time_point capturedAt = Clock::now());

    // "Drop one Final Cut project, or open its exported FCPXML."
    static const LumraError& invalid();

    // 1 to 200 user-perceived characters; "Final Cut project" when the
    // project has no name.
    const std::string& name() const { return m_name; }
    // In the order the storyline is walked; one media file may appear often.
    const std::vector<Use>& uses() const { return m_uses; }
    int64_t unverifiedCount() const { return m_unverifiedCount; }
    Clock::time_point capturedAt() const { return m_capturedAt; }

    bool operator==(const FCPXMLCutContext&) const = default;

private:
    std::string m_name;
    std::vector<Use> m_uses;
    int64_t m_unverifiedCount = 0;
    Clock::time_point m_capturedAt;
};

// The key under which one search hit is known across result lists: result
// id, video id, start, end and content type, one per line. Only compared,
// never parsed.
std::string cutKey(const LumraSearchResult& result);

} // namespace lumra
