#include "CoordinatorFixture.h"

#include "UnusedPort.h"
#include "bookmarks/FolderBookmark.h"
#include "settings/LumraSystemSettings.h"
#include "tasks/CancellationError.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <thread>

#ifndef LUMRA_STANDIN_PROGRAM
#error "LUMRA_STANDIN_PROGRAM must name the stand-in program of the Lumra application"
#endif

namespace lumra::testing {

namespace fs = std::filesystem;

namespace {

// The process id keeps test processes that run at the same time from sharing an identifier, and
// with it a data folder under the real home.
std::string processBundleIdentifier() {
    return "com.lumra.Lumra.test" + std::to_string(::getpid());
}

fs::path defaultDataFolderFor(const std::string& identifier) {
    return LumraConnection::accountHome() / "Library" / "Application Support" / identifier;
}


} // namespace

// Rethrows to learn the type. A null pointer (the task succeeded) or any other exception records a
// test failure and returns a placeholder error, so the calling test can go on comparing.
LumraError lumraErrorOf(const std::exception_ptr& failure) {
    if (!failure) {
        ADD_FAILURE() << "expected a LumraError, the task succeeded";
        return LumraError::message("<none>");
    }
    try {
        std::rethrow_exception(failure);
    } catch (const LumraError& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "expected a LumraError, got: " << other.what();
    } catch (...) {
        ADD_FAILURE() << "expected a LumraError, got something else";
    }
    return LumraError::message("<other>");
}

// False both for a null pointer and for any exception that is not a CancellationError.
bool isCancellation(const std::exception_ptr& failure) {
    if (!failure) {
        return false;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

CoordinatorFixture::CoordinatorFixture()
    : bundleIdentifier(processBundleIdentifier()),
      defaultDataFolder(defaultDataFolderFor(bundleIdentifier)),
      defaultPort(unusedListeningPort()),
      otherPort(unusedListeningPort(defaultPort)) {
    // Only the folders that this test makes under the home folder are
    // removed again, innermost first.
    for (fs::path folder = defaultDataFolder; !fs::exists(folder); folder = folder.parent_path()) {
        // Collects each missing ancestor until one exists: with only "Library" present, it records
        // the identifier folder, then "Application Support".
        m_createdHomeFolders.push_back(folder);
    }
    // Made only after the walk, which has to see what was missing beforehand.
    fs::create_directories(defaultDataFolder);
    fs::create_directories(applications);
    fs::create_directories(userApplications);
    // A launched stand-in finds its default data folder by itself, from the
    // identifier in its bundle, as the Lumra application does.
    ::unsetenv("LUMRA_FAKE_DATA_DIR");
    // And a stand-in launched without a port (to open a file) listens on the
    // default port of the tests, not the machine's.
    ::setenv("LUMRA_DAEMON_PORT", std::to_string(defaultPort).c_str(), 1);
}

CoordinatorFixture::~CoordinatorFixture() {
    killLaunchedProcesses();
    std::error_code ignored;
    fs::remove_all(defaultDataFolder, ignored);
    // Innermost first, so each parent is already empty when tried, unless something else was put
    // in it.
    for (const fs::path& folder : m_createdHomeFolders) {
        if (folder != defaultDataFolder) {
            fs::remove(folder, ignored); // only while empty
        }
    }
}

std::unique_ptr<LumraConnectionCoordinator> CoordinatorFixture::makeCoordinator(
    LumraConnectionCoordinator::LocateApp locateApp) {
    // The environment is read on each call, so a test may change it after making the coordinator.
    LumraConnectionCoordinator::Platform platform{
        .workspace = workspace,
        .folderChooser = chooser,
        .locator = locator,
        .settings = LumraSystemSettings{.lumraAppBundleIdentifier = bundleIdentifier, .lumraDefaultPort = defaultPort},
        .applicationPath = lumraApp,
        .environment = [this] { return environment; },
        .serviceClock = serviceClock,
    };
    return std::make_unique<LumraConnectionCoordinator>(*defaults, std::move(platform), std::move(locateApp));
}

// Like the overload above, but on another workspace and without a LocateApp.
std::unique_ptr<LumraConnectionCoordinator> CoordinatorFixture::makeCoordinator(Workspace& otherWorkspace) {
    LumraConnectionCoordinator::Platform platform{
        .workspace = otherWorkspace,
        .folderChooser = chooser,
        .locator = locator,
        .settings = LumraSystemSettings{.lumraAppBundleIdentifier = bundleIdentifier, .lumraDefaultPort = defaultPort},
        .applicationPath = lumraApp,
        .environment = [this] { return environment; },
        .serviceClock = serviceClock,
    };
    return std::make_unique<LumraConnectionCoordinator>(*defaults, std::move(platform));
}

void CoordinatorFixture::installApp(const fs::path& bundle, const std::string& identifier, Program program) {
    fs::create_directories(bundle / "Contents" / "MacOS");
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>CFBundleIdentifier</key><string>" << identifier << "</string>"
        << "<key>CFBundleExecutable</key><string>Lumra</string></dict></plist>\n";
    // Any other Program leaves the bundle with a property list and no executable.
    if (program == Program::FakeService) {
        // A copy, not a link: the running process is told by where its
        // program lies.
        fs::copy_file(LUMRA_STANDIN_PROGRAM, bundle / "Contents" / "MacOS" / "Lumra",
                      fs::copy_options::overwrite_existing);
        fs::permissions(bundle / "Contents" / "MacOS" / "Lumra", fs::perms::owner_all, fs::perm_options::add);
    }
}

// Places the token where LumraConnection expects it for this folder and port (the default port
// when none is given), with 64 'a' characters as its content.
void CoordinatorFixture::writeToken(const fs::path& folder, std::optional<uint16_t> port) {
    const fs::path file = LumraConnection(folder, port.value_or(defaultPort)).tokenFile();
    fs::create_directories(file.parent_path());
    std::ofstream(file) << std::string(64, 'a') << "\n";
}

// Serves in this process, on the default port, with `folder` as its data; the caller owns it.
std::unique_ptr<standin::FakeLibraryService> CoordinatorFixture::startService(const fs::path& folder) {
    return std::make_unique<standin::FakeLibraryService>(
        standin::FakeLibraryService::Options{.port = defaultPort, .dataDirectory = folder});
}

void CoordinatorFixture::storeBookmark(const fs::path& folder) {
    defaults->setData(LumraConnectionCoordinator::kBookmarkKey, FolderBookmark::create(folder));
}

std::optional<SettingsStore::Data> CoordinatorFixture::storedBookmark() const {
    return defaults->data(LumraConnectionCoordinator::kBookmarkKey);
}

// Empty both when nothing is stored and when the stored bookmark no longer resolves.
std::optional<fs::path> CoordinatorFixture::storedFolder() const {
    const auto data = storedBookmark();
    if (!data) {
        return std::nullopt;
    }
    const auto resolved = FolderBookmark::resolve(*data);
    if (!resolved) {
        return std::nullopt;
    }
    return resolved->folder;
}

Task<std::shared_ptr<LumraDaemonClient>> CoordinatorFixture::connect(LumraConnectionCoordinator& coordinator, Mode mode,
                                                                  Folder folder) {
    return coordinator.connect(mode, folder, [this](LumraConnectionProgress progress) {
        // Once any report arrives off the executor's thread, this stays false for the rest of the
        // test.
        reportsOnMainThread = reportsOnMainThread && executor.isCurrentThread();
        reports.push_back(progress);
        if (onReport) {
            onReport(progress);
        }
    });
}

std::vector<pid_t> CoordinatorFixture::launchedProcesses() const {
    std::vector<pid_t> found;
    // Canonical, as the kernel's exe link names the program by its resolved path.
    const fs::path root = fs::canonical(scratch.path());
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        pid_t pid = 0;
        const auto [next, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Skips entries that are not whole numbers, such as "self".
        if (parsed != std::errc() || next != name.data() + name.size()) {
            continue;
        }
        std::error_code linkError;
        const fs::path program = fs::read_symlink(entry->path() / "exe", linkError);
        // A process that ended meanwhile, or whose link cannot be read, is skipped.
        if (linkError) {
            continue;
        }
        const auto [rootEnd, programAt] = std::mismatch(root.begin(), root.end(), program.begin(), program.end());
        // Kept when the whole scratch path is a prefix: /tmp/s against
        // /tmp/s/Apps/Lumra.app/Contents/MacOS/Lumra matches up to its end.
        if (rootEnd == root.end()) {
            found.push_back(pid);
        }
    }
    return found;
}

void CoordinatorFixture::killLaunchedProcesses() {
    const std::vector<pid_t> launched = launchedProcesses();
    for (const pid_t pid : launched) {
        ::kill(pid, SIGTERM);
    }
    // The workspace reaps its children, so a stopped process leaves /proc.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!launchedProcesses().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Whatever is still running after the wait is killed outright.
    for (const pid_t pid : launchedProcesses()) {
        ::kill(pid, SIGKILL);
    }
}

} // namespace lumra::testing
