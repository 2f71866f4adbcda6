// The media layer playing the streams that the fake library service's
// playback plans name, as the panel plays them in end-to-end runs.
#include "FakeClip.h"
#include "FakeLibraryMethods.h"
#include "FakeLibraryService.h"
#include "MediaFixtures.h"
#include "ScratchFolder.h"
#include "TaskTestSupport.h"
#include "assets/MediaAsset.h"
#include "assets/MediaImageGenerator.h"
#include "preview/LumraPreviewLoader.h"
#include "service/LumraDaemonClient.h"
#include "tasks/CancellationToken.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <latch>
#include <optional>
#include <thread>

#include <memory>
#include <string>

namespace lumra {
namespace {

using standin::FakeLibraryMethods;
using standin::FakeLibraryService;
using standin::FakeVideo;
using testing::FixtureClip;
using testing::fixtureClip;
using testing::shownFrameIndex;

class FakeServiceMediaTest : public ::testing::Test {
protected:
    FakeServiceMediaTest() {
        library.install(service);
        library.addWorkspace("w1");
        library.addVideo("w1", FakeVideo{.id = "h264", .filePath = fixtureClip(FixtureClip::H264At25).string()});
        library.addVideo("w1", FakeVideo{.id = "prores", .filePath = fixtureClip(FixtureClip::ProRes).string()});
    }

    template <class T>
    T run(Task<T> task) {
        return testing::runToEnd(runtime, executor, std::move(task));
    }

    // The frame index that the asset shows at `seconds`.
    static std::optional<int> frameShown(const std::shared_ptr<MediaAsset>& asset, double seconds) {
        MediaImageGenerator generator(asset);
        const MediaImageGenerator::Image image =
            generator.imageNow(MediaTime::fromSeconds(seconds), CancellationToken());
        return shownFrameIndex(image.image);
    }

    FakeLibraryService service;
    FakeLibraryMethods library;
    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
    std::shared_ptr<const LumraDaemonClient> client =
        std::make_shared<LumraDaemonClient>(LumraConnection(service.dataDirectory(), service.port()));
};

// Two tests that ask at once for a clip not yet rendered both render it:
// the one placed first stays, so that a player already holding it never
// sees its file change (it takes a changed file as failed), and nothing
// half rendered is left beside it.
TEST(FakeClipCacheTest, AClipPlacedFirstStaysWhileAnotherRenderingOfItEnds) {
    testing::ScratchFolder scratch;
    const char* before = std::getenv("TMPDIR");
    const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("TMPDIR", scratch.path().c_str(), 1);
    standin::FakeClip clip;
    clip.seconds = 0.2;
    clip.audioChannels = std::nullopt;
    std::latch together(2);
    std::filesystem::path files[2];
    ino_t seen[2] = {0, 0};
    const auto ask = [&](int i) {
        together.arrive_and_wait();
        files[i] = clip.cachedFile();
        struct stat status{};
        if (::stat(files[i].c_str(), &status) == 0) {
            seen[i] = status.st_ino;
        }
    };
    std::thread first(ask, 0);
    std::thread second(ask, 1);
    first.join();
    second.join();
    if (kept) {
        ::setenv("TMPDIR", kept->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    ASSERT_EQ(files[0], files[1]);
    struct stat status{};
    ASSERT_EQ(::stat(files[0].c_str(), &status), 0);
    EXPECT_EQ(seen[0], status.st_ino);
    EXPECT_EQ(seen[1], status.st_ino);
    int others = 0;
    for (const auto& entry : std::filesystem::directory_iterator(files[0].parent_path())) {
        others += entry.path() != files[0] ? 1 : 0;
    }
    EXPECT_EQ(others, 0);
}

TEST_F(FakeServiceMediaTest, ThePreviewLoaderPlaysTheOriginalFromItsPlan) {
    const LumraPreviewLoader::Loaded loaded = run(LumraPreviewLoader::load("h264", client));
    EXPECT_FALSE(loaded.compatible);
    ASSERT_TRUE(loaded.asset);
    // Frame 25 at 1 s of a 25 fps clip whose index lies after its media, which
    // a stream reaches only by a byte range.
    EXPECT_EQ(frameShown(loaded.asset, 1.0), 25);
    EXPECT_EQ(frameShown(loaded.asset, 1.96), 49);
    EXPECT_GT(service.requestCount("/v1/media/h264/direct.mp4"), 1u);
}

TEST_F(FakeServiceMediaTest, TheCompatibleStreamIsAnH264RenditionOfTheOriginal) {
    const std::string url = run(client->previewURL("prores", LumraDaemonClient::PreviewKind::Compatible));
    const std::shared_ptr<MediaAsset> asset = MediaAsset::create(url);
    const MediaAssetProperties properties = asset->loadNow(CancellationToken());
    const std::optional<MediaVideoTrack> track = properties.firstDecodableVideoTrack();
    ASSERT_TRUE(track.has_value());
    EXPECT_EQ(track->codecName, "h264");
    EXPECT_EQ(track->width, 160);  // never scaled up
    EXPECT_EQ(track->height, 90);
    ASSERT_TRUE(properties.duration.has_value());
    EXPECT_NEAR(*properties.duration, 2.0, 0.05);
    EXPECT_EQ(frameShown(asset, 1.0), 25);

    // The original of the same plan is the ProRes file itself.
    const std::string direct = run(client->previewURL("prores"));
    const MediaAssetProperties original = MediaAsset::create(direct)->loadNow(CancellationToken());
    ASSERT_FALSE(original.videoTracks.empty());
    EXPECT_EQ(original.videoTracks.front().codecName, "prores");
}

TEST_F(FakeServiceMediaTest, ATallOriginalIsScaledDownToTheRenditionHeight) {
    const standin::FakeClip tall{.seconds = 0.4, .width = 1280, .height = 720, .audioChannels = std::nullopt};
    library.addVideo("w1", FakeVideo{.id = "tall", .filePath = tall.cachedFile().string()});
    const std::string url = run(client->previewURL("tall", LumraDaemonClient::PreviewKind::Compatible));
    const MediaAssetProperties properties = MediaAsset::create(url)->loadNow(CancellationToken());
    const std::optional<MediaVideoTrack> track = properties.firstDecodableVideoTrack();
    ASSERT_TRUE(track.has_value());
    EXPECT_EQ(track->height, FakeLibraryMethods::kRenditionHeight);
    EXPECT_EQ(track->width, 960);
}

} // namespace
} // namespace lumra
