// Runs of playback on the real player: a click on the timeline or an arrow
// key during a run stops it on the frame asked, and the playhead names the
// picture from then on; a run after a pause starts on the next frame; a run
// to the clip's end rests on its last frame as it stops.
#include "SearchWindowPreviewFixture.h"
#include "HeldThreads.h"

#include "player/MediaPlayer.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"
#include "HangBound.h"

#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra::testing {
namespace {

using namespace std::chrono_literals;

class SearchWindowPreviewRunTest : public SearchWindowPreviewFixture,
                                   public ::testing::WithParamInterface<ClipCase> {
protected:
    void SetUp() override {
        const ClipCase& clip = GetParam();
        addIndexedVideo(clip.clip, 0.5, 1.2);
        showConnected();
        ASSERT_NO_FATAL_FAILURE(showThePreview());
        ASSERT_NO_FATAL_FAILURE(trimTo(range()));
        if (timeline()->canZoom() && !timeline()->fitsClip()) {
            timeline()->toggleFitClip();
        }
        logPictures(clip.busy);
    }

    FrameRange range() const { return FrameRange{5, GetParam().frames - 5}; }

    // Frames that a run from In reaches while it still plays: early ones when
    // the main thread takes each picture 150 ms late, as the backend runs on
    // meanwhile and the run ends before the window has seen its middle.
    std::vector<int64_t> runFrames() const {
        return GetParam().busy ? std::vector<int64_t>{7, 9, 11} : std::vector<int64_t>{12, 20, 28};
    }

    // Plays from In until the picture on screen has reached `frame` while
    // the run goes on. A loaded machine may let the window see that picture
    // only once the run has stopped at Out; the run then starts again, as
    // what follows must happen during a run.
    void playFromInTo(int64_t frame) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            timeline()->onScrub(range().start);
            ASSERT_TRUE(pumpUntil([&] { return shownNow() == range().start; })) << logged();
            ASSERT_NO_FATAL_FAILURE(pressPlayButton());
            ASSERT_TRUE(pumpUntil([&] { return shownNow() >= frame; })) << logged();
            if (preview()->player()->timeControlStatus() != MediaTimeControlStatus::Paused) {
                return;
            }
            ASSERT_EQ(shownNow(), range().endExclusive - 1) << "it stopped by itself; " << logged();
        }
        FAIL() << "every run had stopped at Out before the window showed " << frame;
    }

    // The picture and the playhead name `frame`, once its picture has come
    // and still a while later, and the player is paused.
    void expectRestingOn(int64_t frame) {
        ASSERT_TRUE(pumpUntil([&] { return shownNow() == frame; })) << logged();
        pumpFor(400ms);
        EXPECT_EQ(shownNow(), frame) << logged();
        EXPECT_EQ(timeline()->playhead(), std::optional<int64_t>(frame)) << logged();
        EXPECT_EQ(preview()->player()->timeControlStatus(), MediaTimeControlStatus::Paused);
    }

    // Right, then Left: each shows the picture + 1 and − 1 of the one it
    // was pressed on, with the playhead on it.
    void expectTheArrowsStepFrom(int64_t frame) {
        QTest::keyClick(timeline(), Qt::Key_Right);
        ASSERT_NO_FATAL_FAILURE(expectRestingOn(frame + 1));
        QTest::keyClick(timeline(), Qt::Key_Left);
        ASSERT_NO_FATAL_FAILURE(expectRestingOn(frame));
    }
};

// A click behind the run, ahead of it and before In.
TEST_P(SearchWindowPreviewRunTest, AClickDuringARunLeavesThePlayheadOnThePictureClicked) {
    struct Click {
        int64_t runFrame;
        int64_t target;
    };
    const std::vector<int64_t> reached = runFrames();
    for (const Click& click : {Click{reached[0], 6}, Click{reached[1], 30}, Click{reached[2], 2}}) {
        SCOPED_TRACE(::testing::Message() << "run at " << click.runFrame << ", click on " << click.target);
        ASSERT_NO_FATAL_FAILURE(playFromInTo(click.runFrame));
        ASSERT_NO_FATAL_FAILURE(clickTimeline(click.target));
        EXPECT_EQ(timeline()->playhead(), std::optional<int64_t>(click.target));
        ASSERT_NO_FATAL_FAILURE(expectRestingOn(click.target));
        ASSERT_NO_FATAL_FAILURE(expectTheArrowsStepFrom(click.target));
    }
}

// An arrow pressed during a run steps from the picture on screen when it was
// pressed.
TEST_P(SearchWindowPreviewRunTest, AnArrowDuringARunStepsFromThePictureOnScreen) {
    for (const int64_t runFrame : runFrames()) {
        for (const Qt::Key key : {Qt::Key_Right, Qt::Key_Left}) {
            SCOPED_TRACE(::testing::Message() << (key == Qt::Key_Right ? "Right" : "Left") << " at " << runFrame);
            ASSERT_NO_FATAL_FAILURE(playFromInTo(runFrame));
            const int64_t pressedOn = shownNow();
            EXPECT_EQ(timeline()->playhead(), std::optional<int64_t>(pressedOn)) << "the playhead lags the picture";
            QTest::keyClick(timeline(), key);
            ASSERT_NO_FATAL_FAILURE(expectRestingOn(pressedOn + (key == Qt::Key_Right ? 1 : -1)));
        }
    }
}

// Play after Pause, at twelve moments of a run, while the thread that passes
// the backend's pictures on is held for 400 ms as Play is pressed, as a
// loaded machine holds it (longer than the backend waits to hand a picture
// over): the backend drops the pictures that come late meanwhile, yet the run
// that follows shows the paused frame + 1 first.
TEST_P(SearchWindowPreviewRunTest, PlayAfterPauseShowsTheNextFrameFirst) {
    HeldThreads pictures("player pictures");
    const std::shared_ptr<MediaPlayer> player = preview()->player();
    for (int moment = 0; moment < 12; ++moment) {
        SCOPED_TRACE(::testing::Message() << "moment " << moment);
        ASSERT_NO_FATAL_FAILURE(playFromInTo(runFrames()[0] + moment % 3));
        ASSERT_NO_FATAL_FAILURE(pressPlayButton());
        ASSERT_EQ(player->timeControlStatus(), MediaTimeControlStatus::Paused);
        // The picture of the time the run was paused at may still be on its
        // way on a loaded machine: the playhead and the screen come to agree.
        pumpFor(300ms);
        ASSERT_TRUE(pumpUntil([&] { return timeline()->playhead() == std::optional<int64_t>(shownNow()); }))
            << logged();
        const int paused = shownNow();
        ASSERT_LT(paused, range().endExclusive - 1);
        log.clear();
        ASSERT_NO_FATAL_FAILURE(pressPlayButton());
        ASSERT_GT(pictures.hold(400ms), 0U);
        const auto moved = [&] {
            return std::find_if(log.begin(), log.end(), [&](int picture) { return picture != paused; });
        };
        ASSERT_TRUE(pumpUntil([&] { return moved() != log.end(); })) << logged();
        EXPECT_EQ(*moved(), paused + 1) << "paused on " << paused << "; " << logged();
        if (player->timeControlStatus() != MediaTimeControlStatus::Paused) {
            ASSERT_NO_FATAL_FAILURE(pressPlayButton());
        }
        ASSERT_TRUE(pumpUntil([&] { return player->timeControlStatus() == MediaTimeControlStatus::Paused; }));
    }
}

// Play on the range's last frame, where a click put the preview, while the
// thread that passes the backend's pictures on is held for 400 ms as Play is
// pressed: the backend drops the picture it shows again as it starts, and the
// run ends on the first picture that comes, past Out, not at the clip's end
// about 1.8 s later while nothing moves. Once the backend plays, a run that
// plays on cannot end sooner than it takes to play from Out to the clip's
// last frame at rate 1, so nine tenths of that, from the moment the player
// says it plays, is the bound. The run's start is not counted: the still it
// rests on and the backend's own start have taken a loaded machine seconds.
TEST_P(SearchWindowPreviewRunTest, PlayOnTheRangesLastFrameEndsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(trimTo(FrameRange{2, 4}));
    HeldThreads pictures("player pictures");
    const std::shared_ptr<MediaPlayer> player = preview()->player();
    ASSERT_TRUE(player->duration().has_value());
    const double framesPerSecond = static_cast<double>(GetParam().frames) / player->duration()->seconds();
    const auto playingOn = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(0.9 * (static_cast<double>(GetParam().frames) - 5) / framesPerSecond));
    ASSERT_GT(playingOn, 1500ms);
    std::optional<std::chrono::steady_clock::time_point> playing;
    const MediaPlayerObservation starting = player->observeTimeControlStatus([&](MediaTimeControlStatus status) {
        if (status == MediaTimeControlStatus::Playing && !playing) {
            playing = std::chrono::steady_clock::now();
        }
    });
    for (int press = 0; press < 4; ++press) {
        SCOPED_TRACE(::testing::Message() << "press " << press);
        // From rest: the last run's stop sends the player back to 3, and a
        // seek still under way as the hold begins is held with it, which
        // only delays the run. A click on 2, then on 3, each on screen,
        // ends it.
        for (const int frame : {2, 3}) {
            ASSERT_NO_FATAL_FAILURE(clickTimeline(frame));
            ASSERT_TRUE(pumpUntil([&] { return shownNow() == frame; }))
                << logged() << "; " << window->previewMessage().value_or(QStringLiteral("no message")).toStdString();
        }
        pumpFor(200ms);
        log.clear();
        playing.reset();
        ASSERT_NO_FATAL_FAILURE(pressPlayButton());
        ASSERT_GT(pictures.hold(400ms), 0U);
        ASSERT_TRUE(pumpUntil([&] { return player->timeControlStatus() == MediaTimeControlStatus::Paused; }));
        // A run that never said it plays ended before the backend did.
        const auto stopped = std::chrono::steady_clock::now();
        EXPECT_LT(stopped - playing.value_or(stopped), playingOn) << "it played on unseen";
        ASSERT_FALSE(window->previewMessage()) << window->previewMessage()->toStdString();
        EXPECT_TRUE(log.empty()) << logged();
        EXPECT_EQ(shownNow(), 3);
        EXPECT_EQ(timeline()->playhead(), std::optional<int64_t>(3));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SearchWindowPreviewRunTest, ::testing::ValuesIn(kBothFixturesIdleAndBusy),
                         clipCaseName);

// Set in the process of its own that a first run is made in.
constexpr const char* kFirstRunOfAProcess = "LUMRA_TEST_FIRST_RUN_OF_A_PROCESS";

class SearchWindowPreviewFirstRunTest : public SearchWindowPreviewFixture,
                                        public ::testing::WithParamInterface<ClipCase> {};

// The first run to the clip's end in a process, from ten frames before it:
// once the player says Paused, the clip's last frame is on screen and the
// playhead names it. Streamed, the backend does not hand that picture over
// for every clip, and the first picture the frame generator draws in a
// process comes late. So the test runs again in a process of its own.
TEST_P(SearchWindowPreviewFirstRunTest, TheClipsLastFrameIsOnScreenOnceTheRunToItStops) {
    if (std::getenv(kFirstRunOfAProcess) == nullptr) {
        expectPassesInAProcessOfItsOwn({{kFirstRunOfAProcess, "1"}});
        return;
    }
    const ClipCase& clip = GetParam();
    addIndexedVideo(clip.clip, 0.5, 1.2);
    showConnected();
    ASSERT_NO_FATAL_FAILURE(showThePreview());
    const FrameRange range{clip.frames - 10, clip.frames};
    ASSERT_NO_FATAL_FAILURE(trimTo(range));
    logPictures(clip.busy);
    const std::shared_ptr<MediaPlayer> player = preview()->player();
    std::optional<int> onScreen;
    std::optional<int64_t> playhead;
    const MediaPlayerObservation stop = player->observeTimeControlStatus([&](MediaTimeControlStatus status) {
        if (status == MediaTimeControlStatus::Paused && !onScreen) {
            onScreen = shownNow();
            playhead = timeline()->playhead();
        }
    });
    ASSERT_NO_FATAL_FAILURE(pressPlayButton());
    ASSERT_TRUE(pumpUntil([&] { return onScreen.has_value(); }));
    EXPECT_EQ(onScreen, std::optional<int>(clip.frames - 1)) << logged();
    EXPECT_EQ(playhead, std::optional<int64_t>(clip.frames - 1));
    pumpFor(300ms);
    EXPECT_EQ(shownNow(), clip.frames - 1) << logged();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SearchWindowPreviewFirstRunTest, ::testing::ValuesIn(kBothFixturesIdleAndBusy),
                         clipCaseName);

} // namespace
} // namespace lumra::testing
