#include "chrome/LumraFont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QStringList>

#include <gtest/gtest.h>

namespace lumra {
namespace {

// Every family the machine has, so that a family whose own digits differ in
// width (a script or a geometric face) tries the fixed-width stand-in.
TEST(LumraFont, EveryInstalledFamilyGivesDigitsOfOneWidth) {
    const QString fixedFamily = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
    for (const QString& family : QFontDatabase::families()) {
        SCOPED_TRACE(family.toStdString());
        for (const QFont::Weight weight : {QFont::Normal, QFont::Medium}) {
            const QFont font = LumraFont::tabularDigits(QFont(family), 11, weight);
            EXPECT_EQ(font.pixelSize(), 11);
            EXPECT_EQ(font.weight(), weight);
            const QFontMetricsF metrics(font);
            EXPECT_DOUBLE_EQ(metrics.horizontalAdvance("1111"), metrics.horizontalAdvance("8080"));
            if (!LumraFont::hasTabularDigits(QFont(family, 11, weight))) {
                EXPECT_EQ(QFontInfo(font).family(), fixedFamily);
            } else {
                EXPECT_EQ(font.family(), family);
            }
        }
    }
}

} // namespace
} // namespace lumra
