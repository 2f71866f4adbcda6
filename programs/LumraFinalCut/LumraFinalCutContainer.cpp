/*
 * Runs the container program. It configures the standard search environment from the arguments,
 * creates the Qt application and its appearance, and runs the event loop with a delegate that
 * opens the search window once launching has finished. After the loop ends and the delegate is
 * gone, it keeps running the main executor until every task has ended or the time limit below has
 * passed.
 */
#include "LumraFinalCutContainer.h"

#include "chrome/LumraAppearance.h"
#include "search/LumraSearchEnvironment.h"
#include "search/LumraSearchViewController.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/TaskRuntime.h"
#include "windowing/DisplayRequired.h"
#include "windowing/StopSignals.h"
#include "windowing/ViewControllerWindow.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace lumra {

namespace {

// The time limit given to runUntil when waiting for the remaining tasks after the event loop has
// ended.
constexpr std::chrono::seconds kTasksEndingTime{2};

} // namespace

void LumraFinalCutContainer::main(int argc, char** argv) {
    // The std::min(argc, 1) skips the program name, and with argc 0 it gives an empty range
    // instead of starting past argv. For example, with argc 3 the arguments are argv[1] and
    // argv[2].
    LumraSearchEnvironment::configureStandard({
        .programName = "LumraFinalCut",
        .bundleIdentifier = LUMRA_CONTAINER_BUNDLE_IDENTIFIER,
        .arguments = std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
    });
    const std::unique_ptr<QApplication> application = DisplayRequired::application(argc, argv);
    LumraAppearance::install(*application);
    {
        // Scoped to this block, so the delegate and its window are destroyed before the wait for
        // unfinished tasks below.
        LumraFinalCutContainer delegate;
        QApplication::setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());
        // A SIGTERM or SIGINT closes every window, and since the application quits on its last
        // window closing, exec then returns.
        const StopSignals stop([] { QApplication::closeAllWindows(); });
        // Launching has finished once the event loop runs.
        QTimer::singleShot(0, application.get(), [&delegate] { delegate.applicationDidFinishLaunching(); });
        QApplication::exec();
    }
    // The search window cancelled its tasks as it went; each ends at its next
    // turn on the event loop and releases what it holds before the process
    // does.
    const TaskRuntime& runtime = LumraSearchEnvironment::standard().runtime;
    // Runs the executor so that the cancelled tasks get their remaining turns, stopping once none
    // is unfinished or the time limit is reached.
    QtMainExecutor::runUntil([&runtime] { return runtime.unfinishedTasks() == 0; }, kTasksEndingTime);
}

LumraFinalCutContainer::LumraFinalCutContainer() = default;

LumraFinalCutContainer::~LumraFinalCutContainer() = default;

void LumraFinalCutContainer::applicationDidFinishLaunching() {
    // The window takes ownership of the search view controller.
    m_window = std::make_unique<ViewControllerWindow>(std::make_unique<LumraSearchViewController>());
    m_window->setWindowTitle(kWindowTitle);
    m_window->setContentSize(kContentSize);
    m_window->setContentMinSize(kMinimumContentSize);
    m_window->center();
    m_window->makeKeyAndOrderFront();
}

} // namespace lumra
