/*
 * Checks the date helper that reads internet date-and-time text in two forms, one with whole
 * seconds and one with a fraction, and that writes a day as abbreviated month and day. Each parse
 * case gives the UTC instant that each form should return, so a text accepted by one form must be
 * refused by the other. The combined reader is expected to return whichever form accepts. The
 * day-text tests pass the locale in explicitly. The last test swaps the process time zone and then
 * puts it back.
 */
#include "handoff/HandoffDate.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace lumra {
namespace {

using Seconds = HandoffDate::Seconds;

// Builds an instant fixed in UTC, so expected values do not depend on the zone of the machine
// running the tests.
QDateTime utc(int year, int month, int day, int hour, int minute, int second, int millisecond = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, millisecond), QTimeZone::utc());
}

TEST(HandoffDateParse, EachFormReadsOnlyItsOwnSeconds) {
    struct Case {
        const char* text;
        std::optional<QDateTime> whole;
        std::optional<QDateTime> fractional;
    };
    // A text with no fraction sets only `whole`, and one with a fraction sets only `fractional`;
    // nullopt in both means both forms refuse it. Worked offset: 22:00 at -03:30 plus 3 h 30 min
    // is 01:30 on the next day, which is also the next year.
    const Case cases[] = {
        {"2024-05-01T10:00:00Z", utc(2024, 5, 1, 10, 0, 0), std::nullopt},
        {"2024-05-01T10:00:00.250Z", std::nullopt, utc(2024, 5, 1, 10, 0, 0, 250)},
        {"2024-05-01T10:00:00.5Z", std::nullopt, utc(2024, 5, 1, 10, 0, 0, 500)},
        // Digits past the thousandth are cut, not rounded into the next second.
        {"2024-05-01T10:00:59.999999Z", std::nullopt, utc(2024, 5, 1, 10, 0, 59, 999)},
        // Offsets count back to UTC, across midnight and the year's end.
        {"2024-05-01T01:30:00+02:00", utc(2024, 4, 30, 23, 30, 0), std::nullopt},
        {"2024-12-31T22:00:00-0330", utc(2025, 1, 1, 1, 30, 0), std::nullopt},
        {"2024-05-01T12:00:00.125+05:30", std::nullopt, utc(2024, 5, 1, 6, 30, 0, 125)},
        {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0), std::nullopt},
        // Not an internet date and time.
        {"2023-02-29T00:00:00Z", std::nullopt, std::nullopt}, // no such day
        {"2024-05-01T24:00:00Z", std::nullopt, std::nullopt},
        {"2024-05-01T10:00:60Z", std::nullopt, std::nullopt},
        {"2024-13-01T10:00:00Z", std::nullopt, std::nullopt},
        {"2024-05-01T10:00:00", std::nullopt, std::nullopt},   // no zone
        {"2024-05-01 10:00:00Z", std::nullopt, std::nullopt},  // no T
        {"2024-05-01T10:00Z", std::nullopt, std::nullopt},     // no seconds
        {"2024-05-01", std::nullopt, std::nullopt},
        {"2024-05-01T10:00:00.Z", std::nullopt, std::nullopt}, // empty fraction
        {"2024-05-01T10:00:00+25:00", std::nullopt, std::nullopt},
        {"2024-05-01T10:00:00Z\n", std::nullopt, std::nullopt},
        {" 2024-05-01T10:00:00Z", std::nullopt, std::nullopt},
        {"２０２４-05-01T10:00:00Z", std::nullopt, std::nullopt}, // full-width digits
        {"not a date", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(HandoffDate::parse(text, Seconds::Whole), c.whole);
        EXPECT_EQ(HandoffDate::parse(text, Seconds::Fractional), c.fractional);
        // At most one expectation is set per case, so the combined reader must give the one form
        // that accepts, or nothing.
        EXPECT_EQ(HandoffDate::parseEither(text), c.whole ? c.whole : c.fractional);
    }
}

TEST(HandoffDateDayText, AbbreviatedMonthAndDayInTheLocalesOrder) {
    struct Case {
        QLocale locale;
        const char* expected;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "May 1"},
        {QLocale(QLocale::German, QLocale::Germany), "1. Mai"},
        {QLocale(QLocale::French, QLocale::France), "1 mai"},
    };
    // Noon UTC stays on May 1 in any zone less than twelve hours from UTC, so only the locale
    // changes the expected text.
    const QDateTime noon = utc(2024, 5, 1, 12, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(HandoffDate::dayText(noon, c.locale), QString::fromUtf8(c.expected));
    }
    EXPECT_EQ(HandoffDate::dayText(utc(2024, 11, 23, 12, 0, 0), QLocale(QLocale::English, QLocale::UnitedStates)),
              "Nov 23");
}

// The day is the one on the editor's clock: two in the morning UTC is still
// the evening before five hours west of it.
TEST(HandoffDateDayText, FollowsTheLocalTimeZone) {
    // The old value and whether TZ was set at all are both kept, because restoring an empty value
    // is not the same as unsetting it.
    const QByteArray previous = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    // EST5 is a POSIX zone rule: five hours behind UTC with no daylight saving, so the result is
    // the same all year.
    qputenv("TZ", "EST5");
    // The C library caches the zone, and tzset makes it read TZ again before the day text is
    // computed.
    tzset();
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // 02:00 UTC minus five hours is 21:00 on April 30.
    EXPECT_EQ(HandoffDate::dayText(*HandoffDate::parseEither("2024-05-01T02:00:00Z"), english), "Apr 30");
    // 06:00 UTC minus five hours is 01:00 on May 1; this text also goes through the fractional
    // form.
    EXPECT_EQ(HandoffDate::dayText(*HandoffDate::parseEither("2024-05-01T06:00:00.000Z"), english), "May 1");
    // Restores the caller's zone so later tests in the same process see the original clock.
    if (hadZone) {
        qputenv("TZ", previous);
    } else {
        qunsetenv("TZ");
    }
    tzset();
}

} // namespace
} // namespace lumra
