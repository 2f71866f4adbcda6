/*
 * Supplies the shared pieces of the selects tests: a two-colour clip rendered once per user with
 * ffmpeg, a check that a decoded picture is mostly one colour, and SelectsLibrary, which wires a
 * fake library service, the selects store and a media server together. The constructor registers
 * two workspaces, installs the library methods, answers playback plans and advertises every method
 * before it makes the client. A plan is answered only for a video that addVideo has streamed and
 * refusePlan has not marked. The plan handler and the test share the stream, refusal, plan and
 * fact tables under one mutex.
 */
#include "SelectsTestSupport.h"

#include "ExternalProgram.h"
#include "FakeClip.h"
#include "HangBound.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include <unistd.h>

#include <cmath>

namespace lumra::testing {

namespace fs = std::filesystem;

const fs::path& redThenBlueClip() {
    // The static initializer lambda runs once per process; later calls return the same path
    // without looking at the folder again.
    static const fs::path clip = [] {
        // Shared by the test processes that follow, like the other fixture
        // clips: rendered beside its place and put there, so that no process
        // reads half a clip.
        const fs::path folder = fs::temp_directory_path() / ("lumra-fixture-clips-" + std::to_string(::getuid()));
        const fs::path file = folder / "selects-red-then-blue-v1.mp4";
        // A finished clip from an earlier run or another process is reused as it is, so nothing is
        // rendered.
        if (fs::exists(file)) {
            return file;
        }
        fs::create_directories(folder);
        // The process id in the partial name keeps two processes that render at the same moment
        // from writing into the same file.
        const fs::path partial = folder / ("selects-red-then-blue-v1." + std::to_string(::getpid()) + ".partial.mp4");
        standin::runExternalProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "color=c=red:s=160x90:r=25:d=1", "-f", "lavfi", "-i",
                                     "color=c=blue:s=160x90:r=25:d=1", "-filter_complex",
                                     "[0:v][1:v]concat=n=2:v=1[v]", "-map", "[v]", "-c:v", "libx264", "-preset",
                                     "ultrafast", "-g", "12", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                                     partial.string()});
        standin::placeUnlessPlaced(partial, file);
        return file;
    }();
    return clip;
}

// Samples every second pixel in each direction and counts those within 59 of the colour on each of
// red, green and blue. The picture is mostly that colour when at least nine in ten samples are
// near: a 160 × 90 frame gives 80 × 45 = 3600 samples, of which 3240 must be near. A null picture
// is never mostly any colour.
bool isMostly(const QImage& image, const QColor& colour) {
    if (image.isNull()) {
        return false;
    }
    // Converting to 24-bit RGB gives pixelColor plain 8-bit channels whatever format the picture
    // was decoded to.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    int near = 0;
    int total = 0;
    for (int y = 0; y < rgb.height(); y += 2) {
        for (int x = 0; x < rgb.width(); x += 2) {
            const QColor pixel = rgb.pixelColor(x, y);
            ++total;
            if (std::abs(pixel.red() - colour.red()) < 60 && std::abs(pixel.green() - colour.green()) < 60 &&
                std::abs(pixel.blue() - colour.blue()) < 60) {
                ++near;
            }
        }
    }
    // Integer form of near / total ≥ 0.9; total > 0 keeps a picture with no samples from passing
    // with 0 ≥ 0.
    return total > 0 && near * 10 >= total * 9;
}

// The client is made last, once the workspaces, the installed methods, the plan handler and the
// capabilities are all in place.
SelectsLibrary::SelectsLibrary() {
    library.addWorkspace(kWorkspace);
    library.addWorkspace("workspace-2");
    library.install(service);
    selects = std::make_unique<standin::FakeSelectsMethods>(
        service, standin::FakeSelectsMethods::ActiveWorkspace::LeaveToOthers);
    answerPlans();
    offerEveryMethod();
    client = newClient();
}

SelectsLibrary::~SelectsLibrary() {
    // A cancelled task ends on the event loop once the worker it waits for
    // lets go; no slot shows it any more (a changed binding drops a still
    // under way at once), so only the runtime's count tells when it has.
    // A runtime gone first drops its resumption, and the task with all it
    // holds is lost.
    pumpUntil([this] { return runtime.unfinishedTasks() == 0; });
}

void SelectsLibrary::answerPlans() {
    // Each plan request is recorded before it is answered, so plannedVideos also lists videos
    // whose plans fail; a plan echoes the requested mode and gives the video's stream URL.
    service.setMethod("media.get_playback_plan", [this](const nlohmann::json& params) {
        const nlohmann::json& request = params.at("request");
        const std::string video = request.at("videoId");
        const std::string mode = request.at("preferredMode");
        std::lock_guard lock(m_mutex);
        m_planned.push_back(video);
        const auto stream = m_streams.find(video);
        // An unknown video and a refused one fail in the same way, as a method failure the caller
        // sees.
        if (stream == m_streams.end() || m_refused.contains(video)) {
            throw standin::FakeMethodFailure{"No preview for this video."};
        }
        return nlohmann::json{{"mode", mode}, {"streamUrl", stream->second}, {"resolvedSource", "original"}};
    });
}

void SelectsLibrary::offerEveryMethod() {
    std::vector<std::string> capabilities = standin::FakeLibraryMethods::methods();
    capabilities.insert(capabilities.end(), standin::FakeSelectsMethods::capabilities().begin(),
                        standin::FakeSelectsMethods::capabilities().end());
    service.setCapabilities(capabilities);
}

std::shared_ptr<const LumraDaemonClient> SelectsLibrary::newClient() const {
    return std::make_shared<LumraDaemonClient>(LumraConnection(service.dataDirectory(), service.port()));
}

// Traffic is the service's request count plus every stream request the media server has seen. The
// loop pumps in 50 ms steps until three steps in a row bring no new request, giving up after 40
// steps, so it waits at least 150 ms and at most about 2 s.
void SelectsLibrary::drain() {
    const auto traffic = [this] {
        size_t media = 0;
        std::lock_guard lock(m_mutex);
        for (const auto& [video, url] : m_streams) {
            media += this->media.requestCount(streamPath(video));
        }
        return service.requestCount() + media;
    };
    size_t seen = traffic();
    int quiet = 0;
    for (int round = 0; round < 40 && quiet < 3; ++round) {
        pumpFor(std::chrono::milliseconds(50));
        const size_t now = traffic();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
}

void SelectsLibrary::addVideo(const std::string& id, const fs::path& file) {
    const standin::FakeMediaFacts facts = standin::FakeMediaFacts::probe(file);
    // The duration in seconds is frames times frame duration: the red-then-blue clip's 50 frames
    // at 1/25 s give 2.0 s.
    const double duration = double(facts.frameCount) * facts.frameDuration();
    library.addVideo(kWorkspace,
                     standin::FakeVideo{.id = id, .filePath = file.string(), .duration = duration, .media = facts});
    selects->setVideoPath(id, file.string());
    const std::string path = streamPath(id);
    const std::string url = media.serve(path, file);
    // Only the tables shared with the plan handler need the lock; the library and selects calls
    // above run without it.
    std::lock_guard lock(m_mutex);
    m_videoFacts[id] = facts;
    m_streams[id] = url;
}

void SelectsLibrary::refusePlan(const std::string& id) {
    std::lock_guard lock(m_mutex);
    m_refused.insert(id);
}

std::vector<std::string> SelectsLibrary::plannedVideos() const {
    std::lock_guard lock(m_mutex);
    return m_planned;
}

std::string SelectsLibrary::streamPath(const std::string& id) const {
    return "/streams/" + id + ".mp4";
}

// The source origin is the start timecode in seconds, e.g. a timecode of 250 frames at 25 fps
// gives 10.0 s. An empty name becomes the video id and first frame, as "v1 0" for frames starting
// at 0 of v1.
LumraSelectsRange SelectsLibrary::range(const std::string& video, FrameRange frames, const std::string& name) const {
    std::lock_guard lock(m_mutex);
    const auto known = m_videoFacts.find(video);
    // Videos not added here: 25 fps from zero.
    const standin::FakeMediaFacts facts = known != m_videoFacts.end() ? known->second : standin::FakeMediaFacts{};
    return LumraSelectsRange{.videoID = video,
                             .name = name.empty() ? video + " " + std::to_string(frames.start) : name,
                             .frames = frames,
                             .frameDuration = facts.frameDuration(),
                             .sourceOrigin = double(facts.timecodeFrames) * facts.frameDuration()};
}

std::string SelectsLibrary::seedList(const std::string& name, const std::vector<LumraSelectsRange>& ranges,
                                     const std::string& workspace) {
    // Goes straight to the selects store rather than through the client, so the coordinator first
    // sees the list on its next reload.
    const std::string list = selects->createList(workspace, name);
    for (const LumraSelectsRange& range : ranges) {
        selects->addItem(workspace, list, range.input());
    }
    return list;
}

} // namespace lumra::testing
