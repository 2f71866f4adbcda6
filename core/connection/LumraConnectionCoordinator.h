#pragma once

#include "service/LumraApplicationState.h"
#include "service/LumraConnection.h"
#include "service/LumraConnectionProgress.h"
#include "settings/LumraSystemSettings.h"
#include "tasks/Task.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace lumra {

class ApplicationLocator;
class Clock;
class FolderChooser;
class LumraDaemonClient;
class RunningApplication;
class ScopedFolderAccess;
class SettingsStore;
class Workspace;

// The one object that knows which data folder the panel may read and whether
// the Lumra application is installed, open or closed. It turns a request to
// connect into a client whose health check has just passed: it asks for the
// data folder when needed, launches the application when it is closed and
// nothing answers on its port, waits while the service starts, and
// remembers a newly authorised folder. Lives on the main thread.
class LumraConnectionCoordinator {
public:
    static constexpr const char* kBookmarkKey = "LumraLibraryConnection";
    static constexpr const char* kApplicationPath = "/Applications/Lumra.app";

    enum class Mode { Silent, Interactive };
    enum class Folder { Keep, Choose };
    enum class Activation { Activate, Background };

    // What the coordinator reaches of the system; tests replace each part.
    struct Platform {
        Workspace& workspace;
        FolderChooser& folderChooser;
        const ApplicationLocator& locator;
        LumraSystemSettings settings;
        // Looked at first, before the locator's search by identifier.
        std::filesystem::path applicationPath = kApplicationPath;
        // Read anew by every operation; nothing about it is cached.
        std::function<LumraConnection::Environment()> environment = &LumraConnection::processEnvironment;
        // What the service's time-outs are counted on, for every client made
        // here; real time when empty.
        std::shared_ptr<Clock> serviceClock;
    };
    using LocateApp = std::function<std::optional<std::filesystem::path>()>;
    using Report = std::function<void(LumraConnectionProgress)>;

    // Restores the folder authorised earlier from `defaults`; never fails.
    LumraConnectionCoordinator(SettingsStore& defaults, Platform platform, LocateApp locateApp = {});
    ~LumraConnectionCoordinator();
    LumraConnectionCoordinator(const LumraConnectionCoordinator&) = delete;
    LumraConnectionCoordinator& operator=(const LumraConnectionCoordinator&) = delete;

    // ExternalProfile too when the environment gives no valid connection.
    LumraApplicationState applicationState() const;
    // The authorised folder, while access to it is held.
    std::optional<std::filesystem::path> authorizedFolder() const;

    // A client whose health check has just passed. `report` is called on the
    // main thread as each step begins. A folder the user chose is remembered
    // only once its check has passed; any failure, cancellation included,
    // leaves the authorised folder and the stored bookmark as they were.
    Task<std::shared_ptr<LumraDaemonClient>> connect(Mode mode, Folder folder, Report report);
    // Launches the Lumra application of the current connection, even when a
    // service already answers on its port; brings an open one forward, or
    // with Background leaves it alone.
    Task<void> openLumra(Activation activation);
    // Starts the Lumra application with the file; the workspace's failure
    // comes through unchanged. A running application takes files only when it
    // starts and a second process of its bundle would fight it for the port,
    // so a running one is brought forward instead and the file is reported as
    // not opened (a LumraError).
    Task<void> openSourceInLumra(std::filesystem::path mediaFile);

private:
    LumraConnection environmentConnection() const;
    LumraConnection effectiveConnection(const LumraConnection& environment) const;
    bool isInstalledProfile(const LumraConnection& connection) const;
    std::optional<std::filesystem::path> installedApp() const;
    LumraApplicationState applicationState(const LumraConnection& connection) const;
    std::filesystem::path lumraApp(const LumraConnection& connection) const;
    // A listed process of the Lumra application at `application`, even one
    // that has terminated since; a copy that runs from elsewhere does not
    // count.
    std::shared_ptr<RunningApplication> runningLumra(const std::filesystem::path& application) const;
    Task<void> openLumra(LumraConnection connection, Activation activation);
    std::filesystem::path authorize(const std::filesystem::path& suggested, const CancellationToken& token);

    SettingsStore& m_defaults;
    Platform m_platform;
    LocateApp m_locateApp;
    std::unique_ptr<ScopedFolderAccess> m_scopedDirectory;
};

} // namespace lumra
