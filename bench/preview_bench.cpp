// The main thread's longest stall while the search window previews a result
// on the real player, beside the time the project's own frame generator
// takes to decode one frame of the same clip (a 1080p H.264 clip at 25 fps
// with a key frame every two seconds, its In 37 frames after one):
//   select  from selecting the result until its In frame is painted,
//   scrub   during twenty moves of the playhead 8 ms apart, until the
//           preview has settled,
//   stop    from Play, 10 frames before Out, until the preview rests at Out.
// A stall is how long a ping posted to the main thread waits for its turn;
// the pinging thread posts a new one each millisecond once the last has been
// answered. Each scenario runs a few times (once with --benchmark_min_time=0,
// as the test script runs every benchmark); the medians of its longest
// stalls are compared with the median decode. The last line but two gives
// the ratios.
// The last line gives how late the last frame shows after a run to the
// clip's end, in frames: from the stop of a run of 10 frames to the end of a
// small clip whose last frame the streamed backend often does not hand over
// (a key frame every 12 frames, 2 B-frames) until the picture it rests on
// shows, 0 when it shows before the stop; the most of the first runs of
// fresh processes (each in a process of its own, where the frame generator
// has drawn nothing yet) and the most of later runs in one process.
// The line between them gives how many of a run's pictures show while the
// server that streams the clip answers each request 300 ms late, over how
// many show while it answers at once (all runs of the range taken together,
// in turn quick and slow; 1.0 when the service's pace costs the run no
// picture): a picture shows when the preview paints it, so that pictures that
// come in a burst after a wait count once. The clip is a small one, whose
// frames a loaded machine still decodes in time.
#include "ChildProcess.h"
#include "ExternalProgram.h"
#include "FakeFolderChooser.h"
#include "FakeLibraryMethods.h"
#include "FakeLibraryService.h"
#include "FakeWorkspace.h"
#include "FixtureMediaServer.h"
#include "HangBound.h"
#include "MainThreadStallMeter.h"
#include "PlayerLeakSuppressions.h"
#include "ScratchFolder.h"
#include "UnusedPort.h"
#include "assets/MediaAsset.h"
#include "assets/MediaImageGenerator.h"
#include "player/MediaPlayer.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"
#include "search/ApplicationActivations.h"
#include "search/LumraSearchEnvironment.h"
#include "search/LumraSearchViewController.h"
#include "service/LumraConnection.h"
#include "settings/SettingsStore.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"

#include <QApplication>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace lumra {
namespace {

constexpr double kFrameRate = 25.0;
constexpr int64_t kIn = 37;
constexpr int64_t kOut = 62;
constexpr int64_t kClipFrames = 75;
constexpr int kScrubMoves = 20;
constexpr auto kScrubSpacing = 8ms;
// The preview has settled when no picture has come for this long.
constexpr auto kSettled = 300ms;
// How late the slow server answers.
constexpr auto kSlowAnswer = 300ms;

double milliseconds(SteadyClock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs the main thread's event loop, which sleeps while there is nothing to
// do, until `done` holds; false when `timeout` passes first. What the
// scenario waits for must come however slow the build or busy the machine:
// only a hang ends a wait.
bool runUntil(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(testing::kHangBound)) {
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(timeout, &loop, [&] { loop.quit(); });
    check.start();
    if (!done()) {
        loop.exec();
    }
    return done();
}

void runFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, [&] { loop.quit(); });
    loop.exec();
}

// A clip of the library video: 3 s of H.264 at 25 fps of `size`, a key
// frame every `keyInterval` frames, at most `bFrames` B-frames in a row.
fs::path makeClip(const fs::path& folder, const std::string& name, const std::string& size,
                  const std::string& keyInterval, const std::string& bFrames) {
    const fs::path clip = folder / name;
    standin::runExternalProgram({"ffmpeg", "-hide_banner", "-nostdin", "-y", "-f", "lavfi", "-i",
                                 "testsrc2=s=" + size + ":r=25:d=3", "-c:v", "libx264", "-preset", "veryfast", "-g",
                                 keyInterval, "-bf", bFrames, "-pix_fmt", "yuv420p", clip.string()});
    return clip;
}

MediaTime frameTime(int64_t frame) {
    return MediaTime{frame, static_cast<int32_t>(kFrameRate)};
}

// The median time a new frame generator takes to decode the In frame.
double oneFrameDecodeMilliseconds(const fs::path& clip, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto asset = MediaAsset::create(clip.string());
        const SteadyClock::time_point start = SteadyClock::now();
        MediaImageGenerator generator(asset);
        generator.setTransform(MediaImageGenerator::Transform::Preferred);
        const MediaImageGenerator::Image image = generator.imageNow(frameTime(kIn), CancellationToken());
        times.push_back(milliseconds(SteadyClock::now() - start));
        if (image.actualTime != frameTime(kIn)) {
            throw std::runtime_error("the frame generator decoded another frame");
        }
    }
    return median(times);
}

struct Stalls {
    double select = 0;
    double scrub = 0;
    double stop = 0;
};

// A search window against the stand-in library with one video, the clip,
// whose one line of dialogue selects [kIn, kOut).
class PreviewScenario {
public:
    explicit PreviewScenario(const fs::path& clip) : m_port(testing::unusedListeningPort()) {
        m_library.install(m_service);
        m_library.addWorkspace("workspace-1");
        standin::FakeVideo video;
        video.id = "clip-1";
        video.filePath = clip.string();
        video.fileName = "clip-1.mov";
        video.duration = 3.0;
        video.mediaType = "video";
        video.sourceId = "source-1";
        video.cleanTranscript = {{.text = "the ferry leaves at dawn", .startTime = kIn / kFrameRate,
                                  .endTime = kOut / kFrameRate}};
        m_library.addVideo("workspace-1", std::move(video));
        m_variables = {{"LUMRA_NLE_DAEMON_PORT", std::to_string(m_service.port())},
                       {"LUMRA_NLE_DATA_DIR", m_service.dataDirectory().string()}};
        LumraSelectsIntegration::Services selects;
        selects.applicationFolders = std::vector<fs::path>{m_scratch / "Applications"};
        m_environment = std::make_unique<LumraSearchEnvironment>(LumraSearchEnvironment{
            .runtime = m_runtime,
            .defaults = *m_defaults,
            .workspace = m_workspace,
            .folderChooser = m_chooser,
            .locator = ApplicationLocator({m_scratch / "Applications"}),
            .system = LumraSystemSettings{.lumraAppBundleIdentifier = "com.lumra.Lumra.previewbench" +
                                                                      std::to_string(getpid()),
                                          .lumraDefaultPort = m_port},
            .lumraApplicationPath = m_scratch / "Applications" / "Lumra.app",
            .connectionEnvironment = [this] { return m_variables; },
            .activations = m_activations,
            .openURL = [](const std::string&) {},
            .localizations = BundleLocalizations{.development = "en", .available = {"en", "fr"}},
            .preferredLanguages = [] { return std::vector<std::string>{"en"}; },
            .selects = selects,
        });
        m_window = std::make_unique<LumraSearchViewController>(*m_environment);
        QWidget* view = m_window->view();
        view->resize(782, 471);
        view->show();
        if (!runUntil([&] { return m_window->connectionReady() && m_window->workspaceID(); })) {
            throw std::runtime_error("the window did not connect");
        }
        search();
    }

    ~PreviewScenario() {
        m_window.reset();
        runUntil([&] { return m_runtime.unfinishedTasks() == 0; });
    }

    Stalls measure(testing::MainThreadStallMeter& meter) {
        Stalls stalls;
        meter.restart();
        select();
        stalls.select = meter.longest();

        meter.restart();
        for (int i = 0; i < kScrubMoves; ++i) {
            timeline()->onScrub((5 + 11 * i) % 75);
            runFor(kScrubSpacing);
        }
        settle();
        stalls.scrub = meter.longest();

        timeline()->onScrub(kOut - 10);
        settle();
        meter.restart();
        preview()->onTogglePlayback();
        if (!runUntil([&] { return player().timeControlStatus() == MediaTimeControlStatus::Paused; })) {
            throw std::runtime_error("playback did not stop at Out");
        }
        settle();
        stalls.stop = meter.longest();
        return stalls;
    }

    // Selects the result, its clip streamed by a server of the scenario's
    // own, whose pace the scenario sets, rather than by the stand-in.
    void selectStreamedByAServerOfItsOwn(const fs::path& clip) {
        const std::string url = m_media.serveFile("/clip.mp4", clip);
        m_library.updateFaults([&](standin::FakeLibraryMethods::Faults& faults) { faults.planStreamUrl = url; });
        select();
        // The filmstrip's frames are drawn by then.
        runFor(3s);
    }

    // Plays the range from In with the stream's server answering `delay`
    // late, and returns how many of the run's pictures the preview painted.
    size_t picturesShownOfARun(std::chrono::milliseconds delay) {
        timeline()->onScrub(kIn);
        settle();
        m_media.setAnswerDelay(delay);
        QWidget* surface = preview()->findChild<QWidget*>(QStringLiteral("video"));
        std::set<qint64> shown;
        PaintWatch watch(surface, [&] {
            if (player().timeControlStatus() != MediaTimeControlStatus::Paused) {
                shown.insert(player().videoFrame().startTime());
            }
        });
        preview()->onTogglePlayback();
        const bool stopped =
            runUntil([&] { return player().timeControlStatus() == MediaTimeControlStatus::Paused; });
        settle();
        m_media.setAnswerDelay(0ms);
        if (!stopped) {
            throw std::runtime_error("playback did not stop at Out");
        }
        return shown.size();
    }

    // Selects the result, plays the clip's last 10 frames from outside the
    // range, and returns how long after the stop the last picture came, 0
    // when none came after it.
    double lastPictureAfterTheEnd() {
        select();
        timeline()->onScrub(kClipFrames - 10);
        settle();
        std::optional<SteadyClock::time_point> stopped;
        std::optional<SteadyClock::time_point> pictured;
        const MediaPlayerObservation control = player().observeTimeControlStatus([&](MediaTimeControlStatus status) {
            if (status == MediaTimeControlStatus::Paused) {
                stopped = SteadyClock::now();
            }
        });
        const MediaPlayerObservation frames =
            player().observeVideoFrames([&](const QVideoFrame&) { pictured = SteadyClock::now(); });
        preview()->onTogglePlayback();
        if (!runUntil([&] { return stopped.has_value(); })) {
            throw std::runtime_error("playback did not stop at the clip's end");
        }
        settle();
        return pictured && *pictured > *stopped ? milliseconds(*pictured - *stopped) : 0.0;
    }

private:
    template <class T>
    T* child(const char* name) const {
        return m_window->view()->findChild<T*>(QString::fromLatin1(name));
    }
    ClipPreviewView* preview() const { return child<ClipPreviewView>("playerView"); }
    ClipTimelineView* timeline() const { return child<ClipTimelineView>("timeline"); }
    MediaPlayer& player() const { return *preview()->player(); }

    void search() {
        child<QLineEdit>("query")->setText(QStringLiteral("ferry"));
        m_window->search();
        if (!runUntil([&] { return !m_window->results().empty(); })) {
            throw std::runtime_error("the search found nothing");
        }
    }

    // Selects the line's row and returns once the preview has painted its
    // first picture, In.
    void select() {
        auto* table = child<QTableView>("table");
        table->clearSelection();
        runUntil([&] { return !preview()->player(); });
        QWidget* surface = preview()->findChild<QWidget*>(QStringLiteral("video"));
        PaintWatch watch(surface);
        table->selectionModel()->select(table->model()->index(0, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        const bool painted = runUntil(
            [&] {
                if (!m_window->previewReady() || m_window->previewMessage() || !preview()->player() ||
                    !preview()->player()->isReadyForDisplay()) {
                    watch.paints = 0;
                    return false;
                }
                return watch.paints > 0;
            });
        if (!painted || timeline()->selection() != FrameRange{kIn, kOut}) {
            // A machine too slow for the preview's own limits ends in its
            // sentence, which says so.
            const std::optional<QString> said = m_window->previewMessage();
            throw std::runtime_error("the preview did not paint the range's In" +
                                     (said ? ": \"" + said->toStdString() + "\"" : std::string()));
        }
    }

    // Runs until no picture has come for a while.
    void settle() {
        SteadyClock::time_point last = SteadyClock::now();
        const MediaPlayerObservation frames =
            player().observeVideoFrames([&](const QVideoFrame&) { last = SteadyClock::now(); });
        runUntil([&] { return SteadyClock::now() - last > kSettled; }, 10s);
    }

    // Counts the paints of a widget, and runs `painting` before each.
    struct PaintWatch : QObject {
        explicit PaintWatch(QWidget* widget, std::function<void()> painting = {})
            : widget(widget), painting(std::move(painting)) {
            widget->installEventFilter(this);
        }
        ~PaintWatch() override { widget->removeEventFilter(this); }
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                ++paints;
                if (painting) {
                    painting();
                }
            }
            return false;
        }
        QWidget* widget;
        std::function<void()> painting;
        int paints = 0;
    };

    testing::ScratchFolder m_scratch;
    const uint16_t m_port;
    standin::FakeLibraryService m_service;
    standin::FakeLibraryMethods m_library;
    testing::FixtureMediaServer m_media;
    QtMainExecutor m_executor;
    SystemClock m_clock;
    TaskRuntime m_runtime{m_executor, m_clock};
    std::unique_ptr<SettingsStore> m_defaults = SettingsStore::inMemory();
    testing::FakeWorkspace m_workspace;
    testing::FakeFolderChooser m_chooser;
    ApplicationActivations m_activations;
    LumraConnection::Environment m_variables;
    std::unique_ptr<LumraSearchEnvironment> m_environment;
    std::unique_ptr<LumraSearchViewController> m_window;
};

} // namespace
} // namespace lumra

namespace lumra {
namespace {

constexpr const char* kFirstRunOption = "--first-run-to-the-end=";

// Runs this program again with `kFirstRunOption` and the clip, and returns
// what it measured of its one run.
double firstRunOfAProcess(const fs::path& clip) {
    testing::ChildProcess child({.arguments = {"/proc/self/exe", kFirstRunOption + clip.string()}});
    std::optional<double> late;
    while (const std::optional<std::string> line = child.readLine(testing::kHangBound)) {
        if (line->rfind("late ", 0) == 0) {
            late = std::stod(line->substr(5));
        }
    }
    if (child.waitForExit(testing::kHangBound) != std::optional<int>(0) || !late) {
        throw std::runtime_error("the first run in a process of its own failed");
    }
    return *late;
}

double inFrames(double milliseconds) {
    return milliseconds * kFrameRate / 1000.0;
}

} // namespace
} // namespace lumra

int main(int argc, char** argv) {
    // Once when the test script smoke-runs every benchmark; a few times else.
    int runs = 5;
    std::optional<fs::path> firstRunClip;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--benchmark_min_time=0") {
            runs = 1;
        } else if (argument.rfind(lumra::kFirstRunOption, 0) == 0) {
            firstRunClip = argument.substr(std::string(lumra::kFirstRunOption).size());
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (firstRunClip) {
        try {
            lumra::PreviewScenario scenario(*firstRunClip);
            std::printf("late %.3f\n", scenario.lastPictureAfterTheEnd());
            return 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "preview_bench: %s\n", error.what());
            return 1;
        }
    }
    try {
        const lumra::testing::ScratchFolder folder;
        const fs::path clip = lumra::makeClip(folder.path(), "preview-1080p.mp4", "1920x1080", "50", "3");
        const double decode = lumra::oneFrameDecodeMilliseconds(clip, runs);
        std::printf("one frame decode (median): %.1f ms\n", decode);
        const fs::path endClip = lumra::makeClip(folder.path(), "end-small.mp4", "160x90", "12", "2");
        std::vector<double> firstRuns;
        for (int i = 0; i < runs; ++i) {
            firstRuns.push_back(lumra::firstRunOfAProcess(endClip));
            std::printf("process %d: last picture %.1f ms after the stop of its first run at the clip's end\n", i + 1,
                        firstRuns.back());
        }
        std::vector<double> select;
        std::vector<double> scrub;
        std::vector<double> stop;
        {
            lumra::testing::MainThreadStallMeter meter;
            lumra::PreviewScenario scenario(clip);
            for (int i = 0; i < runs; ++i) {
                const lumra::Stalls stalls = scenario.measure(meter);
                std::printf("run %d: longest stalls select %.1f ms, scrub %.1f ms, stop %.1f ms\n", i + 1,
                            stalls.select, stalls.scrub, stalls.stop);
                select.push_back(stalls.select);
                scrub.push_back(stalls.scrub);
                stop.push_back(stalls.stop);
            }
        }
        size_t shownQuick = 0;
        size_t shownSlow = 0;
        {
            const fs::path runClip = lumra::makeClip(folder.path(), "run-small.mp4", "320x180", "50", "3");
            lumra::PreviewScenario scenario(runClip);
            scenario.selectStreamedByAServerOfItsOwn(runClip);
            for (int i = 0; i < runs; ++i) {
                // In turn first, so that neither gains by its place.
                size_t quick = 0;
                size_t slow = 0;
                if (i % 2 == 0) {
                    quick = scenario.picturesShownOfARun(0ms);
                    slow = scenario.picturesShownOfARun(lumra::kSlowAnswer);
                } else {
                    slow = scenario.picturesShownOfARun(lumra::kSlowAnswer);
                    quick = scenario.picturesShownOfARun(0ms);
                }
                std::printf("run %d: %zu pictures of a run shown with a quick service, %zu with one answering in "
                            "%lld ms\n",
                            i + 1, quick, slow, static_cast<long long>(lumra::kSlowAnswer.count()));
                shownQuick += quick;
                shownSlow += slow;
            }
        }
        std::vector<double> end;
        {
            lumra::PreviewScenario scenario(endClip);
            for (int i = 0; i < runs; ++i) {
                end.push_back(scenario.lastPictureAfterTheEnd());
                std::printf("run %d: last picture %.1f ms after the stop at the clip's end\n", i + 1, end.back());
            }
        }
        std::printf("preview stalls / one frame decode: select %.2f, scrub %.2f, stop %.2f (target 2)\n",
                    lumra::median(select) / decode, lumra::median(scrub) / decode, lumra::median(stop) / decode);
        std::printf("pictures of a run shown with the service answering in %lld ms / with a quick service: %.2f "
                    "(target 1.0)\n",
                    static_cast<long long>(lumra::kSlowAnswer.count()),
                    shownQuick == 0 ? 0.0 : static_cast<double>(shownSlow) / static_cast<double>(shownQuick));
        std::printf("last picture after a run to the clip's end: %.2f frames late at most in the first runs of "
                    "%zu processes, %.2f in %zu later runs (target below 1)\n",
                    lumra::inFrames(*std::max_element(firstRuns.begin(), firstRuns.end())), firstRuns.size(),
                    lumra::inFrames(*std::max_element(end.begin(), end.end())), end.size());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "preview_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}

extern "C" const char* __lsan_default_suppressions() {
    return lumra::testing::playerLeakSuppressions();
}
