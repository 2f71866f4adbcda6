/*
 * Tests RangeDragView, a widget that offers a prepared range as a Final Cut XML drag. The fixture
 * places the view at kOffset inside a host window and passes a drag starter that records each
 * DragRequest instead of running it. Tests then inspect those requests and end them by calling
 * their finished callback. Mouse helpers send synthetic press, move and release events at
 * fractional local positions. makeReady sets a payload and a frame count, which together make the
 * view ready. The last test covers the free functions fillingSourceRect and drawFilling, which the
 * test expects to crop a picture so it covers a target without distortion.
 */
#include "ranges/RangeDragView.h"

#include "RangeExport.h"
#include "RevealablePayload.h"
#include "chrome/LumraPalette.h"

#include <QAccessible>
#include <QApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lumra {
namespace {

using standin::kExportedMediaPath;
using standin::RangeExport;

// Builds a payload from a default export with only its name changed, so payloads with different
// names carry different data, which the running-drag test relies on.
FCPXMLDragPayload payloadNamed(const std::string& name) {
    RangeExport exported;
    exported.name = name;
    return testing::verifiedPayload(exported.xml(), "video-7", kExportedMediaPath);
}

// Allows each channel to differ by up to 2, so small rendering differences from the palette colour
// pass; alpha is not compared.
void expectNear(const QColor& actual, const QColor& expected) {
    EXPECT_NEAR(actual.red(), expected.red(), 2);
    EXPECT_NEAR(actual.green(), expected.green(), 2);
    EXPECT_NEAR(actual.blue(), expected.blue(), 2);
}

// A view inside a host window, away from the window's origin, whose drags are
// kept instead of run. Pointer events are sent with fractional positions.
class RangeDragViewTest : public ::testing::Test {
protected:
    // send() adds this offset to the local position to form the window position, so local and
    // window coordinates differ in every event.
    static constexpr QPointF kOffset{30, 40};

    void SetUp() override {
        host = std::make_unique<QWidget>();
        host->resize(400, 120);
        // The starter checks that the source widget is the view and keeps the request. The view is
        // a child of host, so destroying host deletes the view.
        view = new RangeDragView(host.get(), [this](QWidget& source, RangeDragView::DragRequest request) {
            EXPECT_EQ(&source, view);
            drags.push_back(std::move(request));
        });
        // 320 × 44 is the size the layout tests below rely on, e.g. a title ending at 320 - 10 =
        // 310 and a thumbnail 44 - 12 = 32 high.
        view->setGeometry(QRect(kOffset.toPoint(), QSize(320, 44)));
    }

    void send(QEvent::Type type, QPointF local, Qt::MouseButton button, Qt::MouseButtons held) {
        // Global position comes from the view's own mapping. Moves carry NoButton while the held
        // mask says LeftButton, as Qt reports moves during a press.
        QMouseEvent event(type, local, local + kOffset, view->mapToGlobal(local), button, held, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    }
    void press(QPointF at) { send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
    void dragTo(QPointF at) { send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
    void release(QPointF at) { send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }

    // With the default of 48 frames the title becomes "Drag 48 frames into Final Cut".
    void makeReady(int64_t frames = 48) {
        view->setPayload(payloadNamed("interview"));
        view->setFrameCount(frames);
    }

    std::unique_ptr<QWidget> host;
    RangeDragView* view = nullptr;
    std::vector<RangeDragView::DragRequest> drags;
};

// Without a payload the title stays the placeholder even when a frame count is set. setPlaceholder
// replaces the default placeholder text.
TEST_F(RangeDragViewTest, TitleCountsFramesAndFallsBackToThePlaceholder) {
    EXPECT_EQ(view->title(), "Select a result to prepare its range");
    view->setFrameCount(12);
    EXPECT_EQ(view->title(), "Select a result to prepare its range");
    view->setPlaceholder("Preparing range…");
    EXPECT_EQ(view->title(), "Preparing range…");

    makeReady();
    struct Case {
        int64_t frames;
        const char* title;
    };
    // The count is written as given, including 0, negative and very large values; only exactly 1
    // takes the singular "frame". The accessible name always equals the title.
    const Case cases[] = {
        {1, "Drag 1 frame into Final Cut"},
        {0, "Drag 0 frames into Final Cut"},
        {2, "Drag 2 frames into Final Cut"},
        {48, "Drag 48 frames into Final Cut"},
        {-1, "Drag -1 frames into Final Cut"},
        {1000001, "Drag 1000001 frames into Final Cut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        view->setFrameCount(c.frames);
        EXPECT_EQ(view->title(), c.title);
        EXPECT_EQ(view->accessibleName(), c.title);
    }

    // Clearing the payload returns to the placeholder last set, not to the default one.
    view->setPayload(std::nullopt);
    EXPECT_EQ(view->title(), "Preparing range…");
    EXPECT_EQ(view->accessibleName(), "Preparing range…");
}

// The view reports the Graphic role with its title as name. It is disabled and has no open-hand
// cursor until a payload is ready. Clearing the payload disables it again and unsets the cursor
// attribute.
TEST_F(RangeDragViewTest, IsAnImageForAssistiveTechnologiesEnabledOnlyWithARange) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Graphic);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Select a result to prepare its range");
    EXPECT_TRUE(accessible->state().disabled);
    EXPECT_EQ(view->toolTip(), "Drag the selected source range to a Final Cut Pro event or timeline.");

    makeReady(1);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Drag 1 frame into Final Cut");
    EXPECT_FALSE(accessible->state().disabled);
    EXPECT_EQ(view->cursor().shape(), Qt::OpenHandCursor);

    view->setPayload(std::nullopt);
    EXPECT_TRUE(accessible->state().disabled);
    EXPECT_FALSE(view->testAttribute(Qt::WA_SetCursor));
}

TEST_F(RangeDragViewTest, ADragStartsOnlyPastFourPoints) {
    makeReady();
    struct Case {
        const char* name;
        QPointF move;
        bool starts;
    };
    const Case cases[] = {
        {"exactly 4 right", {4, 0}, false},
        {"exactly 4 up", {0, -4}, false},
        {"3.96 diagonally", {2.8, 2.8}, false},
        {"4.01 right", {4.01, 0}, true},
        {"4.01 left", {-4.01, 0}, true},
        {"5 diagonally", {3, 4}, true},
    };
    // The fractional x shows that the hot spot is the press point rounded: 100.5 rounds to 101,
    // giving (101, 20).
    const QPointF origin(100.5, 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drags.clear();
        press(origin);
        dragTo(origin + c.move);
        ASSERT_EQ(drags.size(), c.starts ? 1U : 0U);
        if (c.starts) {
            EXPECT_EQ(drags.front().hotSpot, origin.toPoint());
            // Finishing the request before release ends the recorded drag, so the next case begins
            // with no drag running.
            drags.front().finished();
        }
        release(origin + c.move);
    }
}

// Moves to 52, 53, 54 and 52 all stay within 4 points of the press at 50. 54.5 is 4.5 from the
// press, so it starts a drag even though it is only 2.5 from the last move at 52.
TEST_F(RangeDragViewTest, MovementIsMeasuredFromThePressNotFromTheLastMove) {
    makeReady();
    press({50, 20});
    for (const double x : {52.0, 53.0, 54.0, 52.0}) {
        dragTo({x, 20});
    }
    EXPECT_TRUE(drags.empty());
    dragTo({54.5, 20});
    EXPECT_EQ(drags.size(), 1U);
}

TEST_F(RangeDragViewTest, OnePressStartsOneDrag) {
    makeReady();
    press({50, 20});
    dragTo({60, 20});
    dragTo({80, 25});
    dragTo({120, 30});
    // Later moves in the same press add no requests, and neither does a move after the drag has
    // been finished.
    ASSERT_EQ(drags.size(), 1U);
    drags.front().finished();
    dragTo({160, 30});
    EXPECT_EQ(drags.size(), 1U);
    release({160, 30});

    // A press and release without movement starts nothing, and leaves no
    // origin behind for a later move.
    press({50, 20});
    release({50, 20});
    dragTo({90, 20});
    EXPECT_EQ(drags.size(), 1U);

    // A fresh press gives a new origin, so a 40-point move starts the second drag.
    press({50, 20});
    dragTo({90, 20});
    EXPECT_EQ(drags.size(), 2U);
}

// A frame count alone does not make the view ready; a payload is needed as well.
TEST_F(RangeDragViewTest, WithoutARangeDragsAreIgnored) {
    view->setFrameCount(48);
    press({50, 20});
    dragTo({90, 20});
    EXPECT_TRUE(drags.empty());
    release({90, 20});
    // Other buttons never drag.
    makeReady();
    send(QEvent::MouseButtonPress, {50, 20}, Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseMove, {90, 20}, Qt::NoButton, Qt::RightButton);
    EXPECT_TRUE(drags.empty());
}

TEST_F(RangeDragViewTest, TheItemCarriesTheDocumentUnderBothTypesVersionedFirst) {
    // The name contains a dash and an accented letter, to check that non-ASCII text survives into
    // the document bytes.
    const FCPXMLDragPayload payload = payloadNamed("Take 3 – caf\u00e9");
    const std::unique_ptr<QMimeData> item = RangeDragView::pasteboardItem(payload);
    // The versioned Final Cut type is listed before the plain one, and both carry identical bytes.
    EXPECT_EQ(item->formats(), (QStringList{"com.apple.finalcutpro.xml.v1-10", "com.apple.finalcutpro.xml"}));
    const QByteArray expected = QByteArray::fromStdString(payload.data());
    EXPECT_TRUE(expected.startsWith("<?xml"));
    // The accented letter must appear in its UTF-8 encoding within the document.
    EXPECT_TRUE(expected.contains("caf\xc3\xa9"));
    EXPECT_EQ(item->data("com.apple.finalcutpro.xml.v1-10"), expected);
    EXPECT_EQ(item->data("com.apple.finalcutpro.xml"), expected);
    EXPECT_FALSE(item->hasText());

    // The drag hands over the same item, offers a copy and shows the view.
    view->setPayload(payload);
    view->setFrameCount(48);
    press({50, 20});
    dragTo({60, 20});
    ASSERT_EQ(drags.size(), 1U);
    const RangeDragView::DragRequest& drag = drags.front();
    EXPECT_EQ(drag.mimeData->formats(), item->formats());
    EXPECT_EQ(drag.mimeData->data(RangeDragView::kVersionedXMLType), expected);
    EXPECT_EQ(drag.mimeData->data(RangeDragView::kXMLType), expected);
    EXPECT_EQ(drag.actions, Qt::DropActions(Qt::CopyAction));
    // The drag image has the view's size in device-independent pixels. A pixel near its top middle
    // has the raised backdrop colour, so the image is a picture of the ready view.
    EXPECT_EQ(drag.image.deviceIndependentSize().toSize(), view->size());
    expectNear(drag.image.toImage().pixelColor(view->width() / 2, 3), LumraPalette::raised());
}

TEST_F(RangeDragViewTest, TheRunningDragKeepsItsPayloadUntilItEnds) {
    makeReady();
    press({50, 20});
    dragTo({60, 20});
    ASSERT_EQ(drags.size(), 1U);
    // activePayload is the payload captured when the drag began, kept apart from payload(), which
    // the owner may change.
    ASSERT_TRUE(view->activePayload().has_value());
    const std::string first = view->activePayload()->data();

    // The owner replaces the range while the drag runs.
    view->setPayload(payloadNamed("other"));
    EXPECT_EQ(view->activePayload()->data(), first);
    EXPECT_EQ(drags.front().mimeData->data(RangeDragView::kXMLType).toStdString(), first);
    EXPECT_NE(view->payload()->data(), first);

    // Finishing the request clears the captured payload.
    drags.front().finished();
    EXPECT_FALSE(view->activePayload().has_value());

    // A drag that ends after its view is gone touches nothing.
    press({50, 20});
    dragTo({60, 20});
    ASSERT_EQ(drags.size(), 2U);
    // host.reset() deletes the view before the second request's finished callback is invoked.
    host.reset();
    drags.back().finished();
}

// Without a range the backdrop is panel, the text is muted and the title starts at 12. Once ready,
// the backdrop is raised, the text is foreground, the title starts at 45 to leave room for the
// grip, and it ends 10 points from the right edge.
TEST_F(RangeDragViewTest, DrawsThePlaceholderMutedOnPanelAndTheRangeOnRaised) {
    // Samples 4 points in from the right edge at mid-height, a spot the title text does not reach.
    const auto backdrop = [this] { return view->grab().toImage().pixelColor(view->width() - 4, view->height() / 2); };
    expectNear(backdrop(), LumraPalette::panel());
    EXPECT_EQ(view->textColor(), LumraPalette::muted());
    EXPECT_EQ(view->titleRect().left(), 12);
    EXPECT_EQ(view->displayedTitle(), "Select a result to prepare its range");

    makeReady();
    expectNear(backdrop(), LumraPalette::raised());
    EXPECT_EQ(view->textColor(), LumraPalette::foreground());
    EXPECT_EQ(view->titleRect().left(), 45);
    EXPECT_EQ(view->titleRect().right(), view->width() - 10);
    // The grip's middle dot of the left column, in the text colour.
    const QColor dot = view->grab().toImage().pixelColor(14, view->height() / 2 - 1);
    EXPECT_GT(dot.red(), 150);

    const QRectF title = view->titleRect();
    // The title is centred vertically to within half a point.
    EXPECT_NEAR(title.center().y(), view->height() / 2.0, 0.5);
}

TEST_F(RangeDragViewTest, ALongTitleIsCutAndANarrowViewLeavesNoNegativeWidth) {
    // 123456789 frames makes a title too long for 150 points, so it is cut and ends with the
    // ellipsis character U+2026.
    makeReady(123456789);
    view->resize(150, 44);
    EXPECT_TRUE(view->displayedTitle().endsWith(QChar(0x2026)));
    EXPECT_LT(view->displayedTitle().size(), view->title().size());

    view->resize(40, 44);
    // At 40 points, and at 15 without a range, the title rect's width is held at 0 rather than
    // going negative. Painting still produces a picture.
    EXPECT_EQ(view->titleRect().width(), 0);
    view->setPayload(std::nullopt);
    view->resize(15, 44);
    EXPECT_EQ(view->titleRect().width(), 0);
    EXPECT_FALSE(view->grab().isNull());
}

TEST_F(RangeDragViewTest, AThumbnailShowsAtTheTrailingEndWhileARangeIsReady) {
    QImage still(64, 36, QImage::Format_RGB32);
    still.fill(QColor(200, 40, 40));
    view->setThumbnail(still);
    // A thumbnail set before a range is ready gets no rect.
    EXPECT_FALSE(view->thumbnailRect().has_value());

    makeReady();
    const auto frame = view->thumbnailRect();
    ASSERT_TRUE(frame.has_value());
    // The thumbnail sits 6 points from the right, top and bottom, so it is 32 high at height 44
    // and about 16:9 wide (32 × 16 / 9 ≈ 56.9). The title ends at least 8 points before it.
    EXPECT_EQ(frame->right(), view->width() - 6);
    EXPECT_EQ(frame->top(), 6);
    EXPECT_EQ(frame->height(), view->height() - 12);
    EXPECT_NEAR(frame->width() / frame->height(), 16.0 / 9.0, 0.03);
    EXPECT_LE(view->titleRect().right(), frame->left() - 8);
    expectNear(view->grab().toImage().pixelColor(frame->center().toPoint()), QColor(200, 40, 40));

    // Too narrow for a thumbnail and a readable title: the title wins.
    view->resize(200, 44);
    EXPECT_TRUE(view->thumbnailRect().has_value());
    // Between 200 and 190 points wide the thumbnail is dropped, and the title reaches width - 10 =
    // 180.
    view->resize(190, 44);
    EXPECT_FALSE(view->thumbnailRect().has_value());
    EXPECT_EQ(view->titleRect().right(), 180);

    view->resize(320, 44);
    // Clearing the thumbnail removes its rect even while a range is ready.
    view->setThumbnail(std::nullopt);
    EXPECT_FALSE(view->thumbnailRect().has_value());
}

// A square picture in three horizontal bands: red above, green in the
// middle 90 of 160 rows, blue below.
QImage bandedSquare() {
    QImage image(160, 160, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 160, 35, Qt::red);
    painter.fillRect(0, 35, 160, 90, Qt::green);
    painter.fillRect(0, 125, 160, 35, Qt::blue);
    return image;
}

// The source rect is the largest centred part with the target's aspect ratio. For 160×160 into
// 160:90 the height is 90 starting at (160 - 90) / 2 = 35. For 1000×1000 it is 562.5 starting at
// 218.75. For 320×90 into a square it is 90 wide starting at 115. A zero width or height gives
// nullopt.
TEST(DrawFilling, CropsTheMiddleToCoverTheTargetWithoutDistortion) {
    EXPECT_EQ(fillingSourceRect({160, 160}, {160, 90}), QRectF(0, 35, 160, 90));
    EXPECT_EQ(fillingSourceRect({1000, 1000}, {160, 90}), QRectF(0, 218.75, 1000, 562.5));
    EXPECT_EQ(fillingSourceRect({320, 90}, {90, 90}), QRectF(115, 0, 90, 90));
    EXPECT_EQ(fillingSourceRect({0, 100}, {160, 90}), std::nullopt);
    EXPECT_EQ(fillingSourceRect({100, 0}, {160, 90}), std::nullopt);

    QImage target(160, 90, QImage::Format_RGB32);
    target.fill(Qt::magenta);
    {
        QPainter painter(&target);
        painter.setOpacity(0.3);
        // Opacity 0.3 is set, yet every pixel must come out exactly green. So the test expects
        // drawFilling to paint the green band fully over the 160×90 target, with neither magenta
        // nor the red and blue bands showing.
        drawFilling(painter, bandedSquare(), QRectF(0, 0, 160, 90));
    }
    for (int y = 0; y < target.height(); ++y) {
        for (int x = 0; x < target.width(); ++x) {
            ASSERT_EQ(target.pixelColor(x, y), QColor(Qt::green)) << x << "," << y;
        }
    }

    QImage untouched(160, 90, QImage::Format_RGB32);
    untouched.fill(Qt::magenta);
    {
        QPainter painter(&untouched);
        // A null image draws nothing and leaves the magenta fill.
        drawFilling(painter, QImage(), QRectF(0, 0, 160, 90));
    }
    EXPECT_EQ(untouched.pixelColor(80, 45), QColor(Qt::magenta));
}

} // namespace
} // namespace lumra
