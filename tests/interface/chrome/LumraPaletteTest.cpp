/*
 * Pins the palette's fixed colours, the identity of their shared objects, withAlpha, the contrast
 * ratio and setTextColor. The accessors return references to QColor objects, so the test can
 * compare addresses across threads and keep references inside its case table. The contrast cases
 * run from the ratio's extremes to colours that differ in only one channel. The last test checks
 * that setting a text colour on a widget leaves the rest of its palette alone.
 */
#include "chrome/LumraPalette.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace lumra {
namespace {

// The Case holds a reference to each colour, which stays valid because the accessors return
// references to objects that outlive the table.
TEST(LumraPalette, FixedSrgbComponents) {
    struct Case {
        const char* name;
        const QColor& color;
        double red, green, blue, alpha;
    };
    const Case cases[] = {
        {"background", LumraPalette::background(), 0.046607, 0.064381, 0.07999, 1},
        {"panel", LumraPalette::panel(), 0.101135, 0.118394, 0.133702, 1},
        {"raised", LumraPalette::raised(), 0.126808, 0.144528, 0.16028, 1},
        {"inset", LumraPalette::inset(), 0.064146, 0.080637, 0.095201, 1},
        {"media", LumraPalette::media(), 0, 0, 0, 1},
        {"edge", LumraPalette::edge(), 0.219768, 0.242767, 0.263255, 0.86},
        {"foreground", LumraPalette::foreground(), 0.900504, 0.910128, 0.918811, 1},
        {"muted", LumraPalette::muted(), 0.613722, 0.636281, 0.656545, 1},
        {"action", LumraPalette::action(), 0.127659, 0.441864, 0.799555, 1},
        {"active", LumraPalette::active(), 0.286888, 0.589176, 0.959802, 1},
        {"selected", LumraPalette::selected(), 0.246751, 0.417444, 0.632707, 0.42},
        {"ready", LumraPalette::ready(), 0.405774, 0.822768, 0.512227, 1},
        {"warning", LumraPalette::warning(), 0.955329, 0.644127, 0.217158, 1},
    };
    // Each component must match within 1e-5, and the colour must stay in the RGB spec, so the
    // component values are read without conversion.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // QColor keeps 16 bits per component: far finer than any screen.
        EXPECT_EQ(c.color.spec(), QColor::Rgb);
        EXPECT_NEAR(c.color.redF(), c.red, 1e-5);
        EXPECT_NEAR(c.color.greenF(), c.green, 1e-5);
        EXPECT_NEAR(c.color.blueF(), c.blue, 1e-5);
        EXPECT_NEAR(c.color.alphaF(), c.alpha, 1e-5);
    }
}

// Eight threads call warning() at the same time and each records the address it gets. Every
// address must equal the one from a later call, so there is a single object per colour.
TEST(LumraPalette, OneObjectPerColourAlsoUnderConcurrentFirstReads) {
    std::vector<const QColor*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &LumraPalette::warning(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const QColor* color : seen) {
        EXPECT_EQ(color, &LumraPalette::warning());
    }
    // withAlpha replaces only the alpha: the alpha becomes 0.28 and the RGB value is unchanged.
    EXPECT_NEAR(LumraPalette::withAlpha(LumraPalette::muted(), 0.28).alphaF(), 0.28, 1e-5);
    EXPECT_EQ(LumraPalette::withAlpha(LumraPalette::muted(), 0.28).rgb(), LumraPalette::muted().rgb());
}

TEST(LumraPalette, ContrastOfTwoColours) {
    struct Case {
        QColor a, b;
        double ratio;
    };
    // The ratio is the same for either order of the colours. White at 10% alpha on black still
    // gives 21, so alpha plays no part. A colour against itself gives 1.
    const Case cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::black, 21.0},                  // either order
        {QColor(119, 119, 119), Qt::white, 4.48},      // the grey just short of 4.5
        {QColor(0, 0, 255), Qt::white, 8.59},          // blue weighs least
        {QColor(0, 255, 0), Qt::black, 15.3},          // green weighs most
        {LumraPalette::raised(), LumraPalette::raised(), 1.0},
        {LumraPalette::withAlpha(Qt::white, 0.1), Qt::black, 21.0}, // alpha ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.name().toStdString() + " on " + c.b.name().toStdString());
        // A tolerance of 0.01 allows the two-decimal expected ratios.
        EXPECT_NEAR(LumraPalette::contrast(c.a, c.b), c.ratio, 0.01);
    }
}

// Window is set to panel before the call, so that any overwrite of other roles by setTextColor
// would show up.
TEST(LumraPalette, TextColourLeavesTheOtherColours) {
    QLabel label;
    QPalette own = label.palette();
    own.setColor(QPalette::Window, LumraPalette::panel());
    label.setPalette(own);
    LumraPalette::setTextColor(&label, LumraPalette::warning());
    // WindowText must change in all three colour groups, so disabled and inactive labels also use
    // the new colour.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        SCOPED_TRACE(static_cast<int>(group));
        EXPECT_EQ(label.palette().color(group, QPalette::WindowText), LumraPalette::warning());
        EXPECT_EQ(label.palette().color(group, QPalette::Window), LumraPalette::panel());
    }
}

} // namespace
} // namespace lumra
