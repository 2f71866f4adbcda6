// The preview of an original streamed by a server that does what a library
// service does now and then: it restarts, sheds one answer, answers slowly,
// or the file it streams is moved away for a moment and back. None of that
// changes the bytes, so none of it ends the preview or costs it a picture;
// the player reads the source beside playback, never in a picture's way.
#include "SearchWindowPreviewFixture.h"
#include "FixtureMediaServer.h"
#include "HeldThreads.h"

#include "player/MediaPlayer.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"
#include "HangBound.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumra::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kStreamPath = "/v1/media/indexed-1/direct.mp4";
const QString kNoVideo = QStringLiteral("No playable video preview is available for this source.");

class SearchWindowPreviewServiceTest : public SearchWindowPreviewFixture,
                                       public ::testing::WithParamInterface<ClipCase> {
protected:
    void SetUp() override {
        fs::copy_file(fixtureClip(GetParam().clip), file);
        const std::string url = media.serveFile(kStreamPath, file);
        library.updateFaults([&](standin::FakeLibraryMethods::Faults& faults) { faults.planStreamUrl = url; });
        addIndexedVideo(GetParam().clip, 0.5, 1.2, file);
        showConnected();
        ASSERT_NO_FATAL_FAILURE(showThePreview());
        ASSERT_NO_FATAL_FAILURE(trimTo(range()));
        if (timeline()->canZoom() && !timeline()->fitsClip()) {
            timeline()->toggleFitClip();
        }
        logPictures(GetParam().busy);
    }

    FrameRange range() const { return FrameRange{5, GetParam().frames - 5}; }

    // Waits until the player has asked for the source's identity `count`
    // more times.
    void waitForReads(size_t count) {
        const size_t before = media.firstByteRequestCount(kStreamPath);
        ASSERT_TRUE(pumpUntil([&] { return media.firstByteRequestCount(kStreamPath) >= before + count; }))
            << "the source is not read";
    }

    // A click on `frame` whose first `count` reads of the player's the
    // service answers 503: the backend fails, and is made anew.
    void clickWithItsReadsShed(int64_t frame, size_t count) {
        const size_t failed = media.failedRequestCount(kStreamPath);
        media.failNext(kStreamPath, 503, count, FixtureMediaServer::Requests::PlayerOnly);
        timeline()->onScrub(frame);
        ASSERT_TRUE(pumpUntil([&] { return media.failedRequestCount(kStreamPath) > failed; }));
    }

    // The service stops for `duration` and starts again.
    void stopTheService(std::chrono::milliseconds duration) {
        whileThePlayersPatienceWaits([&] {
            media.stop();
            pumpFor(duration);
            media.start();
        });
    }

    // Still showing, and a click shows its picture, which stays.
    void expectThePreviewLives() {
        ASSERT_EQ(window->previewMessage(), std::nullopt)
            << window->previewMessage().value_or(QString()).toStdString() << "; " << logged();
        ASSERT_TRUE(window->previewReady());
        ASSERT_NO_FATAL_FAILURE(expectAPausedSeekStays(range().start + 3));
    }

    const fs::path file = scratch / "original.mp4";
    FixtureMediaServer media;
};

// A restart of the service, one read of the source answered with an error,
// the file moved away for a moment and back, a seek or a run whose own reads
// the service refuses or answers with an error: each at rest, the service's
// during a run too, and each leaves the preview playing, the run shown
// through to Out and the seek's picture on screen.
TEST_P(SearchWindowPreviewServiceTest, WhatLeavesTheBytesAsTheyWereNeverEndsThePreview) {
    const fs::path away = scratch / "moved-away.mp4";
    struct Fault {
        const char* name;
        std::function<void()> happen;
        // Also during a run.
        bool duringARunToo;
    };
    const std::vector<Fault> faults = {
        {"the service stops for 0.3 s", [&] { stopTheService(300ms); }, true},
        {"the service stops for 1 s", [&] { stopTheService(1s); }, true},
        {"the service is down for 1 s as a click seeks",
         [&] {
             const int64_t target = range().start + 6;
             whileThePlayersPatienceWaits([&] {
                 media.stop();
                 timeline()->onScrub(target);
                 pumpFor(1s);
                 media.start();
             });
             ASSERT_TRUE(pumpUntil([&] { return shownNow() == target; })) << logged();
         },
         false},
        {"the reads of a click's seek are answered 503",
         [&] {
             const int64_t target = range().start + 7;
             ASSERT_NO_FATAL_FAILURE(clickWithItsReadsShed(target, 2));
             ASSERT_TRUE(pumpUntil([&] { return shownNow() == target; })) << logged();
         },
         false},
        {"one read of the source is answered 503",
         [&] {
             const size_t failed = media.failedRequestCount(kStreamPath);
             media.failNext(kStreamPath, 503, 1, FixtureMediaServer::Requests::FirstByteOnly);
             ASSERT_TRUE(pumpUntil([&] { return media.failedRequestCount(kStreamPath) > failed; }));
         },
         true},
        {"the file is moved away and back",
         [&] {
             fs::rename(file, away);
             // The second read asks once the first has had its answer.
             waitForReads(2);
             fs::rename(away, file);
         },
         false},
    };
    for (const bool duringARun : {false, true}) {
        for (const Fault& fault : faults) {
            if (duringARun && !fault.duringARunToo) {
                continue;
            }
            SCOPED_TRACE(std::string(fault.name) + (duringARun ? " during a run" : " at rest"));
            timeline()->onScrub(range().start);
            ASSERT_TRUE(pumpUntil([&] { return shownNow() == range().start; })) << logged();
            if (duringARun) {
                log.assign(1, shownNow());
                ASSERT_NO_FATAL_FAILURE(pressPlayButton());
                ASSERT_TRUE(pumpUntil([&] { return shownNow() > range().start; })) << logged();
            }
            ASSERT_NO_FATAL_FAILURE(fault.happen());
            if (duringARun) {
                const std::shared_ptr<MediaPlayer> player = preview()->player();
                ASSERT_TRUE(player);
                ASSERT_TRUE(pumpUntil(
                    [&] { return player->timeControlStatus() == MediaTimeControlStatus::Paused; }));
                ASSERT_TRUE(pumpUntil([&] { return !log.empty() && log.back() == range().endExclusive - 1; }))
                    << logged();
                ASSERT_NO_FATAL_FAILURE(expectPlayedThrough(range()));
            }
            // Read again since, and found the same.
            ASSERT_NO_FATAL_FAILURE(waitForReads(2));
            ASSERT_NO_FATAL_FAILURE(expectThePreviewLives());
        }
    }
}

// A source out of reach for good, a service that stays down or a file that
// is gone, still ends the preview in its sentence once a seek that needs it
// has asked for a few seconds; Retry plays it once it is back.
TEST_P(SearchWindowPreviewServiceTest, ASourceGoneForGoodEndsThePreviewAndRetryPlaysItOnceBack) {
    const fs::path away = scratch / "gone.mp4";
    struct Gone {
        const char* name;
        std::function<void()> go;
        std::function<void()> comeBack;
    };
    const std::vector<Gone> cases = {
        {"the service stays down", [&] { media.stop(); }, [&] { media.start(); }},
        {"the file is gone", [&] { fs::rename(file, away); }, [&] { fs::rename(away, file); }},
    };
    for (const Gone& gone : cases) {
        SCOPED_TRACE(gone.name);
        gone.go();
        timeline()->onScrub(range().start + 4);
        ASSERT_TRUE(pumpUntil([&] { return window->previewMessage() == std::optional<QString>(kNoVideo); }))
            << window->previewMessage().value_or(QStringLiteral("no message")).toStdString() << "; " << logged();
        ASSERT_NO_FATAL_FAILURE(expectRetryOffered(kNoVideo));
        gone.comeBack();
        ASSERT_NO_FATAL_FAILURE(pressRetry());
        ASSERT_TRUE(pumpUntil([&] { return window->previewReady() && !window->previewMessage(); }))
            << window->previewMessage().value_or(QStringLiteral("no message")).toStdString();
        logPictures(GetParam().busy);
        ASSERT_NO_FATAL_FAILURE(expectThePreviewLives());
    }
}

// Hiccups in a row, each meeting the player's reads and each recovered from
// (the click's picture shows, a run plays to Out) before the next: six
// restarts of 0.3 s each landing on a click, and six clicks whose reads are
// answered 503. A player made anew that read the media again has recovered,
// so none of them ends the preview, however close together they come.
TEST_P(SearchWindowPreviewServiceTest, HiccupsInARowEachRecoveredFromNeverEndThePreview) {
    struct Hiccup {
        const char* name;
        // Happens as a click seeks to the frame.
        std::function<void(int64_t frame)> happen;
    };
    const std::vector<Hiccup> hiccups = {
        {"the service restarts in 0.3 s as a click seeks",
         [&](int64_t frame) {
             whileThePlayersPatienceWaits([&] {
                 media.stop();
                 timeline()->onScrub(frame);
                 pumpFor(300ms);
                 media.start();
             });
         }},
        {"the reads of a click's seek are answered 503",
         [&](int64_t frame) { ASSERT_NO_FATAL_FAILURE(clickWithItsReadsShed(frame, 2)); }},
    };
    for (const Hiccup& hiccup : hiccups) {
        SCOPED_TRACE(hiccup.name);
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE("hiccup " + std::to_string(i + 1));
            // Far apart, so that each seek needs bytes the backend has not
            // read.
            const int64_t frame = range().start + (i % 2 == 0 ? 30 : 2) + i;
            ASSERT_NO_FATAL_FAILURE(hiccup.happen(frame));
            ASSERT_TRUE(pumpUntil([&] { return shownNow() == frame || window->previewMessage(); }))
                << logged();
            ASSERT_EQ(window->previewMessage(), std::nullopt)
                << window->previewMessage().value_or(QString()).toStdString() << "; " << logged();
            // The click's picture may be a still drawn while the player is
            // made anew; a run to Out is the player's own, once it stands.
            ASSERT_NO_FATAL_FAILURE(pressPlayToItsStop(range()));
            ASSERT_EQ(window->previewMessage(), std::nullopt)
                << window->previewMessage().value_or(QString()).toStdString() << "; " << logged();
        }
        ASSERT_NO_FATAL_FAILURE(waitForReads(2));
        ASSERT_NO_FATAL_FAILURE(expectThePreviewLives());
    }
}

// A player made anew on a busy machine: once loaded, paused, it makes its
// first picture as the thread that passes pictures on is held for longer
// than the backend waits to hand it over, and the picture is dropped; a
// paused player makes no other by itself. It still stands where the click
// left it, and a run from there plays to Out. The server holds the reads in
// turn: the source's identity until the failing player is gone, then the
// read of the new player's first picture, which it makes once it has read
// the file from the start and paused.
TEST_P(SearchWindowPreviewServiceTest, APlayerMadeAnewWhoseFirstPictureWasDroppedStandsAndPlays) {
    HeldThreads pictures("player pictures");
    media.setStalled(kStreamPath, true, FixtureMediaServer::Requests::FirstByteOnly);
    const int64_t target = range().start + 30;
    ASSERT_NO_FATAL_FAILURE(clickWithItsReadsShed(target, 1));
    // Drawn apart from the backend, which is away.
    ASSERT_TRUE(pumpUntil([&] { return shownNow() == target; })) << logged();

    media.setStalled(kStreamPath, true, FixtureMediaServer::Requests::SeeksOnly);
    media.setStalled(kStreamPath, false, FixtureMediaServer::Requests::FirstByteOnly);
    // A player that kept the bytes of its first picture from its load asks
    // for none, and nothing is dropped: it stands all the same.
    if (pumpUntil(
            [&] { return media.stalledRequestCount(kStreamPath, FixtureMediaServer::Requests::SeeksOnly) > 0; })) {
        ASSERT_EQ(pictures.hold(3s), 1U);
    }
    media.setStalled(kStreamPath, false, FixtureMediaServer::Requests::SeeksOnly);
    pumpFor(3s);

    ASSERT_EQ(window->previewMessage(), std::nullopt)
        << window->previewMessage().value_or(QString()).toStdString() << "; " << logged();
    timeline()->onScrub(range().start);
    ASSERT_TRUE(pumpUntil([&] { return shownNow() == range().start; })) << logged();
    ASSERT_NO_FATAL_FAILURE(pressPlayToItsStop(range()));
    ASSERT_NO_FATAL_FAILURE(expectPlayedThrough(range()));
}

// A file cut to nothing at rest: the server answers the source's read with
// 416 and the size 0, which names other bytes. The preview ends by the
// answer to the second read since, as for any other change; Retry plays the
// file once it is back.
TEST_P(SearchWindowPreviewServiceTest, AFileCutToNothingEndsThePreviewAndRetryPlaysItOnceBack) {
    fs::resize_file(file, 0);
    const size_t answered = media.answeredFirstByteCount(kStreamPath);
    const AfterAChange after = awaitFailureAfterAChange(media, kStreamPath, answered, [&] {
        const std::shared_ptr<MediaPlayer> player = preview()->player();
        return !player || player->status() == MediaPlayerStatus::Failed;
    });
    ASSERT_EQ(after, AfterAChange::Failed) << (after == AfterAChange::ReadOnAfterTwoAnswers
                                                   ? "the empty file was read twice, and the player plays on"
                                                   : "the player neither failed nor read the file");
    ASSERT_TRUE(pumpUntil([&] { return window->previewMessage() == std::optional<QString>(kNoVideo); }))
        << window->previewMessage().value_or(QStringLiteral("no message")).toStdString();
    ASSERT_NO_FATAL_FAILURE(expectRetryOffered(kNoVideo));

    fs::copy_file(fixtureClip(GetParam().clip), file, fs::copy_options::overwrite_existing);
    ASSERT_NO_FATAL_FAILURE(pressRetry());
    ASSERT_TRUE(pumpUntil([&] { return window->previewReady() && !window->previewMessage(); }))
        << window->previewMessage().value_or(QStringLiteral("no message")).toStdString();
    logPictures(GetParam().busy);
    ASSERT_NO_FATAL_FAILURE(expectThePreviewLives());
}

// A player whose own reads fail whenever it is made anew, while the source
// still reads as the same bytes, is no hiccup: after a few tries the preview
// ends in its sentence rather than trying for ever.
TEST_P(SearchWindowPreviewServiceTest, APlayerWhoseOwnReadsAlwaysFailEndsInTheSentence) {
    const size_t failed = media.failedRequestCount(kStreamPath);
    media.failNext(kStreamPath, 503, 100000, FixtureMediaServer::Requests::PlayerOnly);
    timeline()->onScrub(range().start + 4);
    ASSERT_TRUE(pumpUntil([&] { return window->previewMessage() == std::optional<QString>(kNoVideo); }))
        << window->previewMessage().value_or(QStringLiteral("no message")).toStdString() << "; " << logged();
    ASSERT_NO_FATAL_FAILURE(expectRetryOffered(kNoVideo));
    // The seek's read and one for each player made anew, and the reads of
    // the still drawn meanwhile: a few, where a player made anew again and
    // again until the still gave up made hundreds.
    const size_t failedSince = media.failedRequestCount(kStreamPath) - failed;
    EXPECT_GE(failedSince, 4U);
    EXPECT_LE(failedSince, 60U);
}

// No picture waits for the network: with the service taking its time over
// every answer, or holding those to the player's reads of the source's
// identity, a run shows its pictures as it plays, from In to Out − 1, and
// rests there.
TEST_P(SearchWindowPreviewServiceTest, ARunShowsItsPicturesWhateverTheServicesPace) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "the identity's answers held" : "every answer 300 ms late");
        timeline()->onScrub(range().start);
        ASSERT_TRUE(pumpUntil([&] { return shownNow() == range().start; })) << logged();
        pumpFor(300ms);
        if (held) {
            media.setStalled(kStreamPath, true, FixtureMediaServer::Requests::FirstByteOnly);
        } else {
            media.setAnswerDelay(300ms);
        }
        ASSERT_NO_FATAL_FAILURE(pressPlayToItsStop(range()));
        ASSERT_NO_FATAL_FAILURE(expectPlayedThrough(range()));
        media.setStalled(kStreamPath, false, FixtureMediaServer::Requests::FirstByteOnly);
        media.setAnswerDelay(0ms);
        ASSERT_NO_FATAL_FAILURE(expectThePreviewLives());
    }
}

// Two seeks in quick succession while paused, on a busy machine that holds
// the thread reading the source for a while: once the second's picture
// shows, whether the backend's or one drawn while the backend's was on its
// way, no picture of the first follows it.
TEST_P(SearchWindowPreviewServiceTest, NoPictureOfAnEarlierSeekFollowsALatersPicture) {
    HeldThreads reading("player source");
    const int64_t in = range().start;
    const std::pair<int64_t, int64_t> seeks[] = {{in + 2, in + 4}, {in + 12, in + 11}, {in + 20, in + 26},
                                                 {in + 7, in + 6},  {in + 30, in + 1},  {in + 3, in + 5}};
    for (const auto& pair : seeks) {
        const int64_t first = pair.first;
        const int64_t second = pair.second;
        SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
        log.clear();
        // Longer than the player waits for a seek's picture before it draws
        // one itself.
        ASSERT_EQ(reading.hold(800ms), 1U);
        timeline()->onScrub(first);
        pumpFor(20ms);
        timeline()->onScrub(second);
        ASSERT_TRUE(pumpUntil([&] { return shownNow() == second; })) << logged();
        // Long enough for pictures held anywhere on the way to come.
        pumpFor(1500ms);
        const auto shown = std::find(log.begin(), log.end(), static_cast<int>(second));
        ASSERT_NE(shown, log.end()) << logged();
        EXPECT_TRUE(std::all_of(shown, log.end(), [&](int picture) { return picture == second; })) << logged();
        EXPECT_EQ(shownNow(), second) << logged();
    }
}

// A long original whose bytes cannot be read past one place, every time (a
// bad sector, a broken upload), while its identity still reads the same.
// Each player made anew stands where the last failed, shows its picture
// there, plays on to the same place and fails again: no hiccup that was got
// past, so after a few such failures in a row the preview ends in its
// sentence, where it would otherwise make players anew as long as it is
// watched, reading up to the break again and again.
class SearchWindowPreviewBrokenSourceTest : public SearchWindowPreviewFixture {};

TEST_F(SearchWindowPreviewBrokenSourceTest, ASourceThatFailsAtOnePlaceEveryTimeEndsInTheSentence) {
    const fs::path file = scratch / "original.mp4";
    fs::copy_file(fixtureClip(FixtureClip::H264At25LongFastStart), file);
    FixtureMediaServer media;
    const std::string url = media.serveFile(kStreamPath, file);
    library.updateFaults([&](standin::FakeLibraryMethods::Faults& faults) { faults.planStreamUrl = url; });
    addIndexedVideo(FixtureClip::H264At25LongFastStart, 0.5, 11.5, file, 12.0);
    showConnected();
    ASSERT_NO_FATAL_FAILURE(showThePreview());
    // About 6 s in: the backend reads that far only once it plays.
    media.breakAt(kStreamPath, fs::file_size(file) / 2);
    ASSERT_NO_FATAL_FAILURE(pressPlayButton());
    // A player made anew for each failure reads up to the break a few times;
    // players made anew again and again read it hundreds of times.
    constexpr size_t kMostBrokenReads = 60;
    ASSERT_TRUE(pumpUntil([&] {
        return window->previewMessage() || media.brokenRequestCount(kStreamPath) > kMostBrokenReads;
    })) << logged();
    ASSERT_EQ(window->previewMessage(), std::optional<QString>(kNoVideo))
        << media.brokenRequestCount(kStreamPath) << " reads met the break; "
        << window->previewMessage().value_or(QStringLiteral("no message")).toStdString();
    ASSERT_NO_FATAL_FAILURE(expectRetryOffered(kNoVideo));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SearchWindowPreviewServiceTest, ::testing::ValuesIn(kBothFixturesIdleAndBusy),
                         clipCaseName);

} // namespace
} // namespace lumra::testing
