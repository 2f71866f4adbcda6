/*
 * Checks LumraPreviewLoader::referenceJPEG against fixture clips served over a FixtureMediaServer.
 * Each test streams a clip into a MediaAsset, runs the loader's task to completion on a
 * ManualExecutor through runToEnd, and decodes the returned bytes with Qt. Frames are identified
 * by the binary index strip the fixtures paint, and their pixels are compared with frames ffmpeg
 * itself extracts. Further cases pin which times and frame durations the loader refuses with
 * seekFailed, that a missing frame surfaces as a MediaError, and the texts and hashing of
 * LumraPreviewError.
 */
#include "preview/LumraPreviewLoader.h"

#include "FixtureMediaServer.h"
#include "MediaFixtures.h"
#include "TaskTestSupport.h"
#include "assets/MediaAsset.h"
#include "assets/MediaError.h"
#include "preview/LumraPreviewError.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace lumra {
namespace {

using testing::FixtureClip;
using testing::FixtureMediaServer;
using testing::fixtureClip;
using testing::runToEnd;
using testing::shownFrameIndex;

class LumraPreviewReferenceJPEGTest : public ::testing::Test {
protected:
    // Serves the clip's file under its own file name and makes the asset from the returned URL, so
    // every asset here is read over HTTP rather than from disk.
    std::shared_ptr<MediaAsset> streamed(FixtureClip clip) {
        const std::filesystem::path file = fixtureClip(clip);
        return MediaAsset::create(media.serve("/" + file.filename().string(), file));
    }

    // Runs the loader's task until it finishes and decodes its bytes; any exception the task ends
    // with propagates to the caller, which previewFailure and the NoFrame test rely on. The image
    // is converted to RGB888, the format the pixel comparisons read.
    QImage jpeg(const std::shared_ptr<MediaAsset>& asset, double time, double frameDuration) {
        const std::vector<uint8_t> bytes =
            runToEnd(runtime, executor, LumraPreviewLoader::referenceJPEG(asset, time, frameDuration));
        // 0xFF 0xD8 is the JPEG start-of-image marker; the guard keeps an empty or one-byte result
        // from being indexed.
        EXPECT_GE(bytes.size(), 2U);
        if (bytes.size() >= 2) {
            EXPECT_EQ(bytes[0], 0xFF);
            EXPECT_EQ(bytes[1], 0xD8);
        }
        return QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "JPG")
            .convertToFormat(QImage::Format_RGB888);
    }

    // Gives the LumraPreviewError the load ended with, or nullopt when it produced an image; any
    // other exception passes through to the test.
    std::optional<LumraPreviewError> previewFailure(const std::shared_ptr<MediaAsset>& asset, double time,
                                                    double frameDuration) {
        try {
            jpeg(asset, time, frameDuration);
        } catch (const LumraPreviewError& error) {
            return error;
        }
        return std::nullopt;
    }

    FixtureMediaServer media;
    ManualExecutor executor;
    SystemClock clock;
    // Declared after executor and clock because members initialise in declaration order and the
    // runtime is handed both.
    TaskRuntime runtime{executor, clock};
};

TEST_F(LumraPreviewReferenceJPEGTest, GivesTheFrameAtTheTimeAsFfmpegExtractsIt) {
    struct Case {
        const char* name;
        FixtureClip clip;
        double frameDuration;
        int frameCount;
    };
    const Case cases[] = {
        {"25 fps", FixtureClip::H264At25, 1.0 / 25.0, 50},
        {"29.97 fps", FixtureClip::H264At2997WithAudio, 1001.0 / 30000.0, 60},
        // Frames 7 and 29 are stored a fraction of a millisecond after their start.
        {"29.97 fps in Matroska", FixtureClip::H264At2997Matroska, 1001.0 / 30000.0, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto asset = streamed(c.clip);
        // Frame 0 and the last frame test both ends of the clip; 7 and 29 fall between keyframes
        // of the 12-frame GOP the fixtures encode with.
        for (const int frame : {0, 7, 29, c.frameCount - 1}) {
            SCOPED_TRACE(frame);
            // For example frame 7 at 29.97 fps is asked for at 7 × 1001/30000 ≈ 0.23357 s.
            const double time = frame * c.frameDuration;
            const QImage image = jpeg(asset, time, c.frameDuration);
            ASSERT_EQ(image.size(), QSize(160, 90));
            EXPECT_EQ(shownFrameIndex(image), frame);
            // ffmpeg -ss gives the first frame starting at or after its time.
            // The JPEG is lossy: it must still be nearer to ffmpeg's frame
            // than to either neighbour.
            const QImage extracted = testing::ffmpegFrame(fixtureClip(c.clip), time - c.frameDuration / 4);
            const double same = testing::meanDifference(image, extracted);
            // meanDifference is per channel on a 0–255 scale, so 8 leaves room for JPEG loss.
            EXPECT_LT(same, 8.0);
            const std::vector<QImage> all = testing::ffmpegFrames(fixtureClip(c.clip), QSize(160, 90));
            ASSERT_EQ(all.size(), static_cast<size_t>(c.frameCount));
            // Checks the extraction itself: ffmpeg's single-frame seek and its full decode must
            // agree on which frame this is.
            EXPECT_LT(testing::meanDifference(extracted, all[frame]), 0.5);
            // A neighbour is compared only where it exists, so frame 0 has no earlier one and the
            // last frame no later one.
            if (frame > 0) {
                EXPECT_LT(same, testing::meanDifference(image, all[frame - 1]));
            }
            if (frame < c.frameCount - 1) {
                EXPECT_LT(same, testing::meanDifference(image, all[frame + 1]));
            }
        }
    }
}

TEST_F(LumraPreviewReferenceJPEGTest, IsSmallAndUpright) {
    // 640x360 is scaled down to 512x288, keeping 16:9; 0.4 s at 1/25 s is frame 10.
    EXPECT_EQ(jpeg(streamed(FixtureClip::H264At25Large), 0.4, 0.04).size(), QSize(512, 288));
    // The rotated clip is a 160x90 track with rotation metadata, so an upright preview is 90x160;
    // turning it back lets the index strip be read.
    const QImage rotated = jpeg(streamed(FixtureClip::H264Rotated), 0.4, 0.04);
    EXPECT_EQ(rotated.size(), QSize(90, 160));
    EXPECT_EQ(shownFrameIndex(testing::turned(rotated, -270)), 10);
}

// Half a frame is the limit: at 25 fps 0.419 s is 0.019 s past frame 10 and is taken, while 0.42 s
// is exactly 0.02 s, half of 0.04, and is refused. With a stated frame duration of 0.02, 0.41 s is
// 0.01 s past frame 10, again exactly half.
TEST_F(LumraPreviewReferenceJPEGTest, RefusesAFrameHalfAFrameOrMoreAway) {
    struct Case {
        const char* name;
        FixtureClip clip;
        double time;
        double frameDuration;
        bool accepted;
    };
    // Half of 1001/30000 s is about 0.016683 s, so 0.0166 lies under it and 0.0167 over it.
    const Case cases[] = {
        {"on the frame", FixtureClip::H264At25, 0.4, 0.04, true},
        {"0.019 s into a 1/25 s frame", FixtureClip::H264At25, 0.419, 0.04, true},
        {"0.02 s into a 1/25 s frame", FixtureClip::H264At25, 0.42, 0.04, false},
        {"0.03 s into a 1/25 s frame", FixtureClip::H264At25, 0.43, 0.04, false},
        {"a frame duration half the real one", FixtureClip::H264At25, 0.41, 0.02, false},
        {"just under half a 29.97 frame", FixtureClip::H264At2997WithAudio, 10 * 1001.0 / 30000.0 + 0.0166,
         1001.0 / 30000.0, true},
        {"just over half a 29.97 frame", FixtureClip::H264At2997WithAudio, 10 * 1001.0 / 30000.0 + 0.0167,
         1001.0 / 30000.0, false},
        {"time not a number", FixtureClip::H264At25, std::numeric_limits<double>::quiet_NaN(), 0.04, false},
        {"infinite time", FixtureClip::H264At25, std::numeric_limits<double>::infinity(), 0.04, false},
        {"no frame duration", FixtureClip::H264At25, 0.4, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto asset = streamed(c.clip);
        const std::optional<LumraPreviewError> error = previewFailure(asset, c.time, c.frameDuration);
        // Every refusal, including non-finite times and a zero frame duration, must be exactly
        // seekFailed and not another error.
        EXPECT_EQ(error, c.accepted ? std::nullopt : std::optional(LumraPreviewError::seekFailed()));
    }
}

// 5 s lies past the two-second clip; the asset's MediaError must reach the caller as it is rather
// than as a LumraPreviewError.
TEST_F(LumraPreviewReferenceJPEGTest, PassesOnTheMediaErrorWhenThereIsNoFrame) {
    const auto asset = streamed(FixtureClip::H264At25);
    try {
        jpeg(asset, 5.0, 0.04);
        ADD_FAILURE() << "gave a frame";
    } catch (const MediaError& error) {
        EXPECT_EQ(error.kind(), MediaError::Kind::NoFrame);
    }
}

TEST(LumraPreviewError, TextsAndIdentity) {
    EXPECT_STREQ(LumraPreviewError::noVideo().what(), "No playable video preview is available for this source.");
    EXPECT_STREQ(LumraPreviewError::timeout().what(), "The video preview took too long to load.");
    EXPECT_STREQ(LumraPreviewError::seekFailed().what(), "The preview could not reach the selected source range.");
    // Inserting noVideo twice checks that hashing and equality treat two separately made errors of
    // one kind as the same value.
    const std::unordered_set<LumraPreviewError> errors = {LumraPreviewError::noVideo(), LumraPreviewError::timeout(),
                                                          LumraPreviewError::seekFailed(),
                                                          LumraPreviewError::noVideo()};
    EXPECT_EQ(errors.size(), 3U);
    EXPECT_NE(LumraPreviewError::timeout(), LumraPreviewError::seekFailed());
}

} // namespace
} // namespace lumra
