// The reference frame of the preview loader (an exact-frame grab from the
// key frame before it, scaled to 512 pixels and encoded as JPEG) against the
// ffmpeg program asked for the same frame as a process, on a 1080p H.264 clip
// with a key frame every two seconds. The ratio counter is the grab's mean
// time over the program's; below 1 the grab is the faster.
#include "FixtureMediaServer.h"
#include "TaskTestSupport.h"
#include "assets/MediaApplication.h"
#include "assets/MediaAsset.h"
#include "preview/LumraPreviewLoader.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Frame 37 of 25 fps: 37 frames to decode after the key frame at 0.
constexpr double kTime = 1.48;
constexpr double kFrameDuration = 1.0 / 25.0;

int run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder of this run, removed when the program ends.
struct Scratch {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("lumra-reference-bench-" + std::to_string(getpid()));
    Scratch() { std::filesystem::create_directories(path); }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::filesystem::path& folder() {
    static const Scratch scratch;
    return scratch.path;
}

const std::filesystem::path& clip() {
    static const std::filesystem::path path = [] {
        const std::filesystem::path made = folder() / "hd.mp4";
        if (run({"ffmpeg", "-hide_banner", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=3",
                 "-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-pix_fmt", "yuv420p", made.string()}) != 0) {
            throw std::runtime_error("ffmpeg could not make the 1080p clip");
        }
        return made;
    }();
    return path;
}

std::vector<std::string> ffmpegGrab() {
    return {"ffmpeg", "-hide_banner", "-nostdin", "-y", "-ss", "1.48", "-i", clip().string(),
            "-frames:v", "1", "-q:v", "2", (folder() / "out.jpg").string()};
}

// The program's mean time for one grab, in seconds, over a few runs.
double ffmpegSeconds() {
    static const double seconds = [] {
        constexpr int runs = 5;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i) {
            if (run(ffmpegGrab()) != 0) {
                throw std::runtime_error("ffmpeg could not grab the frame");
            }
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
    }();
    return seconds;
}

void grab(benchmark::State& state, const std::string& location) {
    // The grabs encode on worker threads; Qt's main thread must be this one,
    // where the benchmarks run.
    lumra::MediaApplication::ensure("reference_jpeg_bench");
    lumra::ManualExecutor executor;
    lumra::SystemClock clock;
    lumra::TaskRuntime runtime(executor, clock);
    const double baseline = ffmpegSeconds();
    size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A new asset each time, as each "Search this frame" makes one.
        const auto asset = lumra::MediaAsset::create(location);
        bytes = lumra::testing::runToEnd(runtime, executor,
                                         lumra::LumraPreviewLoader::referenceJPEG(asset, kTime, kFrameDuration))
                    .size();
    }
    const double mean = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                        static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
    state.counters["ffmpeg_ms"] = baseline * 1000.0;
    state.counters["ratio"] = mean / baseline;
}

void referenceJPEGFromFile(benchmark::State& state) {
    grab(state, clip().string());
}

void referenceJPEGFromLoopbackStream(benchmark::State& state) {
    static lumra::testing::FixtureMediaServer server;
    static const std::string url = server.serve("/hd.mp4", clip());
    grab(state, url);
}

void ffmpegProcessGrab(benchmark::State& state) {
    const std::vector<std::string> arguments = ffmpegGrab();
    for (auto _ : state) {
        benchmark::DoNotOptimize(run(arguments));
    }
}

} // namespace

BENCHMARK(referenceJPEGFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(referenceJPEGFromLoopbackStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ffmpegProcessGrab)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
