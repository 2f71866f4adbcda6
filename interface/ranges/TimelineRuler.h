#pragma once

#include <QString>

#include <vector>

namespace lumra {

// The time ruler above the source timeline's strip: a major step of 1, 2 or 5
// times a power of ten chosen so that a major step covers at least 85 points,
// minor ticks half way between, and a label at every major tick. Times are
// media-relative seconds (0 is the media's first frame), not timecode.
struct TimelineRuler {
    struct Tick {
        double x = 0;        // in the timeline's coordinates
        double seconds = 0;
        bool isMajor = false;

        bool operator==(const Tick&) const = default;
    };

    double majorStep = 0;
    double minorStep = 0;
    int decimals = 0;  // of the labels: 0 from 1 s up, 1 from 0.1 s, else 2
    std::vector<Tick> ticks;

    // The ruler of a window of `span` seconds from `start`, laid over a strip
    // from `stripMinX` that is `stripWidth` wide. No ticks when the span is
    // not a positive finite number.
    static TimelineRuler of(double start, double span, double stripMinX, double stripWidth);

    // "5 s", "0.5 s", "0.05 s", with a decimal point whatever the locale.
    QString label(double seconds) const;

    // The left edge of a label centred on `tickX`, moved inside the view where
    // it would stick out (when the label is wider than the view, it begins
    // left of 0 so that it ends on the right edge).
    static double labelLeft(double tickX, double labelWidth, double viewWidth);

    // Tick marks end on the baseline: majors 5 points tall, minors 2.
    static constexpr double kBaselineY = 19;
    static constexpr double kBaselineHeight = 0.5;
    static constexpr double kMajorTickHeight = 5;
    static constexpr double kMinorTickHeight = 2;
    static constexpr double kTickWidth = 0.5;
    static constexpr double kPointsPerMajorStep = 85;
};

} // namespace lumra
