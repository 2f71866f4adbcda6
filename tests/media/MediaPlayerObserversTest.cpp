/*
 * Checks the fake player's observers. A periodic observer reports each interval multiple crossed
 * during play, plus every seek and start. Playback must stop and pause at the forward end time.
 * Observations may be released during a callback, or after the player is destroyed.
 */
#include "player/FakeMediaPlayer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace lumra {
namespace {

using testing::FakeMediaPlayer;

TEST(MediaPlayerObservers, PeriodicObserversSeeEachMultipleAndEveryJump) {
    FakeMediaPlayer player;
    std::vector<MediaTime> seen;
    MediaPlayerObservation observation =
        player.addPeriodicTimeObserver(MediaTime{1, 20}, [&](MediaTime time) { seen.push_back(time); });
    // Zero tolerances both ways ask for exactly 1/10 s.
    player.seek(MediaTime{1, 10}, MediaTime{0, 1}, MediaTime{0, 1});  // a jump: reported
    player.play();                                                   // a start: reported
    player.advance(MediaTime{1, 4});
    ASSERT_FALSE(seen.empty());
    // The seek and the start each report 1/10 s before any time passes.
    EXPECT_EQ(seen[0], (MediaTime{1, 10}));
    EXPECT_EQ(seen[1], (MediaTime{1, 10}));
    // Then 0.15 and 0.2 and 0.25: one report per 1/20 s multiple crossed.
    ASSERT_EQ(seen.size(), 5U);
    // Compared in seconds, so any timescale that gives 0.15 passes.
    EXPECT_NEAR(seen[2].seconds(), 0.15, 1e-9);
    EXPECT_NEAR(seen[3].seconds(), 0.20, 1e-9);
    EXPECT_EQ(seen[4], (MediaTime{1, 4}));

    // Releasing the observation stops its reports; the later advance adds none.
    observation.reset();
    player.advance(MediaTime{1, 2});
    EXPECT_EQ(seen.size(), 5U);
}

TEST(MediaPlayerObservers, PlaybackStopsAtTheForwardEnd) {
    FakeMediaPlayer player;
    std::vector<MediaTimeControlStatus> changes;
    MediaPlayerObservation observation =
        player.observeTimeControlStatus([&](MediaTimeControlStatus status) { changes.push_back(status); });
    // The end is 30/25 = 1.2 s and playback starts at 20/25 = 0.8 s; the advance of 2 s goes
    // beyond that end, so time must stop exactly at 1.2 s.
    player.setForwardPlaybackEndTime(MediaTime{30, 25});
    player.seek(MediaTime{20, 25}, MediaTime{0, 1}, MediaTime{0, 1});
    player.play();
    player.advance(MediaTime{2, 1});
    EXPECT_EQ(player.currentTime(), (MediaTime{30, 25}));
    EXPECT_EQ(player.timeControlStatus(), MediaTimeControlStatus::Paused);
    EXPECT_EQ(player.rate(), 0.0);
    // Exactly two changes: reaching the end reports one Paused and nothing more.
    EXPECT_EQ(changes,
              (std::vector<MediaTimeControlStatus>{MediaTimeControlStatus::Playing, MediaTimeControlStatus::Paused}));
}

TEST(MediaPlayerObservers, ObserversMayLeaveDuringACallAndOutliveThePlayer) {
    auto player = std::make_unique<FakeMediaPlayer>();
    int firstCalls = 0;
    int secondCalls = 0;
    MediaPlayerObservation second;
    MediaPlayerObservation first = player->observeTimeControlStatus([&](MediaTimeControlStatus) {
        ++firstCalls;
        second.reset();  // removes the next observer before its turn
    });
    // Registered after first, which removes it during that same notification, so it is never
    // called.
    second = player->observeTimeControlStatus([&](MediaTimeControlStatus) { ++secondCalls; });
    player->play();
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    // Only changes are reported.
    player->setTimeControlStatus(MediaTimeControlStatus::Playing);
    EXPECT_EQ(firstCalls, 1);

    // Registered with a zero interval and, like first, released only after the player is gone, so
    // releasing must work without the player.
    MediaPlayerObservation periodic = player->addPeriodicTimeObserver(MediaTime{0, 1}, [](MediaTime) {});
    player.reset();
    first.reset();
    periodic.reset();
    // A released observation reports itself inactive.
    EXPECT_FALSE(first.isActive());
}

} // namespace
} // namespace lumra
