/*
 * Tests MediaAsset creation and loading: which locations create accepts, what properties loadNow
 * reports for each fixture clip from a local path and from a loopback HTTP URL, that the first
 * result is kept without reading the stream again, and that unreadable input fails as Unreadable.
 * It also checks how cancellation by token or by cancelLoading ends a stalled load.
 * FixtureMediaServer serves the clips and counts requests, so the tests can see whether and how
 * the stream was read. assetCases and expectFacts form a table of expected facts checked for every
 * clip.
 */
#include "assets/MediaAsset.h"

#include "FixtureMediaServer.h"
#include "MediaFixtures.h"
#include "ScratchFolder.h"
#include "assets/MediaError.h"
#include "tasks/CancellationError.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumra {
namespace {

using namespace std::chrono_literals;
using testing::FixtureClip;
using testing::FixtureMediaServer;
using testing::ScratchFolder;
using testing::fixtureClip;
using SteadyClock = std::chrono::steady_clock;

// Expected facts for one video track, in the order the asset lists them; an empty codec goes with
// a track no decoder takes.
struct TrackFacts {
    std::string codec;
    bool decodable;
    bool av1;
    int rotation;
};

// One fixture clip with everything loadNow should report for it; frameRate is nullopt when the
// clip has no decodable video.
struct AssetCase {
    const char* name;
    FixtureClip clip;
    std::vector<TrackFacts> tracks;
    std::optional<MediaRational> frameRate;  // of the first decodable track
    bool hasAudio;
};

// The AV1 case is added only when the local ffmpeg can encode AV1, since fixtureClip throws for
// AV1 otherwise.
std::vector<AssetCase> assetCases() {
    // The rotated clip is made with rotate=90 metadata and is expected to report a rotation of
    // 270.
    std::vector<AssetCase> cases = {
        {"H.264 at 25", FixtureClip::H264At25, {{"h264", true, false, 0}}, MediaRational{25, 1}, false},
        {"H.264 at 29.97 with audio", FixtureClip::H264At2997WithAudio, {{"h264", true, false, 0}},
         MediaRational{30000, 1001}, true},
        {"rotated", FixtureClip::H264Rotated, {{"h264", true, false, 270}}, MediaRational{25, 1}, false},
        {"ProRes", FixtureClip::ProRes, {{"prores", true, false, 0}}, MediaRational{25, 1}, false},
        {"first track undecodable", FixtureClip::FirstTrackUndecodable,
         {{"", false, false, 0}, {"h264", true, false, 0}}, MediaRational{25, 1}, false},
        {"audio only", FixtureClip::AudioOnly, {}, std::nullopt, true},
    };
    if (testing::hasAV1Encoder()) {
        cases.push_back({"AV1", FixtureClip::AV1, {{"av1", true, true, 0}}, MediaRational{25, 1}, false});
    }
    return cases;
}

// Every fixture track is 160x90 and every clip about two seconds long, so those facts are checked
// for every case rather than stored in the table.
void expectFacts(const AssetCase& c, const MediaAssetProperties& properties) {
    ASSERT_EQ(properties.videoTracks.size(), c.tracks.size());
    for (size_t i = 0; i < c.tracks.size(); ++i) {
        SCOPED_TRACE(i);
        const MediaVideoTrack& track = properties.videoTracks[i];
        EXPECT_EQ(track.codecName, c.tracks[i].codec);
        EXPECT_EQ(track.isDecodable, c.tracks[i].decodable);
        EXPECT_EQ(track.isAV1, c.tracks[i].av1);
        EXPECT_EQ(track.rotation, c.tracks[i].rotation);
        EXPECT_EQ(track.width, 160);
        EXPECT_EQ(track.height, 90);
    }
    const std::optional<MediaVideoTrack> first = properties.firstDecodableVideoTrack();
    // firstDecodableVideoTrack must be empty exactly when no frame rate is expected, as for the
    // audio-only clip, and must skip an undecodable first track.
    ASSERT_EQ(first.has_value(), c.frameRate.has_value());
    if (first) {
        EXPECT_EQ(first->frameRate, c.frameRate);
    }
    EXPECT_EQ(properties.hasAudio, c.hasAudio);
    ASSERT_TRUE(properties.duration.has_value());
    EXPECT_NEAR(*properties.duration, 2.0, 0.05);
}

TEST(MediaAssetLoad, ListsVideoTracksInOrderFromFilesAndLoopbackStreams) {
    FixtureMediaServer server;
    for (const AssetCase& c : assetCases()) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = fixtureClip(c.clip);
        const std::string path = "/media/" + file.filename().string();
        const std::string url = server.serve(path, file);
        // The same clip is loaded from its path and from its URL, and both must give the same
        // facts.
        for (const std::string& location : {file.string(), url}) {
            SCOPED_TRACE(location);
            const auto asset = MediaAsset::create(location);
            // Nothing is loaded until loadNow, and afterwards loadedProperties returns what
            // loadNow returned.
            EXPECT_FALSE(asset->loadedProperties().has_value());
            const MediaAssetProperties properties = asset->loadNow(CancellationToken());
            expectFacts(c, properties);
            EXPECT_EQ(asset->loadedProperties(), properties);
        }
        // The mp4 muxer writes the index after the media, which a stream can
        // only reach by a byte range.
        EXPECT_GT(server.rangeRequestCount(path), 0U);
    }
}

// A second loadNow must return equal properties without any further request to the server, so the
// result is kept on the asset after the first load.
TEST(MediaAssetLoad, KeepsTheFirstResultAndReadsTheStreamOnce) {
    FixtureMediaServer server;
    const std::string url = server.serve("/clip.mp4", fixtureClip(FixtureClip::H264At25));
    const auto asset = MediaAsset::create(url);
    const MediaAssetProperties first = asset->loadNow(CancellationToken());
    const size_t requests = server.requestCount("/clip.mp4");
    EXPECT_EQ(asset->loadNow(CancellationToken()), first);
    EXPECT_EQ(server.requestCount("/clip.mp4"), requests);
}

TEST(MediaAssetCreate, AcceptsOnlyLoopbackHttpAndLocalFiles) {
    const char* const accepted[] = {
        "http://127.0.0.1:8080/media/clip.mp4",
        "http://127.0.0.1/clip",
        "http://127.0.0.1:65535",
        "/tmp/clip.mp4",
        "file:///tmp/clip%20one.mp4",
        "file://localhost/tmp/clip.mp4",
    };
    for (const char* url : accepted) {
        SCOPED_TRACE(url);
        EXPECT_NO_THROW(MediaAsset::create(url));
    }
    const char* const refused[] = {
        "",
        "clip.mp4",
        "https://127.0.0.1:8080/clip.mp4",
        "HTTP://127.0.0.1:8080/clip.mp4",
        "http://localhost:8080/clip.mp4",
        "http://127.0.0.10:8080/clip.mp4",
        "http://127.0.0.1.example.com/clip.mp4",
        "http://user@127.0.0.1:8080/clip.mp4",
        "http://127.0.0.1:0/clip.mp4",
        "http://127.0.0.1:65536/clip.mp4",
        "http://127.0.0.1:80a/clip.mp4",
        "rtmp://127.0.0.1/live",
        "file://server/share/clip.mp4",
        "concat:/tmp/a.mp4|/tmp/b.mp4",
    };
    for (const char* url : refused) {
        SCOPED_TRACE(url);
        // Each refusal must throw UnsupportedLocation from create itself, before anything is
        // loaded.
        try {
            MediaAsset::create(url);
            ADD_FAILURE() << "accepted";
        } catch (const MediaError& error) {
            EXPECT_EQ(error.kind(), MediaError::Kind::UnsupportedLocation);
        }
    }
}

// Covers a missing file, a text file, a URL the server does not serve and text served under an
// .mp4 path; all must fail as Unreadable.
TEST(MediaAssetLoad, UnreadableStreamsFail) {
    FixtureMediaServer server;
    const ScratchFolder scratch;
    const std::filesystem::path text = scratch / "not-media.txt";
    {
        // The enclosing block closes the stream, so the text is flushed to disk before it is
        // served.
        std::ofstream out(text);
        out << "This is not a movie.\n";
    }
    const std::string textURL = server.serve("/text.mp4", text);
    const std::string locations[] = {
        "/nonexistent/lumra/clip.mp4",
        text.string(),
        server.url("/missing.mp4"),
        textURL,
    };
    for (const std::string& location : locations) {
        SCOPED_TRACE(location);
        try {
            MediaAsset::create(location)->loadNow(CancellationToken());
            ADD_FAILURE() << "loaded";
        } catch (const MediaError& error) {
            EXPECT_EQ(error.kind(), MediaError::Kind::Unreadable);
        }
    }
}

// Runs loadNow on another thread and hands back whatever it threw, or null, so the test thread can
// check the kind of failure. The lambda holds its own copy of the shared_ptr, keeping the asset
// alive for the whole load.
std::future<std::exception_ptr> loadInBackground(std::shared_ptr<MediaAsset> asset, CancellationToken token) {
    return std::async(std::launch::async, [asset, token]() -> std::exception_ptr {
        try {
            asset->loadNow(token);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    });
}

// The server stalls the stream, so the load blocks while reading; each way of stopping it must end
// the load within 500 ms of the cancel.
TEST(MediaAssetLoad, StopsWithinAFractionOfASecondWhenCancelled) {
    FixtureMediaServer server;
    server.serve("/stalled.mp4", fixtureClip(FixtureClip::H264At25));
    server.setStalled("/stalled.mp4", true);

    enum class Stop { Token, CancelLoading };
    for (const Stop stop : {Stop::Token, Stop::CancelLoading}) {
        SCOPED_TRACE(static_cast<int>(stop));
        // Counting from the requests so far lets the second round wait for its own first request
        // rather than the first round's.
        const size_t before = server.requestCount("/stalled.mp4");
        const auto asset = MediaAsset::create(server.url("/stalled.mp4"));
        CancellationToken token;
        std::future<std::exception_ptr> outcome = loadInBackground(asset, token);
        // Waiting for the first request and then 100 ms makes the cancel land while the load is
        // blocked in a read, not before it starts.
        ASSERT_TRUE(server.waitForRequestCount("/stalled.mp4", before + 1, testing::kHangBound));
        std::this_thread::sleep_for(100ms);
        const auto cancelled = SteadyClock::now();
        if (stop == Stop::Token) {
            // A cancelled token must surface as CancellationError, while cancelLoading must
            // surface as a MediaError of kind Cancelled.
            token.cancel();
        } else {
            asset->cancelLoading();
        }
        // 2 s bounds the wait, so a load that ignores the cancel fails the test instead of hanging
        // it.
        ASSERT_EQ(outcome.wait_for(2s), std::future_status::ready);
        EXPECT_LT(SteadyClock::now() - cancelled, 500ms);
        const std::exception_ptr error = outcome.get();
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const CancellationError&) {
            EXPECT_EQ(stop, Stop::Token);
        } catch (const MediaError& mediaError) {
            EXPECT_EQ(stop, Stop::CancelLoading);
            EXPECT_EQ(mediaError.kind(), MediaError::Kind::Cancelled);
        }
    }
}

// Unlike a finished load, a cancelled one leaves nothing kept: once the stream flows again,
// loadNow on the same asset reads it afresh and succeeds.
TEST(MediaAssetLoad, LoadsAfreshAfterCancelLoading) {
    FixtureMediaServer server;
    server.serve("/clip.mp4", fixtureClip(FixtureClip::H264At25));
    server.setStalled("/clip.mp4", true);
    const auto asset = MediaAsset::create(server.url("/clip.mp4"));
    std::future<std::exception_ptr> outcome = loadInBackground(asset, CancellationToken());
    ASSERT_TRUE(server.waitForRequestCount("/clip.mp4", 1, testing::kHangBound));
    asset->cancelLoading();
    ASSERT_EQ(outcome.wait_for(2s), std::future_status::ready);
    // The cancelled load must have ended with an exception, not with properties.
    EXPECT_TRUE(outcome.get());

    server.setStalled("/clip.mp4", false);
    const MediaAssetProperties properties = asset->loadNow(CancellationToken());
    ASSERT_EQ(properties.videoTracks.size(), 1U);
    EXPECT_TRUE(properties.videoTracks[0].isDecodable);
}

// A token cancelled before loadNow must throw before any request reaches the server.
TEST(MediaAssetLoad, ACancelledTokenReadsNothing) {
    FixtureMediaServer server;
    server.serve("/clip.mp4", fixtureClip(FixtureClip::H264At25));
    CancellationToken token;
    token.cancel();
    EXPECT_THROW(MediaAsset::create(server.url("/clip.mp4"))->loadNow(token), CancellationError);
    EXPECT_EQ(server.requestCount("/clip.mp4"), 0U);
}

} // namespace
} // namespace lumra
