#include "player/QtMediaPlayer.h"

#include "FixtureMediaServer.h"
#include "MediaFixtures.h"
#include "assets/MediaAsset.h"
#include "preview/LumraPreviewError.h"
#include "player/VideoFrameImage.h"
#include "preview/LumraPreviewLoader.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

namespace lumra {
namespace {

using namespace std::chrono_literals;
using testing::FixtureClip;
using testing::fixtureClip;

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A Qt player of a fixture clip whose asset has been loaded (as the preview
// loader leaves it), with the frame index of every picture it delivers. The
// application object comes from the test environment (QtTestEnvironment).
class QtMediaPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(QCoreApplication::instance(), nullptr); }

    void open(const std::string& location) {
        const auto asset = MediaAsset::create(location);
        asset->loadNow(CancellationToken());
        player = std::make_unique<QtMediaPlayer>(asset);
        QObject::connect(player->videoSink(), &QVideoSink::videoFrameChanged, player->videoSink(),
                         [this](const QVideoFrame& frame) {
                             const QImage image = frame.toImage().convertToFormat(QImage::Format_RGB888);
                             shown = testing::shownFrameIndex(image);
                             // The preview paints the same picture, converted its own way.
                             converted = testing::shownFrameIndex(videoFrameImage(frame));
                         });
    }

    bool showsFrame(int frame) {
        return pumpUntil([&] { return shown == frame; }, 5s);
    }

    std::unique_ptr<QtMediaPlayer> player;
    std::optional<int> shown;
    std::optional<int> converted;
};

TEST_F(QtMediaPlayerTest, BecomesReadyWithAPictureAndSeeksToTheFrameAsked) {
    struct Case {
        const char* name;
        FixtureClip clip;
        MediaTime frameDuration;
        std::vector<int> frames;
    };
    const Case cases[] = {
        {"25 fps", FixtureClip::H264At25, MediaTime{1, 25}, {17, 3, 44, 12}},
        // Whole milliseconds of frame starts fall into the frame before
        // (frame 31 starts at 1034.367 ms): only aiming inside the frame lands.
        {"29.97 fps with audio", FixtureClip::H264At2997WithAudio, MediaTime{1001, 30000}, {1, 31, 59}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(fixtureClip(c.clip).string());
        EXPECT_EQ(player->status(), MediaPlayerStatus::Unknown);
        ASSERT_TRUE(pumpUntil([&] { return player->status() != MediaPlayerStatus::Unknown; }, 15s));
        ASSERT_EQ(player->status(), MediaPlayerStatus::ReadyToPlay);
        EXPECT_TRUE(player->isReadyForDisplay());
        EXPECT_EQ(player->timeControlStatus(), MediaTimeControlStatus::Paused);
        EXPECT_EQ(player->currentTime(), (MediaTime{0, 1}));
        EXPECT_NEAR(player->duration().value_or(MediaTime{0, 1}).seconds(), 2.0, 0.05);
        for (const int frame : c.frames) {
            SCOPED_TRACE(frame);
            const MediaTime time{frame * c.frameDuration.value, c.frameDuration.timescale};
            player->seek(time, MediaTime{0, 1}, MediaTime{0, 1});
            EXPECT_TRUE(showsFrame(frame)) << "shows " << shown.value_or(-1);
            EXPECT_EQ(converted, frame);
            EXPECT_EQ(player->currentTime(), time);
        }
    }
}

TEST_F(QtMediaPlayerTest, PlaysReportingItsTimeAndStopsOnTheLastFrameBeforeTheEnd) {
    open(fixtureClip(FixtureClip::H264At25).string());
    ASSERT_TRUE(pumpUntil([&] { return player->status() == MediaPlayerStatus::ReadyToPlay; }, 15s));
    std::vector<MediaTime> times;
    std::vector<MediaTimeControlStatus> changes;
    MediaPlayerObservation periodic =
        player->addPeriodicTimeObserver(MediaTime{1, 20}, [&](MediaTime time) { times.push_back(time); });
    MediaPlayerObservation control =
        player->observeTimeControlStatus([&](MediaTimeControlStatus status) { changes.push_back(status); });

    player->setForwardPlaybackEndTime(MediaTime{30, 25});
    player->seek(MediaTime{20, 25}, MediaTime{0, 1}, MediaTime{0, 1});
    ASSERT_TRUE(showsFrame(20));
    times.clear();
    player->play();
    EXPECT_EQ(player->rate(), 1.0);
    ASSERT_TRUE(pumpUntil([&] { return !changes.empty() && changes.back() == MediaTimeControlStatus::Paused; }, 5s));
    EXPECT_EQ(changes.front(), MediaTimeControlStatus::Playing);
    EXPECT_EQ(player->currentTime(), (MediaTime{30, 25}));
    EXPECT_TRUE(showsFrame(29));
    EXPECT_EQ(player->rate(), 0.0);
    // About every 1/20 s over the 0.4 s played, rising, ending at the end.
    ASSERT_GE(times.size(), 4U);
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_LE(times[i - 1], times[i]);
    }
    EXPECT_GE(times.front().seconds(), 0.8 - 1e-9);
    EXPECT_EQ(times.back(), (MediaTime{30, 25}));
}

TEST_F(QtMediaPlayerTest, PlaysALoopbackStream) {
    testing::FixtureMediaServer server;
    open(server.serve("/clip.mp4", fixtureClip(FixtureClip::H264At25)));
    ASSERT_TRUE(pumpUntil([&] { return player->status() == MediaPlayerStatus::ReadyToPlay; }, 15s));
    player->seek(MediaTime{33, 25}, MediaTime{0, 1}, MediaTime{0, 1});
    EXPECT_TRUE(showsFrame(33));
}

// The readiness wait on the real player, with the task's executor and Qt's
// event loop pumped together as the program's main thread does.
TEST_F(QtMediaPlayerTest, TheLoadersReadinessWaitFollowsThePlayer) {
    const std::filesystem::path text = std::filesystem::temp_directory_path() / "lumra-player-not-media.mp4";
    {
        std::ofstream out(text);
        out << "This is not a movie.\n";
    }
    struct Case {
        std::string location;
        std::optional<LumraPreviewError> error;
    };
    const Case cases[] = {
        {fixtureClip(FixtureClip::H264At25).string(), std::nullopt},
        {text.string(), LumraPreviewError::noVideo()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        player = std::make_unique<QtMediaPlayer>(MediaAsset::create(c.location));
        ManualExecutor executor;
        SystemClock clock;
        TaskRuntime runtime(executor, clock);
        std::optional<LumraPreviewError> error;
        auto body = [&]() -> Task<> {
            try {
                co_await LumraPreviewLoader::waitUntilReady(*player);
            } catch (const LumraPreviewError& thrown) {
                error = thrown;
            }
        };
        const TaskHandle handle = runtime.spawn(body());
        ASSERT_TRUE(pumpUntil(
            [&] {
                executor.runPending();
                return handle.isFinished();
            },
            20s));
        EXPECT_EQ(error, c.error);
    }
    std::filesystem::remove(text);
}

} // namespace
} // namespace lumra
