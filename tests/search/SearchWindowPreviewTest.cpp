#include "SearchWindowPreviewFixture.h"
#include "MainThreadStallMeter.h"
#include "SilentSoundServer.h"
#include "MediaFixtures.h"

#include "player/MediaPlayer.h"
#include "player/QtMediaPlayer.h"
#include "preview/LumraPreviewLoader.h"
#include "player/VideoFrameImage.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"
#include "ranges/RangeDragView.h"
#include "service/LumraDaemonClient.h"
#include "HangBound.h"

#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVideoFrame>


#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumra::testing {
namespace {

using namespace std::chrono_literals;

class SearchWindowPreviewTest : public SearchWindowPreviewFixture {};

struct RangeCase {
    const char* name;
    FixtureClip clip;
    double start, end;  // the line of dialogue
    int64_t in, out;    // the range it selects
};

void PrintTo(const RangeCase& range, std::ostream* out) {
    *out << range.name;
}

class SearchWindowPreviewRangeTest : public SearchWindowPreviewTest,
                                     public ::testing::WithParamInterface<RangeCase> {};

// Each press of Play, after the previous one stopped, shows In first and
// Out − 1 last and nothing outside the range between: not a picture at Out,
// not the clip's first one.
TEST_P(SearchWindowPreviewRangeTest, EveryPressOfPlayShowsTheRangeFromInToItsLastFrame) {
    const RangeCase& range = GetParam();
    addIndexedVideo(range.clip, range.start, range.end);
    showConnected();
    ASSERT_NO_FATAL_FAILURE(showThePreview());
    ASSERT_EQ(timeline()->selection(), (FrameRange{range.in, range.out}));
    ASSERT_TRUE(pumpUntil([&] { return shownNow() == range.in; })) << "shows " << shownNow();
    logPictures();
    const FrameRange selection{range.in, range.out};
    for (int press = 0; press < 10; ++press) {
        SCOPED_TRACE(press);
        ASSERT_NO_FATAL_FAILURE(pressPlayToItsStop(selection));
        ASSERT_NO_FATAL_FAILURE(expectPlayedThrough(selection));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SearchWindowPreviewRangeTest,
    ::testing::Values(
        // 1.4 s falls in frame 41 (1.368 s to 1.401 s), so In is frame 42;
        // 1.9 s in frame 56, so Out is 57.
        RangeCase{"at2997", FixtureClip::H264At2997WithAudio, 1.4, 1.9, 42, 57},
        // 0.5 s lies halfway between boundaries 12 and 13 and goes to the later.
        RangeCase{"at25", FixtureClip::H264At25, 0.5, 1.2, 13, 30}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

class SearchWindowPreviewClipTest : public SearchWindowPreviewTest, public ::testing::WithParamInterface<ClipCase> {};

// Ranges at the clip's end and at its start, each pressed five times through
// the window's Play rule: every press shows In first and Out − 1 last, and
// rests there, the clip's last frame included (streamed, the backend does
// not hand that one over for every clip). A paused seek afterwards stays
// where it lands.
TEST_P(SearchWindowPreviewClipTest, RangesAtTheClipsEndsPlayFromInToTheirLastFrame) {
    const ClipCase& clip = GetParam();
    if (clip.clip == FixtureClip::AV1 && !hasAV1Encoder()) {
        GTEST_SKIP() << "this ffmpeg has no AV1 encoder";
    }
    addIndexedVideo(clip.clip, 0.5, 1.2);
    showConnected();
    ASSERT_NO_FATAL_FAILURE(showThePreview());
    const int64_t n = clip.frames;
    const FrameRange ranges[] = {{n - 10, n}, {n - 1, n}, {n - 2, n}, {0, 1}, {0, 2}};
    for (const FrameRange& range : ranges) {
        SCOPED_TRACE(::testing::Message() << "[" << range.start << ", " << range.endExclusive << ")");
        ASSERT_NO_FATAL_FAILURE(trimTo(range));
        logPictures(clip.busy);
        for (int press = 0; press < 5; ++press) {
            SCOPED_TRACE(press);
            ASSERT_NO_FATAL_FAILURE(pressPlayToItsStop(range));
            ASSERT_NO_FATAL_FAILURE(expectPlayedThrough(range));
        }
        ASSERT_NO_FATAL_FAILURE(expectAPausedSeekStays(n / 2));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SearchWindowPreviewClipTest,
    ::testing::Values(ClipCase{"at25", FixtureClip::H264At25, 50, false},
                      ClipCase{"at2997", FixtureClip::H264At2997WithAudio, 60, false},
                      ClipCase{"av1", FixtureClip::AV1, 50, false},
                      ClipCase{"at25WithABusyMainThread", FixtureClip::H264At25, 50, true},
                      ClipCase{"at2997WithABusyMainThread", FixtureClip::H264At2997WithAudio, 60, true}),
    [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

// Twenty moves of the playhead 8 ms apart, as a drag on the timeline sends
// them: the preview ends on the last one's exact frame, shows no picture
// that was not asked for on the way, and plays from there to Out.
TEST_F(SearchWindowPreviewTest, AScrubEndsOnTheLastFrameAndPlaysOnFromIt) {
    addIndexedVideo(FixtureClip::H264At2997WithAudio, 1.4, 1.9);
    showConnected();
    ASSERT_NO_FATAL_FAILURE(showThePreview());
    logPictures();
    std::vector<int64_t> frames;
    for (int i = 0; i < 19; ++i) {
        frames.push_back((7 + 13 * i) % 60);
    }
    frames.push_back(45);  // inside the range [42, 57)
    for (const int64_t frame : frames) {
        timeline()->onScrub(frame);
        pumpFor(8ms);
    }
    EXPECT_EQ(window->previewFrame(), 45);
    ASSERT_TRUE(pumpUntil([&] { return shownNow() == 45; })) << "shows " << shownNow();
    pumpFor(200ms);
    EXPECT_EQ(log.back(), 45);
    for (const int picture : log) {
        EXPECT_NE(std::find(frames.begin(), frames.end(), picture), frames.end()) << picture;
    }

    log.clear();
    preview()->onTogglePlayback();
    ASSERT_TRUE(pumpUntil(
        [&] { return preview()->player()->timeControlStatus() == MediaTimeControlStatus::Paused; }));
    ASSERT_TRUE(pumpUntil([&] { return !log.empty() && log.back() == 56; }));
    // Playback starts by showing the paused picture again.
    EXPECT_GE(log.front(), 45);
    EXPECT_EQ(*std::max_element(log.begin(), log.end()), 56);
}

class SearchWindowPreviewScrubTest : public SearchWindowPreviewTest, public ::testing::WithParamInterface<bool> {};

// Play pressed at the end of a scrub of ten seeks 4 ms apart, while their
// pictures are still on their way: playback starts at the last target and
// never goes back, so no picture of an earlier target joins the run.
TEST_P(SearchWindowPreviewScrubTest, PlayDuringAScrubStartsAtItsLastTarget) {
    const bool busy = GetParam();
    addIndexedVideo(FixtureClip::H264At2997WithAudio, 1.4, 1.9);
    showConnected();
    ASSERT_NO_FATAL_FAILURE(showThePreview());
    ASSERT_EQ(timeline()->selection(), (FrameRange{42, 57}));
    logPictures(busy);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const int64_t last = 44 + round % 8;
        const int64_t scrub[] = {50, 44, 53, 47, 55, 43, 49, 46, 52, last};
        for (const int64_t frame : scrub) {
            timeline()->onScrub(frame);
            pumpFor(4ms);
        }
        log.assign(shownNow() == last ? 1 : 0, shownNow());
        preview()->onTogglePlayback();
        const std::shared_ptr<MediaPlayer> player = preview()->player();
        ASSERT_TRUE(pumpUntil([&] { return player->timeControlStatus() == MediaTimeControlStatus::Paused; }));
        ASSERT_TRUE(pumpUntil([&] { return !log.empty() && log.back() == 56; })) << logged();
        pumpFor(300ms);
        ASSERT_NO_FATAL_FAILURE(expectPlayedThrough(FrameRange{last, 57}));
    }
}

INSTANTIATE_TEST_SUITE_P(MainThread, SearchWindowPreviewScrubTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Busy" : "Idle");
                         });

struct PauseCase {
    const char* name;
    FixtureClip clip;
    FrameRange range;
    // The main thread sleeps 150 ms after each picture.
    bool busy;
};

void PrintTo(const PauseCase& pause, std::ostream* out) {
    *out << pause.name;
}

class SearchWindowPreviewPauseTest : public SearchWindowPreviewTest,
                                     public ::testing::WithParamInterface<PauseCase> {};

// Play, then Pause at ten moments of the run, as an editor looks for an In:
// the playhead names the frame on screen at once and still once the pictures
// that were on their way have come, and the arrow keys step a frame at a
// time from there.
TEST_P(SearchWindowPreviewPauseTest, PausedThePlayheadNamesTheFrameShownAndTheArrowsStepFromIt) {
    const PauseCase& c = GetParam();
    addIndexedVideo(c.clip, 0.5, 1.2);
    showConnected();
    ASSERT_NO_FATAL_FAILURE(showThePreview());
    ASSERT_NO_FATAL_FAILURE(trimTo(c.range));
    logPictures(c.busy);
    const std::shared_ptr<MediaPlayer> player = preview()->player();
    for (int moment = 0; moment < 10; ++moment) {
        const std::chrono::milliseconds after(150 + 41 * moment);
        SCOPED_TRACE(::testing::Message() << "paused " << after.count() << " ms after Play");
        timeline()->onScrub(c.range.start);
        ASSERT_TRUE(pumpUntil([&] { return shownNow() == c.range.start; })) << logged();
        preview()->onTogglePlayback();
        pumpFor(after);
        ASSERT_NE(player->timeControlStatus(), MediaTimeControlStatus::Paused) << "it stopped by itself";
        preview()->onTogglePlayback();
        ASSERT_EQ(player->timeControlStatus(), MediaTimeControlStatus::Paused);
        const int paused = shownNow();
        EXPECT_EQ(timeline()->playhead(), std::optional<int64_t>(paused)) << logged();
        const std::optional<QString> spoken = timeline()->accessibilityValue();
        // Pictures of the run that were on their way stay unseen.
        pumpFor(600ms);
        EXPECT_EQ(shownNow(), paused) << logged();
        ASSERT_EQ(timeline()->playhead(), std::optional<int64_t>(paused));

        struct Step {
            Qt::Key key;
            int frame;
        };
        const Step steps[] = {{Qt::Key_Right, paused + 1}, {Qt::Key_Left, paused}, {Qt::Key_Left, paused - 1}};
        for (const Step& step : steps) {
            SCOPED_TRACE(::testing::Message() << (step.key == Qt::Key_Right ? "Right to " : "Left to ") << step.frame);
            QTest::keyClick(timeline(), step.key);
            EXPECT_EQ(timeline()->playhead(), std::optional<int64_t>(step.frame));
            EXPECT_TRUE(pumpUntil([&] { return shownNow() == step.frame; })) << logged();
            if (step.frame == paused) {
                // The accessibility value named the frame shown all along.
                EXPECT_EQ(timeline()->accessibilityValue(), spoken);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SearchWindowPreviewPauseTest,
    ::testing::Values(PauseCase{"at25", FixtureClip::H264At25, {5, 45}, false},
                      PauseCase{"at2997", FixtureClip::H264At2997WithAudio, {5, 55}, false},
                      PauseCase{"at25WithABusyMainThread", FixtureClip::H264At25, {5, 45}, true},
                      PauseCase{"at2997WithABusyMainThread", FixtureClip::H264At2997WithAudio, {5, 55}, true}),
    [](const ::testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

class SearchWindowPreviewToggleStormTest : public SearchWindowPreviewTest,
                                           public ::testing::WithParamInterface<ClipCase> {};

// Play and Pause pressed 4 ms apart, 100 to 285 times, on a range inside the
// clip and on one at its end, as a key held down sends them: every picture
// lies inside the range; once the player says Paused nothing more is handed
// over, and the picture and the playhead rest on one frame of the range; the
// next Play runs from there (from In when it rests on the range's last frame)
// to the range's last frame.
TEST_P(SearchWindowPreviewToggleStormTest, QuickTogglesLeaveNothingPlayingAndPlayGoesOnFromThePausedFrame) {
    const ClipCase& clip = GetParam();
    addIndexedVideo(clip.clip, 0.5, 1.2);
    showConnected();
    ASSERT_NO_FATAL_FAILURE(showThePreview());
    const std::shared_ptr<MediaPlayer> player = preview()->player();
    const int64_t n = clip.frames;
    const FrameRange ranges[] = {{5, n - 5}, {n - 10, n}};
    for (const FrameRange& range : ranges) {
        SCOPED_TRACE(::testing::Message() << "[" << range.start << ", " << range.endExclusive << ")");
        ASSERT_NO_FATAL_FAILURE(trimTo(range));
        logPictures(clip.busy);
        for (const int presses : {100, 285, 174}) {
            SCOPED_TRACE(::testing::Message() << presses << " presses");
            log.clear();
            for (int press = 0; press < presses; ++press) {
                preview()->onTogglePlayback();
                pumpFor(4ms);
            }
            // An odd number of presses leaves it playing, to its stop at Out.
            ASSERT_TRUE(pumpUntil([&] { return player->timeControlStatus() == MediaTimeControlStatus::Paused; }));
            // The picture of the frame it rests on may still be on its way.
            ASSERT_TRUE(pumpUntil([&] { return timeline()->playhead() == std::optional<int64_t>(shownNow()); }))
                << logged() << "; playhead " << timeline()->playhead().value_or(-1);
            for (const int picture : log) {
                EXPECT_TRUE(picture >= range.start && picture < range.endExclusive) << logged();
            }
            const int rest = shownNow();
            EXPECT_TRUE(rest >= range.start && rest < range.endExclusive) << rest;
            log.clear();
            pumpFor(1s);
            EXPECT_TRUE(log.empty()) << "handed over once paused: " << logged();
            EXPECT_EQ(shownNow(), rest);
            EXPECT_EQ(timeline()->playhead(), std::optional<int64_t>(rest));
            EXPECT_EQ(player->timeControlStatus(), MediaTimeControlStatus::Paused);

            const FrameRange run = rest == range.endExclusive - 1 ? range : FrameRange{rest, range.endExclusive};
            ASSERT_NO_FATAL_FAILURE(pressPlayToItsStop(run));
            ASSERT_NO_FATAL_FAILURE(expectPlayedThrough(run));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SearchWindowPreviewToggleStormTest, ::testing::ValuesIn(kBothFixturesIdleAndBusy),
                         clipCaseName);

// Play restarts at In when the player stands within a quarter of a frame
// before the range's end, at it or past it; anywhere earlier it plays on.
TEST_F(SearchWindowPreviewTest, PlayNearTheEndStartsAgainAtIn) {
    // 4 s at 25 fps; the line selects [13, 30): In at 0.52 s, the end at 1.2 s.
    addClipVideo("clip-1", "the lighthouse at dusk", 0.5, 1.2);
    useFakePlayers();
    showConnected();
    selectTranscriptLine(QStringLiteral("lighthouse"));
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::PreviewWork) && window->previewReady(); }));
    ASSERT_FALSE(players.empty());
    FakeMediaPlayer& player = *players.back();
    ASSERT_EQ(player.forwardPlaybackEndTime(), MediaTime::fromSeconds(1.2));

    // In ticks of 1/600000 s: a frame is 24000, a quarter of one 6000.
    constexpr int64_t end = 720000;
    struct Case {
        const char* name;
        int64_t ticks;
        bool restarts;
    };
    const Case cases[] = {
        {"inside the range", end - 8 * 24000, false},
        {"a tick more than a quarter frame before the end", end - 6001, false},
        {"a quarter frame before the end", end - 6000, true},
        {"an eighth of a frame before the end", end - 3000, true},
        {"at the end", end, true},
        {"a frame past the end", end + 24000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player.seek(MediaTime{c.ticks, MediaTime::kPreferredTimescale}, MediaTime{0, 1}, MediaTime{0, 1});
        const size_t seeks = player.seeks().size();
        const int plays = player.playCount();
        preview()->onTogglePlayback();
        EXPECT_EQ(player.playCount(), plays + 1);
        if (c.restarts) {
            ASSERT_EQ(player.seeks().size(), seeks + 1);
            EXPECT_EQ(player.seeks().back().time, MediaTime::fromSeconds(0.52));
            EXPECT_EQ(window->previewFrame(), 13);
        } else {
            EXPECT_EQ(player.seeks().size(), seeks);
        }
        preview()->onTogglePlayback();
        EXPECT_EQ(player.timeControlStatus(), MediaTimeControlStatus::Paused);
    }
}

// Set in the process of its own that the start-up test runs in: the path
// of the silent sound server's socket.
constexpr const char* kSilentSoundServer = "LUMRA_TEST_SILENT_SOUND_SERVER";

// The first preview of a process whose player start-up hangs in the sound
// system, which a sound server that takes the connection and never answers
// keeps waiting: the window keeps answering, the preview ends in the timeout
// sentence and "Retry preview" once the limit for the media to become ready
// has passed on the window's clock, which the test moves on once the stream
// has been probed, while the start-up still hangs; once the start-up has
// finished, Retry plays at once. The start-up is made once per process, so
// the test runs again in a process of its own, where it has not begun.
TEST_F(SearchWindowPreviewTest, AStartUpThatHangsEndsInTheTimeoutAndRetryPlaysOnceItHasFinished) {
    const char* const socketPath = std::getenv(kSilentSoundServer);
    if (socketPath == nullptr) {
        const std::string socket = (scratch / "sound").string();
        expectPassesInAProcessOfItsOwn({{kSilentSoundServer, socket}, {"PULSE_SERVER", "unix:" + socket}});
        return;
    }

    SilentSoundServer sound(socketPath);
    addIndexedVideo(FixtureClip::H264At25, 0.5, 1.2);
    showConnected();
    const MainThreadStallMeter stalls;
    selectTranscriptLine(QStringLiteral("sunrise"));
    ASSERT_TRUE(pumpUntil([&] { return sound.connectionCount() > 0; })) << "the start-up asked no sound server";
    // A scrub while it loads moves the playhead at once.
    ASSERT_TRUE(pumpUntil([&] { return window->selectedVideo().has_value() && timeline()->playhead(); }));
    timeline()->onScrub(20);
    EXPECT_EQ(timeline()->playhead(), std::optional<int64_t>(20));

    // The stream's probe has answered, within its own limit: from here on
    // only the start-up is waited for.
    ASSERT_TRUE(pumpUntil([&] { return window->canTransferOriginal().has_value(); }));
    const QString tooLong = QStringLiteral("The video preview took too long to load.");
    EXPECT_NE(window->previewMessage(), std::optional<QString>(tooLong)) << "the limit passed before its time";
    clock.skip(LumraPreviewLoader::kReadyTimeout);
    ASSERT_TRUE(pumpUntil([&] { return window->previewMessage() == std::optional<QString>(tooLong); }))
        << window->previewMessage().value_or(QStringLiteral("no message")).toStdString();
    EXPECT_FALSE(QtMediaPlayer::hasBackendStarted()) << "the preview waited for the start-up to end";
    ASSERT_NO_FATAL_FAILURE(expectRetryOffered(tooLong));
    EXPECT_LT(stalls.longest(), 3000.0) << "the main thread waited";

    sound.close();
    ASSERT_TRUE(pumpUntil([] { return QtMediaPlayer::hasBackendStarted(); }));
    ASSERT_NO_FATAL_FAILURE(pressRetry());
    ASSERT_TRUE(pumpUntil([&] { return window->previewReady() && !window->previewMessage(); }))
        << window->previewMessage().value_or(QStringLiteral("no message")).toStdString();
    ASSERT_TRUE(pumpUntil([&] { return shownNow() == 20; })) << "shows " << shownNow();
    logPictures();
    ASSERT_NO_FATAL_FAILURE(pressPlayToItsStop(FrameRange{20, 30}));
    ASSERT_NO_FATAL_FAILURE(expectPlayedThrough(FrameRange{20, 30}));
}

// A preview whose load fails before the original's probe answers: the
// service does not give the stream's address once. The original's own probe
// then decides whether the range can go to Final Cut unchanged, and the
// failure with its recovery button shows once it has answered.
TEST_F(SearchWindowPreviewTest, ALoadThatFailsBeforeItsProbeLetsTheOriginalsOwnProbeDecide) {
    addIndexedVideo(FixtureClip::H264At25, 0.5, 1.2);
    library.updateFaults([](standin::FakeLibraryMethods::Faults& faults) {
        faults.failures[kPlaybackPlan] = "The stream is not ready.";
        faults.failingCalls[kPlaybackPlan] = 1;
    });
    showConnected();
    selectTranscriptLine(QStringLiteral("sunrise"));
    ASSERT_TRUE(pumpUntil([&] { return window->selectedVideo() && !window->isRunning(Slot::PreviewWork); }));
    EXPECT_EQ(library.callCount(kPlaybackPlan), 2u);
    EXPECT_EQ(window->canTransferOriginal(), std::optional<bool>(true));
    ASSERT_NO_FATAL_FAILURE(expectRetryOffered());
}

// The same, when the service then keeps the second ask waiting: the failure
// waits for that probe no longer than the load's own probe could have taken,
// on the window's clock, which the test moves on once the ask has come; and a
// probe without an answer counts as "not unchanged".
TEST_F(SearchWindowPreviewTest, TheFailureWaitsForTheOriginalsProbeNoLongerThanTheLoadsProbeLimit) {
    addIndexedVideo(FixtureClip::H264At25, 0.5, 1.2);
    library.updateFaults([](standin::FakeLibraryMethods::Faults& faults) {
        faults.failures[kPlaybackPlan] = "The stream is not ready.";
        faults.failingCalls[kPlaybackPlan] = 1;
        faults.delays[kPlaybackPlan] = 300ms;
    });
    showConnected();
    selectTranscriptLine(QStringLiteral("sunrise"));
    // While the first ask waits for its failure, later ones are kept waiting
    // longer than the test lasts; the client's own time-out is held.
    ASSERT_TRUE(pumpUntil([&] { return library.callCount(kPlaybackPlan) == 1; }));
    library.updateFaults([](standin::FakeLibraryMethods::Faults& faults) { faults.delays[kPlaybackPlan] = 600s; });
    ASSERT_TRUE(pumpUntil([&] { return library.callCount(kPlaybackPlan) == 2; }));
    EXPECT_TRUE(window->isRunning(Slot::PreviewWork)) << "the failure did not wait for the probe";
    clock.skip(LumraPreviewLoader::kOriginalProbeTimeout);
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::PreviewWork); }));
    EXPECT_EQ(window->canTransferOriginal(), std::optional<bool>(false));
    ASSERT_NO_FATAL_FAILURE(expectRetryOffered());
}

// A clip whose file goes away, or is cut short, while it shows: the player
// fails on the next move, and the preview says so as a failed load does,
// with a button to try again, which shows the clip at that frame once the
// file is back.
TEST_F(SearchWindowPreviewTest, APlayerThatFailsOnceItShowsOffersToTryAgain) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> spoil;
        int64_t frame;  // where the next move goes: in the half that a cut takes away
    };
    const Case cases[] = {
        {"removed", [](const std::filesystem::path& file) { std::filesystem::remove(file); }, 45},
        {"cut short",
         [](const std::filesystem::path& file) {
             std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
         },
         52},
    };
    const std::filesystem::path file = scratch / "spoilt.mp4";
    addIndexedVideo(FixtureClip::H264At2997WithAudio, 1.4, 1.9, file);
    showConnected();
    const QString sentence = QStringLiteral("No playable video preview is available for this source.");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::copy_file(fixtureClip(FixtureClip::H264At2997WithAudio), file,
                                   std::filesystem::copy_options::overwrite_existing);
        if (!window->previewMessage()) {
            ASSERT_NO_FATAL_FAILURE(showThePreview());
        } else {
            ASSERT_NO_FATAL_FAILURE(pressRetry());
            ASSERT_TRUE(pumpUntil([&] { return window->previewReady() && !window->previewMessage(); }));
        }
        const int64_t shown = window->previewFrame();
        ASSERT_TRUE(pumpUntil([&] { return shownNow() == shown; })) << "shows " << shownNow();
        c.spoil(file);
        // A move that the backend can still make, then one it cannot.
        timeline()->onScrub(5);
        pumpUntil([&] { return shownNow() == 5; }, 2s);
        timeline()->onScrub(c.frame);
        ASSERT_TRUE(pumpUntil([&] { return window->previewMessage() == std::optional<QString>(sentence); }))
            << window->previewMessage().value_or(QStringLiteral("no message")).toStdString();
        ASSERT_NO_FATAL_FAILURE(expectRetryOffered(sentence));
        EXPECT_EQ(preview()->player(), nullptr);
        preview()->onTogglePlayback();
        EXPECT_EQ(window->previewMessage(), std::optional<QString>(sentence));
    }

    std::filesystem::copy_file(fixtureClip(FixtureClip::H264At2997WithAudio), file,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_NO_FATAL_FAILURE(pressRetry());
    ASSERT_TRUE(pumpUntil([&] { return window->previewReady() && !window->previewMessage(); }));
    EXPECT_TRUE(pumpUntil([&] { return shownNow() == 52; })) << "shows " << shownNow();
}

} // namespace
} // namespace lumra::testing
