/*
 * Turns a request to connect into a LumraDaemonClient whose health check has passed, and launches
 * the Lumra application or hands it a file through the workspace. The constructor restores a
 * folder bookmark from the settings store and holds scoped access to it. effectiveConnection then
 * uses that folder as the data directory while keeping the environment's port. connect decides
 * whether a folder must be chosen, may open the application and show the folder chooser, and
 * checks the service, waiting for readiness on a retryable error; only after all that does it
 * store the new bookmark and adopt its access. openThroughWorkspace turns the workspace's
 * completion callback into a task by blocking a worker thread on a promise.
 */
#include "connection/LumraConnectionCoordinator.h"

#include "apps/ApplicationBundle.h"
#include "apps/ApplicationLocator.h"
#include "apps/RunningApplication.h"
#include "apps/Workspace.h"
#include "bookmarks/FolderBookmark.h"
#include "bookmarks/ScopedFolderAccess.h"
#include "dialogs/FolderChooser.h"
#include "service/LumraConnectionReadiness.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "service/ResolvedStandardPath.h"
#include "settings/SettingsStore.h"
#include "tasks/CancellationError.h"
#include "tasks/TaskAwaiters.h"

#include <exception>
#include <future>
#include <string>

namespace lumra {

namespace {

namespace fs = std::filesystem;

// Standardised only, as URL equality compares them.
std::string standardPath(const fs::path& path) {
    // lexically_normal folds "." and ".." without touching the disk but keeps a trailing
    // separator, which the loop strips: "/Applications/./Lumra.app/" becomes
    // "/Applications/Lumra.app", while "/" stays because of the size check.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// Opens through the workspace and waits for its answer on a worker thread.
Task<void> openThroughWorkspace(Workspace& workspace, fs::path application, OpenConfiguration configuration) {
    // The worker ignores its cancellation token, so once started the wait lasts until the
    // workspace calls back; the workspace is captured by reference and must outlive the call.
    co_await runBlocking([&workspace, application = std::move(application),
                          configuration = std::move(configuration)](const CancellationToken&) {
        std::promise<void> opened;
        std::future<void> outcome = opened.get_future();
        workspace.open(application, configuration,
                       [&opened](std::shared_ptr<RunningApplication>, std::exception_ptr error) {
                           if (error) {
                               opened.set_exception(error);
                           } else {
                               opened.set_value();
                           }
                       });
        // get() blocks the worker until the completion runs and rethrows the error it was given,
        // which then reaches the awaiting task.
        outcome.get();
    });
}

} // namespace

// Each early return leaves no folder authorised: no stored data, a bookmark that no longer
// resolves, or access that cannot start.
LumraConnectionCoordinator::LumraConnectionCoordinator(SettingsStore& defaults, Platform platform,
                                                       LocateApp locateApp)
    : m_defaults(defaults), m_platform(std::move(platform)), m_locateApp(std::move(locateApp)) {
    const auto stored = m_defaults.data(kBookmarkKey);
    if (!stored) {
        return;
    }
    const auto resolved = FolderBookmark::resolve(*stored);
    if (!resolved) {
        return;
    }
    m_scopedDirectory = ScopedFolderAccess::start(resolved->folder);
    // Only a stale bookmark whose folder could be opened is rewritten; a fresh one is kept as
    // stored.
    if (!m_scopedDirectory || !resolved->isStale) {
        return;
    }
    try {
        m_defaults.setData(kBookmarkKey, FolderBookmark::create(resolved->folder));
    } catch (const std::exception&) {
        // A stale bookmark that cannot be refreshed is not used; its entry stays.
        m_scopedDirectory.reset();
    }
}

LumraConnectionCoordinator::~LumraConnectionCoordinator() = default;

std::optional<fs::path> LumraConnectionCoordinator::authorizedFolder() const {
    if (!m_scopedDirectory) {
        return std::nullopt;
    }
    return m_scopedDirectory->folder();
}

LumraConnection LumraConnectionCoordinator::environmentConnection() const {
    return LumraConnection::installed(m_platform.environment(), m_platform.settings.lumraAppBundleIdentifier,
                                      m_platform.settings.lumraDefaultPort);
}

// The authorised folder replaces only the data directory: with the environment on port 5000 and
// folder /X held, the result connects to /X on port 5000.
LumraConnection LumraConnectionCoordinator::effectiveConnection(const LumraConnection& environment) const {
    if (m_scopedDirectory) {
        return LumraConnection(m_scopedDirectory->folder(), environment.port());
    }
    return environment;
}

// Builds the installed profile from an empty environment and compares port and resolved data
// directory with it; a LumraError from building or resolving either counts as a different profile
// rather than propagating.
bool LumraConnectionCoordinator::isInstalledProfile(const LumraConnection& connection) const {
    try {
        const LumraConnection installed = LumraConnection::installed({}, m_platform.settings.lumraAppBundleIdentifier,
                                                                     m_platform.settings.lumraDefaultPort);
        return connection.port() == installed.port() &&
               resolvedStandardPath(connection.dataDirectory()) == resolvedStandardPath(installed.dataDirectory());
    } catch (const LumraError&) {
        return false;
    }
}

// An injected locator decides alone, even when it returns nothing. Otherwise the fixed path wins
// if its bundle carries the expected identifier, and a path the locator finds is used only after
// its bundle's identifier is checked again.
std::optional<fs::path> LumraConnectionCoordinator::installedApp() const {
    if (m_locateApp) {
        return m_locateApp();
    }
    const std::string& identifier = m_platform.settings.lumraAppBundleIdentifier;
    const auto fixed = ApplicationBundle::read(m_platform.applicationPath);
    if (fixed && fixed->bundleIdentifier() == identifier) {
        return m_platform.applicationPath;
    }
    if (const auto located = m_platform.locator.applicationPath(identifier)) {
        const auto bundle = ApplicationBundle::read(*located);
        if (bundle && bundle->bundleIdentifier() == identifier) {
            return located;
        }
    }
    return std::nullopt;
}

// Checked in order: a foreign profile before installation, installation before processes. A
// process counts as open only if it carries the identifier, has not terminated and runs from the
// installed bundle's resolved path, so a copy running elsewhere leaves the state Closed.
LumraApplicationState LumraConnectionCoordinator::applicationState(const LumraConnection& connection) const {
    if (!isInstalledProfile(connection)) {
        return LumraApplicationState::ExternalProfile;
    }
    const auto application = installedApp();
    if (!application) {
        return LumraApplicationState::NotInstalled;
    }
    const std::string wanted = resolvedStandardPath(*application);
    for (const auto& running : m_platform.workspace.runningApplications()) {
        if (running->bundleIdentifier() != m_platform.settings.lumraAppBundleIdentifier || running->isTerminated()) {
            continue;
        }
        const auto location = running->bundleLocation();
        if (location && resolvedStandardPath(*location) == wanted) {
            return LumraApplicationState::Open;
        }
    }
    return LumraApplicationState::Closed;
}

LumraApplicationState LumraConnectionCoordinator::applicationState() const {
    try {
        // environmentConnection can throw a LumraError when the environment gives no valid
        // connection; that is reported as ExternalProfile.
        return applicationState(effectiveConnection(environmentConnection()));
    } catch (const LumraError&) {
        return LumraApplicationState::ExternalProfile;
    }
}

fs::path LumraConnectionCoordinator::lumraApp(const LumraConnection& connection) const {
    if (!isInstalledProfile(connection)) {
        throw LumraError::message("Open the Lumra app for this connection, then reconnect.");
    }
    const auto application = installedApp();
    if (!application) {
        throw LumraError::message("Install Lumra in Applications, then connect again.");
    }
    return *application;
}

std::shared_ptr<RunningApplication> LumraConnectionCoordinator::runningLumra(const fs::path& application) const {
    // Compared with the lexical standardPath, not resolvedStandardPath, and terminated processes
    // are not skipped here.
    const std::string wanted = standardPath(application);
    for (const auto& running : m_platform.workspace.runningApplications()) {
        const auto location = running->bundleLocation();
        if (running->bundleIdentifier() == m_platform.settings.lumraAppBundleIdentifier && location &&
            standardPath(*location) == wanted) {
            return running;
        }
    }
    return nullptr;
}

Task<void> LumraConnectionCoordinator::openLumra(LumraConnection connection, Activation activation) {
    const fs::path application = lumraApp(connection);
    // With Background an already listed process of this bundle is left alone; Activate always goes
    // to the workspace, so an open one comes forward.
    if (activation == Activation::Background && runningLumra(application)) {
        co_return;
    }
    OpenConfiguration configuration;
    configuration.activation =
        activation == Activation::Activate ? OpenConfiguration::Activation::Activate
                                           : OpenConfiguration::Activation::Background;
    // No substitution: a process of this very bundle is brought forward, while
    // a copy that runs from elsewhere does not count, so the found application
    // starts as a further instance. Never a second process of the same bundle:
    // it would fight the first for the port.
    configuration.instance = OpenConfiguration::Instance::Existing;
    configuration.environment = {{"LUMRA_DAEMON_PORT", std::to_string(connection.port())}};
    bool failed = false;
    // Cancellation passes through unchanged; any other failure of the workspace is replaced by one
    // user-facing LumraError, its own error dropped.
    try {
        co_await openThroughWorkspace(m_platform.workspace, application, configuration);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        failed = true;
    }
    if (failed) {
        throw LumraError::message("Lumra could not open. Open it from Applications, then reconnect.");
    }
}

// The chooser returns synchronously. Cancellation is checked after it closes, so a connect
// cancelled meanwhile discards the choice; dismissing the chooser without a folder counts as
// cancellation too.
fs::path LumraConnectionCoordinator::authorize(const fs::path& suggested, const CancellationToken& token) {
    FolderChooser::Request request;
    request.title = "Connect to Lumra";
    request.message = "The Lumra folder is already open. Click Allow Connection once; future connections are automatic.";
    request.prompt = "Allow Connection";
    request.startFolder = suggested;
    const auto chosen = m_platform.folderChooser.chooseFolder(request);
    token.throwIfCancelled();
    if (!chosen) {
        throw CancellationError();
    }
    return *chosen;
}

Task<std::shared_ptr<LumraDaemonClient>> LumraConnectionCoordinator::connect(Mode mode, Folder folder, Report report) {
    const TaskContext context = co_await currentContext();
    context.token.throwIfCancelled();
    const bool interactive = mode == Mode::Interactive;
    const bool chooseFolder = folder == Folder::Choose;
    auto notify = [&report](LumraConnectionProgress progress) {
        if (report) {
            report(progress);
        }
    };

    const LumraConnection environment = environmentConnection();
    LumraConnection connection = effectiveConnection(environment);

    // A folder is needed when Choose is asked for, or when authentication reports
    // AuthorizationRequired and no folder access is held; any other authentication error ends the
    // connect.
    bool folderNeeded = chooseFolder;
    if (!chooseFolder) {
        try {
            (void)connection.authentication();
        } catch (const LumraError& error) {
            if (error.kind() != LumraError::Kind::AuthorizationRequired) {
                throw;
            }
            // With access already held, the connect goes on to the check instead of asking again.
            folderNeeded = !m_scopedDirectory;
        }
    }

    // Stops its access by itself unless the connect adopts it.
    std::unique_ptr<ScopedFolderAccess> chosen;
    std::shared_ptr<LumraDaemonClient> client;
    if (!folderNeeded) {
        notify(LumraConnectionProgress::Checking);
        client = std::make_shared<LumraDaemonClient>(connection, m_platform.serviceClock);
    } else {
        // A missing application fails as service unavailable even in Silent mode, before the mode
        // is looked at; Silent otherwise stops here, before any chooser.
        if (!chooseFolder && applicationState(connection) == LumraApplicationState::NotInstalled) {
            throw LumraError::serviceUnavailable();
        }
        if (!interactive) {
            throw LumraError::authorizationRequired();
        }
        // A closed application is started in the background before the chooser appears, but only
        // when nothing answers on its port.
        if (!chooseFolder && applicationState(connection) == LumraApplicationState::Closed) {
            const LumraDaemonClient probe(connection, m_platform.serviceClock);
            if (co_await probe.portAppearsFree()) {
                notify(LumraConnectionProgress::Opening);
                co_await openLumra(connection, Activation::Background);
            }
        }
        context.token.throwIfCancelled();
        notify(LumraConnectionProgress::Authorizing);
        const fs::path picked = authorize(connection.dataDirectory(), context.token);
        // Access to the picked folder is held only by `chosen` until the end, so any later throw
        // releases it.
        chosen = ScopedFolderAccess::start(picked);
        if (!chosen) {
            throw LumraError::authorizationRequired();
        }
        // The picked folder replaces the data directory; the port remains the environment's.
        connection = LumraConnection(picked, environment.port());
        notify(LumraConnectionProgress::Checking);
        client = std::make_shared<LumraDaemonClient>(connection, m_platform.serviceClock);
    }

    // The failure is kept both as an exception_ptr, so a rethrow keeps its original type, and as a
    // copy whose kind and retry flag steer the recovery below.
    std::exception_ptr checkFailure;
    std::optional<LumraError> checkError;
    try {
        co_await client->checkConnection();
    } catch (const LumraError& error) {
        checkFailure = std::current_exception();
        checkError = error;
    }
    // A non-retryable error ends the connect, and ServiceStarting is just waited out. For other
    // retryable errors a Silent connect gives up; an interactive one waits for an open
    // application, starts a closed one when its port is free, and gives up when the port is taken
    // or the application is missing or foreign.
    if (checkError) {
        if (!checkError->canRetryConnection()) {
            std::rethrow_exception(checkFailure);
        }
        if (checkError->kind() == LumraError::Kind::ServiceStarting) {
            notify(LumraConnectionProgress::Waiting);
        } else if (!interactive) {
            std::rethrow_exception(checkFailure);
        } else {
            switch (applicationState(connection)) {
            case LumraApplicationState::Closed:
                if (!(co_await client->portAppearsFree())) {
                    std::rethrow_exception(checkFailure);
                }
                notify(LumraConnectionProgress::Opening);
                co_await openLumra(connection, Activation::Activate);
                notify(LumraConnectionProgress::Waiting);
                break;
            case LumraApplicationState::Open:
                notify(LumraConnectionProgress::Waiting);
                break;
            case LumraApplicationState::NotInstalled:
            case LumraApplicationState::ExternalProfile:
                std::rethrow_exception(checkFailure);
            }
        }
        // The lambda holds the client by shared_ptr, so it stays alive for every check the
        // readiness wait runs.
        co_await LumraConnectionReadiness::wait([client]() -> Task<void> { co_await client->checkConnection(); });
    }

    // Last point to cancel before anything is committed: after this the bookmark is written and
    // the folder adopted.
    context.token.throwIfCancelled();
    if (chosen) {
        // The bookmark is stored before the access is adopted; if creating or storing it throws,
        // `chosen` is destroyed, its access ends and the earlier folder stays authorised.
        m_defaults.setData(kBookmarkKey, FolderBookmark::create(chosen->folder()));
        m_scopedDirectory = std::move(chosen);
    }
    co_return client;
}

// When the application is closed, a service already answering, or a retryable failure with the
// port free, lets the launch go ahead; a non-retryable failure, or a port held by something else,
// is rethrown. In any other state the private openLumra decides, where lumraApp refuses a missing
// or foreign application.
Task<void> LumraConnectionCoordinator::openLumra(Activation activation) {
    const LumraConnection connection = effectiveConnection(environmentConnection());
    if (applicationState(connection) == LumraApplicationState::Closed) {
        const LumraDaemonClient client(connection, m_platform.serviceClock);
        std::exception_ptr checkError;
        bool retryable = false;
        try {
            co_await client.checkConnection();
        } catch (const LumraError& error) {
            checkError = std::current_exception();
            retryable = error.canRetryConnection();
        }
        if (checkError) {
            if (!retryable || !(co_await client.portAppearsFree())) {
                std::rethrow_exception(checkError);
            }
        }
    }
    co_await openLumra(connection, activation);
}

Task<void> LumraConnectionCoordinator::openSourceInLumra(fs::path mediaFile) {
    const LumraConnection connection = effectiveConnection(environmentConnection());
    const fs::path application = lumraApp(connection);
    const std::shared_ptr<RunningApplication> running = runningLumra(application);
    // runningLumra lists terminated processes too, so they are filtered here; a live one is
    // brought forward and the file refused.
    if (running && !running->isTerminated()) {
        running->activate();
        throw LumraError::message("Lumra is open and cannot be handed the original from here. Open it in Lumra.");
    }
    OpenConfiguration configuration;
    configuration.documents = {std::move(mediaFile)};
    configuration.instance = OpenConfiguration::Instance::Existing;
    configuration.activation = OpenConfiguration::Activation::Activate;
    co_await openThroughWorkspace(m_platform.workspace, application, configuration);
}

} // namespace lumra
