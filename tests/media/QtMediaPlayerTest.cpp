#include "player/QtMediaPlayer.h"

#include "ChildProcess.h"
#include "FixtureMediaServer.h"
#include "HangBound.h"
#include "HeldThreads.h"
#include "MediaFixtures.h"
#include "ScratchFolder.h"
#include "SilentSoundServer.h"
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

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumra {
namespace {

using namespace std::chrono_literals;
using testing::FixtureClip;
using testing::fixtureClip;

// A bound on a wait that only ends a hang: a machine loaded to several times
// its cores takes long for the backend's first load, and a wait must not set
// the test's pace.
constexpr std::chrono::seconds kHang = testing::kHangBound;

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
// loader leaves it), with the frame index of every picture it shows, in
// order (-1 for one that tells none). The application object comes from the
// test environment (QtTestEnvironment).
class QtMediaPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(QCoreApplication::instance(), nullptr); }

    void open(const std::string& location) {
        const auto asset = MediaAsset::create(location);
        asset->loadNow(CancellationToken());
        player = std::make_unique<QtMediaPlayer>(asset);
        frames = player->observeVideoFrames([this](const QVideoFrame& frame) {
            const QImage image = frame.toImage().convertToFormat(QImage::Format_RGB888);
            shown = testing::shownFrameIndex(image);
            // The preview paints the same picture, converted its own way.
            converted = testing::shownFrameIndex(videoFrameImage(frame));
            log.push_back(shown.value_or(-1));
        });
    }

    void openReady(FixtureClip clip) { openReady(fixtureClip(clip).string()); }

    void openReady(const std::string& location) {
        open(location);
        ASSERT_TRUE(pumpUntil([&] { return player->status() != MediaPlayerStatus::Unknown; }, kHang));
        ASSERT_EQ(player->status(), MediaPlayerStatus::ReadyToPlay);
    }

    // Plays until the player pauses by itself, showing `last`, the frame it
    // rests on, as it says Paused (drawn ahead when the backend drops it on
    // the way); and a moment longer, so that a picture that arrives late
    // would be logged too.
    void playToItsStop(int last) {
        std::optional<int> onScreen;
        const MediaPlayerObservation stop = player->observeTimeControlStatus([&](MediaTimeControlStatus status) {
            if (status == MediaTimeControlStatus::Paused && !onScreen) {
                onScreen = shown.value_or(-1);
            }
        });
        player->play();
        ASSERT_TRUE(pumpUntil([&] { return player->timeControlStatus() == MediaTimeControlStatus::Paused; }, kHang));
        EXPECT_EQ(onScreen, std::optional<int>(last));
        pumpUntil([] { return false; }, 300ms);
        EXPECT_EQ(shown, std::optional<int>(last));
    }

    bool showsFrame(int frame) {
        return pumpUntil([&] { return shown == frame; }, kHang);
    }

    std::unique_ptr<QtMediaPlayer> player;
    MediaPlayerObservation frames;
    std::optional<int> shown;
    std::optional<int> converted;
    std::vector<int> log;
};

MediaTime frameStart(int frame, MediaTime frameDuration) {
    return MediaTime{frame * frameDuration.value, frameDuration.timescale};
}

// Each picture lies in [first, endExclusive) and none goes back; the last one
// is the one before the end.
void expectPlayedThrough(const std::vector<int>& log, int first, int endExclusive) {
    ASSERT_FALSE(log.empty());
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(log[i], first);
        EXPECT_LT(log[i], endExclusive);
        if (i > 0) {
            EXPECT_GE(log[i], log[i - 1]);
        }
    }
    EXPECT_EQ(log.back(), endExclusive - 1);
}

// A run on each fixture: the clip, its frames' length, and the run's In and
// Out.
struct RunCase {
    const char* name;
    FixtureClip clip;
    MediaTime frameDuration;
    int in, out;
};
const RunCase kRunCases[] = {
    {"25 fps", FixtureClip::H264At25, MediaTime{1, 25}, 20, 30},
    {"29.97 fps with audio", FixtureClip::H264At2997WithAudio, MediaTime{1001, 30000}, 42, 57},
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
        ASSERT_TRUE(pumpUntil([&] { return player->status() != MediaPlayerStatus::Unknown; }, kHang));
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

// Playback ends on the last picture before the forward end: the one at the
// end, which playback reaches before the backend pauses, is never shown.
TEST_F(QtMediaPlayerTest, PlaysReportingItsTimeAndStopsOnTheLastFrameBeforeTheEnd) {
    for (const RunCase& c : kRunCases) {
        SCOPED_TRACE(c.name);
        openReady(c.clip);
        std::vector<MediaTime> times;
        std::vector<MediaTimeControlStatus> changes;
        MediaPlayerObservation periodic =
            player->addPeriodicTimeObserver(MediaTime{1, 20}, [&](MediaTime time) { times.push_back(time); });
        MediaPlayerObservation control =
            player->observeTimeControlStatus([&](MediaTimeControlStatus status) { changes.push_back(status); });

        const MediaTime end = frameStart(c.out, c.frameDuration);
        player->setForwardPlaybackEndTime(end);
        for (int press = 0; press < 3; ++press) {
            SCOPED_TRACE(press);
            player->seek(frameStart(c.in, c.frameDuration), MediaTime{0, 1}, MediaTime{0, 1});
            ASSERT_TRUE(showsFrame(c.in));
            log.clear();
            times.clear();
            changes.clear();
            ASSERT_NO_FATAL_FAILURE(playToItsStop(c.out - 1));
            expectPlayedThrough(log, c.in, c.out);
            EXPECT_EQ(shown, c.out - 1);
            EXPECT_EQ(player->currentTime(), end);
            EXPECT_EQ(player->rate(), 0.0);
            ASSERT_FALSE(changes.empty());
            EXPECT_NE(changes.front(), MediaTimeControlStatus::Paused);
            EXPECT_NE(std::find(changes.begin(), changes.end(), MediaTimeControlStatus::Playing), changes.end());
            // About every 1/20 s while it plays, rising, ending at the end.
            ASSERT_GE(times.size(), 4U);
            for (size_t i = 1; i < times.size(); ++i) {
                EXPECT_LE(times[i - 1], times[i]);
            }
            EXPECT_GE(times.front(), frameStart(c.in, c.frameDuration));
            EXPECT_EQ(times.back(), end);
        }
    }
}

// Without a forward end, playback runs to the end of the media and rests on
// its last picture. Every paused seek from there shows its frame and stays
// on it: the backend does not play on, and the player says Paused; a press
// of Play then plays from the last of them.
TEST_F(QtMediaPlayerTest, PlaysToTheEndOfTheMediaAndMovesOnFromThere) {
    openReady(FixtureClip::H264At25);
    player->seek(MediaTime{44, 25}, MediaTime{0, 1}, MediaTime{0, 1});
    ASSERT_TRUE(showsFrame(44));
    log.clear();
    ASSERT_NO_FATAL_FAILURE(playToItsStop(49));
    expectPlayedThrough(log, 44, 50);
    EXPECT_NEAR(player->currentTime().seconds(), 2.0, 0.05);

    for (const int frame : {10, 20, 30}) {
        SCOPED_TRACE(frame);
        log.clear();
        player->seek(MediaTime{frame, 25}, MediaTime{0, 1}, MediaTime{0, 1});
        EXPECT_TRUE(showsFrame(frame)) << "shows " << shown.value_or(-1);
        // Held: a backend that played on would hand over more pictures.
        pumpUntil([] { return false; }, 1s);
        EXPECT_EQ(log, std::vector<int>{frame});
        EXPECT_EQ(shown, frame);
        EXPECT_EQ(player->timeControlStatus(), MediaTimeControlStatus::Paused);
        EXPECT_EQ(player->currentTime(), (MediaTime{frame, 25}));
    }

    player->setForwardPlaybackEndTime(MediaTime{36, 25});
    log.clear();
    ASSERT_NO_FATAL_FAILURE(playToItsStop(35));
    expectPlayedThrough(log, 30, 36);
}

// Play asked before the media is ready starts once it is, from the frame
// sought meanwhile, the first picture's own included.
TEST_F(QtMediaPlayerTest, PlaysFromTheFrameSoughtBeforeItWasReady) {
    for (const int in : {0, 20}) {
        SCOPED_TRACE(in);
        open(fixtureClip(FixtureClip::H264At25).string());
        player->setForwardPlaybackEndTime(MediaTime{in + 6, 25});
        player->seek(MediaTime{in, 25}, MediaTime{0, 1}, MediaTime{0, 1});
        player->play();
        ASSERT_EQ(player->status(), MediaPlayerStatus::Unknown);
        ASSERT_TRUE(pumpUntil([&] { return player->status() == MediaPlayerStatus::ReadyToPlay; }, kHang));
        ASSERT_TRUE(pumpUntil([&] { return player->timeControlStatus() == MediaTimeControlStatus::Paused; }, kHang));
        pumpUntil([] { return false; }, 300ms);
        expectPlayedThrough(log, in, in + 6);
        EXPECT_EQ(log.front(), in);
        log.clear();
    }
}

// Twenty seeks 8 ms apart, as a scrub of the timeline sends them: the last
// target lands exactly, and every picture on the way is one that was asked.
TEST_F(QtMediaPlayerTest, AScrubEndsOnTheLastTargetsFrame) {
    const MediaTime frameDuration{1001, 30000};
    openReady(FixtureClip::H264At2997WithAudio);
    std::vector<int> targets;
    for (int i = 0; i < 20; ++i) {
        targets.push_back((7 + 13 * i) % 60);
    }
    log.clear();
    for (const int target : targets) {
        player->seek(frameStart(target, frameDuration), MediaTime{0, 1}, MediaTime{0, 1});
        pumpUntil([] { return false; }, 8ms);
    }
    EXPECT_EQ(player->currentTime(), frameStart(targets.back(), frameDuration));
    ASSERT_TRUE(showsFrame(targets.back())) << "shows " << shown.value_or(-1);
    pumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(log.back(), targets.back());
    for (const int frame : log) {
        EXPECT_NE(std::find(targets.begin(), targets.end(), frame), targets.end()) << frame;
    }
    EXPECT_EQ(testing::shownFrameIndex(videoFrameImage(player->videoFrame())), targets.back());
}

// Streamed, the backend never hands over the last frame of this clip, nor
// the one before it when playback starts there at once: the player shows
// them all the same, at the end of a run, on a paused seek and as a run's
// first picture.
TEST_F(QtMediaPlayerTest, PlaysALoopbackStreamToItsLastFrame) {
    testing::FixtureMediaServer server;
    open(server.serve("/clip.mp4", fixtureClip(FixtureClip::H264At25)));
    ASSERT_TRUE(pumpUntil([&] { return player->status() == MediaPlayerStatus::ReadyToPlay; }, kHang));
    player->seek(MediaTime{33, 25}, MediaTime{0, 1}, MediaTime{0, 1});
    EXPECT_TRUE(showsFrame(33));

    player->setForwardPlaybackEndTime(MediaTime{50, 25});
    player->seek(MediaTime{40, 25}, MediaTime{0, 1}, MediaTime{0, 1});
    ASSERT_TRUE(showsFrame(40));
    log.clear();
    ASSERT_NO_FATAL_FAILURE(playToItsStop(49));
    expectPlayedThrough(log, 41, 50);

    player->seek(MediaTime{30, 25}, MediaTime{0, 1}, MediaTime{0, 1});
    ASSERT_TRUE(showsFrame(30));
    player->seek(MediaTime{49, 25}, MediaTime{0, 1}, MediaTime{0, 1});
    EXPECT_TRUE(showsFrame(49)) << "shows " << shown.value_or(-1);

    for (int press = 0; press < 3; ++press) {
        SCOPED_TRACE(press);
        log.clear();
        player->seek(MediaTime{48, 25}, MediaTime{0, 1}, MediaTime{0, 1});
        ASSERT_NO_FATAL_FAILURE(playToItsStop(49));
        EXPECT_EQ(log, (std::vector<int>{48, 49}));
    }
}

// A busy machine that does not schedule the thread passing pictures on as a
// first opening makes its first picture: the backend drops a picture that
// thread has not taken within 300 ms, and a paused player makes no other by
// itself. The player asks for it again, opens on it, and plays. The server
// holds the backend's reads past the clip's start, which it makes for its
// first picture once it has read the clip's index, until that thread is
// held: the picture is made while it is.
TEST_F(QtMediaPlayerTest, AFirstOpeningWhoseFirstPictureWasDroppedOpensAndPlays) {
    using Requests = testing::FixtureMediaServer::Requests;
    for (const RunCase& c : kRunCases) {
        SCOPED_TRACE(c.name);
        testing::FixtureMediaServer server;
        const std::string path = "/clip.mp4";
        const std::string url = server.serve(path, fixtureClip(c.clip));
        server.setStalled(path, true, Requests::BackendSeeksOnly);
        testing::HeldThreads pictures("player pictures", testing::HeldThreads::Which::FirstMadeSince);
        open(url);
        ASSERT_TRUE(pumpUntil([&] { return server.stalledRequestCount(path, Requests::BackendSeeksOnly) > 0; }, kHang))
            << "the backend never read on from the clip's start";
        ASSERT_EQ(pictures.hold(3s), 1U);
        server.setStalled(path, false, Requests::BackendSeeksOnly);
        ASSERT_TRUE(pumpUntil([&] { return player->status() != MediaPlayerStatus::Unknown; }, kHang))
            << "never opened";
        ASSERT_EQ(player->status(), MediaPlayerStatus::ReadyToPlay);
        EXPECT_EQ(shown, std::optional<int>(0));
        player->setForwardPlaybackEndTime(frameStart(c.out, c.frameDuration));
        player->seek(frameStart(c.in, c.frameDuration), MediaTime{0, 1}, MediaTime{0, 1});
        ASSERT_TRUE(showsFrame(c.in)) << "shows " << shown.value_or(-1);
        log.clear();
        ASSERT_NO_FATAL_FAILURE(playToItsStop(c.out - 1));
        expectPlayedThrough(log, c.in + 1, c.out);
    }
}

// Where the bytes of each key frame of `clip` start, in order.
std::vector<uint64_t> keyFrameOffsets(const std::filesystem::path& clip, const std::filesystem::path& folder) {
    const std::filesystem::path listing = folder / "packets.csv";
    if (testing::runProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pos,flags", "-of",
                    "csv=p=0", clip.string()},
                   listing) != 0) {
        return {};
    }
    std::vector<uint64_t> offsets;
    std::ifstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (comma != std::string::npos && line.find('K', comma) != std::string::npos) {
            offsets.push_back(std::stoull(line.substr(0, comma)));
        }
    }
    return offsets;
}

// The sixty frames of large pictures, served on loopback by `server`. Its
// groups of pictures, one every twelve frames, are read anew by the frame
// generator each time it decodes there.
class ServedLargeClip {
public:
    explicit ServedLargeClip(testing::FixtureMediaServer& server) : m_server(server) {
        const testing::ScratchFolder scratch;
        const std::filesystem::path clip = fixtureClip(FixtureClip::H264At25LargeLong);
        url = server.serve(kPath, clip);
        keyFrames = keyFrameOffsets(clip, scratch.path());
    }

    // Holds the backend's reads, and the frame generator's of the group of
    // pictures that starts at key frame `group`.
    void holdReadsOfGroup(size_t group) {
        m_held = {keyFrames.at(group), keyFrames.at(group + 1)};
        m_server.setStalled(kPath, true, testing::FixtureMediaServer::Requests::BackendOnly);
        m_server.stallFrameGeneratorReadsStartingIn(kPath, m_held.first, m_held.second);
    }
    // Whether the frame generator has asked to read in the held group: the
    // player draws a still there.
    bool stillAsked() const {
        const std::vector<uint64_t> starts = m_server.frameGeneratorReadStarts(kPath);
        return std::any_of(starts.begin(), starts.end(),
                           [&](uint64_t at) { return at >= m_held.first && at < m_held.second; });
    }
    void releaseBackendReads() {
        m_server.setStalled(kPath, false, testing::FixtureMediaServer::Requests::BackendOnly);
    }
    void releaseGeneratorReads() {
        m_server.setStalled(kPath, false, testing::FixtureMediaServer::Requests::FrameGeneratorOnly);
    }

    std::string url;
    // Where each key frame starts: one every twelve frames.
    std::vector<uint64_t> keyFrames;

private:
    static constexpr const char* kPath = "/clip.mp4";
    testing::FixtureMediaServer& m_server;
    std::pair<uint64_t, uint64_t> m_held;
};

// During a run, a click asks for an earlier frame, whose bytes the backend
// must read again while the server holds them, so the player has the frame
// generator draw it. A second click asks for the same frame while that still
// is drawn, and the backend takes the second seek only after the first
// seek's pictures have begun to come (its thread held, as a busy machine
// holds it). The still then shows as the second seek's picture: no picture
// of the run from the first seek may follow it, and the pictures after it
// go on from its frame. The clip is large enough that the generator reads
// each group of pictures it decodes anew, and only that still lies in the
// group whose reads the server holds: the generator's read there is the sign
// that the still was asked.
TEST_F(QtMediaPlayerTest, NoPictureOfAnEarlierSeekFollowsTheStillOfALaterOne) {
    testing::FixtureMediaServer server;
    ServedLargeClip clip(server);
    ASSERT_EQ(clip.keyFrames.size(), 5U);
    constexpr int target = 15;
    // The player's own thread, not the one the backend reads the network on.
    testing::HeldThreads backend("player", testing::HeldThreads::Which::FirstMadeSince);
    ASSERT_NO_FATAL_FAILURE(openReady(clip.url));
    player->seek(MediaTime{24, 25}, MediaTime{0, 1}, MediaTime{0, 1});
    ASSERT_TRUE(showsFrame(24));
    player->play();
    ASSERT_TRUE(pumpUntil([&] { return shown >= 26; }, kHang)) << "shows " << shown.value_or(-1);

    // The first seek: its picture waits for the backend's read, and its
    // still for the generator's read of its group of pictures.
    clip.holdReadsOfGroup(1);
    const MediaTime frame{target, 25};
    player->seek(frame, MediaTime{0, 1}, MediaTime{0, 1});
    ASSERT_TRUE(pumpUntil([&] { return clip.stillAsked(); }, kHang))
        << "no still was drawn for the seek; shows " << shown.value_or(-1);

    // The second seek, which the backend takes once its thread goes on. The
    // hold only needs to outlast the still's drawing: one that ends sooner
    // has the second seek's own picture come first, and proves less.
    ASSERT_EQ(backend.hold(3s), 1U);
    player->seek(frame, MediaTime{0, 1}, MediaTime{0, 1});
    log.clear();
    clip.releaseBackendReads();
    ASSERT_TRUE(pumpUntil([&] { return !log.empty() && log.back() > target; }, kHang))
        << "the first seek's run shows nothing";
    clip.releaseGeneratorReads();
    const auto still = [&] {
        return std::adjacent_find(log.begin(), log.end(), [](int a, int b) { return b < a; });
    };
    ASSERT_TRUE(pumpUntil([&] { return still() != log.end(); }, kHang)) << "the still never showed";
    ASSERT_TRUE(pumpUntil([&] { return player->timeControlStatus() == MediaTimeControlStatus::Paused; }, kHang));
    const auto from = still() + 1;
    ASSERT_EQ(*from, target);
    std::string shownSince;
    for (auto picture = from; picture != log.end(); ++picture) {
        shownSince += std::to_string(*picture) + " ";
    }
    EXPECT_TRUE(std::is_sorted(from, log.end())) << "shown from the still on: " << shownSince;
    EXPECT_EQ(log.back(), 59);
}

// A paused seek whose picture is held up (the server holds the backend's
// read, and the frame generator's for the player's own still), then another
// seek, which the backend takes only once its thread goes on (held, as a
// busy machine holds it). The first seek's picture comes meanwhile, after
// the second was sent: it is of no seek still asked for and does not show;
// the second's does. The clip is large enough that the generator reads each
// group of pictures it decodes anew, and only the first seek's frame lies in
// the group whose reads the server holds: the generator's read there is the
// sign that the player gave up waiting for the backend's picture.
TEST_F(QtMediaPlayerTest, AnOverduePictureOfAnEarlierSeekDoesNotShowWhilePaused) {
    testing::FixtureMediaServer server;
    ServedLargeClip clip(server);
    ASSERT_EQ(clip.keyFrames.size(), 5U);
    constexpr int first = 30;
    constexpr int second = 10;
    testing::HeldThreads backend("player", testing::HeldThreads::Which::FirstMadeSince);
    ASSERT_NO_FATAL_FAILURE(openReady(clip.url));
    player->seek(MediaTime{5, 25}, MediaTime{0, 1}, MediaTime{0, 1});
    ASSERT_TRUE(showsFrame(5));

    clip.holdReadsOfGroup(2);
    player->seek(MediaTime{first, 25}, MediaTime{0, 1}, MediaTime{0, 1});
    ASSERT_TRUE(pumpUntil([&] { return clip.stillAsked(); }, kHang))
        << "no still was drawn for the seek; shows " << shown.value_or(-1);

    // The hold only needs to outlast the first seek's picture, which comes
    // once its read is answered: one that ends sooner has the second seek
    // flush it, and proves nothing.
    ASSERT_EQ(backend.hold(3s), 1U);
    player->seek(MediaTime{second, 25}, MediaTime{0, 1}, MediaTime{0, 1});
    log.clear();
    clip.releaseBackendReads();
    ASSERT_TRUE(showsFrame(second)) << "shows " << shown.value_or(-1);
    clip.releaseGeneratorReads();
    // Long enough for the first seek's still to come, and be refused.
    pumpUntil([] { return false; }, 500ms);
    std::string shownSince;
    for (const int picture : log) {
        shownSince += std::to_string(picture) + " ";
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), first), 0) << "shown since the second seek: " << shownSince;
    EXPECT_EQ(shown, std::optional<int>(second));
    EXPECT_EQ(player->timeControlStatus(), MediaTimeControlStatus::Paused);
}

// The readiness wait on the real player, with the task's executor and Qt's
// event loop pumped together as the program's main thread does.
TEST_F(QtMediaPlayerTest, TheLoadersReadinessWaitFollowsThePlayer) {
    const testing::ScratchFolder scratch;
    const std::filesystem::path text = scratch / "not-media.mp4";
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
                // The deadline is the loader's; here it only ends a hang.
                co_await LumraPreviewLoader::waitUntilReady(*player, static_cast<double>(kHang.count()));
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
            2 * kHang));
        EXPECT_EQ(error, c.error);
    }
}

// Set in the process of its own that the exit test runs in.
constexpr const char* kClosedDuringTheStart = "LUMRA_TEST_PLAYER_CLOSED_DURING_THE_START";

// A program whose only player is closed while the backend still starts, and
// which then ends: the start goes on in threads of its own and the player's
// thread waits for it, so the program's end waits for them rather than tear
// down what they use under them (a start that a loaded machine made slow
// ended such a process in a segmentation fault). The start hangs in a sound
// server that never answers until the test hangs up on it; the program runs
// as a process of its own, as the start is made once per process.
TEST_F(QtMediaPlayerTest, AProgramThatEndsWhileTheBackendStartsWaitsForIt) {
    if (std::getenv(kClosedDuringTheStart) != nullptr) {
        open(fixtureClip(FixtureClip::H264At25).string());
        player.reset();
        frames.reset();
        std::cout << "closed" << std::endl;
        return;
    }
    const testing::ScratchFolder scratch;
    testing::SilentSoundServer sound(scratch / "sound");
    const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
    testing::ChildProcess child({.arguments = {"/proc/self/exe", std::string("--gtest_filter=") +
                                                                     test.test_suite_name() + "." + test.name()},
                                 .environment = {{kClosedDuringTheStart, "1"},
                                                 {"PULSE_SERVER", "unix:" + (scratch / "sound").string()}},
                                 .standardError = scratch / "errors.txt"});
    std::string output;
    bool passed = false;
    while (const std::optional<std::string> line = child.readLine(kHang)) {
        output += *line + "\n";
        if (line->find("[  PASSED  ] 1 test") != std::string::npos) {
            passed = true;
            break;
        }
    }
    ASSERT_TRUE(passed) << output;
    // Its test has passed and its main has returned: what is left is the
    // process's end, which must not come while the start hangs.
    EXPECT_EQ(child.waitForExit(500ms), std::nullopt) << "the program ended while the backend still started";
    ASSERT_TRUE(pumpUntil([&] { return sound.connectionCount() > 0; }, kHang)) << "the start asked no sound server";
    sound.close();
    const std::optional<int> status = child.waitForExit(2 * kHang);
    if (status != std::optional<int>(0)) {
        // What the end said goes with the failure: the folder goes with the test.
        std::ifstream errors(scratch / "errors.txt");
        output += std::string(std::istreambuf_iterator<char>(errors), {});
    }
    EXPECT_EQ(status, std::optional<int>(0)) << output;
}

} // namespace
} // namespace lumra
