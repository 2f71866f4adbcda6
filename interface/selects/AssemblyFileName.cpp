/*
 * Turns an assembly title into a proposed file name. It replaces characters that cannot appear,
 * cuts the result to whole user-perceived characters, and falls back to a fixed stem when nothing
 * is left.
 */
#include "selects/AssemblyFileName.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QTextBoundaryFinder>

#include <string>

namespace lumra {

namespace {

// The count is of grapheme clusters, so a letter with a combining accent, or a flag made of two
// code points, counts as one.
constexpr int kMaximumCharacters = 120;
// ".fcpxml" alone would name a hidden file.
constexpr const char* kUntitled = "Assembly";

} // namespace

std::string assemblyFileName(const std::string& title) {
    QString cleaned;
    // toUcs4 walks code points, so a surrogate pair is tested and copied as one character.
    for (const uint value : QString::fromStdString(title).toUcs4()) {
        const char32_t point = static_cast<char32_t>(value);
        const QChar::Category category = QChar::category(point);
        if (category == QChar::Other_Control || category == QChar::Other_Format) {
            cleaned += QLatin1Char(' ');
        } else if (point == U'/' || point == U':') {
            cleaned += QLatin1Char('-');
        } else {
            cleaned += QString::fromUcs4(&point, 1);
        }
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, cleaned);
    int count = 0;
    qsizetype end = 0;
    // Each boundary moves `end` past one more cluster, and the loop stops at 120 clusters or when
    // toNextBoundary returns -1 at the end of the text. For "ab" the boundaries are 1 and 2, so
    // `end` is 2; left(end) never splits a cluster.
    while (count < kMaximumCharacters) {
        const qsizetype boundary = graphemes.toNextBoundary();
        if (boundary < 0) {
            break;
        }
        end = boundary;
        ++count;
    }
    const std::string name = cleaned.left(end).toStdString();
    // A title of "" or of lone unreadable bytes that clean to nothing gives "Assembly.fcpxml".
    return (name.empty() ? std::string(kUntitled) : name) + ".fcpxml";
}

} // namespace lumra
