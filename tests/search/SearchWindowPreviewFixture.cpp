/*
 * Helpers that drive a search window's clip preview and timeline through their Qt widgets, waiting
 * by pumping events and recording which indexed frame each picture shows. addIndexedVideo puts a
 * video into the fake library; showThePreview then selects its transcript line and waits until the
 * preview has a player, so it must come before any helper that uses preview()->player().
 * logPictures attaches an observer that appends each picture's index to `log`. pressPlayToItsStop,
 * expectPlayedThrough, expectAPausedSeekStays and logged all read or reset that shared log.
 */
#include "SearchWindowPreviewFixture.h"

#include "ChildProcess.h"
#include "FixtureMediaServer.h"
#include "HeldThreads.h"

#include "player/MediaPlayer.h"
#include "player/VideoFrameImage.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"
#include "HangBound.h"

#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cmath>

namespace lumra::testing {

using namespace std::chrono_literals;

ClipPreviewView* SearchWindowPreviewFixture::preview() {
    return child<ClipPreviewView>("playerView");
}

ClipTimelineView* SearchWindowPreviewFixture::timeline() {
    return child<ClipTimelineView>("timeline");
}

// Reads the frame's image and maps it to the index it shows, giving -1 when shownFrameIndex finds
// none.
int SearchWindowPreviewFixture::indexOf(const QVideoFrame& frame) {
    return shownFrameIndex(videoFrameImage(frame)).value_or(-1);
}

void SearchWindowPreviewFixture::pressRetry() {
    auto* const recovery = preview()->findChild<QPushButton*>(QStringLiteral("recovery"));
    // An ASSERT here only returns from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test too.
    ASSERT_NE(recovery, nullptr);
    recovery->click();
}

void SearchWindowPreviewFixture::pressPlayButton() {
    auto* const play = preview()->findChild<QPushButton*>(QStringLiteral("play"));
    ASSERT_NE(play, nullptr);
    // The button must be visible within the preview, so a hidden play button fails here instead of
    // being clicked.
    ASSERT_TRUE(play->isVisibleTo(preview()));
    QTest::mouseClick(play, Qt::LeftButton);
}

void SearchWindowPreviewFixture::clickTimeline(int64_t frame) {
    ClipTimelineView* const view = timeline();
    const FrameRange window = view->visibleFrames();
    ASSERT_TRUE(frame >= window.start && frame < window.endExclusive)
        << frame << " outside [" << window.start << ", " << window.endExclusive << ")";
    // A quarter of the frame's width past its left edge: with x(frame)=100 and x(frame+1)=108, x
    // is 102.
    const double x = view->x(frame) + (view->x(frame + 1) - view->x(frame)) / 4;
    const QPoint at(static_cast<int>(std::lround(x)), static_cast<int>(view->strip().center().y()));
    // Checks that the rounded point still lands on `frame`, so rounding on a narrow frame cannot
    // click a neighbour.
    ASSERT_EQ(view->boundary(at.x()), frame);
    QTest::mouseClick(view, Qt::LeftButton, {}, at);
}

void SearchWindowPreviewFixture::addIndexedVideo(FixtureClip clip, double start, double end,
                                                 std::filesystem::path file, double duration) {
    standin::FakeVideo video;
    video.id = "indexed-1";
    // An empty `file` means the fixture clip's own path.
    video.filePath = file.empty() ? fixtureClip(clip).string() : file.string();
    video.fileName = "indexed.mov";
    video.duration = duration;
    video.mediaType = "video";
    video.sourceId = "source-1";
    // The single line contains "sunrise", which showThePreview selects.
    video.cleanTranscript = {{.text = "we set out before sunrise", .startTime = start, .endTime = end}};
    library.addVideo(kWorkspace, std::move(video));
}

void SearchWindowPreviewFixture::showThePreview() {
    selectTranscriptLine(QStringLiteral("sunrise"));
    // Waits in order: the original is verified, the preview work has finished, and only then is
    // readiness checked, with the message printed if it is not ready.
    ASSERT_TRUE(pumpUntil([&] { return window->verifiedOriginal().has_value(); }));
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::PreviewWork); }));
    ASSERT_TRUE(window->previewReady()) << window->previewMessage().value_or(QString()).toStdString();
    ASSERT_FALSE(window->previewMessage());
    ASSERT_TRUE(preview()->player());
}

void SearchWindowPreviewFixture::whileThePlayersPatienceWaits(const std::function<void()>& outage) {
    // The player's own threads, not the decoder's that the stills start.
    HeldThreads source("player source", HeldThreads::Which::FirstMade);
    HeldThreads stills("player stills", HeldThreads::Which::FirstMade);
    // Each hold lasts at most kHangBound.
    source.hold(kHangBound);
    stills.hold(kHangBound);
    outage();
    // The source thread is let go as soon as the outage returns rather than at the end of its
    // hold.
    source.release();
}

void SearchWindowPreviewFixture::logPictures(bool busy) {
    // The observation is kept in `logging`, and the lambda captures `this` to append to `log`.
    logging = preview()->player()->observeVideoFrames([this, busy](const QVideoFrame& frame) {
        log.push_back(indexOf(frame));
        if (busy) {
            // The sleep is queued as a zero-delay timer, so it runs on a later event-loop pass and
            // not inside this callback.
            QTimer::singleShot(0, [] { QThread::msleep(150); });
        }
    });
}

void SearchWindowPreviewFixture::trimTo(FrameRange range) {
    timeline()->setSelection(range);
    // A handle drag reports the trim at In and then its end; both calls are made to match it.
    timeline()->onTrim(range, range.start);
    timeline()->onTrimEnd();
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::RangeWork); }));
    ASSERT_TRUE(window->verifiedOriginal().has_value());
    ASSERT_TRUE(pumpUntil([&] { return shownNow() == range.start; })) << "shows " << shownNow();
}

void SearchWindowPreviewFixture::pressPlayToItsStop(FrameRange range) {
    // The log holds one copy of the current picture when it is already In, otherwise nothing. With
    // range {5, 45} showing 5, the log is {5}.
    log.assign(shownNow() == range.start ? 1 : 0, shownNow());
    preview()->onTogglePlayback();
    const std::shared_ptr<MediaPlayer> player = preview()->player();
    ASSERT_NE(player->timeControlStatus(), MediaTimeControlStatus::Paused);
    // The run must first be seen playing, and then seen paused.
    ASSERT_TRUE(pumpUntil([&] { return player->timeControlStatus() == MediaTimeControlStatus::Paused; }));
    // With range {5, 45}, waits for 44 to be logged.
    ASSERT_TRUE(pumpUntil([&] { return !log.empty() && log.back() == range.endExclusive - 1; })) << logged();
    // A picture that came late would be logged now.
    pumpFor(300ms);
}

void SearchWindowPreviewFixture::expectPlayedThrough(FrameRange range) {
    SCOPED_TRACE(logged());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), range.start);
    EXPECT_EQ(log.back(), range.endExclusive - 1);
    // Repeated indices pass; only a step backwards or a picture outside the range fails.
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_GE(log[i], range.start) << "picture " << i;
        EXPECT_LT(log[i], range.endExclusive) << "picture " << i;
        if (i > 0) {
            EXPECT_GE(log[i], log[i - 1]) << "picture " << i;
        }
    }
    EXPECT_EQ(shownNow(), range.endExclusive - 1);
    EXPECT_EQ(timeline()->playhead(), std::optional<int64_t>(range.endExclusive - 1));
}

void SearchWindowPreviewFixture::expectAPausedSeekStays(int64_t frame) {
    log.clear();
    timeline()->onScrub(frame);
    ASSERT_TRUE(pumpUntil([&] { return shownNow() == frame; })) << logged();
    pumpFor(1s);
    // Exactly one picture, the scrubbed frame, must have been handed over during the second of
    // waiting.
    EXPECT_EQ(log, std::vector<int>{static_cast<int>(frame)}) << logged();
    EXPECT_EQ(shownNow(), frame);
    EXPECT_EQ(preview()->player()->timeControlStatus(), MediaTimeControlStatus::Paused);
}

int SearchWindowPreviewFixture::shownNow() {
    const std::shared_ptr<MediaPlayer> player = preview()->player();
    return player ? indexOf(player->videoFrame()) : -1;
}

void SearchWindowPreviewFixture::expectRetryOffered(const QString& message) {
    EXPECT_EQ(window->previewMessage(), std::optional<QString>(message));
    EXPECT_FALSE(window->previewReady());
    const auto* recovery = preview()->findChild<QPushButton*>(QStringLiteral("recovery"));
    ASSERT_NE(recovery, nullptr);
    EXPECT_TRUE(recovery->isVisibleTo(preview()));
    EXPECT_EQ(recovery->text(), QStringLiteral("Retry preview"));
}

// Returns whichever comes first: `failed`, or a first-byte request after the one counted when the
// second answer since `answered` arrived. With answered=3 and 7 requests made when the answer
// count reaches 5, an 8th request gives ReadOnAfterTwoAnswers.
AfterAChange SearchWindowPreviewFixture::awaitFailureAfterAChange(const FixtureMediaServer& media,
                                                                  const std::string& path, size_t answered,
                                                                  const std::function<bool()>& failed) {
    // The requests counted once the second answer was: any later one was
    // asked after the player had that answer, as it reads one at a time.
    std::optional<size_t> askedThen;
    AfterAChange after = AfterAChange::Neither;
    pumpUntil([&] {
        // Failure is checked before the counts, so a failure seen in the same pass wins.
        if (failed()) {
            after = AfterAChange::Failed;
            return true;
        }
        if (!askedThen && media.answeredFirstByteCount(path) >= answered + 2) {
            askedThen = media.firstByteRequestCount(path);
        }
        if (askedThen && media.firstByteRequestCount(path) > *askedThen) {
            after = AfterAChange::ReadOnAfterTwoAnswers;
            return true;
        }
        return false;
    });
    // When pumpUntil gives up, the result stays Neither.
    return after;
}

void SearchWindowPreviewFixture::expectPassesInAProcessOfItsOwn(
    std::map<std::string, std::optional<std::string>> environment) {
    // Reruns only this test by its gtest filter, from the running executable via /proc/self/exe.
    const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path errors = scratch / "child-errors.txt";
    ChildProcess child(
        {.arguments = {"/proc/self/exe",
                       std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name()},
         .environment = std::move(environment),
         .standardError = errors});
    std::string output;
    // Reading output may take up to twice kHangBound, and waiting for the exit gets a further
    // kHangBound.
    const auto deadline = std::chrono::steady_clock::now() + 2 * kHangBound;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    // Each read gets only the time left before the deadline; an empty optional ends the loop.
    while (const std::optional<std::string> line = child.readLine(left())) {
        output += *line + "\n";
    }
    const std::optional<int> status = child.waitForExit(kHangBound);
    // A passing test needs both exit status 0 and gtest's summary line for one passed test.
    const bool passed = status == std::optional<int>(0) && output.find("[  PASSED  ] 1 test") != std::string::npos;
    EXPECT_TRUE(passed) << output << child.standardError();
}

// Log {5, 6} with 6 on screen gives "pictures 5 6; on screen 6".
std::string SearchWindowPreviewFixture::logged() {
    std::string text = "pictures";
    for (const int picture : log) {
        text += " " + std::to_string(picture);
    }
    return text + "; on screen " + std::to_string(shownNow());
}

} // namespace lumra::testing
