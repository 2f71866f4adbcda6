#pragma once

#include "service/FrameRange.h"
#include "service/LumraError.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumra {

class FCPXMLDragPayload;

// The frame grid of one source video, taken from a verified export of it:
// frame duration, number of whole frames, and the origin of the media's own
// time line (FCPXML seconds). Frame i covers the media-relative seconds
// [i × frameDuration, (i + 1) × frameDuration); boundaries run 0...frameCount.
// Everything but verifiedSelection works in media-relative seconds.
class SourceFrameGrid {
public:
    // Throws "Invalid Final Cut clock." for an unreadable frame duration and
    // "Lumra did not provide a valid source frame grid." when the frame
    // duration is not positive or the media rounds to 0 or to 2^61 or more
    // frames.
    explicit SourceFrameGrid(const FCPXMLDragPayload& payload);

    // The error for a range that no longer fits the grid it was made on; the
    // user must select the result again for a fresh grid.
    static LumraError changed();

    double frameDuration() const { return m_frameDuration; }
    int64_t frameCount() const { return m_frameCount; }
    double origin() const { return m_origin; }

    FrameRange wholeClip() const { return FrameRange{.start = 0, .endExclusive = m_frameCount}; }

    // The media-relative time of a boundary or frame start; not clamped.
    double seconds(int64_t frame) const;

    // Three decimals and " s", with a decimal point whatever the locale:
    // 10.01 gives "10.010 s".
    static std::string displayTime(double seconds);

    // A typed In or Out time: "1.5", "1.5s", "1.5 s". A text still showing
    // displayTime of `shownBoundary` gives that boundary's exact time. nullopt
    // when the text is not a number; infinity and not-a-number are returned
    // as read, for the caller to refuse.
    std::optional<double> seconds(std::string_view typed, int64_t shownBoundary) const;

    // The end time to send when exporting a range that ends at `boundary`:
    // the boundary itself, except 0.499 of a frame before the media's end.
    double exportEnd(int64_t boundary) const;

    // The nearest boundary, halves to the later one, clamped to
    // 0...frameCount; infinities clamp too, and not-a-number gives 0.
    int64_t boundary(double seconds) const;

    // The frames a time span covers, never empty and always inside the clip:
    // a reversed or empty span selects one frame at its start.
    FrameRange selection(double start, double end) const;

    // The range of an exported payload, which must be whole frames of this
    // very grid within 1/10,000 of a frame. Throws changed() when it is not,
    // or the error of reading the payload's grid or times.
    FrameRange verifiedSelection(const FCPXMLDragPayload& payload) const;

    // The timeline's window around `match`: at least ten seconds (or the whole
    // clip), holding `including` with a margin where the clip allows.
    FrameRange zoomed(int64_t match, FrameRange including) const;

    bool operator==(const SourceFrameGrid&) const = default;

private:
    double m_frameDuration;
    int64_t m_frameCount;
    double m_origin;
};

} // namespace lumra
