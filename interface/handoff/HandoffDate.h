#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

namespace lumra {

// The creation time of a handoff, which the service sends as an internet date
// and time ("2024-05-01T10:00:00Z", "2024-05-01T12:00:00.250+02:00"), and its
// short form in an entry row.
class HandoffDate {
public:
    HandoffDate() = delete;

    enum class Seconds {
        Whole,      // "…T10:00:00Z"; a fraction is refused
        Fractional, // "…T10:00:00.250Z"; the fraction is required
    };

    // The instant the text names: a four-digit year, dashes, "T", hours,
    // minutes and seconds with colons, then "Z" or an offset (+hh:mm or
    // +hhmm). Nothing for any other text, an impossible day or hour included.
    static std::optional<QDateTime> parse(const QString& text, Seconds seconds);

    // Whole seconds first, then fractional ones; nothing when neither reads.
    static std::optional<QDateTime> parseEither(const QString& text);

    // The abbreviated month name and the day of the month without a leading
    // zero, in the order and words of `locale`, on the calendar day the
    // instant falls on in the local time zone: "May 1" in American English.
    static QString dayText(const QDateTime& instant, const QLocale& locale);
};

} // namespace lumra
