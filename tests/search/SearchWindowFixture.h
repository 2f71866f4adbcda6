#pragma once

#include "EventLoopPump.h"
#include "FakeFolderChooser.h"
#include "FakeLibraryMethods.h"
#include "FakeLibraryService.h"
#include "FakeWorkspace.h"
#include "player/FakeMediaPlayer.h"
#include "ScratchFolder.h"
#include "SkippableClock.h"
#include "UnusedPort.h"

#include "search/ApplicationActivations.h"
#include "search/LumraSearchEnvironment.h"
#include "search/LumraSearchViewController.h"
#include "service/LumraConnection.h"
#include "settings/SettingsStore.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/TaskRuntime.h"

#include <QSize>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra::testing {


// A search window against the fake library service on an ephemeral port,
// named through the connection variables, with a library of two videos in
// one workspace. Tasks run on Qt's event loop. The Lumra application is
// looked for only in the scratch folder; a bundle identifier of this process
// names the default data folder, which the fixture removes again.
class SearchWindowFixture : public ::testing::Test {
protected:
    static constexpr const char* kWorkspace = "workspace-1";
    using Slot = LumraSearchViewController::Slot;

    SearchWindowFixture();
    ~SearchWindowFixture() override;

    // A window made with the fixture's environment; its view is not built.
    std::unique_ptr<LumraSearchViewController> makeWindow();
    // Builds the view of `window` (a new one when none), shows it at `size`
    // and waits until it is exposed.
    QWidget* show(QSize size = QSize(782, 471));
    // Pumps until no connect, workspace check, catalog load or handoff job
    // runs.
    bool settle();
    // Shows the window and waits until it is connected and settled.
    QWidget* showConnected(QSize size = QSize(782, 471));

    // A child of the window's view by object name.
    template <class T>
    T* child(const char* name) const {
        return window->view()->findChild<T*>(QString::fromLatin1(name));
    }

    // A library video at "/media/library/<name>", 20 s at 25 fps, found by
    // the words of its one transcript line (1 s to 3 s); for any workspace.
    static standin::FakeVideo transcribedVideo(const std::string& id, const std::string& name,
                                               const std::string& words);
    // A library video whose original is a real clip of `seconds` at
    // `frameRate` (as ffmpeg reads it; H.264 unless told, with a start
    // timecode), found by the words of its one transcript line from `start`
    // to `end`, and naming `thumbnailPath` as its still when given.
    void addClipVideo(const std::string& id, const std::string& words, double start, double end,
                      double seconds = 4.0, const std::string& videoCodec = "libx264",
                      const std::string& frameRate = "25",
                      const std::optional<std::string>& thumbnailPath = std::nullopt);
    // Searches for `words` and selects the result of the transcript line
    // (the one with a match start); waits for the search, not the selection.
    void selectTranscriptLine(const QString& words);
    // Makes the window's players fakes that are ready at once and show a
    // frame, and keeps them.
    void useFakePlayers();
    std::vector<std::shared_ptr<FakeMediaPlayer>> players;

    // Points the connection at the installed profile (default port and
    // data folder, which gets a token), where no service listens.
    void useInstalledProfileWithoutService();
    // A bundle "Lumra.app" in the scratch application folder with the
    // fixture's identifier; its program is a shell script that does nothing.
    void installLumraApp();

    // The installed profile's port: a free one of this test's own rather
    // than the real default, which a stand-in started by hand may hold.
    const uint16_t defaultPort;
    const std::string bundleIdentifier;
    const std::filesystem::path defaultDataFolder;
    ScratchFolder scratch;
    const std::filesystem::path applications = scratch / "Applications";

    standin::FakeLibraryService service;
    standin::FakeLibraryMethods library;
    QtMainExecutor executor;
    // The window's own rules in time run on it (the preview's limits, the
    // waits for a starting service), so a test can fire them once it has
    // seen what they wait for.
    SkippableClock clock;
    TaskRuntime runtime{executor, clock};
    // The service's time-outs: held, so that a machine too busy to answer a
    // health check within its 2 s fails no connect; a test that is about
    // them moves this clock on.
    const std::shared_ptr<SkippableClock> serviceClock =
        std::make_shared<SkippableClock>(SkippableClock::Flow::Held);
    std::unique_ptr<SettingsStore> defaults = SettingsStore::inMemory();
    FakeWorkspace workspace;
    FakeFolderChooser chooser;
    ApplicationActivations activations;
    std::vector<std::string> openedURLs;
    // The user's preferred languages.
    std::vector<std::string> languages{"en-GB"};
    LumraConnection::Environment variables;
    std::unique_ptr<LumraSearchEnvironment> environment;
    std::unique_ptr<LumraSearchViewController> window;

private:
    std::vector<std::filesystem::path> m_createdHomeFolders;
};

} // namespace lumra::testing
