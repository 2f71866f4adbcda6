/*
 * Starts the viewer process: it picks an offscreen Qt platform when no display is found, creates
 * the application with its appearance and translations, then builds the clock, executor, task
 * runtime, workspace, accessibility, log and trust that FinalCutViewer is given. The viewer opens
 * and closes the permission window through callbacks wired here, and onTerminate ends the event
 * loop. After the loop, a reveal that has started is given up to two seconds to finish before the
 * window is deleted and the process returns 0.
 */
#include "FinalCutViewerMain.h"

#include "PermissionWindow.h"
#include "accessibility/SettingAccessibilityTrust.h"
#include "accessibility/SystemAccessibility.h"
#include "apps/SystemWorkspace.h"
#include "chrome/LumraAppearance.h"
#include "localization/Localization.h"
#include "logging/SyslogLogger.h"
#include "reveal/RevealBundleMarker.h"
#include "reveal/RevealFolder.h"
#include "settings/SettingsStore.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "viewer/FinalCutViewer.h"
#include "windowing/DisplayRequired.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace lumra {

namespace {

const char* const kBundleIdentifier = LUMRA_VIEWER_BUNDLE_IDENTIFIER;

// The window can only be shown where there is a display; without one the
// reveal still runs and reports, so the program must not stop at start-up.
void chooseHeadlessPlatformWithoutDisplay() {
    // Either variable counts as a display, even if it is empty.
    const bool hasDisplay = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
    // A platform the user chose is left alone. This must run before the QApplication exists, which
    // is why run calls it first.
    if (!hasDisplay && std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
}

std::filesystem::path homeFolder() {
    // Only an absolute HOME is used. An empty or relative one falls through to the password
    // database.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r stores the entry's strings in this buffer. An entry that needs more room fails
    // the call and ends at "/".
    char buffer[4096];
    if (getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    // The last resort when neither HOME nor the password database gives a folder.
    return "/";
}

void installTranslations() {
    // Translations are installed only when running from a bundle. Otherwise the texts stay as
    // written.
    if (const auto bundle = RevealBundleMarker::bundleLocation()) {
        const std::filesystem::path table = *bundle / "Contents" / "Resources" / "Localizable.json";
        std::error_code error;
        // The error_code form keeps exists from throwing. A missing or unreadable table leaves the
        // default texts.
        if (std::filesystem::exists(table, error)) {
            Localization::install(Localization::loadFile(table.string()));
        }
    }
}

} // namespace

std::vector<std::filesystem::path> FinalCutViewerMain::documents(const std::vector<std::string>& arguments) {
    // For example, "--request /tmp/r" opens nothing, while "a.req b.req" opens two documents.
    if (std::find(arguments.begin(), arguments.end(), "--request") != arguments.end()) {
        return {};
    }
    // Every other argument becomes a path as it stands, including any option other than
    // "--request".
    return std::vector<std::filesystem::path>(arguments.begin(), arguments.end());
}

std::filesystem::path FinalCutViewerMain::cachesFolder() {
    // The same rule as HOME: only an absolute value is used.
    if (const char* caches = std::getenv("XDG_CACHE_HOME"); caches != nullptr && caches[0] == '/') {
        return caches;
    }
    return homeFolder() / ".cache";
}

int FinalCutViewerMain::run(int argc, char** argv) {
    chooseHeadlessPlatformWithoutDisplay();
    const std::unique_ptr<QApplication> application = DisplayRequired::application(argc, argv);
    // Closing the permission window must not end the program. Only onTerminate ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    LumraAppearance::install(*application);
    installTranslations();
    // Qt has taken its own options out of argv; paths stay as their bytes.
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);

    SystemClock clock;
    QtMainExecutor executor;
    TaskRuntime runtime(executor, clock);
    SystemWorkspace workspace;
    SystemAccessibility accessibility;
    SyslogLogger log(kBundleIdentifier, SyslogLogger::Echo::StandardError);
    SettingAccessibilityTrust trust(SettingsStore::programFile(kBundleIdentifier), log);
    // With this error_code, a failing current_path yields an empty path instead of throwing.
    std::error_code noCurrentFolder;
    FinalCutViewer viewer({
        .bundleIdentifier = kBundleIdentifier,
        .runtime = runtime,
        .workspace = workspace,
        .accessibility = accessibility,
        .trust = trust,
        .log = log,
        .revealParent = RevealFolder::defaultParent(),
        .cachesFolder = cachesFolder(),
        .currentFolder = std::filesystem::current_path(noCurrentFolder),
    });

    // The QPointer becomes null if the window is destroyed, which the close callback and the final
    // delete rely on.
    QPointer<PermissionWindow> window;
    viewer.onShowPermissionWindow = [&] {
        window = new PermissionWindow;
        // Closing only hides the window, so it survives until the explicit delete after the loop.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        // These capture viewer by reference. That holds because the window is deleted before
        // viewer goes out of scope.
        window->onOpenSettings = [&viewer] { viewer.openSettings(); };
        window->onCancel = [&viewer] { viewer.cancel(); };
        window->present();
    };
    viewer.onClosePermissionWindow = [&] {
        if (window) {
            window->close();
        }
    };
    // Ends QApplication::exec below with status 0.
    viewer.onTerminate = [] { QCoreApplication::exit(0); };

    viewer.applicationDidFinishLaunching(arguments);
    viewer.open(documents(arguments));
    QApplication::exec();

    // A reveal cancelled from its window ends at its next resumption; give
    // it that turn so that it releases what it holds before the process goes.
    QElapsedTimer waited;
    waited.start();
    // Runs events in 20 ms slices with a 5 ms sleep between them, giving up once 2000 ms have
    // passed even if the reveal has not finished.
    while (viewer.hasStarted() && !viewer.isFinished() && waited.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // If no window was ever shown, the QPointer is null and the delete does nothing.
    delete window;
    return 0;
}

} // namespace lumra
