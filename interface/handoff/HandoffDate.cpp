#include "handoff/HandoffDate.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace lumra {

namespace {

// ASCII digits only: \d would also take other scripts' digits.
const QRegularExpression& internetDateTime() {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})"
                       "(?:\\.([0-9]+))?(Z|[+-][0-9]{2}:?[0-9]{2})")));
    return pattern;
}

// The run of one format letter that starts at `from`, or -1.
qsizetype findField(const QString& format, QChar letter, qsizetype from = 0) {
    bool quoted = false;
    for (qsizetype index = from; index < format.size(); ++index) {
        const QChar character = format.at(index);
        if (character == QLatin1Char('\'')) {
            quoted = !quoted;
        } else if (!quoted && character == letter) {
            return index;
        }
    }
    return -1;
}

qsizetype runEnd(const QString& format, qsizetype start) {
    qsizetype end = start;
    while (end < format.size() && format.at(end) == format.at(start)) {
        ++end;
    }
    return end;
}

// The day-of-month field ("d" or "dd", not the weekday's "ddd"), or -1.
qsizetype findDayOfMonth(const QString& format) {
    for (qsizetype index = findField(format, QLatin1Char('d')); index >= 0;
         index = findField(format, QLatin1Char('d'), runEnd(format, index))) {
        if (runEnd(format, index) - index <= 2) {
            return index;
        }
    }
    return -1;
}

// The locale's long date reduced to its month and day with what stands between
// them ("MMMM d" → "MMM d", "d. MMMM" → "d. MMM"), so that each language keeps
// its own order and punctuation.
QString monthDayFormat(const QLocale& locale) {
    const QString longFormat = locale.dateFormat(QLocale::LongFormat);
    const qsizetype day = findDayOfMonth(longFormat);
    const qsizetype month = findField(longFormat, QLatin1Char('M'));
    if (day < 0 || month < 0) {
        return QStringLiteral("MMM d");
    }
    const qsizetype dayEnd = runEnd(longFormat, day);
    const qsizetype monthEnd = runEnd(longFormat, month);
    if (day < month) {
        return QStringLiteral("d") + longFormat.mid(dayEnd, month - dayEnd) + QStringLiteral("MMM");
    }
    return QStringLiteral("MMM") + longFormat.mid(monthEnd, day - monthEnd) + QStringLiteral("d");
}

} // namespace

std::optional<QDateTime> HandoffDate::parse(const QString& text, Seconds seconds) {
    const QRegularExpressionMatch match = internetDateTime().match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const bool hasFraction = match.capturedLength(7) > 0;
    if (hasFraction != (seconds == Seconds::Fractional)) {
        return std::nullopt;
    }
    const auto number = [&match](int group) { return match.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    int milliseconds = 0;
    if (hasFraction) {
        // Thousandths are all a date needs; further digits are cut, not rounded.
        milliseconds = match.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    }
    const QTime time(number(4), number(5), number(6), milliseconds);
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }

    int offsetSeconds = 0;
    const QString zone = match.captured(8);
    if (zone != QLatin1String("Z")) {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.mid(2).toInt();
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = (hours * 60 + minutes) * 60 * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    // The wall time at that offset, counted back to UTC.
    return QDateTime(date, time, QTimeZone::utc()).addSecs(-offsetSeconds);
}

std::optional<QDateTime> HandoffDate::parseEither(const QString& text) {
    if (auto whole = parse(text, Seconds::Whole)) {
        return whole;
    }
    return parse(text, Seconds::Fractional);
}

QString HandoffDate::dayText(const QDateTime& instant, const QLocale& locale) {
    return locale.toString(instant.toLocalTime().date(), monthDayFormat(locale));
}

} // namespace lumra
