/*
 * Tests final_cut_xml::playbackRate across a table of media and timeline rates, each written as
 * frames over seconds. For the pairs listed first, the media is conformed: it plays at the
 * timeline rate, at half of it (23.976 in 50 plays at 25), or at double a matching lower rate (50
 * in 24 plays at 48). Every other pair keeps the media's own rate. Results are compared with
 * isSameAs, not field by field.
 */
#include "documents/impl/FinalCutXml.h"

#include <gtest/gtest.h>

#include <string>

namespace lumra {
namespace {

using final_cut_xml::Rate;

// Rates as Final Cut's formats write their frame durations.
const Rate k23976{.frames = 24'000, .seconds = 1001};
const Rate k24{.frames = 2400, .seconds = 100};
const Rate k25{.frames = 2500, .seconds = 100};
const Rate k2997{.frames = 30'000, .seconds = 1001};
const Rate k30{.frames = 3000, .seconds = 100};
const Rate k47952{.frames = 48'000, .seconds = 1001};
const Rate k48{.frames = 4800, .seconds = 100};
const Rate k50{.frames = 5000, .seconds = 100};
const Rate k5994{.frames = 60'000, .seconds = 1001};
const Rate k60{.frames = 6000, .seconds = 100};
// 120 fps is written as 120/1, unlike the other rates, which are scaled by 100 or 1001.
const Rate k120{.frames = 120, .seconds = 1};

TEST(ConformChart, MediaPlaysAtAConformedRateOnlyForFinalCutsPairs) {
    // name labels the failure; playsAt is the rate the media is expected to play at on that
    // timeline.
    const struct {
        const char* name;
        Rate media;
        Rate timeline;
        Rate playsAt;
    } cases[] = {
        // The pairs Final Cut changes the speed of.
        {"23.976 in 24", k23976, k24, k24},
        {"23.976 in 25", k23976, k25, k25},
        {"23.976 in 50", k23976, k50, k25},
        {"24 in 25", k24, k25, k25},
        {"24 in 50", k24, k50, k25},
        {"24 in 23.976", k24, k23976, k23976},
        {"25 in 23.976", k25, k23976, k23976},
        {"25 in 24", k25, k24, k24},
        {"29.97 in 30", k2997, k30, k30},
        {"29.97 in 60", k2997, k60, k30},
        {"30 in 29.97", k30, k2997, k2997},
        {"30 in 59.94", k30, k5994, k2997},
        {"50 in 23.976", k50, k23976, k47952},
        {"50 in 24", k50, k24, k48},
        {"59.94 in 30", k5994, k30, k60},
        {"59.94 in 60", k5994, k60, k60},
        {"60 in 29.97", k60, k2997, k5994},
        {"60 in 59.94", k60, k5994, k5994},
        // Every other pair is only sampled.
        {"23.976 in 29.97", k23976, k2997, k23976},
        {"23.976 in 30", k23976, k30, k23976},
        {"23.976 in 59.94", k23976, k5994, k23976},
        {"23.976 in 60", k23976, k60, k23976},
        {"24 in 30", k24, k30, k24},
        {"25 in 30", k25, k30, k25},
        {"25 in 50", k25, k50, k25},
        {"29.97 in 25", k2997, k25, k2997},
        {"29.97 in 59.94", k2997, k5994, k2997},
        {"30 in 60", k30, k60, k30},
        {"50 in 25", k50, k25, k50},
        {"60 in 30", k60, k30, k60},
        {"48 in 24", k48, k24, k48},
        {"120 in 60", k120, k60, k120},
        {"24 in 24", k24, Rate{.frames = 24, .seconds = 1}, k24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On failure the output shows the returned rate as frames/seconds, e.g. 48000/1001 for
        // 47.952.
        const Rate played = final_cut_xml::playbackRate(c.media, c.timeline);
        EXPECT_TRUE(played.isSameAs(c.playsAt)) << played.frames << "/" << played.seconds;
    }
}

} // namespace
} // namespace lumra
