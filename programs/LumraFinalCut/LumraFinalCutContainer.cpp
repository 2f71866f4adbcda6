#include "LumraFinalCutContainer.h"

#include "chrome/LumraAppearance.h"
#include "search/LumraSearchEnvironment.h"
#include "search/LumraSearchViewController.h"
#include "windowing/StopSignals.h"
#include "windowing/ViewControllerWindow.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <string>
#include <vector>

namespace lumra {

void LumraFinalCutContainer::main(int argc, char** argv) {
    LumraSearchEnvironment::configureStandard({
        .programName = "LumraFinalCut",
        .bundleIdentifier = LUMRA_CONTAINER_BUNDLE_IDENTIFIER,
        .arguments = std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
    });
    QApplication application(argc, argv);
    LumraAppearance::install(application);
    LumraFinalCutContainer delegate;
    QApplication::setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());
    const StopSignals stop([] { QApplication::closeAllWindows(); });
    // Launching has finished once the event loop runs.
    QTimer::singleShot(0, &application, [&delegate] { delegate.applicationDidFinishLaunching(); });
    QApplication::exec();
}

LumraFinalCutContainer::LumraFinalCutContainer() = default;

LumraFinalCutContainer::~LumraFinalCutContainer() = default;

void LumraFinalCutContainer::applicationDidFinishLaunching() {
    m_window = std::make_unique<ViewControllerWindow>(std::make_unique<LumraSearchViewController>());
    m_window->setWindowTitle(kWindowTitle);
    m_window->setContentSize(kContentSize);
    m_window->setContentMinSize(kMinimumContentSize);
    m_window->center();
    m_window->makeKeyAndOrderFront();
}

} // namespace lumra
