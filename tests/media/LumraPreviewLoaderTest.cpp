/*
 * Drives LumraPreviewLoader against a fake library service whose playback-plan method hands out
 * URLs on a fixture media server, one per offered mode. load asks for the direct plan, probes the
 * original, and reports through its first callback whether the original can go to Final Cut. When
 * the original does not decode, load calls the second callback and asks for the cache plan. The
 * tests check the returned asset, the logged callback events and the modes requested. Stalled
 * streams, together with a clock the test can skip forward, make probe time-outs happen on cue.
 * Separate tests poll a fake player for readiness on an instant clock.
 */
#include "preview/LumraPreviewLoader.h"

#include "FakeLibraryService.h"
#include "FixtureMediaServer.h"
#include "MediaFixtures.h"
#include "SkippableClock.h"
#include "TaskTestSupport.h"
#include "assets/MediaAsset.h"
#include "assets/MediaError.h"
#include "preview/LumraPreviewError.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "player/FakeMediaPlayer.h"
#include "tasks/CancellationError.h"
#include "tasks/InstantClock.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumra {
namespace {

using namespace std::chrono_literals;
using standin::FakeLibraryService;
using standin::FakeMethodFailure;
using testing::FixtureClip;
using testing::FixtureMediaServer;
using testing::fixtureClip;
using testing::runToEnd;
using Loaded = LumraPreviewLoader::Loaded;
using SteadyClock = std::chrono::steady_clock;

// How the fixture server offers a stream.
enum class Offer { Serve, Stall, Missing };

// The library service with a playback plan for each mode that the test
// offers, streamed by a fixture media server. The runtime keeps real time on
// a clock that a test moves on past a probe's time-out once the probe's read
// has stalled, so that the 12 s and 60 s probes end when their read is known
// to hold, however fast the machine.
class LumraPreviewLoaderTest : public ::testing::Test {
protected:
    // Records each requested preferredMode and answers from streams. When no stream was offered
    // for a mode it throws the service failure, whose message the tests match. The lock guards
    // modes and streams, which the test body also reads and writes.
    void SetUp() override {
        service.setMethod("media.get_playback_plan", [this](const nlohmann::json& params) {
            const std::string mode = params.at("request").at("preferredMode");
            std::lock_guard lock(mutex);
            modes.push_back(mode);
            const auto found = streams.find(mode);
            if (found == streams.end()) {
                throw FakeMethodFailure{"No " + mode + " preview for this video."};
            }
            return nlohmann::json{{"mode", mode}, {"streamUrl", found->second}, {"resolvedSource", "original"}};
        });
    }

    // Offers `clip` as the plan of `mode` ("direct" or "cache").
    std::string offer(const std::string& mode, FixtureClip clip, Offer how = Offer::Serve) {
        // A path of its own for every offer, so that an earlier one never answers.
        const std::string path = "/v1/media/video-1/" + std::to_string(++offers) + "/" + mode +
                                 fixtureClip(clip).extension().string();
        // Missing serves no file, so the URL names a path the server has nothing for.
        if (how != Offer::Missing) {
            media.serve(path, fixtureClip(clip));
        }
        // Only Stall holds reads of this new path.
        media.setStalled(path, how == Offer::Stall);
        std::lock_guard lock(mutex);
        // A later offer of the same mode replaces the earlier URL. For example, the first direct
        // offer gets /v1/media/video-1/1/direct plus the clip's extension, and the next gets
        // .../2/...
        streams[mode] = media.url(path);
        return streams[mode];
    }

    std::vector<std::string> requestedModes() {
        std::lock_guard lock(mutex);
        return modes;
    }

    // Both callbacks log to events and complete at once. The first logs the transferable flag and
    // the second logs that the compatible rendition is being prepared.
    Task<Loaded> load() {
        return LumraPreviewLoader::load(
            "video-1", client,
            [this](bool transferable) -> Task<void> {
                events.push_back(transferable ? "original:true" : "original:false");
                co_return;
            },
            [this]() -> Task<void> {
                events.push_back("preparing");
                co_return;
            });
    }

    template <class T>
    T run(Task<T> task, const std::function<void(const TaskHandle&)>& whileItRuns = {}) {
        return runToEnd(runtime, executor, std::move(task), whileItRuns);
    }

    // Once the run has asked for `url`, whose answer stalls, and while it
    // still waits, moves the clock on by `timeout`: the probe reading it has
    // then held for its time-out. Nothing when `url` is not stalled.
    std::function<void(const TaskHandle&)> timeOutOnceStalled(const std::string& url, double timeout, Offer how) {
        // Serve and Missing end their probe on their own, so no hook is needed.
        if (how != Offer::Stall) {
            return {};
        }
        // Request counts are kept by path, so the host and port are cut off. The count taken now
        // is the baseline the probe's read must pass.
        const std::string path = url.substr(url.find("/v1/"));
        const size_t before = media.requestCount(path);
        return [this, path, before, timeout](const TaskHandle& handle) {
            // Runs the executor until the probe's read reaches the server or the task ends. If the
            // task ends first, the probe did not wait for its time-out, and the test fails.
            ASSERT_TRUE(executor.runUntil([&] { return media.requestCount(path) > before || handle.isFinished(); },
                                          testing::kHangBound));
            ASSERT_FALSE(handle.isFinished()) << "the probe ended before its time-out";
            // The skip happens only after the read is known to be held. The probe's timer
            // therefore fires during the stall, so any fallback comes from the time-out and not
            // from a slow machine.
            clock.skip(timeout);
        };
    }

    // The error a task ends with.
    template <class Error, class T>
    std::optional<Error> failure(TaskRuntime& on, Task<T> task,
                                 const std::function<void(const TaskHandle&)>& whileItRuns = {}) {
        // Returns the thrown Error. Any other exception, or a normal end, adds a test failure and
        // returns nothing, so comparisons on the result fail too.
        try {
            runToEnd(on, executor, std::move(task), whileItRuns);
        } catch (const Error& error) {
            return error;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "another error: " << other.what();
            return std::nullopt;
        }
        ADD_FAILURE() << "no error";
        return std::nullopt;
    }

    FakeLibraryService service;
    FixtureMediaServer media;
    ManualExecutor executor;
    testing::SkippableClock clock;
    TaskRuntime runtime{executor, clock};
    std::shared_ptr<const LumraDaemonClient> client =
        std::make_shared<LumraDaemonClient>(LumraConnection(service.dataDirectory(), service.port()));
    // The callback log, in call order, cleared by each case.
    std::vector<std::string> events;
    // Numbers every offer so that no two offers share a path.
    int offers = 0;

    // Guards streams and modes, which the plan method and the test body both touch.
    std::mutex mutex;
    std::map<std::string, std::string> streams;
    std::vector<std::string> modes;
};

// Every case also offers a cache stream, yet only direct is requested, so a decodable original
// never makes load ask for the rendition.
TEST_F(LumraPreviewLoaderTest, PreviewsAnOriginalThatDecodesAndTellsWhetherItCanGoToFinalCut) {
    struct Case {
        const char* name;
        FixtureClip clip;
        bool transferable;
    };
    std::vector<Case> cases = {
        {"H.264", FixtureClip::H264At25, true},
        {"first video track undecodable, second decodes", FixtureClip::FirstTrackUndecodable, true},
        {"ProRes", FixtureClip::ProRes, true},
        {"H.264 in an MP4 that counts in milliseconds", FixtureClip::H264At2997Millisecond, true},
        // Decoded and previewed here, but Final Cut Pro imports neither.
        {"H.264 in Matroska", FixtureClip::H264At2997Matroska, false},
        {"VP9 in WebM", FixtureClip::VP9At2997WebM, false},
    };
    // The AV1 fixture needs an encoder on this machine, so the case is added only when one exists.
    if (testing::hasAV1Encoder()) {
        cases.push_back({"AV1", FixtureClip::AV1, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture and its logs are shared across the loop, so each case starts them empty.
        events.clear();
        {
            std::lock_guard lock(mutex);
            modes.clear();
        }
        const std::string original = offer("direct", c.clip);
        offer("cache", FixtureClip::H264At25);

        const Loaded loaded = run(load());
        EXPECT_FALSE(loaded.compatible);
        ASSERT_TRUE(loaded.asset);
        EXPECT_EQ(loaded.asset->url(), original);
        EXPECT_EQ(events, (std::vector<std::string>{c.transferable ? "original:true" : "original:false"}));
        EXPECT_EQ(requestedModes(), (std::vector<std::string>{"direct"}));
        // The probe's findings stay with the asset for the player and grabs.
        EXPECT_TRUE(loaded.asset->loadedProperties().has_value());

        // canTransferOriginal must agree with the flag that load passed to its first callback.
        EXPECT_EQ(run(LumraPreviewLoader::canTransferOriginal("video-1", client)), c.transferable);
    }
}

TEST_F(LumraPreviewLoaderTest, FallsBackToTheCompatibleRenditionWhenTheOriginalDoesNotDecode) {
    struct Case {
        const char* name;
        FixtureClip clip;
        Offer how;
    };
    // Three ways the original fails: stalled past its probe time-out, audio only, or not served.
    // Each must end with the compatible asset after both callbacks.
    const Case cases[] = {
        {"original still loading after 12 s", FixtureClip::H264At25, Offer::Stall},
        {"original without video", FixtureClip::AudioOnly, Offer::Serve},
        {"original unreadable", FixtureClip::H264At25, Offer::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        {
            std::lock_guard lock(mutex);
            modes.clear();
        }
        const std::string original = offer("direct", c.clip, c.how);
        const std::string compatible = offer("cache", FixtureClip::H264At2997WithAudio);

        const Loaded loaded =
            run(load(), timeOutOnceStalled(original, LumraPreviewLoader::kOriginalProbeTimeout, c.how));
        EXPECT_TRUE(loaded.compatible);
        ASSERT_TRUE(loaded.asset);
        EXPECT_EQ(loaded.asset->url(), compatible);
        EXPECT_EQ(events, (std::vector<std::string>{"original:false", "preparing"}));
        EXPECT_EQ(requestedModes(), (std::vector<std::string>{"direct", "cache"}));

        // canTransferOriginal probes the original again, so the stalled case needs a new skip. Its
        // baseline is taken before this run, so the new request raises the count above it.
        EXPECT_FALSE(run(LumraPreviewLoader::canTransferOriginal("video-1", client),
                         timeOutOnceStalled(original, LumraPreviewLoader::kOriginalProbeTimeout, c.how)));
    }
}

TEST_F(LumraPreviewLoaderTest, ACompatibleRenditionThatFailsEndsTheLoad) {
    struct Case {
        const char* name;
        FixtureClip clip;
        Offer how;
        std::optional<LumraPreviewError> previewError;  // else a media error
    };
    // The original offered is audio only, so load always reaches the compatible stream. A
    // rendition without video, or one still loading after kCompatibleProbeTimeout, ends as a
    // LumraPreviewError, while an unreadable one ends as a MediaError.
    const Case cases[] = {
        {"without video", FixtureClip::AudioOnly, Offer::Serve, LumraPreviewError::noVideo()},
        {"probe not done in 60 s", FixtureClip::H264At25, Offer::Stall, LumraPreviewError::timeout()},
        {"unreadable", FixtureClip::H264At25, Offer::Missing, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        offer("direct", FixtureClip::AudioOnly);
        const std::string compatible = offer("cache", c.clip, c.how);
        const auto timeOut = timeOutOnceStalled(compatible, LumraPreviewLoader::kCompatibleProbeTimeout, c.how);
        if (c.previewError) {
            EXPECT_EQ(failure<LumraPreviewError>(runtime, load(), timeOut), c.previewError);
        } else {
            const std::optional<MediaError> error = failure<MediaError>(runtime, load(), timeOut);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), MediaError::Kind::Unreadable);
        }
        // Both callbacks fire before the rendition fails.
        EXPECT_EQ(events, (std::vector<std::string>{"original:false", "preparing"}));
    }
}

TEST_F(LumraPreviewLoaderTest, ServiceFailuresPassThroughUnchanged) {
    // No plan at all: the service's own sentence, and no callback.
    std::optional<LumraError> error = failure<LumraError>(runtime, load());
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isMessage("No direct preview for this video."));
    EXPECT_TRUE(events.empty());
    error = failure<LumraError>(runtime, LumraPreviewLoader::canTransferOriginal("video-1", client));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isMessage("No direct preview for this video."));

    // A plan that does not stream from this machine is refused by the client.
    {
        std::lock_guard lock(mutex);
        // A URL on another host, written straight into streams with no file served behind it.
        streams["direct"] = "http://192.0.2.1:8080/v1/media/video-1/direct.mp4";
    }
    error = failure<LumraError>(runtime, load());
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isMessage("Lumra did not provide a local original-media preview."));
    EXPECT_TRUE(events.empty());

    // No compatible plan after an original that does not decode.
    offer("direct", FixtureClip::AudioOnly);
    // The original is now audio only and no cache stream was ever offered. The second plan request
    // therefore fails after both callbacks, with the service's own message.
    error = failure<LumraError>(runtime, load());
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isMessage("No cache preview for this video."));
    EXPECT_EQ(events, (std::vector<std::string>{"original:false", "preparing"}));
}

TEST_F(LumraPreviewLoaderTest, CancellingDuringTheOriginalsProbeCallsNoCallback) {
    // Only the original stalls, so the task is still in its probe when cancelled.
    const std::string url = offer("direct", FixtureClip::H264At25, Offer::Stall);
    offer("cache", FixtureClip::H264At25);
    const std::string path = url.substr(url.find("/v1/"));
    // Call 0 cancels load and call 1 cancels canTransferOriginal.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        bool cancelled = false;
        auto body = [&]() -> Task<> {
            try {
                if (call == 0) {
                    co_await load();
                } else {
                    co_await LumraPreviewLoader::canTransferOriginal("video-1", client);
                }
            } catch (const CancellationError&) {
                cancelled = true;
            }
        };
        const size_t before = media.requestCount(path);
        const TaskHandle handle = runtime.spawn(body());
        // Cancelling only after the stalled read has arrived makes sure the cancellation
        // interrupts a read in progress.
        ASSERT_TRUE(executor.runUntil([&] { return media.requestCount(path) > before; }, testing::kHangBound));
        const auto cancelledAt = SteadyClock::now();
        handle.cancel();
        ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, 2s));
        // The clock is never skipped here, so ending within 500 ms can come only from the
        // cancellation and not from a probe time-out.
        EXPECT_LT(SteadyClock::now() - cancelledAt, 500ms);
        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(events.empty());
        // Cancelling never moves on to the cache plan.
        EXPECT_EQ(requestedModes().back(), "direct");
    }
}

// Polls of a player on a clock that jumps to each deadline, so that 15 s of
// polling take no time; the status may change with the clock.
TEST(LumraPreviewLoaderReady, PollsThePlayerUntilReadyFailedOrTimedOut) {
    struct Case {
        const char* name;
        double readyAfter;   // seconds; negative: never
        double failsAfter;   // seconds; negative: never
        double timeout;
        std::optional<LumraPreviewError> error;
        std::optional<size_t> sleeps;  // of 50 ms; a time-out sleeps until it has passed
    };
    // Sleeps worked out with 50 ms polls. Ready after 120 ms: the polls at 0, 50 and 100 ms see
    // Unknown, and the poll at 150 ms sees ReadyToPlay, so three sleeps. Fails after 200 ms: the
    // fourth sleep reaches 200 ms and sees Failed, so four sleeps.
    const Case cases[] = {
        {"already ready", 0.0, -1, 15.0, std::nullopt, 0},
        {"ready after 120 ms", 0.12, -1, 15.0, std::nullopt, 3},
        {"fails after 200 ms", -1, 0.2, 15.0, LumraPreviewError::noVideo(), 4},
        {"never ready", -1, -1, 15.0, LumraPreviewError::timeout(), std::nullopt},
        {"shorter time-out", -1, -1, 1.0, LumraPreviewError::timeout(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualExecutor executor;
        InstantClock clock;
        TaskRuntime runtime(executor, clock);
        testing::FakeMediaPlayer player;
        const double start = clock.now();
        // The status is read from the clock at each poll, so it changes only as the wait sleeps.
        player.setStatusSource([&] {
            // The 1e-9 keeps a sum of four 0.05 s sleeps that lands just under 0.2 from missing
            // the threshold.
            const double elapsed = clock.now() - start + 1e-9;
            if (c.readyAfter >= 0 && elapsed >= c.readyAfter) {
                return MediaPlayerStatus::ReadyToPlay;
            }
            if (c.failsAfter >= 0 && elapsed >= c.failsAfter) {
                return MediaPlayerStatus::Failed;
            }
            return MediaPlayerStatus::Unknown;
        });
        std::optional<LumraPreviewError> error;
        try {
            runToEnd(runtime, executor, LumraPreviewLoader::waitUntilReady(player, c.timeout));
        } catch (const LumraPreviewError& thrown) {
            error = thrown;
        }
        EXPECT_EQ(error, c.error);
        // Ready and failed cases check the exact number of sleeps, and time-outs get bounds
        // instead.
        if (c.sleeps) {
            EXPECT_EQ(clock.sleeps(), *c.sleeps);
            EXPECT_NEAR(clock.slept(), 0.05 * static_cast<double>(*c.sleeps), 1e-6);
        } else {
            // At most one poll interval past the time-out.
            EXPECT_GE(clock.slept(), c.timeout - 1e-6);
            EXPECT_LE(clock.slept(), c.timeout + 0.05 + 1e-6);
        }
    }
}

// On the real clock, with no status source set on the player, cancellation is the only way the
// wait can end within 1 s.
TEST(LumraPreviewLoaderReady, CancellationEndsTheWait) {
    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime(executor, clock);
    testing::FakeMediaPlayer player;
    bool cancelled = false;
    auto body = [&]() -> Task<> {
        try {
            co_await LumraPreviewLoader::waitUntilReady(player);
        } catch (const CancellationError&) {
            cancelled = true;
        }
    };
    const TaskHandle handle = runtime.spawn(body());
    // A predicate that never holds makes this simply run the executor for 120 ms, so the wait is
    // mid-poll when cancelled.
    executor.runUntil([] { return false; }, 120ms);
    handle.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, 1s));
    EXPECT_TRUE(cancelled);
}

} // namespace
} // namespace lumra
