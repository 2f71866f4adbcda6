/*
 * Renders the handoff panel in two states and compares sampled pixels with the palette's fills, so
 * colours are checked without a reference image. The fixture pins the default locale, and `render`
 * flushes pending events before grabbing the widget. When a folder is named in the environment,
 * `render` also saves the picture there. A sample inbox decoded from JSON holds a nine-passage set
 * of selections and a sequence. The test samples the margin, the empty part of the entry list and
 * the primary button, first idle and then busy with the sequence chosen.
 */
#include "handoff/LumraHandoffView.h"

#include "chrome/LumraPalette.h"
#include "service/LumraHandoffInbox.h"
#include "HangBound.h"

#include <QApplication>
#include <QImage>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace lumra {
namespace {

using nlohmann::json;

// Every passage comes from the same 24000/1001 file with 100000 source frames; only the name and
// the frame range differ.
json passage(const std::string& name, int64_t start, int64_t end) {
    return {{"videoId", "v1"},       {"fileName", "A001.mov"}, {"filePath", "/media/A001.mov"}, {"name", name},
            {"startFrame", start},   {"endFrame", end},        {"sourceFrames", 100000},        {"fpsNum", 24000},
            {"fpsDen", 1001},        {"sourceTimecodeFrames", 0}};
}

LumraHandoffInbox sampleInbox() {
    json picks = json::array();
    for (int index = 0; index < 9; ++index) {
        // Each passage is 240 frames long, and each one starts 400 frames after the last: take 1
        // spans 2880–3120 and take 9 spans 6080–6320.
        picks.push_back(passage("Take " + std::to_string(index + 1), 2880 + index * 400, 3120 + index * 400));
    }
    // Decoded the way the service's answer is; the sequence's fractional createdAt exercises the
    // second date form.
    return LumraHandoffInbox::decode(json{
        {"workspaceId", "w1"},
        {"entries",
         json::array({
             {{"id", "a"}, {"title", "Interview picks"}, {"createdAt", "2024-05-01T12:00:00Z"}, {"kind", "selections"},
              {"clips", picks}},
             {{"id", "s"}, {"title", "Assembly v2"}, {"createdAt", "2024-11-23T12:00:00.250Z"}, {"kind", "sequence"}},
         })},
    });
}

// `top` at `alpha` over an opaque `bottom`, as a grab shows it.
QColor over(const QColor& top, double alpha, const QColor& bottom) {
    // Linear blend of each channel, ignoring alpha so the result is opaque: red 1.0 over 0.0 at
    // 0.55 gives 0.55.
    return QColor::fromRgbF(static_cast<float>(top.redF() * alpha + bottom.redF() * (1 - alpha)),
                            static_cast<float>(top.greenF() * alpha + bottom.greenF() * (1 - alpha)),
                            static_cast<float>(top.blueF() * alpha + bottom.blueF() * (1 - alpha)));
}

void expectNear(const QColor& actual, const QColor& expected) {
    // A tolerance of 3 out of 255 per channel allows for rounding in the blend and in the grabbed
    // image.
    EXPECT_NEAR(actual.red(), expected.red(), 3);
    EXPECT_NEAR(actual.green(), expected.green(), 3);
    EXPECT_NEAR(actual.blue(), expected.blue(), 3);
}

// Renders the panel with a set of selections and with a busy sequence, checks
// the fills that the palette fixes, and when LUMRA_GALLERY_DIR names a folder
// writes the pictures there for a person to look at.
class LumraHandoffViewGallery : public ::testing::Test {
protected:
    // A fixed locale keeps the date text, and so the layout, independent of the machine; TearDown
    // puts back the system locale.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    static QImage render(QWidget& widget, const char* name) {
        // Three rounds also deliver events that were posted while earlier ones were handled, so
        // layout and painting are finished before the grab.
        for (int pass = 0; pass < 3; ++pass) {
            QApplication::sendPostedEvents();
            QApplication::processEvents();
        }
        const QImage image = widget.grab().toImage();
        const QString folder = qEnvironmentVariable("LUMRA_GALLERY_DIR");
        // Pictures are saved only when the variable is non-empty, and a failed save counts as a
        // test failure.
        if (!folder.isEmpty()) {
            EXPECT_TRUE(image.save(folder + "/" + name + ".png"));
        }
        return image;
    }
};

TEST_F(LumraHandoffViewGallery, SelectionsAndABusySequence) {
    LumraHandoffView view;
    // The size is fixed so that the grabbed image can be asserted at exactly 782×471.
    view.resize(782, 471);
    // Calls the base show to map the window; the view's own `show` takes an inbox instead.
    view.QWidget::show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, testing::kHangBoundMilliseconds));
    view.show(sampleInbox());
    auto* action = view.findChild<QPushButton*>("action");
    auto* list = view.findChild<QScrollArea*>("batchScroll");
    ASSERT_TRUE(action && list);

    const QImage selections = render(view, "handoff-selections");
    ASSERT_EQ(selections.size(), QSize(782, 471));
    // Pixel (3,3) lies in the outer margin, which shows the panel's background.
    expectNear(selections.pixelColor(3, 3), LumraPalette::background());
    // Below the last entry the list shows its own fill.
    const QPoint listBottom = list->mapTo(&view, QPoint(list->width() / 2, list->height() - 20));
    expectNear(selections.pixelColor(listBottom), LumraPalette::panel());
    // Eight points in from the button's left edge, at half its height, lands inside the button's
    // fill and clear of its label.
    const QPoint buttonEdge = action->mapTo(&view, QPoint(8, action->height() / 2));
    expectNear(selections.pixelColor(buttonEdge), LumraPalette::action());

    // Row 1 is the sequence, so the card replaces the passage list before the busy state dims the
    // button.
    view.findChild<QTableView*>("batches")->selectRow(1);
    view.setBusy(true, QString::fromUtf8("Opening FCPXML…"));
    const QImage sequence = render(view, "handoff-sequence-busy");
    auto* card = view.findChild<QWidget*>("sequenceCard");
    ASSERT_TRUE(card->isVisible());
    expectNear(sequence.pixelColor(card->mapTo(&view, QPoint(12, 12))), LumraPalette::panel());
    // A busy primary button shows at 0.55 over the backdrop.
    expectNear(sequence.pixelColor(buttonEdge), over(LumraPalette::action(), 0.55, LumraPalette::background()));
}

} // namespace
} // namespace lumra
