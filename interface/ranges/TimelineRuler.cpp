/*
 * Builds a ruler for one visible window. It picks the step sizes, lists a tick at every minor step
 * inside the window, and keeps labels inside the view.
 */
#include "ranges/TimelineRuler.h"

#include <algorithm>
#include <cmath>

namespace lumra {

TimelineRuler TimelineRuler::of(double start, double span, double stripMinX, double stripWidth) {
    TimelineRuler ruler;
    // Seconds per 85 points. A strip narrower than that counts as one step. For 10 s over 340
    // points: 4 steps, so rough = 2.5.
    const double rough = span / std::max(1.0, stripWidth / kPointsPerMajorStep);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    ruler.majorStep = 10 * power;
    for (const double multiple : {1.0, 2.0, 5.0}) {
        // The smallest of 1, 2 and 5 × the power that reaches rough. With rough 2.5 and power 1
        // that is 5; with rough 6 none reaches it, so 10 × power stays.
        if (multiple * power >= rough) {
            ruler.majorStep = multiple * power;
            break;
        }
    }
    ruler.minorStep = ruler.majorStep / 2;
    ruler.decimals = ruler.majorStep >= 1 ? 0 : ruler.majorStep >= 0.1 ? 1 : 2;

    // The steps are filled in first; a zero, negative or non-finite span makes log10 non-finite,
    // and such a ruler is returned with steps but no ticks.
    if (!std::isfinite(start) || !std::isfinite(span) || span <= 0 || !std::isfinite(ruler.minorStep) ||
        ruler.minorStep <= 0) {
        return ruler;
    }
    // Ticks fall on whole multiples k of the minor step; even k are major. With start 1.2 and
    // minor 2.5, k starts at 1: a minor tick at 2.5, then a major one at 5.
    const double first = std::ceil(start / ruler.minorStep);
    const double last = std::floor((start + span) / ruler.minorStep);
    for (double k = first; k <= last; ++k) {
        const double t = k * ruler.minorStep;
        ruler.ticks.push_back(Tick{.x = stripMinX + (t - start) / span * stripWidth,
                                   .seconds = t,
                                   .isMajor = std::fmod(k, 2.0) == 0});
    }
    return ruler;
}

QString TimelineRuler::label(double seconds) const {
    return QString::asprintf("%.*f s", decimals, seconds);
}

double TimelineRuler::labelLeft(double tickX, double labelWidth, double viewWidth) {
    // The min is applied last, so a label wider than the view ends on its right edge even if that
    // puts its left edge below 0.
    return std::min(std::max(tickX - labelWidth / 2, 0.0), viewWidth - labelWidth);
}

} // namespace lumra
