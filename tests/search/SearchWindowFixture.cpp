/*
 * Builds the shared setup for search window tests: a fake library service with two transcribed
 * videos, an environment that points the window at that service and at a scratch applications
 * folder, and the window's view on demand. The constructor records which home folders the default
 * data folder would add, and the destructor removes them again after draining the window's tasks.
 * Tests call show or showConnected before reading children, since child() goes through the
 * window's view. Helpers add real clips, select results, swap in fake players and stage an
 * installed profile or Lumra bundle.
 */
#include "SearchWindowFixture.h"

#include "FakeClip.h"

#include "service/LumraTranscriptSegment.h"
#include "HangBound.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QThread>

#include <unistd.h>

#include <fstream>

namespace lumra::testing {

namespace fs = std::filesystem;

namespace {

// The process ID makes each test process's identifier, and so its default data folder, different
// from any other running at the same time.
std::string processBundleIdentifier() {
    return "com.lumra.Lumra.windowtest" + std::to_string(::getpid());
}

// All videos share one source and last 20 s; 500 frames at that length is 25 fps.
standin::FakeVideo video(const std::string& id, const std::string& name,
                         std::vector<LumraTranscriptSegment> transcript) {
    standin::FakeVideo made;
    made.id = id;
    made.filePath = "/media/library/" + name;
    made.duration = 20.0;
    made.mediaType = "video";
    made.sourceId = "source-1";
    made.cleanTranscript = std::move(transcript);
    made.media = standin::FakeMediaFacts{.frameCount = 500};
    return made;
}

} // namespace

// Members initialise in their declared order in the header, so bundleIdentifier is ready when
// defaultDataFolder is built from it.
SearchWindowFixture::SearchWindowFixture()
    : defaultPort(unusedListeningPort()), bundleIdentifier(processBundleIdentifier()),
      defaultDataFolder(LumraConnection::accountHome() / "Library" / "Application Support" / bundleIdentifier) {
    // Walks up from the data folder and stops at the first ancestor that exists, so only folders
    // this run could add are recorded, deepest first.
    for (fs::path folder = defaultDataFolder; !fs::exists(folder); folder = folder.parent_path()) {
        m_createdHomeFolders.push_back(folder);
    }
    fs::create_directories(applications);
    library.install(service);
    library.addWorkspace(kWorkspace);
    library.addVideo(kWorkspace, video("video-1", "harbour.mov",
                                       {{.text = "the boats leave the harbour", .startTime = 1.0, .endTime = 3.0},
                                        {.text = "gulls over the water", .startTime = 5.0, .endTime = 7.0}}));
    library.addVideo(kWorkspace, video("video-2", "market.mov",
                                       {{.text = "a market by the harbour", .startTime = 2.0, .endTime = 4.0}}));
    // connectionEnvironment returns this map when it is called, so tests that change or clear it
    // before connecting steer the window.
    variables = {{"LUMRA_NLE_DAEMON_PORT", std::to_string(service.port())},
                 {"LUMRA_NLE_DATA_DIR", service.dataDirectory().string()}};
    LumraSelectsIntegration::Services selects;
    selects.applicationFolders = std::vector<fs::path>{applications};
    environment = std::make_unique<LumraSearchEnvironment>(LumraSearchEnvironment{
        .runtime = runtime,
        .defaults = *defaults,
        .workspace = workspace,
        .folderChooser = chooser,
        .locator = ApplicationLocator({applications}),
        .system = LumraSystemSettings{.lumraAppBundleIdentifier = bundleIdentifier, .lumraDefaultPort = defaultPort},
        .search = LumraSearchSettings{.containerBundleIdentifier = "com.lumra.FinalCut.test",
                                      .trialPage = "https://lumra.example/trial",
                                      .frenchTrialPage = "https://lumra.example/fr/trial"},
        .lumraApplicationPath = applications / "Lumra.app",
        .connectionEnvironment = [this] { return variables; },
        .activations = activations,
        .openURL = [this](const std::string& url) { openedURLs.push_back(url); },
        .localizations = BundleLocalizations{.development = "en", .available = {"en", "fr"}},
        .preferredLanguages = [this] { return languages; },
        .documentChooser = nullptr,
        .selects = selects,
        // The reader the built container carries.
        .thumbnailReader = fs::path(LUMRA_CONTAINER_BUNDLE) / "Contents/Helpers/LumraThumbnailReader",
    });
    environment->serviceClock = serviceClock;
}

SearchWindowFixture::~SearchWindowFixture() {
    window.reset();
    // Tasks of the window that were cancelled end on the event loop, before
    // the runtime goes; one waiting for a frame ends when the frame is made.
    pumpUntil([&] { return runtime.unfinishedTasks() == 0; });
    // Error codes keep cleanup from throwing in the destructor when a folder was never made or is
    // already gone.
    std::error_code ignored;
    fs::remove_all(defaultDataFolder, ignored);
    // Deepest first, so each child is removed before its parent is tried; a parent that still
    // holds anything stays.
    for (const fs::path& folder : m_createdHomeFolders) {
        if (folder != defaultDataFolder) {
            fs::remove(folder, ignored); // only while empty
        }
    }
}

standin::FakeVideo SearchWindowFixture::transcribedVideo(const std::string& id, const std::string& name,
                                                        const std::string& words) {
    return video(id, name, {{.text = words, .startTime = 1.0, .endTime = 3.0}});
}

std::unique_ptr<LumraSearchViewController> SearchWindowFixture::makeWindow() {
    return std::make_unique<LumraSearchViewController>(*environment);
}

// The window is made only when none exists, so a test can reset it and call show again to get a
// fresh one.
QWidget* SearchWindowFixture::show(QSize size) {
    if (!window) {
        window = makeWindow();
    }
    QWidget* view = window->view();
    view->resize(size);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view, kHangBoundMilliseconds));
    return view;
}

bool SearchWindowFixture::settle() {
    return pumpUntil([&] {
        return !window->isConnecting() && !window->isRunning(Slot::Work) && !window->isRunning(Slot::WorkspaceWork) &&
               !window->isRunning(Slot::ScopeWork) && !window->isRunning(Slot::HandoffWork);
    });
}

QWidget* SearchWindowFixture::showConnected(QSize size) {
    QWidget* view = show(size);
    EXPECT_TRUE(settle());
    EXPECT_TRUE(window->connectionReady());
    // Being connected is not enough: the workspace ID must be known and its scope load finished
    // before searches behave as expected.
    EXPECT_TRUE(pumpUntil([&] { return window->workspaceID().has_value() && !window->isRunning(Slot::ScopeWork); }));
    return view;
}

void SearchWindowFixture::addClipVideo(const std::string& id, const std::string& words, double start, double end,
                                       double seconds, const std::string& videoCodec, const std::string& frameRate,
                                       const std::optional<std::string>& thumbnailPath) {
    standin::FakeClip clip;
    clip.seconds = seconds;
    clip.videoCodec = videoCodec;
    clip.frameRate = frameRate;
    standin::FakeVideo made;
    made.id = id;
    // H.264 clips use the clip's cached file; any other codec is rendered into the scratch folder
    // as "<id>.mp4".
    if (videoCodec == "libx264") {
        made.filePath = clip.cachedFile().string();
    } else {
        // Other codecs go in an MP4 container, which every one of them fits.
        const fs::path file = scratch / (id + ".mp4");
        clip.render(file);
        made.filePath = file.string();
    }
    made.fileName = id + ".mov";
    made.duration = seconds;
    made.mediaType = "video";
    made.sourceId = "source-1";
    made.cleanTranscript = {{.text = words, .startTime = start, .endTime = end}};
    made.thumbnailPath = thumbnailPath;
    library.addVideo(kWorkspace, std::move(made));
}

void SearchWindowFixture::selectTranscriptLine(const QString& words) {
    child<QLineEdit>("query")->setText(words);
    window->search();
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::Work); }));
    auto* table = child<QTableView>("table");
    // ClearAndSelect replaces the selection, so if several rows have a match start the last one
    // stays selected.
    for (size_t i = 0; i < window->results().size(); ++i) {
        if (window->results()[i].matchStartTime) {
            table->selectionModel()->select(table->model()->index(static_cast<int>(i), 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
    }
}

void SearchWindowFixture::useFakePlayers() {
    // Every player made is kept in players, so a test can reach it and it outlives the window's
    // own reference.
    environment->makePlayer = [this](std::shared_ptr<MediaAsset>) {
        auto player = std::make_shared<FakeMediaPlayer>();
        player->setStatus(MediaPlayerStatus::ReadyToPlay);
        player->setReadyForDisplay(true);
        players.push_back(player);
        return player;
    };
}

void SearchWindowFixture::useInstalledProfileWithoutService() {
    // With no variables the connection falls back to the default port and data folder; defaultPort
    // is a free port, so nothing answers there.
    variables.clear();
    const fs::path token = LumraConnection(defaultDataFolder, defaultPort).tokenFile();
    fs::create_directories(token.parent_path());
    std::ofstream(token) << std::string(64, 'a') << "\n";
}

void SearchWindowFixture::installLumraApp() {
    const fs::path bundle = applications / "Lumra.app";
    fs::create_directories(bundle / "Contents" / "MacOS");
    // The plist carries the fixture's bundle identifier, so the locator, which looks only in the
    // scratch applications folder, finds this bundle as Lumra.
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>CFBundleIdentifier</key><string>" << bundleIdentifier << "</string>"
        << "<key>CFBundleExecutable</key><string>Lumra</string></dict></plist>\n";
    const fs::path program = bundle / "Contents" / "MacOS" / "Lumra";
    std::ofstream(program) << "#!/bin/sh\nexit 0\n";
    // Adds owner read, write and execute to the existing bits so the script can run.
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
}

} // namespace lumra::testing
