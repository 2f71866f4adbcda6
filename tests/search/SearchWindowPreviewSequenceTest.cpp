// Seeded random sequences of what an editor does with the preview on the real
// player: Play and Pause, a click on the timeline, dragging In and Out, the
// arrows, Home and End, a new selection, a run to Out and to the clip's end.
// Some of the presses of Play find a busy machine, which holds the thread that
// passes the backend's pictures on. After every step, and for every picture,
// the rules that hold at all times:
//   - while paused, the playhead names the picture on screen;
//   - while the range governs playback, no picture lies outside [In, Out);
//   - Right shows the picture + 1, Left the picture − 1;
//   - a run after a pause shows the paused frame + 1 first (In when paused
//     on the run's last frame, which starts it again);
//   - a run stops on Out − 1 (the clip's last frame when the range does not
//     govern it) and shows it as it stops;
//   - nothing is drawn while paused but the frame a seek asked for;
//   - the preview never fails, as its file never changes.
// A failure prints the seed and the steps that led to it. The seeds here run
// with the test suite; LUMRA_PREVIEW_SEQUENCE_SEED=<seed> replays one (with
// LUMRA_PREVIEW_SEQUENCE_STEPS=<count>), and "fresh" draws new ones, as the
// preview_sequences target does.
#include "SearchWindowPreviewFixture.h"
#include "HeldThreads.h"

#include "player/MediaPlayer.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"
#include "ranges/TimelineHandle.h"

#include <QItemSelectionModel>
#include <QTableView>
#include <QTest>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace lumra::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSeedVariable = "LUMRA_PREVIEW_SEQUENCE_SEED";
constexpr const char* kStepsVariable = "LUMRA_PREVIEW_SEQUENCE_STEPS";

enum class Action { Toggle, Wait, Click, DragIn, DragOut, Right, Left, Home, End, Select, RunToOut, RunToTheEnd };

struct Step {
    Action action = Action::Wait;
    // What the action needs, drawn with it: a share of the frames it may
    // reach, a displacement in points, a time.
    double share = 0;
    int points = 0;
    int milliseconds = 0;
    // A Play it makes finds the machine busy: the thread that passes the
    // backend's pictures on is held for a while as Play is pressed.
    bool busyMachine = false;
};

std::string describe(const Step& step) {
    std::ostringstream text;
    switch (step.action) {
    case Action::Toggle:
        text << "toggle";
        break;
    case Action::Wait:
        text << "wait " << step.milliseconds << " ms";
        break;
    case Action::Click:
        text << "click at " << step.share << " of the window";
        break;
    case Action::DragIn:
        text << "drag In by " << step.points << " pt";
        break;
    case Action::DragOut:
        text << "drag Out by " << step.points << " pt";
        break;
    case Action::Right:
        text << "Right";
        break;
    case Action::Left:
        text << "Left";
        break;
    case Action::Home:
        text << "Home";
        break;
    case Action::End:
        text << "End";
        break;
    case Action::Select:
        text << "select the other line";
        break;
    case Action::RunToOut:
        text << "run to Out";
        break;
    case Action::RunToTheEnd:
        text << "run to the clip's end from " << step.share << " of the frames outside the range";
        break;
    }
    if (step.busyMachine && (step.action == Action::Toggle || step.action == Action::RunToOut ||
                             step.action == Action::RunToTheEnd)) {
        text << ", on a busy machine";
    }
    return text.str();
}

Step drawStep(std::mt19937& random) {
    struct Weighted {
        Action action;
        int weight;
    };
    static const Weighted actions[] = {
        {Action::Toggle, 6},  {Action::Wait, 3},  {Action::Click, 5},  {Action::DragIn, 2},
        {Action::DragOut, 2}, {Action::Right, 3}, {Action::Left, 3},   {Action::Home, 2},
        {Action::End, 2},     {Action::Select, 2}, {Action::RunToOut, 2}, {Action::RunToTheEnd, 2},
    };
    int total = 0;
    for (const Weighted& entry : actions) {
        total += entry.weight;
    }
    int pick = std::uniform_int_distribution<int>(0, total - 1)(random);
    Step step;
    for (const Weighted& entry : actions) {
        if (pick < entry.weight) {
            step.action = entry.action;
            break;
        }
        pick -= entry.weight;
    }
    step.share = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    step.points = std::uniform_int_distribution<int>(-120, 120)(random);
    step.milliseconds = std::uniform_int_distribution<int>(20, 400)(random);
    step.busyMachine = std::uniform_int_distribution<int>(0, 3)(random) == 0;
    return step;
}

struct SequenceCase {
    const char* name;
    FixtureClip clip;
    int64_t frames;
    bool busy;
    uint32_t seed;
    int steps;
};

void PrintTo(const SequenceCase& sequence, std::ostream* out) {
    *out << sequence.name;
}

class SearchWindowPreviewSequenceTest : public SearchWindowPreviewFixture,
                                        public ::testing::WithParamInterface<SequenceCase> {
protected:
    // Two lines of dialogue, so that the editor can select another range.
    void addVideo() {
        standin::FakeVideo video;
        video.id = "indexed-1";
        video.filePath = fixtureClip(GetParam().clip).string();
        video.fileName = "indexed.mov";
        video.duration = 2.0;
        video.mediaType = "video";
        video.sourceId = "source-1";
        video.cleanTranscript = {{.text = "we set out before sunrise", .startTime = 0.3, .endTime = 0.9},
                                 {.text = "and came back after sunrise", .startTime = 1.1, .endTime = 1.6}};
        library.addVideo(kWorkspace, std::move(video));
    }

    // Selects result `row` and waits until its preview shows its frame, then
    // shows the whole clip on the timeline and watches the new player.
    void select(int row) {
        auto* table = child<QTableView>("table");
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::PreviewWork) && window->previewReady(); }, 30s))
            << window->previewMessage().value_or(QStringLiteral("no message")).toStdString();
        ASSERT_FALSE(window->previewMessage());
        ASSERT_TRUE(pumpUntil([&] { return shownNow() == window->previewFrame(); }, 10s)) << logged();
        if (timeline()->canZoom() && !timeline()->fitsClip()) {
            timeline()->toggleFitClip();
        }
        watch();
    }

    void watch() {
        const std::shared_ptr<MediaPlayer> player = preview()->player();
        logPictures(GetParam().busy);
        checking = player->observeVideoFrames(
            [this, observed = std::weak_ptr<MediaPlayer>(player)](const QVideoFrame& frame) {
                if (const std::shared_ptr<MediaPlayer> held = observed.lock()) {
                    pictureArrived(*held, indexOf(frame));
                }
            });
        stopping = player->observeTimeControlStatus(
            [this, observed = std::weak_ptr<MediaPlayer>(player)](MediaTimeControlStatus status) {
                const std::shared_ptr<MediaPlayer> held = observed.lock();
                // A player that failed stops too; the failure is the news.
                if (status == MediaTimeControlStatus::Paused && !acting && held &&
                    held->status() != MediaPlayerStatus::Failed) {
                    stopped();
                }
            });
    }

    // The last frame of the run that plays from here, by the range when it
    // governs and by the clip when it does not.
    int64_t runsEnd() { return governs() ? timeline()->selection().endExclusive : GetParam().frames; }
    // The range governs playback from a seek inside it.
    bool governs() {
        const FrameRange selection = timeline()->selection();
        const int64_t asked = window->previewFrame();
        return asked >= selection.start && asked < selection.endExclusive;
    }

    void violate(const std::string& rule) {
        if (violations.empty()) {
            const std::optional<QString> message = window->previewMessage();
            violations.push_back(rule + (message ? " (\"" + message->toStdString() + "\" over the preview)" : "") +
                                 "; " + logged() + "; playhead " + std::to_string(timeline()->playhead().value_or(-1)));
        }
    }

    void pictureArrived(MediaPlayer& player, int index) {
        if (player.timeControlStatus() == MediaTimeControlStatus::Paused) {
            // A drag seeks on its way: any of its frames may show, the last
            // one last.
            if (index != window->previewFrame() && !asked.contains(index)) {
                violate("picture " + std::to_string(index) + " drawn while paused; the last seek asked for " +
                        std::to_string(window->previewFrame()));
            }
            return;
        }
        const FrameRange selection = timeline()->selection();
        if (governs() && (index < selection.start || index >= selection.endExclusive)) {
            violate("picture " + std::to_string(index) + " outside the range [" + std::to_string(selection.start) +
                    ", " + std::to_string(selection.endExclusive) + ") that governs the run");
        }
    }

    // The player stopped by itself.
    void stopped() {
        const int64_t rest = runsEnd() - 1;
        if (shownNow() != rest) {
            violate("the run stopped showing " + std::to_string(shownNow()) + ", not " + std::to_string(rest));
        }
        if (timeline()->playhead() != std::optional<int64_t>(rest)) {
            violate("the run stopped with the playhead on " + std::to_string(timeline()->playhead().value_or(-1)) +
                    ", not " + std::to_string(rest));
        }
    }

    // A preview that failed has no player, and plays nothing.
    bool isPaused() {
        const std::shared_ptr<MediaPlayer> player = preview()->player();
        return !player || player->timeControlStatus() == MediaTimeControlStatus::Paused;
    }

    // While paused, once the picture asked for has come, the playhead names it.
    void settle() {
        if (!isPaused()) {
            return;
        }
        if (!pumpUntil([&] { return timeline()->playhead() == std::optional<int64_t>(shownNow()); }, 10s)) {
            violate("paused, the playhead does not name the picture on screen");
        }
    }

    // Runs `action` as the editor's own: a pause it makes is not a stop.
    void act(const std::function<void()>& action) {
        acting = true;
        action();
        acting = false;
    }

    // Play from a settled rest: the first other picture is the one after it;
    // In when Play starts the range again, resting at its end (after a stop
    // or a pause on its last frame); none when a seek put it on the last
    // frame of the run, which then ends at once.
    void play() {
        const int paused = shownNow();
        const FrameRange selection = timeline()->selection();
        const std::shared_ptr<MediaPlayer> player = preview()->player();
        if (!player) {
            violate("Play without a player");
            return;
        }
        const std::optional<MediaTime> end = player->forwardPlaybackEndTime();
        const bool startsAgain =
            end && player->currentTime().seconds() >= end->seconds() - timeline()->grid()->frameDuration() / 4;
        std::optional<int64_t> expected;
        if (startsAgain) {
            if (selection.start != paused) {
                expected = selection.start;
            } else if (selection.start + 1 < selection.endExclusive) {
                expected = selection.start + 1;
            }
        } else if (paused + 1 < runsEnd()) {
            expected = paused + 1;
        }
        log.clear();
        act([&] { ASSERT_NO_FATAL_FAILURE(pressPlayButton()); });
        if (busyMachine) {
            // Longer than the backend waits to hand a picture over.
            pictures.hold(400ms);
        }
        if (!expected) {
            return;
        }
        const auto moved = [&] {
            for (const int picture : log) {
                if (picture != paused) {
                    return std::optional<int>(picture);
                }
            }
            return std::optional<int>();
        };
        if (!pumpUntil([&] { return moved().has_value(); }, 10s)) {
            violate("no picture after Play from " + std::to_string(paused));
        } else if (moved() != expected) {
            violate("Play from " + std::to_string(paused) + " showed " + std::to_string(*moved()) + " first, not " +
                    std::to_string(*expected));
        }
    }

    void pause() {
        act([&] { ASSERT_NO_FATAL_FAILURE(pressPlayButton()); });
        if (!isPaused()) {
            violate("Pause left it playing");
        }
        if (timeline()->playhead() != std::optional<int64_t>(shownNow())) {
            violate("paused, the playhead does not name the picture on screen");
        }
        pumpFor(200ms);
    }

    void toggle() {
        if (isPaused()) {
            play();
        } else {
            pause();
        }
    }

    void arrow(Qt::Key key) {
        const int from = shownNow();
        if (timeline()->playhead() != std::optional<int64_t>(from)) {
            violate("the playhead does not name the picture on screen as an arrow is pressed");
            return;
        }
        const FrameRange window = timeline()->visibleFrames();
        const int64_t target = from + (key == Qt::Key_Right ? 1 : -1);
        const bool moves = target >= window.start && target < window.endExclusive;
        const bool wasPlaying = !isPaused();
        act([&] { QTest::keyClick(timeline(), key); });
        if (!moves) {
            if (wasPlaying == isPaused()) {
                violate("an arrow that moves nothing changed playback");
            }
            return;
        }
        expectRestingOn(target, "the arrow");
    }

    // A seek to `frame`: paused, the playhead on it at once and the picture
    // once it has come.
    void expectRestingOn(int64_t frame, const std::string& what) {
        if (!isPaused()) {
            violate(what + " left it playing");
        }
        if (timeline()->playhead() != std::optional<int64_t>(frame)) {
            violate(what + " put the playhead on " + std::to_string(timeline()->playhead().value_or(-1)) + ", not " +
                    std::to_string(frame));
        }
        if (!pumpUntil([&] { return shownNow() == frame; }, 10s)) {
            violate(what + " does not show " + std::to_string(frame));
        }
    }

    void click(double share) {
        const FrameRange window = timeline()->visibleFrames();
        const auto frame = static_cast<int64_t>(window.start + share * (window.endExclusive - window.start - 1));
        act([&] { ASSERT_NO_FATAL_FAILURE(clickTimeline(frame)); });
        expectRestingOn(frame, "the click");
    }

    // Presses on the handle's middle, moves the pointer by `points` and
    // releases, as a drag of the handle does.
    void drag(TimelineHandle* handle, int points) {
        const FrameRange before = timeline()->selection();
        const bool wasPlaying = !isPaused();
        act([&] {
            const QPoint pressed = handle->geometry().center();
            const QPoint released = pressed + QPoint(points, 0);
            QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFrom(timeline(), pressed));
            QTest::mouseMove(handle, handle->mapFrom(timeline(), pressed + QPoint(points / 2, 0)));
            asked.insert(window->previewFrame());
            QTest::mouseMove(handle, handle->mapFrom(timeline(), released));
            QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFrom(timeline(), released));
        });
        const FrameRange after = timeline()->selection();
        if (after == before) {
            if (wasPlaying == isPaused()) {
                violate("a drag that trimmed nothing changed playback");
            }
            return;
        }
        expectRestingOn(handle->isOut() ? after.endExclusive - 1 : after.start, "the trim");
    }

    void key(Qt::Key key) {
        const bool wasPaused = isPaused();
        const std::optional<int64_t> playhead = timeline()->playhead();
        log.clear();
        act([&] { QTest::keyClick(timeline(), key); });
        pumpFor(100ms);
        if (wasPaused && (!isPaused() || timeline()->playhead() != playhead || !log.empty())) {
            violate("a key that the timeline does not take changed the paused preview");
        }
    }

    void runToItsStop() {
        if (isPaused()) {
            play();
        }
        if (!pumpUntil([&] { return isPaused(); }, 30s)) {
            violate("the run did not stop");
        }
        pumpFor(100ms);
    }

    void runToTheEnd(double share) {
        // A frame outside the range, so that the clip's end bounds the run.
        const FrameRange selection = timeline()->selection();
        const int64_t n = GetParam().frames;
        std::vector<int64_t> outside;
        for (int64_t frame = 0; frame < n - 1; ++frame) {
            if (frame < selection.start || frame >= selection.endExclusive) {
                outside.push_back(frame);
            }
        }
        if (outside.empty()) {
            return runToItsStop();
        }
        const int64_t from = outside[static_cast<size_t>(share * static_cast<double>(outside.size() - 1))];
        act([&] { ASSERT_NO_FATAL_FAILURE(clickTimeline(from)); });
        expectRestingOn(from, "the click outside the range");
        settle();
        runToItsStop();
    }

    void take(const Step& step) {
        busyMachine = step.busyMachine;
        asked.clear();
        switch (step.action) {
        case Action::Toggle:
            return toggle();
        case Action::Wait:
            return pumpFor(std::chrono::milliseconds(step.milliseconds));
        case Action::Click:
            return click(step.share);
        case Action::DragIn:
            return drag(timeline()->inHandle(), step.points);
        case Action::DragOut:
            return drag(timeline()->outHandle(), step.points);
        case Action::Right:
            return arrow(Qt::Key_Right);
        case Action::Left:
            return arrow(Qt::Key_Left);
        case Action::Home:
            return key(Qt::Key_Home);
        case Action::End:
            return key(Qt::Key_End);
        case Action::Select:
            row = 1 - row;
            act([&] { ASSERT_NO_FATAL_FAILURE(select(row)); });
            return;
        case Action::RunToOut:
            return runToItsStop();
        case Action::RunToTheEnd:
            return runToTheEnd(step.share);
        }
    }

    // Runs `count` steps drawn from `seed`; stops at the first broken rule
    // and says how to get there again.
    void runSequence(uint32_t seed, int count) {
        std::mt19937 random(seed);
        std::vector<std::string> taken;
        for (int i = 0; i < count; ++i) {
            const Step step = drawStep(random);
            taken.push_back(describe(step));
            take(step);
            if (!HasFatalFailure() && violations.empty()) {
                settle();
            }
            if (window->previewMessage()) {
                violate("the preview failed");
            }
            if (HasFatalFailure() || !violations.empty()) {
                std::string steps;
                for (size_t j = 0; j < taken.size(); ++j) {
                    steps += "\n  " + std::to_string(j + 1) + ". " + taken[j];
                }
                FAIL() << (violations.empty() ? std::string("a step failed") : violations.front()) << "\nseed " << seed
                       << " (" << kSeedVariable << "=" << seed << " " << kStepsVariable << "=" << (i + 1)
                       << " replays it), steps:" << steps;
            }
        }
    }

    HeldThreads pictures{"player pictures"};
    bool busyMachine = false;
    MediaPlayerObservation checking;
    MediaPlayerObservation stopping;
    std::vector<std::string> violations;
    bool acting = false;
    int row = 0;
    // Frames that the step's seeks asked for on their way to the last.
    std::set<int64_t> asked;
};

TEST_P(SearchWindowPreviewSequenceTest, EveryStepKeepsThePreviewsRules) {
    const SequenceCase& sequence = GetParam();
    std::vector<uint32_t> seeds{sequence.seed};
    int steps = sequence.steps;
    if (const char* seed = std::getenv(kSeedVariable)) {
        if (std::string(seed) == "fresh") {
            seeds = {std::random_device()(), std::random_device()(), std::random_device()()};
        } else {
            seeds = {static_cast<uint32_t>(std::strtoul(seed, nullptr, 10))};
        }
        if (const char* count = std::getenv(kStepsVariable)) {
            steps = std::atoi(count);
        }
    }
    addVideo();
    showConnected();
    selectTranscriptLine(QStringLiteral("sunrise"));
    ASSERT_EQ(window->results().size(), 2U);
    ASSERT_NO_FATAL_FAILURE(select(row));
    for (const uint32_t seed : seeds) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        ASSERT_NO_FATAL_FAILURE(runSequence(seed, steps));
    }
}

// Seeds whose sequences, between them, take every action more than once on
// each fixture.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, SearchWindowPreviewSequenceTest,
    ::testing::Values(SequenceCase{"at25", FixtureClip::H264At25, 50, false, 4611, 70},
                      SequenceCase{"at2997", FixtureClip::H264At2997WithAudio, 60, false, 20447, 70},
                      SequenceCase{"at25WithABusyMainThread", FixtureClip::H264At25, 50, true, 9173, 35},
                      SequenceCase{"at2997WithABusyMainThread", FixtureClip::H264At2997WithAudio, 60, true, 311, 35}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace lumra::testing
