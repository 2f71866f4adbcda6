/*
 * Checks the frame picker against the fixture clips. Exact requests must return the frame on
 * screen at the asked time, with that frame's own start, across key frames and in
 * millisecond-timed containers, and must match what ffmpeg extracts. Tolerance windows, fitting
 * and rotation, track choice and missing video come next. The last two tests stall a local HTTP
 * server during a request, then check that cancelling, either through the generator or through the
 * task awaiting it, ends the request quickly. Each test builds its own generator from a file path
 * or a served URL.
 */
#include "assets/MediaImageGenerator.h"

#include "FixtureMediaServer.h"
#include "MediaFixtures.h"
#include "TaskTestSupport.h"
#include "assets/MediaAsset.h"
#include "assets/MediaError.h"
#include "tasks/CancellationError.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace lumra {
namespace {

using namespace std::chrono_literals;
using testing::FixtureClip;
using testing::FixtureMediaServer;
using testing::fixtureClip;
using testing::shownFrameIndex;
using Image = MediaImageGenerator::Image;
using SteadyClock = std::chrono::steady_clock;

// A time counted in ticks of the preferred timescale, so ticks(-1) is the smallest step before
// zero.
MediaTime ticks(int64_t value) {
    return MediaTime{value, MediaTime::kPreferredTimescale};
}

// Frame k's start on the preferred timescale.
MediaTime frameStart(int64_t frame, MediaTime frameDuration) {
    // Moves the frame duration onto the preferred timescale by integer division, so that timescale
    // must be a whole multiple of the duration's (25 and 30000 here). For frame 3 at 1001/30000 s
    // this gives 3 × 1001 × (preferred / 30000) ticks, which is 3003/30000 s.
    return MediaTime{frame * frameDuration.value * (MediaTime::kPreferredTimescale / frameDuration.timescale),
                     MediaTime::kPreferredTimescale};
}

// One clip for the exact-time test: its frame duration and count fix where each frame starts and
// which frame is last.
struct ExactCase {
    const char* name;
    FixtureClip clip;
    MediaTime frameDuration;
    int64_t frameCount;
    // How far the container may store a frame from its true start: half its
    // tick, or nothing where frames fall on whole ticks.
    double storedOff = 0;
};

std::vector<ExactCase> exactCases() {
    std::vector<ExactCase> cases = {
        {"H.264 at 25", FixtureClip::H264At25, MediaTime{1, 25}, 50},
        {"H.264 at 29.97", FixtureClip::H264At2997WithAudio, MediaTime{1001, 30000}, 60},
        {"ProRes", FixtureClip::ProRes, MediaTime{1, 25}, 50},
        {"Matroska at 29.97", FixtureClip::H264At2997Matroska, MediaTime{1001, 30000}, 60, 0.0005},
        {"WebM at 29.97", FixtureClip::VP9At2997WebM, MediaTime{1001, 30000}, 60, 0.0005},
        {"MP4 in milliseconds at 29.97", FixtureClip::H264At2997Millisecond, MediaTime{1001, 30000}, 60, 0.0005},
    };
    // The AV1 case joins only where ffmpeg can encode AV1, since that clip is made only then.
    if (testing::hasAV1Encoder()) {
        cases.push_back({"AV1", FixtureClip::AV1, MediaTime{1, 25}, 50});
    }
    return cases;
}

// Exact requests give the frame on screen at that time, whichever key frame
// precedes it, and report that frame's own start; asked in an order that
// jumps back and forth over key frames (every 12th frame).
TEST(MediaImageGeneratorExact, GivesTheFrameOnScreenWithItsOwnTime) {
    FixtureMediaServer server;
    for (const ExactCase& c : exactCases()) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = fixtureClip(c.clip);
        // Each clip is read from its path and again from the fixture server, so both ways of
        // reading must agree frame for frame.
        const std::string url = server.serve("/" + file.filename().string(), file);
        for (const std::string& location : {file.string(), url}) {
            SCOPED_TRACE(location);
            MediaImageGenerator generator(MediaAsset::create(location));
            const int64_t last = c.frameCount - 1;
            // Frames 13, 12 and 11 straddle the key frame at 12, and 30, 23, 24 jump back over the
            // one at 24, so each request must land on the right frame whatever was decoded just
            // before.
            for (const int64_t frame : {int64_t{0}, int64_t{13}, int64_t{12}, int64_t{11}, int64_t{1}, last,
                                        int64_t{30}, int64_t{23}, int64_t{24}}) {
                SCOPED_TRACE(frame);
                const MediaTime start = frameStart(frame, c.frameDuration);
                // At the frame's start, and 0.6 of a frame into it.
                const MediaTime inside{start.value + frameStart(1, c.frameDuration).value * 6 / 10, start.timescale};
                for (const MediaTime asked : {start, inside}) {
                    const Image image = generator.imageNow(asked, CancellationToken());
                    // Where frames fall on whole ticks the start must match exactly; the
                    // millisecond containers may report it up to half a millisecond off, plus a
                    // hair for floating point.
                    if (c.storedOff == 0) {
                        EXPECT_EQ(image.actualTime, start)
                            << image.actualTime.value << "/" << image.actualTime.timescale;
                    } else {
                        EXPECT_NEAR(image.actualTime.seconds(), start.seconds(), c.storedOff + 1e-9);
                    }
                    EXPECT_EQ(image.image.size(), QSize(160, 90));
                    // The binary blocks say which frame was decoded, independently of the reported
                    // time.
                    EXPECT_EQ(shownFrameIndex(image.image), frame);
                }
            }
        }
    }
}

TEST(MediaImageGeneratorExact, MatchesTheFrameThatFfmpegExtracts) {
    const std::filesystem::path file = fixtureClip(FixtureClip::H264At2997WithAudio);
    MediaImageGenerator generator(MediaAsset::create(file.string()));
    const MediaTime frameDuration{1001, 30000};
    for (const int64_t frame : {7, 29, 46}) {
        SCOPED_TRACE(frame);
        const Image ours = generator.imageNow(frameStart(frame, frameDuration), CancellationToken());
        // ffmpeg -ss gives the first frame that starts at or after the time.
        const double before = (frame - 0.25) * frameDuration.seconds();
        const QImage theirs = testing::ffmpegFrame(file, before);
        // The following frame, from one full ffmpeg decode, shows how far a wrong frame would
        // differ.
        const QImage next = testing::ffmpegFrames(file, QSize(160, 90)).at(frame + 1);
        // Both convert to RGB a little differently; a neighbour differs by far more.
        EXPECT_LT(testing::meanDifference(ours.image, theirs), 4.0);
        EXPECT_GT(testing::meanDifference(ours.image, next), 6.0);
    }
}

TEST(MediaImageGeneratorExact, TimesOutsideTheMediaHaveNoFrame) {
    MediaImageGenerator generator(MediaAsset::create(fixtureClip(FixtureClip::H264At25).string()));
    // A tick before zero, a frame before zero, the end itself (50/25 s, one past frame 49) and a
    // time beyond it: the range is half-open, so even the end has no frame.
    for (const MediaTime asked : {ticks(-1), MediaTime{-1, 25}, MediaTime{50, 25}, MediaTime{3, 1}}) {
        SCOPED_TRACE(asked.seconds());
        try {
            generator.imageNow(asked, CancellationToken());
            ADD_FAILURE() << "gave a frame";
        } catch (const MediaError& error) {
            EXPECT_EQ(error.kind(), MediaError::Kind::NoFrame);
        }
    }
    // The generator still works after those.
    EXPECT_EQ(generator.imageNow(MediaTime{49, 25}, CancellationToken()).actualTime, (MediaTime{49, 25}));
}

TEST(MediaImageGeneratorTolerance, GivesAnyFrameWithinTheWindowAndSaysWhich) {
    MediaImageGenerator generator(MediaAsset::create(fixtureClip(FixtureClip::H264At25).string()));
    struct Case {
        MediaTime asked;
        MediaTime before;
        MediaTime after;
    };
    // Any frame in the window may come back: 18/25 ± 0.5 s allows frames 6 to 30, ± 0.1 s allows
    // 16 to 20, 47/25 with 0.1 s after allows 47 to 49, and 5/25 with a second before allows 0 to
    // 5, as nothing lies before zero.
    const Case cases[] = {
        {MediaTime{18, 25}, MediaTime{1, 2}, MediaTime{1, 2}},
        {MediaTime{18, 25}, MediaTime{1, 10}, MediaTime{1, 10}},
        {MediaTime{47, 25}, MediaTime{0, 1}, MediaTime{1, 10}},
        {MediaTime{5, 25}, MediaTime{1, 1}, MediaTime{0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked.seconds());
        generator.setToleranceBefore(c.before);
        generator.setToleranceAfter(c.after);
        const Image image = generator.imageNow(c.asked, CancellationToken());
        // Both window bounds are inclusive, with 1e-9 s slack for the conversion to seconds.
        EXPECT_GE(image.actualTime.seconds(), c.asked.seconds() - c.before.seconds() - 1e-9);
        EXPECT_LE(image.actualTime.seconds(), c.asked.seconds() + c.after.seconds() + 1e-9);
        // At 25 fps the returned time must be a whole frame, and the picture must show that same
        // frame.
        const double frame = image.actualTime.seconds() * 25;
        EXPECT_NEAR(frame, std::round(frame), 1e-9);
        EXPECT_EQ(shownFrameIndex(image.image), std::lround(frame));
    }
}

TEST(MediaImageGeneratorPicture, ScalesDownToFitAndStandsRotatedMediaUpright) {
    const std::filesystem::path rotated = fixtureClip(FixtureClip::H264Rotated);
    const std::filesystem::path large = fixtureClip(FixtureClip::H264At25Large);
    struct Case {
        const char* name;
        std::filesystem::path clip;
        MediaImageGenerator::Transform transform;
        QSize maximum;
        QSize expected;
    };
    // Fitting keeps the aspect ratio: 160 × 90 upright is 90 × 160, and into 48 × 48 it scales by
    // 48/160 = 0.3 to 27 × 48; 640 × 360 scales by 0.8 into 512 × 512, giving 512 × 288, and into
    // 240 × 160 by the smaller of 240/640 and 160/360, 0.375, giving 240 × 135. An empty QSize
    // sets no limit.
    const Case cases[] = {
        {"rotated, upright", rotated, MediaImageGenerator::Transform::Preferred, QSize(), QSize(90, 160)},
        {"rotated, as stored", rotated, MediaImageGenerator::Transform::None, QSize(), QSize(160, 90)},
        {"rotated, upright, fitted", rotated, MediaImageGenerator::Transform::Preferred, QSize(48, 48), QSize(27, 48)},
        {"large, fitted", large, MediaImageGenerator::Transform::Preferred, QSize(512, 512), QSize(512, 288)},
        {"large, fitted to a strip", large, MediaImageGenerator::Transform::Preferred, QSize(240, 160),
         QSize(240, 135)},
        {"never scaled up", large, MediaImageGenerator::Transform::Preferred, QSize(2000, 2000), QSize(640, 360)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaImageGenerator generator(MediaAsset::create(c.clip.string()));
        generator.setTransform(c.transform);
        generator.setMaximumSize(c.maximum);
        const Image image = generator.imageNow(MediaTime{10, 25}, CancellationToken());
        EXPECT_EQ(image.image.size(), c.expected);
    }

    // Upright as ffmpeg shows it, and the stored picture once turned back.
    MediaImageGenerator generator(MediaAsset::create(rotated.string()));
    generator.setTransform(MediaImageGenerator::Transform::Preferred);
    const Image upright = generator.imageNow(MediaTime{10, 25}, CancellationToken());
    // 0.39 s lies just before frame 10 at 0.4 s, so ffmpeg gives frame 10, turned upright as the
    // generator's is.
    EXPECT_LT(testing::meanDifference(upright.image, testing::ffmpegFrame(rotated, 0.39)), 4.0);
    // Turning by −270 undoes the clip's 270° clockwise display turn, giving back the stored
    // orientation that shownFrameIndex reads.
    EXPECT_EQ(shownFrameIndex(testing::turned(upright.image, -270)), 10);
}

TEST(MediaImageGeneratorTracks, UsesTheFirstTrackThatDecodes) {
    // The first track is a red picture in an unknown codec; index 20 shows the generator passed
    // over it to the H.264 track.
    MediaImageGenerator generator(MediaAsset::create(fixtureClip(FixtureClip::FirstTrackUndecodable).string()));
    const Image image = generator.imageNow(MediaTime{20, 25}, CancellationToken());
    EXPECT_EQ(shownFrameIndex(image.image), 20);

    // With no video track at all, the failure is NoVideo rather than NoFrame.
    MediaImageGenerator silent(MediaAsset::create(fixtureClip(FixtureClip::AudioOnly).string()));
    try {
        silent.imageNow(ticks(0), CancellationToken());
        ADD_FAILURE() << "gave a frame";
    } catch (const MediaError& error) {
        EXPECT_EQ(error.kind(), MediaError::Kind::NoVideo);
    }
}

TEST(MediaImageGeneratorCancel, CancelAllStopsAStalledRequestAndLaterOnesRun) {
    FixtureMediaServer server;
    server.serve("/clip.mp4", fixtureClip(FixtureClip::H264At25));
    server.setStalled("/clip.mp4", true);
    MediaImageGenerator generator(MediaAsset::create(server.url("/clip.mp4")));
    // imageNow blocks, so it runs on another thread; its own token is never cancelled, so a
    // Cancelled result can only come from the generator.
    auto outcome = std::async(std::launch::async, [&]() -> std::optional<MediaError::Kind> {
        try {
            generator.imageNow(MediaTime{1, 25}, CancellationToken());
        } catch (const MediaError& error) {
            return error.kind();
        }
        return std::nullopt;
    });
    // Cancel only once the server has seen the request, so the call is already waiting on it.
    ASSERT_TRUE(server.waitForRequestCount("/clip.mp4", 1, testing::kHangBound));
    const auto cancelled = SteadyClock::now();
    generator.cancelAllImageGeneration();
    ASSERT_EQ(outcome.wait_for(2s), std::future_status::ready);
    // Well under the 2 s wait: the cancel must end the stalled request promptly.
    EXPECT_LT(SteadyClock::now() - cancelled, 500ms);
    EXPECT_EQ(outcome.get(), MediaError::Kind::Cancelled);

    // With the stall lifted, the same generator must serve a new request, so cancelling everything
    // does not leave it cancelled.
    server.setStalled("/clip.mp4", false);
    EXPECT_EQ(generator.imageNow(MediaTime{1, 25}, CancellationToken()).actualTime, (MediaTime{1, 25}));
}

TEST(MediaImageGeneratorCancel, CancellingTheTaskEndsTheRequestEvenAfterTheGeneratorIsGone) {
    FixtureMediaServer server;
    server.serve("/clip.mp4", fixtureClip(FixtureClip::H264At25));
    server.setStalled("/clip.mp4", true);
    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime(executor, clock);

    auto generator = std::make_unique<MediaImageGenerator>(MediaAsset::create(server.url("/clip.mp4")));
    bool cancelledSeen = false;
    // The task captures generator by reference and dereferences it only when it first runs, before
    // the reset below.
    auto body = [&]() -> Task<> {
        try {
            co_await generator->image(MediaTime{1, 25});
        } catch (const CancellationError&) {
            cancelledSeen = true;
        }
    };
    const TaskHandle handle = runtime.spawn(body());
    // Drive the task until the server has its request, so the await is pending.
    ASSERT_TRUE(executor.runUntil([&] { return server.requestCount("/clip.mp4") > 0; }, testing::kHangBound));
    // The generator is destroyed while its request is still pending; the task must still end on
    // cancel.
    generator.reset();
    const auto cancelled = SteadyClock::now();
    // The handle's cancel must reach the pending request and surface as CancellationError inside
    // the task, within half a second.
    handle.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, 2s));
    EXPECT_TRUE(cancelledSeen);
    EXPECT_LT(SteadyClock::now() - cancelled, 500ms);
}

} // namespace
} // namespace lumra
