#pragma once

#include "EventLoopPump.h"

#include "FakeLibraryMethods.h"
#include "FakeLibraryService.h"
#include "FakeSelectsMethods.h"
#include "FixtureMediaServer.h"
#include "ScratchFolder.h"
#include "selects/LumraSelectsRange.h"
#include "service/LumraDaemonClient.h"
#include "settings/SettingsStore.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lumra::testing {


// A clip of ffmpeg's colour sources: one second of red, then one second of
// blue, 25 fps, 160 × 90, H.264 with a key frame every 12 frames, no audio.
// Made on first use and kept in the fixture-clip folder of the temporary
// folder for the test processes that follow.
const std::filesystem::path& redThenBlueClip();
// Whether a picture is mostly this colour.
bool isMostly(const QImage& image, const QColor& colour);

// The library service of the selects tests: a fake service with the library
// methods (videos, exports, ranges), the selects store and the playback plans
// of the videos added here, whose streams a fixture media server serves.
// Tasks run on Qt's event loop.
class SelectsLibrary {
public:
    static constexpr const char* kWorkspace = "workspace-1";

    SelectsLibrary();
    // Runs the event loop until every task of the runtime has ended (for at
    // most 30 s), so that none outlives it; whatever started them must be
    // gone by then.
    ~SelectsLibrary();

    // A library video whose original is `file`, streamed by the media server.
    void addVideo(const std::string& id, const std::filesystem::path& file);
    // A video the library knows but whose playback plan the service refuses.
    void refusePlan(const std::string& id);
    // The videos whose plans were asked for, in order.
    std::vector<std::string> plannedVideos() const;
    // The stream path of a video on the media server.
    std::string streamPath(const std::string& id) const;

    // A range of a video on its own frame grid (25 fps from zero for a
    // video not added here).
    LumraSelectsRange range(const std::string& video, FrameRange frames, const std::string& name = {}) const;
    // Seeds a list (another client's hand) with one moment per range.
    std::string seedList(const std::string& name, const std::vector<LumraSelectsRange>& ranges,
                         const std::string& workspace = kWorkspace);

    std::shared_ptr<const LumraDaemonClient> newClient() const;
    // Runs the event loop until the service and the media server have been
    // quiet for a while, so that calls and streams still under way at the
    // end of a test finish.
    void drain();

    standin::FakeLibraryService service;
    standin::FakeLibraryMethods library;
    std::unique_ptr<standin::FakeSelectsMethods> selects;
    FixtureMediaServer media;
    QtMainExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
    std::unique_ptr<SettingsStore> defaults = SettingsStore::inMemory();
    std::shared_ptr<const LumraDaemonClient> client;

private:
    void answerPlans();
    void offerEveryMethod();

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_streams;
    std::set<std::string> m_refused;
    std::vector<std::string> m_planned;
    std::map<std::string, standin::FakeMediaFacts> m_videoFacts;    // by video
};

} // namespace lumra::testing
