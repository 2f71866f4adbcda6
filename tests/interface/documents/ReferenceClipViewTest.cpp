/*
 * Tests ReferenceClipView, a card that shows either a drop prompt or a clip, enables buttons for
 * what that clip allows, and accepts dragged documents under versioned format types. The fixture
 * shows the view, finds its labels and six buttons by object name, and routes onReceive and
 * onError into vectors, so each drop's outcome can be compared afterwards. Card pictures are
 * grabbed only after pending events settle; topEdgeIsDashed and expectNear then judge the border
 * and fill by colour with a tolerance. Drags use the support helpers, which send enter, leave and
 * drop events to the view's centre.
 */
#include "documents/ReferenceClipView.h"

#include "DocumentViewTestSupport.h"
#include "chrome/LumraPalette.h"
#include "chrome/SymbolImage.h"
#include "HangBound.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumra {
namespace {

using testing::dragEnter;
using testing::dragLeave;
using testing::drop;
using testing::pasteboard;

// The versioned types end in a major and minor number; the cases below show "v1-8" through "v1-30"
// accepted and "v1-7" and "v1-31" refused.
const QString kVersioned11 = "com.apple.finalcutpro.xml.v1-11";
const QString kUnversioned = "com.apple.finalcutpro.xml";
// The largest document the view takes: a drop of exactly this many bytes is delivered in full,
// while one byte more is refused with an error.
constexpr size_t kLimit = 8'388'608;

// Each of red, green and blue may differ by up to 3; alpha is not compared.
void expectNear(const QColor& actual, const QColor& expected) {
    EXPECT_NEAR(actual.red(), expected.red(), 3);
    EXPECT_NEAR(actual.green(), expected.green(), 3);
    EXPECT_NEAR(actual.blue(), expected.blue(), 3);
}

// `top` composited over an opaque `bottom`.
QColor over(const QColor& top, const QColor& bottom) {
    // A plain alpha blend per channel with an opaque result; for example, red with alpha 0.5 over
    // black gives red 0.5, green 0 and blue 0.
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// A shown view whose callbacks record what they receive.
class ReferenceClipViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view = std::make_unique<ReferenceClipView>();
        view->resize(560, 380);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), testing::kHangBoundMilliseconds));
        card = view->findChild<QWidget*>("card");
        image = view->findChild<QLabel*>("image");
        heading = view->findChild<QLabel*>("heading");
        metadata = view->findChild<QLabel*>("metadata");
        dialogue = view->findChild<QLabel*>("dialogue");
        for (const char* name : {"back", "chooseXML", "findSimilar", "findTake", "findSource", "openLumra"}) {
            buttons[name] = view->findChild<QPushButton*>(name);
            // An ASSERT inside the loop stops SetUp at the first missing button and names it in
            // the message; buttons[name] inserts the entry even when the lookup returns null.
            ASSERT_TRUE(buttons[name]) << name;
        }
        ASSERT_TRUE(card && image && heading && metadata && dialogue);
        // Only the data and error callbacks are set here; the button callbacks stay unset, so the
        // buttons test can press first with none set.
        view->onReceive = [this](std::string data) { received.push_back(std::move(data)); };
        view->onError = [this](QString message) { errors.push_back(message); };
    }

    // std::map iterates in key order, so names come back sorted: back, chooseXML, findSimilar,
    // findSource, findTake, openLumra. This is why the expected lists put findSource before
    // findTake.
    std::vector<std::string> enabledButtons() const {
        std::vector<std::string> names;
        for (const auto& [name, button] : buttons) {
            if (button->isEnabled()) {
                names.push_back(name);
            }
        }
        return names;
    }

    QImage cardPicture() {
        // Settling first lets queued layout and repaint events run, so the grab shows the state
        // just set rather than an earlier one.
        testing::settle();
        return card->grab().toImage();
    }

    // Along the card's top edge, away from the corners: whether the edge
    // colour is broken by gaps.
    bool topEdgeIsDashed(const QImage& picture) {
        // Row 0 is scanned from x = 20 to 20 pixels short of the right edge; a pixel with red
        // below 30 and green below 35 counts as a gap. More than 10 gaps means dashed, which
        // allows a few dark pixels on a solid edge.
        int gaps = 0;
        for (int x = 20; x < picture.width() - 20; ++x) {
            const QColor pixel = picture.pixelColor(x, 0);
            if (pixel.red() < 30 && pixel.green() < 35) {
                ++gaps;
            }
        }
        return gaps > 10;
    }

    static QImage symbolPicture(const char* name) {
        // The same symbol at 30 pixels in the muted colour at scale 1, so the image label can be
        // compared with it pixel for pixel.
        return SymbolImage::named(name)->pixmap(30, LumraPalette::muted(), 1.0).toImage();
    }

    std::unique_ptr<ReferenceClipView> view;
    QWidget* card = nullptr;
    QLabel* image = nullptr;
    QLabel* heading = nullptr;
    QLabel* metadata = nullptr;
    QLabel* dialogue = nullptr;
    std::map<std::string, QPushButton*> buttons;
    std::vector<std::string> received;
    std::vector<QString> errors;
};

TEST_F(ReferenceClipViewTest, StartsWithTheDropPrompt) {
    EXPECT_EQ(QAccessible::queryAccessibleInterface(view.get())->text(QAccessible::Name), "Reference clip");
    EXPECT_EQ(heading->text(), "Drop a clip from Final Cut");
    EXPECT_EQ(heading->toolTip(), "Drop a clip from Final Cut");
    EXPECT_EQ(metadata->text(),
              "Drag one clip from the browser to find its original, similar shots or related dialogue.");
    EXPECT_TRUE(dialogue->isHidden());
    // An exact image comparison, which holds only if the view draws the prompt symbol at the same
    // size, colour and scale as symbolPicture.
    EXPECT_EQ(image->pixmap().toImage(), symbolPicture("tray.and.arrow.down"));
    EXPECT_EQ(enabledButtons(), (std::vector<std::string>{"back", "chooseXML"}));

    const QImage picture = cardPicture();
    EXPECT_TRUE(topEdgeIsDashed(picture));
    // y = 4 lies just inside the card's top edge, so it samples the fill rather than the border.
    expectNear(picture.pixelColor(picture.width() / 2, 4), LumraPalette::inset());

    const std::map<std::string, QString> titles = {
        {"back", "Search"},
        {"chooseXML", "Open FCPXML…"},
        {"findSimilar", "Find similar shots"},
        {"findTake", "Find another take"},
        {"findSource", "Preview original"},
        {"openLumra", "Open in Lumra"},
    };
    for (const auto& [name, title] : titles) {
        SCOPED_TRACE(name);
        EXPECT_EQ(buttons[name]->text(), title);
        EXPECT_EQ(buttons[name]->accessibleName(), title);
        EXPECT_FALSE(buttons[name]->icon().isNull());
    }
    // The Button role in the Active group tells the primary action colour apart from the raised
    // one.
    EXPECT_EQ(buttons["findSimilar"]->palette().color(QPalette::Active, QPalette::Button), LumraPalette::action());
    EXPECT_EQ(buttons["findTake"]->palette().color(QPalette::Active, QPalette::Button), LumraPalette::raised());
    EXPECT_EQ(buttons["findTake"]->shortcut(), QKeySequence(Qt::Key_Return));
    EXPECT_EQ(view->findChild<QLabel*>("title")->text(), "Reference clip");
}

TEST_F(ReferenceClipViewTest, ShowsAClipAndOffersWhatItAllows) {
    struct Case {
        bool hasSource, canSearch;
        std::vector<std::string> enabled;
        const char* symbol;
    };
    // Each case pairs the two flags with the enabled buttons, in map order, and the symbol shown.
    // With a source, findSimilar, findSource and openLumra are enabled and the film symbol
    // replaces the tray; canSearch enables findTake; back and chooseXML are enabled in all three.
    const Case cases[] = {
        {true, false, {"back", "chooseXML", "findSimilar", "findSource", "openLumra"}, "film"},
        {false, true, {"back", "chooseXML", "findTake"}, "tray.and.arrow.down"},
        {true, true, {"back", "chooseXML", "findSimilar", "findSource", "findTake", "openLumra"}, "film"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hasSource) + std::to_string(c.canSearch));
        view->show(ReferenceClipView::Content{.title = "A014_C003_0912AB.mov",
                                              .detail = "12.000 s – 15.000 s · 75 frames",
                                              .quote = "We never left.",
                                              .hasSource = c.hasSource,
                                              .canSearch = c.canSearch});
        EXPECT_EQ(heading->text(), "A014_C003_0912AB.mov");
        EXPECT_EQ(heading->toolTip(), "A014_C003_0912AB.mov");
        EXPECT_EQ(metadata->text(), "12.000 s – 15.000 s · 75 frames");
        EXPECT_EQ(dialogue->text(), "We never left.");
        EXPECT_FALSE(dialogue->isHidden());
        EXPECT_EQ(enabledButtons(), c.enabled);
        EXPECT_EQ(image->pixmap().toImage(), symbolPicture(c.symbol));
        const QImage picture = cardPicture();
        // A clip with a source gets a solid edge and the panel fill; without one, the prompt's
        // dashed edge and inset fill remain.
        EXPECT_EQ(topEdgeIsDashed(picture), !c.hasSource);
        expectNear(picture.pixelColor(picture.width() / 2, 4),
                   c.hasSource ? LumraPalette::panel() : LumraPalette::inset());
    }

    // An empty quote keeps the line; none hides it.
    view->show(ReferenceClipView::Content{.title = "Clip", .detail = "", .quote = QString(""), .hasSource = true});
    EXPECT_FALSE(dialogue->isHidden());
    EXPECT_EQ(dialogue->text(), "");
    view->show(ReferenceClipView::Content{.title = "Clip", .detail = "", .quote = std::nullopt, .hasSource = true});
    EXPECT_TRUE(dialogue->isHidden());

    // showEmpty brings back the prompt heading but puts the given message in the metadata line and
    // disables the four clip actions.
    view->showEmpty(QString("Choose one clip with a single original video source."));
    EXPECT_EQ(heading->text(), "Drop a clip from Final Cut");
    EXPECT_EQ(metadata->text(), "Choose one clip with a single original video source.");
    EXPECT_EQ(enabledButtons(), (std::vector<std::string>{"back", "chooseXML"}));
}

TEST_F(ReferenceClipViewTest, AThumbnailFillsThePictureCropped) {
    // Wider than 120 × 72: the middle stays, the sides are cut off.
    QImage thumbnail(400, 100, QImage::Format_RGB32);
    thumbnail.fill(Qt::red);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 40; ++x) {
            thumbnail.setPixelColor(x, y, Qt::blue);
            thumbnail.setPixelColor(399 - x, y, Qt::blue);
        }
    }
    view->show(ReferenceClipView::Content{.title = "Clip", .detail = "", .thumbnail = thumbnail, .hasSource = true});
    const QImage shown = image->pixmap().toImage();
    ASSERT_EQ(shown.size(), QSize(120, 72));
    for (const QPoint point : {QPoint(3, 36), QPoint(60, 36), QPoint(116, 36)}) {
        SCOPED_TRACE(point.x());
        EXPECT_EQ(shown.pixelColor(point), QColor(Qt::red));
    }
    // Rounded corners.
    EXPECT_EQ(shown.pixelColor(0, 0).alpha(), 0);
}

TEST_F(ReferenceClipViewTest, ButtonsCallTheirCallbacksOnlyWhenSet) {
    view->show(ReferenceClipView::Content{.title = "Clip", .detail = "", .hasSource = true, .canSearch = true});
    // Nothing is set yet: presses do nothing.
    for (const auto& [name, button] : buttons) {
        // This first pass has nothing to record into; it only shows that a press with no callback
        // set returns without calling anything.
        button->click();
    }
    std::vector<std::string> calls;
    // The callbacks capture calls by reference, and calls outlives every click in this test.
    view->onBack = [&] { calls.push_back("back"); };
    view->onOpenXML = [&] { calls.push_back("chooseXML"); };
    view->onFindTake = [&] { calls.push_back("findTake"); };
    view->onFindSimilar = [&] { calls.push_back("findSimilar"); };
    view->onFindSource = [&] { calls.push_back("findSource"); };
    view->onOpenLumra = [&] { calls.push_back("openLumra"); };
    // With both flags true every button is enabled, so each click must record exactly its own
    // name; the chooseXML button maps to onOpenXML.
    for (const auto& [name, button] : buttons) {
        SCOPED_TRACE(name);
        calls.clear();
        button->click();
        EXPECT_EQ(calls, std::vector<std::string>{name});
    }

    // Return asks for other takes, and only while that is offered.
    view->activateWindow();
    // The shortcut is only tried once the view's window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), testing::kHangBoundMilliseconds));
    calls.clear();
    QTest::keyClick(view.get(), Qt::Key_Return);
    // A key equivalent clicks the button as the mouse would, a moment later.
    EXPECT_TRUE(testing::waitUntil([&] { return !calls.empty(); }));
    EXPECT_EQ(calls, std::vector<std::string>{"findTake"});
    view->show(ReferenceClipView::Content{.title = "Clip", .detail = "", .hasSource = true, .canSearch = false});
    calls.clear();
    QTest::keyClick(view.get(), Qt::Key_Return);
    // A fixed wait, because there is no event to wait for when nothing should happen.
    QTest::qWait(300);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ReferenceClipViewTest, TakesTheHighestFinalCutVersionOffered) {
    const QByteArray clip = "<fcpxml version=\"1.11\"/>";
    struct Case {
        std::vector<std::pair<QString, QByteArray>> formats;
        bool accepted;
        std::string delivered;
    };
    // Unversioned plus v1-11 delivers the versioned bytes; unversioned alone is delivered; v1-30
    // wins over v1-8; types outside v1-8 to v1-30 and unrelated types are refused at entry. In the
    // last case the entry is accepted, but the announced type's empty bytes make the drop fail
    // without using the unversioned data and without an error.
    const Case cases[] = {
        {{{kUnversioned, "plain"}, {kVersioned11, clip}}, true, clip.toStdString()},
        {{{kUnversioned, "plain"}}, true, "plain"},
        {{{"com.apple.finalcutpro.xml.v1-30", "v30"}, {"com.apple.finalcutpro.xml.v1-8", "v8"}}, true, "v30"},
        {{{"com.apple.finalcutpro.xml.v1-8", "v8"}}, true, "v8"},
        {{{"com.apple.finalcutpro.xml.v1-7", clip}}, false, ""},
        {{{"com.apple.finalcutpro.xml.v1-31", clip}}, false, ""},
        {{{"text/plain", clip}}, false, ""},
        // A type announced without bytes fails quietly.
        {{{kVersioned11, QByteArray()}, {kUnversioned, clip}}, true, ""},
    };
    for (const Case& c : cases) {
        // The first format's name labels each case in the failure output.
        SCOPED_TRACE(c.formats.front().first.toStdString());
        received.clear();
        const auto data = pasteboard(c.formats);
        EXPECT_EQ(dragEnter(*view, *data), c.accepted);
        // The highlight follows whether the entry was accepted.
        EXPECT_EQ(view->isHighlighted(), c.accepted);
        // drop enters again and, after a refused entry, sends a leave; either way the highlight
        // must be gone afterwards.
        const bool dropped = drop(*view, *data);
        EXPECT_FALSE(view->isHighlighted());
        EXPECT_EQ(dropped, !c.delivered.empty());
        // An empty delivered string means nothing may arrive; otherwise exactly one document with
        // those bytes.
        EXPECT_EQ(received, c.delivered.empty() ? std::vector<std::string>{} : std::vector{c.delivered});
        EXPECT_TRUE(errors.empty());
    }

    // Files come in through "Open FCPXML…", never by drop.
    const auto file = pasteboard({}, {QUrl::fromLocalFile("/tmp/Clip.fcpxml")});
    EXPECT_FALSE(dragEnter(*view, *file));
    EXPECT_FALSE(drop(*view, *file));
    EXPECT_TRUE(received.empty());
}

TEST_F(ReferenceClipViewTest, RefusesDocumentsOverTheSizeLimit) {
    const auto exact = pasteboard({{kVersioned11, QByteArray(kLimit, 'x')}});
    EXPECT_TRUE(drop(*view, *exact));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().size(), kLimit);
    EXPECT_TRUE(errors.empty());

    received.clear();
    const auto over = pasteboard({{kVersioned11, QByteArray(kLimit + 1, 'x')}});
    // The entry is still accepted, since only the drop checks the size; the drop then fails, the
    // highlight clears, and onError gets exactly one message.
    ASSERT_TRUE(dragEnter(*view, *over));
    EXPECT_FALSE(drop(*view, *over));
    EXPECT_FALSE(view->isHighlighted());
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(errors, std::vector<QString>{"This Final Cut document is too large to open."});
}

TEST_F(ReferenceClipViewTest, ADragThatLeavesRemovesTheHighlight) {
    const auto data = pasteboard({{kVersioned11, "<fcpxml/>"}});
    ASSERT_TRUE(dragEnter(*view, *data));
    const QImage lit = cardPicture();
    // The expected colours blend the highlight colours, through over, onto the inset fill at y = 4
    // and the window background at the edge row y = 0.
    expectNear(lit.pixelColor(lit.width() / 2, 4), over(LumraPalette::selected(), LumraPalette::inset()));
    expectNear(lit.pixelColor(lit.width() / 2, 0), over(LumraPalette::active(), LumraPalette::background()));
    EXPECT_FALSE(topEdgeIsDashed(lit));

    // A leave with no drop turns the highlight off, brings back the dashed edge and delivers
    // nothing.
    dragLeave(*view);
    EXPECT_FALSE(view->isHighlighted());
    EXPECT_TRUE(topEdgeIsDashed(cardPicture()));
    EXPECT_TRUE(received.empty());
}

} // namespace
} // namespace lumra
