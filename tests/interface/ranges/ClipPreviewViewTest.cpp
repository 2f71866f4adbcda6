/*
 * Drives ClipPreviewView inside a 480×270 host and checks what it shows: the slate with its
 * message and optional recovery button, the play button tracking a player's time-control status,
 * the finalCut button's states, and the frames drawn from the player. The fixture builds the view
 * and finds its children by object name, but shows the window only when a test calls open(), so
 * some tests check state without any painting. FakeMediaPlayer drives most tests; one plays a
 * generated clip through QtMediaPlayer offscreen. The view applies player reports through queued
 * events, so checks after a report pump events first with settle() or pumpUntil().
 */
#include "PlayerLeakSuppressions.h"
#include "ranges/ClipPreviewView.h"

#include "FakeClip.h"
#include "assets/MediaAsset.h"
#include "chrome/LumraPalette.h"
#include "chrome/SymbolImage.h"
#include "player/FakeMediaPlayer.h"
#include "player/QtMediaPlayer.h"
#include "tasks/CancellationToken.h"
#include "HangBound.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace lumra {
namespace {

using testing::FakeMediaPlayer;

// Converts to the same premultiplied format that expectPlayButton gives the button's icon, so the
// two images can be compared pixel for pixel with EXPECT_EQ.
QImage symbolPicture(const QString& name) {
    return SymbolImage::named(name)->pixmap(16, LumraPalette::foreground()).toImage().convertToFormat(
        QImage::Format_ARGB32_Premultiplied);
}

// Only red, green and blue are compared, each within 2, so small rounding from painting or
// grabbing does not fail a colour check; alpha is ignored.
void expectNear(const QColor& actual, const QColor& expected) {
    EXPECT_NEAR(actual.red(), expected.red(), 2);
    EXPECT_NEAR(actual.green(), expected.green(), 2);
    EXPECT_NEAR(actual.blue(), expected.blue(), 2);
}

// Processes events in slices of at most 10 ms until done() holds, and returns false once more than
// `milliseconds` have passed; done() is checked first, so a condition that already holds returns
// at once without pumping.
bool pumpUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A preview filling a host window, as the panel holds it.
class ClipPreviewViewTest : public ::testing::Test {
protected:
    // The host owns the view through Qt parenting, and the view fills the host exactly, so view
    // and host coordinates agree in the pixel checks.
    void SetUp() override {
        host = std::make_unique<QWidget>();
        host->setAutoFillBackground(true);
        host->resize(480, 270);
        view = new ClipPreviewView(host.get());
        view->setGeometry(0, 0, 480, 270);
        find();
    }

    // The tests depend on ClipPreviewView giving its children exactly these object names.
    void find() {
        play = view->findChild<QPushButton*>("play");
        finalCut = view->findChild<QPushButton*>("showInFinalCut");
        recovery = view->findChild<QPushButton*>("recovery");
        slate = view->findChild<QWidget*>("slate");
        message = view->findChild<QLabel*>("message");
        // A missing child is a fatal failure during SetUp, and gtest then skips the test body, so
        // the tests may dereference these pointers without checking.
        ASSERT_TRUE(play && finalCut && recovery && slate && message);
    }

    // Waiting for exposure, bounded by kHangBoundMilliseconds, makes geometry and grab() reflect a
    // laid-out, painted window.
    void open() {
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get(), testing::kHangBoundMilliseconds));
        settle();
    }

    // Three rounds, because delivering one posted event can post another, such as a queued status
    // report or a layout pass.
    static void settle() {
        for (int pass = 0; pass < 3; ++pass) {
            QApplication::sendPostedEvents();
            QApplication::processEvents();
        }
    }

    // The symbol the play button shows, with its label and tool tip.
    void expectPlayButton(const char* symbol, const char* label) {
        // The icon's 16×16 rendering must match the named symbol exactly, and the label must serve
        // as both the accessible name and the tool tip.
        EXPECT_EQ(play->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  symbolPicture(symbol))
            << "not " << symbol;
        EXPECT_EQ(play->accessibleName(), label);
        EXPECT_EQ(play->toolTip(), label);
    }

    // Owns the window and, through it, the view; the raw pointers below do not own anything. One
    // test deletes the view itself and then nulls `view`.
    std::unique_ptr<QWidget> host;
    ClipPreviewView* view = nullptr;
    QPushButton* play = nullptr;
    QPushButton* finalCut = nullptr;
    QPushButton* recovery = nullptr;
    QWidget* slate = nullptr;
    QLabel* message = nullptr;
};

// Before any message or player, every button is hidden, yet the play button already carries the
// play symbol and its labels, so it is right the first time it appears.
TEST_F(ClipPreviewViewTest, StartsWithTheSlateAskingForAResult) {
    EXPECT_EQ(message->text(), "Select a result to preview.");
    EXPECT_FALSE(slate->isHidden());
    EXPECT_TRUE(recovery->isHidden());
    EXPECT_TRUE(play->isHidden());
    EXPECT_TRUE(finalCut->isHidden());
    EXPECT_EQ(view->player(), nullptr);
    EXPECT_FALSE(view->isReadyForDisplay());
    expectPlayButton("play.fill", "Play preview");
    EXPECT_EQ(finalCut->toolTip(),
              "Open this range in the Final Cut browser. Imports into a Lumra Search event if needed.");

    open();
    // The slate covers the player in `panel`, with the message centred; the
    // corners are rounded off.
    const QImage picture = host->grab().toImage();
    // (20,20) lies inside the slate, while the opposite corners fall outside its rounding and show
    // the host's background. The message is inset 14 pixels on each side, so its width is the
    // slate's width minus 28.
    expectNear(picture.pixelColor(20, 20), LumraPalette::panel());
    expectNear(picture.pixelColor(0, 0), LumraPalette::background());
    expectNear(picture.pixelColor(479, 269), LumraPalette::background());
    EXPECT_NEAR(message->geometry().center().y(), slate->height() / 2, 2);
    EXPECT_EQ(message->x(), 14);
    EXPECT_EQ(message->width(), slate->width() - 28);
}

// The second argument to showMessage names the recovery button; without it the button is hidden
// and its text and accessible name are cleared as well.
TEST_F(ClipPreviewViewTest, MessagesTakeARecoveryActionOnlyWhenGiven) {
    open();
    view->showMessage("Original unavailable. Relink this source in Lumra.", QString("Try Again"));
    EXPECT_EQ(message->text(), "Original unavailable. Relink this source in Lumra.");
    EXPECT_FALSE(recovery->isHidden());
    EXPECT_EQ(recovery->text(), "Try Again");
    EXPECT_EQ(recovery->accessibleName(), "Try Again");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(recovery)->role(), QAccessible::Button);
    EXPECT_GT(recovery->y(), message->geometry().bottom());
    EXPECT_NEAR(recovery->geometry().center().x(), slate->width() / 2, 1);

    // The callback is assigned after the message is shown, so the button reads onRecover when it
    // is clicked, not when showMessage is called.
    int recovered = 0;
    view->onRecover = [&] { ++recovered; };
    QTest::mouseClick(recovery, Qt::LeftButton);
    EXPECT_EQ(recovered, 1);

    view->showMessage("Preview unavailable.");
    EXPECT_TRUE(recovery->isHidden());
    EXPECT_TRUE(recovery->text().isEmpty());
    EXPECT_TRUE(recovery->accessibleName().isEmpty());
    EXPECT_EQ(message->text(), "Preview unavailable.");

    // A long message wraps inside the slate instead of widening it.
    view->showMessage(QString("This sentence is long enough to need more than one line in the preview. ").repeated(3));
    settle();
    EXPECT_TRUE(message->wordWrap());
    EXPECT_LE(message->width(), slate->width() - 28);
}

TEST_F(ClipPreviewViewTest, VideoAndMessageSwitchTheSlateAndThePlayButton) {
    open();
    view->showMessage("Opening original…", QString("Retry"));
    // showVideo hides the slate and places the 34×26 play button 8 pixels from the left and bottom
    // edges, so y = 270 − 8 − 26 = 236.
    view->showVideo();
    EXPECT_TRUE(slate->isHidden());
    EXPECT_FALSE(play->isHidden());
    EXPECT_EQ(play->geometry(), QRect(8, 270 - 8 - 26, 34, 26));
    // Kept for the next message.
    EXPECT_EQ(message->text(), "Opening original…");
    EXPECT_EQ(recovery->text(), "Retry");

    // A later message brings the slate back and hides the play button again.
    view->showMessage("Loading preview…");
    EXPECT_FALSE(slate->isHidden());
    EXPECT_TRUE(play->isHidden());
}

TEST_F(ClipPreviewViewTest, ShowInFinalCutIsHiddenReadyOrOpening) {
    struct Case {
        bool can, showing;
        bool shown, enabled;
        const char* label;
    };
    // The button shows when either flag is set, is enabled only when it can show and is not
    // already opening, and never has text; its state shows only in the accessible name.
    const Case cases[] = {
        {false, false, false, false, "Show in Final Cut"},
        {true, false, true, true, "Show in Final Cut"},
        {true, true, true, false, "Opening in Final Cut\u2026"},
        {false, true, true, false, "Opening in Final Cut\u2026"},
    };
    open();
    for (const Case& c : cases) {
        // The trace encodes both flags, for example 11 when can and showing are both true.
        SCOPED_TRACE(c.can * 10 + c.showing);
        view->setCanShowInFinalCut(c.can);
        view->setShowingInFinalCut(c.showing);
        EXPECT_EQ(!finalCut->isHidden(), c.shown);
        EXPECT_EQ(finalCut->isEnabled(), c.enabled);
        EXPECT_EQ(finalCut->accessibleName(), c.label);
        EXPECT_TRUE(finalCut->text().isEmpty());
    }

    // Above the slate, in the bottom-right corner.
    view->setShowingInFinalCut(false);
    view->setCanShowInFinalCut(true);
    view->showMessage("Preparing ProRes…");
    // 30×26 at 8 pixels from the right and bottom edges gives x = 480 − 8 − 30 = 442 and y = 236.
    // childAt proves it is stacked above the slate, which still covers (20,250).
    EXPECT_EQ(finalCut->geometry(), QRect(480 - 8 - 30, 270 - 8 - 26, 30, 26));
    EXPECT_EQ(view->childAt(finalCut->geometry().center()), finalCut);
    EXPECT_EQ(view->childAt(QPoint(20, 250)), slate);
    int shown = 0;
    view->onShowInFinalCut = [&] { ++shown; };
    QTest::mouseClick(finalCut, Qt::LeftButton);
    EXPECT_EQ(shown, 1);
}

// Clicks on recovery, finalCut and play with no callback assigned must do nothing harmful; only
// after onTogglePlayback is set does a click count.
TEST_F(ClipPreviewViewTest, ButtonsWithoutCallbacksDoNothing) {
    open();
    view->setCanShowInFinalCut(true);
    view->showMessage("Failed.", QString("Retry"));
    QTest::mouseClick(recovery, Qt::LeftButton);
    QTest::mouseClick(finalCut, Qt::LeftButton);
    view->showVideo();
    QTest::mouseClick(play, Qt::LeftButton);

    int toggled = 0;
    view->onTogglePlayback = [&] { ++toggled; };
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_EQ(toggled, 1);
}

TEST_F(ClipPreviewViewTest, ThePlayButtonFollowsThePlayer) {
    auto player = std::make_shared<FakeMediaPlayer>();
    player->setReadyForDisplay(true);
    // setPlayer takes the player's readiness into the view. The steps show that WaitingToPlay
    // counts as playing, so only Paused shows the play symbol.
    view->setPlayer(player);
    EXPECT_EQ(view->player(), player);
    EXPECT_TRUE(view->isReadyForDisplay());
    expectPlayButton("play.fill", "Play preview");

    struct Step {
        MediaTimeControlStatus status;
        const char* symbol;
        const char* label;
    };
    const Step steps[] = {
        {MediaTimeControlStatus::Playing, "pause.fill", "Pause preview"},
        {MediaTimeControlStatus::Paused, "play.fill", "Play preview"},
        {MediaTimeControlStatus::WaitingToPlay, "pause.fill", "Pause preview"},
        {MediaTimeControlStatus::Playing, "pause.fill", "Pause preview"},
        {MediaTimeControlStatus::Paused, "play.fill", "Play preview"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        player->setTimeControlStatus(step.status);
        settle();
        expectPlayButton(step.symbol, step.label);
    }

    // A player that already plays when it is set shows so at once.
    auto playing = std::make_shared<FakeMediaPlayer>();
    // The status is set before the player is handed over, and no change is reported afterwards, so
    // setPlayer must read it itself. This fake was never made ready, so the view is not ready
    // either.
    playing->setTimeControlStatus(MediaTimeControlStatus::WaitingToPlay);
    view->setPlayer(playing);
    expectPlayButton("pause.fill", "Pause preview");
    EXPECT_FALSE(view->isReadyForDisplay());

    // Clearing the player resets the button and stops listening: a later Playing report from the
    // old player leaves the button unchanged even after settle().
    view->setPlayer(nullptr);
    expectPlayButton("play.fill", "Play preview");
    EXPECT_FALSE(view->isReadyForDisplay());
    playing->setTimeControlStatus(MediaTimeControlStatus::Playing);
    settle();
    expectPlayButton("play.fill", "Play preview");
}

TEST_F(ClipPreviewViewTest, AReplacedPlayerNoLongerMovesTheButton) {
    auto old = std::make_shared<FakeMediaPlayer>();
    auto current = std::make_shared<FakeMediaPlayer>();
    view->setPlayer(old);

    // Reported before the swap, applied after it: the button shows the new
    // player's state, not the old one's report.
    old->setTimeControlStatus(MediaTimeControlStatus::Playing);
    // Old's Playing report is still queued at the swap; settle() delivers it, and the view must
    // drop it because its source is no longer the current player.
    view->setPlayer(current);
    settle();
    expectPlayButton("play.fill", "Play preview");

    // After the swap the old player is not heard at all.
    old->setTimeControlStatus(MediaTimeControlStatus::Paused);
    old->setTimeControlStatus(MediaTimeControlStatus::WaitingToPlay);
    settle();
    expectPlayButton("play.fill", "Play preview");

    current->setTimeControlStatus(MediaTimeControlStatus::Playing);
    settle();
    expectPlayButton("pause.fill", "Pause preview");
}

// Covers two lifetimes: a report queued by a player that is then unset and destroyed, and a report
// queued for a view deleted before settle(). The second part passes by not crashing.
TEST_F(ClipPreviewViewTest, AReportOutlivingItsPlayerOrItsViewIsDropped) {
    auto player = std::make_shared<FakeMediaPlayer>();
    view->setPlayer(player);
    player->setTimeControlStatus(MediaTimeControlStatus::Playing);
    view->setPlayer(nullptr);
    player.reset();
    settle();
    expectPlayButton("play.fill", "Play preview");

    auto other = std::make_shared<FakeMediaPlayer>();
    view->setPlayer(other);
    other->setTimeControlStatus(MediaTimeControlStatus::Playing);
    // Deleting a widget removes it from its parent's children, so the host's destructor will not
    // delete it again. The fixture's pointer is nulled so nothing uses it later.
    delete view;
    view = nullptr;
    settle();
    other->setTimeControlStatus(MediaTimeControlStatus::Paused);
}

// A frame of one colour, as a player hands it over.
QVideoFrame solidFrame(const QColor& colour) {
    // 64×36 is 16:9, like the view. The colour is written through a QImage that wraps mapped plane
    // 0 with the frame's own stride; if mapping fails, an invalid frame is returned.
    QVideoFrame frame(QVideoFrameFormat(QSize(64, 36), QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly)) {
        return {};
    }
    QImage(frame.bits(0), 64, 36, frame.bytesPerLine(0),
           QVideoFrameFormat::imageFormatFromPixelFormat(frame.pixelFormat()))
        .fill(colour);
    frame.unmap();
    return frame;
}

// The picture is the frame the player shows last, fitted into the view; a
// player that the view no longer shows draws nothing there.
TEST_F(ClipPreviewViewTest, DrawsTheFramesItsPlayerShows) {
    auto player = std::make_shared<FakeMediaPlayer>();
    // The frame is shown before setPlayer, so the view must take the player's current frame when
    // connecting, not only later ones.
    player->showFrame(solidFrame(Qt::red));
    view->setPlayer(player);
    view->showVideo();
    open();
    expectNear(view->grab().toImage().pixelColor(240, 135), Qt::red);
    player->showFrame(solidFrame(Qt::blue));
    settle();
    expectNear(view->grab().toImage().pixelColor(240, 135), Qt::blue);

    // After the swap, frames from the old player are ignored and the centre shows the palette's
    // media colour.
    view->setPlayer(std::make_shared<FakeMediaPlayer>());
    player->showFrame(solidFrame(Qt::green));
    settle();
    expectNear(view->grab().toImage().pixelColor(240, 135), LumraPalette::media());
}

// A generated clip through the Qt player, offscreen: the picture shows
// under the buttons, and the button follows real playback to its end.
TEST_F(ClipPreviewViewTest, PlaysARealClipThroughTheQtPlayer) {
    standin::FakeClip clip;
    clip.seconds = 1.0;
    // No audio channels, so only the video path is exercised; the asset is loaded before the
    // player is built on it.
    clip.audioChannels = std::nullopt;
    const auto asset = MediaAsset::create(clip.cachedFile().string());
    asset->loadNow(CancellationToken());
    auto player = std::make_shared<QtMediaPlayer>(asset);
    view->setPlayer(player);
    view->setCanShowInFinalCut(true);
    // Plays only from Paused; any other status, WaitingToPlay included, pauses.
    view->onTogglePlayback = [&] {
        if (player->timeControlStatus() == MediaTimeControlStatus::Paused) {
            player->play();
        } else {
            player->pause();
        }
    };
    open();
    // The backend leaves Unknown asynchronously; only ReadyToPlay lets the test go on.
    ASSERT_TRUE(
        pumpUntil([&] { return player->status() != MediaPlayerStatus::Unknown; }, testing::kHangBoundMilliseconds));
    ASSERT_EQ(player->status(), MediaPlayerStatus::ReadyToPlay);
    EXPECT_TRUE(view->isReadyForDisplay());
    view->showVideo();
    settle();

    // The test pattern fills the middle, fitted: 16:9 in a 16:9 view.
    const QImage picture = view->grab().toImage();
    // (240,100) is above the row of buttons, and a channel sum over 60 rules out a black, undrawn
    // picture.
    const QColor middle = picture.pixelColor(240, 100);
    EXPECT_GT(middle.red() + middle.green() + middle.blue(), 60) << "the middle is black";
    expectPlayButton("play.fill", "Play preview");

    QTest::mouseClick(play, Qt::LeftButton);
    // The first wait sees the click start playback; the second waits for the one-second clip to
    // end, when the player returns to Paused by itself after passing 0.5 s.
    ASSERT_TRUE(pumpUntil([&] { return play->accessibleName() == "Pause preview"; }, testing::kHangBoundMilliseconds));
    expectPlayButton("pause.fill", "Pause preview");
    ASSERT_TRUE(pumpUntil([&] { return play->accessibleName() == "Play preview"; }, testing::kHangBoundMilliseconds));
    EXPECT_EQ(player->timeControlStatus(), MediaTimeControlStatus::Paused);
    EXPECT_GT(player->currentTime().seconds(), 0.5);
    expectPlayButton("play.fill", "Play preview");

    // Without a player the picture goes back to the media colour.
    view->setPlayer(nullptr);
    settle();
    expectNear(view->grab().toImage().pixelColor(240, 100), LumraPalette::media());
}

} // namespace
} // namespace lumra

// Qt Multimedia's GStreamer backend and libpulse keep process-wide caches that
// they never free; the sanitizer build's leak checker ignores those libraries.
// Weak, so that another test file of this program may carry the same list.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return lumra::testing::playerLeakSuppressions();
}
