// Seeded random sequences of what an editor does with the preview on the real
// player: Play and Pause, a click on the timeline, dragging In and Out, the
// arrows, Home and End, a new selection, a run to Out and to the clip's end.
// Some of the presses of Play find a busy machine, which holds the thread that
// passes the backend's pictures on. Between the editor's steps, the world's:
// the server that streams the original stops for 0.1 to 1 s and starts
// again, answers nothing for as long, sheds its answer to one request (the
// player's or a read of the source's identity), answers 0.1 to 0.5 s late
// for a while, or the file is touched (renamed away and back at once or
// after 0.1 to 1 s, or its times set again) or replaced by another clip,
// which is put back before Retry preview. After every step, and for every
// picture, the rules that hold at all times:
//   - while paused, the playhead names the picture on screen;
//   - while the range governs playback, no picture lies outside [In, Out);
//   - Right shows the picture + 1, Left the picture − 1;
//   - a run after a pause shows the paused frame + 1 first (In when paused
//     on the run's last frame, which starts it again);
//   - a run stops on Out − 1 (the clip's last frame when the range does not
//     govern it) and shows it as it stops;
//   - nothing is drawn while paused but the frame a seek asked for;
//   - no failure sentence shows unless the file's bytes changed;
//   - once they have, the player fails by the answer to the second read of
//     the source since (about a second), and no picture shows after the
//     sentence.
// The rules of runs hold whether the service answers at once or late: the
// source is read beside playback, never in a picture's way.
// A failure prints the seed and the steps that led to it. The seeds here run
// with the test suite; LUMRA_PREVIEW_SEQUENCE_SEED=<seed> replays one (with
// LUMRA_PREVIEW_SEQUENCE_STEPS=<count> of the editor's steps), and "fresh"
// draws new ones, as the preview_sequences target does. The world's steps
// come from a generator of their own, so that a seed draws the editor's
// steps it drew before they existed; LUMRA_PREVIEW_SEQUENCE_WORLD=off
// leaves them out.
#include "SearchWindowPreviewFixture.h"
#include "FixtureMediaServer.h"
#include "HeldThreads.h"

#include "player/MediaPlayer.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"
#include "ranges/TimelineHandle.h"
#include "HangBound.h"

#include <QItemSelectionModel>
#include <QTableView>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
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
constexpr const char* kWorldVariable = "LUMRA_PREVIEW_SEQUENCE_WORLD";
constexpr const char* kStreamPath = "/v1/media/indexed-1/direct.mp4";
const QString kNoVideo = QStringLiteral("No playable video preview is available for this source.");

namespace fs = std::filesystem;

enum class Action {
    Toggle,
    Wait,
    Click,
    DragIn,
    DragOut,
    Right,
    Left,
    Home,
    End,
    Select,
    RunToOut,
    RunToTheEnd,
    // The world's.
    StopTheService,
    HoldEveryAnswer,
    ShedAnAnswer,
    SlowOrQuickenTheService,
    TouchTheFile,
    ReplaceTheFile,
};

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
    case Action::StopTheService:
        text << "the service stops for " << step.milliseconds << " ms and starts again";
        break;
    case Action::HoldEveryAnswer:
        text << "the service answers nothing for " << step.milliseconds << " ms";
        break;
    case Action::ShedAnAnswer:
        text << "the service answers its next request 503";
        break;
    case Action::SlowOrQuickenTheService:
        text << "the service answers " << step.milliseconds << " ms late, or at once again when it was late";
        break;
    case Action::TouchTheFile:
        if (step.share < 1.0 / 3) {
            text << "the file is renamed away and back";
        } else if (step.share < 2.0 / 3) {
            text << "the file is renamed away for " << step.milliseconds << " ms and back";
        } else {
            text << "the file's times are set again";
        }
        break;
    case Action::ReplaceTheFile:
        text << "another clip is renamed over the file, then the clip again, and Retry preview";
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

// What the world does, now and then, between the editor's steps.
std::optional<Step> drawWorldStep(std::mt19937& random) {
    if (std::uniform_int_distribution<int>(0, 5)(random) != 0) {
        return std::nullopt;
    }
    static const Action actions[] = {Action::StopTheService,          Action::HoldEveryAnswer, Action::ShedAnAnswer,
                                     Action::SlowOrQuickenTheService, Action::TouchTheFile,    Action::ReplaceTheFile};
    Step step;
    step.action = actions[std::uniform_int_distribution<size_t>(0, std::size(actions) - 1)(random)];
    step.share = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    step.milliseconds = step.action == Action::SlowOrQuickenTheService
                            ? std::uniform_int_distribution<int>(100, 500)(random)
                            : std::uniform_int_distribution<int>(100, 1000)(random);
    return step;
}

// `with` put where `file` was, by a rename, as a copy or an export replaces
// a file.
void renameOver(const fs::path& file, const fs::path& with) {
    const fs::path partial = file.string() + ".partial";
    fs::copy_file(with, partial, fs::copy_options::overwrite_existing);
    fs::rename(partial, file);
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
    // Two lines of dialogue, so that the editor can select another range, in
    // a copy of the clip that a server of the test's own streams.
    void addVideo() {
        fs::copy_file(fixtureClip(GetParam().clip), file);
        const std::string url = media.serveFile(kStreamPath, file);
        library.updateFaults([&](standin::FakeLibraryMethods::Faults& faults) { faults.planStreamUrl = url; });
        standin::FakeVideo video;
        video.id = "indexed-1";
        video.filePath = file.string();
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
        ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::PreviewWork) && window->previewReady(); }))
            << window->previewMessage().value_or(QStringLiteral("no message")).toStdString();
        ASSERT_FALSE(window->previewMessage());
        ASSERT_TRUE(pumpUntil([&] { return shownNow() == window->previewFrame(); })) << logged();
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
                // A player that fails stops too; the failure is a rule of its own.
                const std::shared_ptr<MediaPlayer> held = observed.lock();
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
        if (changing) {
            // Pictures of the other clip may show until the player fails.
            return;
        }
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
        if (!pumpUntil([&] { return timeline()->playhead() == std::optional<int64_t>(shownNow()); })) {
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
        if (!pumpUntil([&] { return moved().has_value(); })) {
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
        if (!pumpUntil([&] { return shownNow() == frame; })) {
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
        if (!pumpUntil([&] { return isPaused(); })) {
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

    void stopTheService(int milliseconds) {
        whileThePlayersPatienceWaits([&] {
            media.stop();
            pumpFor(std::chrono::milliseconds(milliseconds));
            media.start();
        });
    }

    void holdEveryAnswer(int milliseconds) {
        media.setStalled(kStreamPath, true);
        pumpFor(std::chrono::milliseconds(milliseconds));
        media.setStalled(kStreamPath, false);
    }

    void slowOrQuickenTheService(int milliseconds) {
        answerDelay = answerDelay.count() > 0 ? std::chrono::milliseconds(0) : std::chrono::milliseconds(milliseconds);
        media.setAnswerDelay(answerDelay);
    }

    // The file's bytes stay as they were.
    void touchTheFile(double share, int milliseconds) {
        if (share < 2.0 / 3) {
            const fs::path away = file.string() + ".away";
            fs::rename(file, away);
            if (share >= 1.0 / 3) {
                pumpFor(std::chrono::milliseconds(milliseconds));
            }
            fs::rename(away, file);
            return;
        }
        struct stat facts {};
        ASSERT_EQ(::stat(file.c_str(), &facts), 0);
        const timespec times[2] = {facts.st_atim, facts.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }

    // Another clip renamed over the file: the preview fails by the answer to
    // the second read of the source since (the first may have been answered
    // from the file before), with no picture after. Then the clip again, and
    // Retry plays it.
    void replaceTheFile() {
        const FixtureClip other =
            GetParam().clip == FixtureClip::H264At25 ? FixtureClip::H264At2997WithAudio : FixtureClip::H264At25;
        changing = true;
        act([&] {
            renameOver(file, fixtureClip(other));
            const size_t answered = media.answeredFirstByteCount(kStreamPath);
            const auto failed = [&] {
                const std::shared_ptr<MediaPlayer> player = preview()->player();
                return !player || player->status() == MediaPlayerStatus::Failed;
            };
            switch (awaitFailureAfterAChange(media, kStreamPath, answered, failed)) {
            case AfterAChange::Failed:
                break;
            case AfterAChange::ReadOnAfterTwoAnswers:
                violate("the source was read twice since it changed, and the player plays on");
                return;
            case AfterAChange::Neither:
                violate("the source was not read after it changed");
                return;
            }
            if (!pumpUntil([&] { return window->previewMessage() == std::optional<QString>(kNoVideo); })) {
                violate("no failure sentence after the file changed");
                return;
            }
            log.clear();
            pumpFor(200ms);
            if (!log.empty() || preview()->player()) {
                violate("a picture shows after the failure sentence");
            }
        });
        changing = false;
        if (!violations.empty()) {
            return;
        }
        renameOver(file, fixtureClip(GetParam().clip));
        act([&] { ASSERT_NO_FATAL_FAILURE(pressRetry()); });
        ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::PreviewWork) && window->previewReady(); }))
            << window->previewMessage().value_or(QStringLiteral("no message")).toStdString();
        ASSERT_FALSE(window->previewMessage());
        ASSERT_TRUE(pumpUntil([&] { return shownNow() == window->previewFrame(); })) << logged();
        watch();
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
        case Action::StopTheService:
            return stopTheService(step.milliseconds);
        case Action::HoldEveryAnswer:
            return holdEveryAnswer(step.milliseconds);
        case Action::ShedAnAnswer:
            return media.failNext(kStreamPath, 503);
        case Action::SlowOrQuickenTheService:
            return slowOrQuickenTheService(step.milliseconds);
        case Action::TouchTheFile:
            return touchTheFile(step.share, step.milliseconds);
        case Action::ReplaceTheFile:
            return replaceTheFile();
        }
    }

    // Takes `step` and checks what holds after every step.
    void takeAndCheck(const Step& step) {
        take(step);
        if (HasFatalFailure()) {
            return;
        }
        const auto failed = [&] {
            const std::shared_ptr<MediaPlayer> player = preview()->player();
            return !player || player->status() == MediaPlayerStatus::Failed || window->previewMessage();
        };
        if (!failed()) {
            settle();
        }
        if (failed()) {
            violate("the preview failed (\"" + window->previewMessage().value_or(QString()).toStdString() +
                    "\") while the file's bytes were as they were");
        }
    }

    // Runs `count` steps drawn from `seed`; stops at the first broken rule
    // and says how to get there again.
    void runSequence(uint32_t seed, int count, bool withTheWorld) {
        std::mt19937 random(seed);
        std::mt19937 world(seed ^ 0x9e3779b9U);
        std::vector<std::string> taken;
        for (int i = 0; i < count; ++i) {
            const Step step = drawStep(random);
            taken.push_back(describe(step));
            takeAndCheck(step);
            if (withTheWorld && !HasFatalFailure() && violations.empty()) {
                if (const std::optional<Step> happening = drawWorldStep(world)) {
                    taken.push_back(describe(*happening));
                    takeAndCheck(*happening);
                }
            }
            if (HasFatalFailure() || !violations.empty()) {
                std::string steps;
                for (size_t j = 0; j < taken.size(); ++j) {
                    steps += "\n  " + std::to_string(j + 1) + ". " + taken[j];
                }
                FAIL() << (violations.empty() ? std::string("a step failed") : violations.front()) << "\nseed " << seed
                       << " (" << kSeedVariable << "=" << seed << " " << kStepsVariable << "=" << (i + 1)
                       << (withTheWorld ? "" : std::string(" ") + kWorldVariable + "=off")
                       << " replays it), steps:" << steps;
            }
        }
    }

    const fs::path file = scratch / "original.mp4";
    FixtureMediaServer media;
    std::chrono::milliseconds answerDelay{0};
    // The file holds other bytes, and the player has yet to fail.
    bool changing = false;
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
    const char* world = std::getenv(kWorldVariable);
    const bool withTheWorld = world == nullptr || std::string(world) != "off";
    addVideo();
    showConnected();
    selectTranscriptLine(QStringLiteral("sunrise"));
    ASSERT_EQ(window->results().size(), 2U);
    ASSERT_NO_FATAL_FAILURE(select(row));
    for (const uint32_t seed : seeds) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        ASSERT_NO_FATAL_FAILURE(runSequence(seed, steps, withTheWorld));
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
