// A preview whose file changes under the real player, streamed by the
// stand-in as the library service streams an original: the other fixture clip
// renamed over it during a run, written over it in place, or put in its place
// at rest before a seek to its last frame. The source is checked beside
// playback, so a picture of the other clip may show until the check sees the
// change, but none once the preview has ended in its failure sentence with
// "Retry preview"; Retry plays what is there now.
#include "SearchWindowPreviewFixture.h"

#include "FixtureMediaServer.h"
#include "player/MediaPlayer.h"
#include "player/VideoFrameImage.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"
#include "HangBound.h"

#include <QImage>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace lumra::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const QString kNoVideo = QStringLiteral("No playable video preview is available for this source.");
constexpr const char* kStreamPath = "/v1/media/indexed-1/direct.mp4";

// Another clip put where `file` was, by a rename: a new file, as an editor's
// export or a copy replaces one.
void renameOver(const fs::path& file, const fs::path& with) {
    const fs::path partial = file.string() + ".partial";
    fs::copy_file(with, partial, fs::copy_options::overwrite_existing);
    fs::rename(partial, file);
}

// Another clip's bytes written into `file` itself.
void overwrite(const fs::path& file, const fs::path& with) {
    std::ifstream in(with, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class SearchWindowPreviewFileTest : public SearchWindowPreviewFixture,
                                    public ::testing::WithParamInterface<ClipCase> {
protected:
    // The other fixture: the same pattern, the same index blocks, but another
    // rate and length, as another take would be.
    FixtureClip other() const {
        return GetParam().clip == FixtureClip::H264At25 ? FixtureClip::H264At2997WithAudio : FixtureClip::H264At25;
    }

    // Counts the pictures of the other clip handed to the preview from now on
    // once its failure sentence shows: an index this clip does not have, or a
    // picture nearer the other clip's frame of that index. With `busy`, as
    // logPictures.
    void watchPictures() {
        logPictures(GetParam().busy);
        const QSize size(160, 90);
        const std::vector<QImage> ours = ffmpegFrames(fixtureClip(GetParam().clip), size);
        const std::vector<QImage> theirs = ffmpegFrames(fixtureClip(other()), size);
        classifying = preview()->player()->observeVideoFrames([this, ours, theirs](const QVideoFrame& frame) {
            if (!window->previewMessage()) {
                return;
            }
            const QImage picture = videoFrameImage(frame).convertToFormat(QImage::Format_RGB888);
            const int index = indexOf(frame);
            if (index < 0 || index >= static_cast<int>(ours.size())) {
                ++foreign;
            } else if (index < static_cast<int>(theirs.size()) &&
                       meanDifference(picture, theirs[index]) < meanDifference(picture, ours[index])) {
                ++foreign;
            }
        });
    }

    // The preview shows the clip at `file` again, at the frame it shows.
    void showAgain() {
        if (!window->previewMessage()) {
            ASSERT_NO_FATAL_FAILURE(showThePreview());
            return;
        }
        ASSERT_NO_FATAL_FAILURE(pressRetry());
        ASSERT_TRUE(pumpUntil([&] { return window->previewReady() && !window->previewMessage(); }))
            << window->previewMessage().value_or(QStringLiteral("no message")).toStdString();
    }

    const fs::path file = scratch / "changing.mp4";
    FixtureMediaServer media;
    MediaPlayerObservation classifying;
    int foreign = 0;
};

TEST_P(SearchWindowPreviewFileTest, NoPictureOfAnotherFileShowsOnceTheFailureDoesAndRetryPlaysTheNewOne) {
    const ClipCase& clip = GetParam();
    const fs::path ours = fixtureClip(clip.clip);
    const fs::path theirs = fixtureClip(other());
    fs::copy_file(ours, file);
    const std::string url = media.serveFile(kStreamPath, file);
    library.updateFaults([&](standin::FakeLibraryMethods::Faults& faults) { faults.planStreamUrl = url; });
    addIndexedVideo(clip.clip, 0.5, 1.2, file);
    showConnected();

    enum class Change { RenamedOverDuringARun, OverwrittenAtRest, ReplacedAtRestBeforeASeekToTheLastFrame };
    const int64_t n = clip.frames;
    for (const Change change :
         {Change::RenamedOverDuringARun, Change::OverwrittenAtRest, Change::ReplacedAtRestBeforeASeekToTheLastFrame}) {
        SCOPED_TRACE(static_cast<int>(change));
        renameOver(file, ours);
        ASSERT_NO_FATAL_FAILURE(showAgain());
        ASSERT_NO_FATAL_FAILURE(trimTo(FrameRange{n - 10, n}));
        foreign = 0;
        ASSERT_NO_FATAL_FAILURE(watchPictures());
        // The source's reads answered until the change; the failure is due
        // by the answer to the second read after it, however slow the
        // machine.
        size_t answered = 0;
        const auto playerFailed = [&] {
            const std::shared_ptr<MediaPlayer> player = preview()->player();
            return !player || player->status() == MediaPlayerStatus::Failed;
        };
        switch (change) {
        case Change::RenamedOverDuringARun:
            ASSERT_NO_FATAL_FAILURE(pressPlayButton());
            ASSERT_TRUE(pumpUntil([&] { return shownNow() > n - 9; })) << logged();
            renameOver(file, theirs);
            answered = media.answeredFirstByteCount(kStreamPath);
            break;
        case Change::OverwrittenAtRest:
            overwrite(file, theirs);
            answered = media.answeredFirstByteCount(kStreamPath);
            for (const int64_t frame : {int64_t{5}, n / 2, n - 1}) {
                timeline()->onScrub(frame);
                pumpFor(100ms);
            }
            break;
        case Change::ReplacedAtRestBeforeASeekToTheLastFrame:
            renameOver(file, theirs);
            answered = media.answeredFirstByteCount(kStreamPath);
            timeline()->onScrub(n - 1);
            break;
        }
        const AfterAChange after = awaitFailureAfterAChange(media, kStreamPath, answered, playerFailed);
        ASSERT_EQ(after, AfterAChange::Failed) << (after == AfterAChange::ReadOnAfterTwoAnswers
                                                       ? "the changed file was read twice, and the player plays on; "
                                                       : "the player neither failed nor read the file; ")
                                               << logged();
        ASSERT_TRUE(pumpUntil([&] { return window->previewMessage() == std::optional<QString>(kNoVideo); }))
            << window->previewMessage().value_or(QStringLiteral("no message")).toStdString() << "; " << logged();
        ASSERT_NO_FATAL_FAILURE(expectRetryOffered(kNoVideo));
        EXPECT_EQ(preview()->player(), nullptr);
        EXPECT_EQ(foreign, 0) << "pictures of the other clip shown after the failure; " << logged();
    }

    // Retry plays what the file holds now: the other clip, at the time of
    // the frame the preview was on.
    ASSERT_NO_FATAL_FAILURE(showAgain());
    const double seconds = timeline()->grid()->seconds(window->previewFrame());
    const double theirRate = other() == FixtureClip::H264At25 ? 25.0 : 30000.0 / 1001.0;
    const auto theirFrame = static_cast<int>(std::floor(seconds * theirRate + 1e-6));
    ASSERT_TRUE(pumpUntil([&] { return shownNow() == theirFrame; })) << "shows " << shownNow();
    const QImage picture = videoFrameImage(preview()->player()->videoFrame()).convertToFormat(QImage::Format_RGB888);
    EXPECT_LT(meanDifference(picture, ffmpegFrames(theirs, QSize(160, 90))[theirFrame]), 4.0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SearchWindowPreviewFileTest, ::testing::ValuesIn(kBothFixturesIdleAndBusy),
                         clipCaseName);

} // namespace
} // namespace lumra::testing
