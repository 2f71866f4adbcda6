#include "LumraSearchExtension.h"

#include "ExtensionMain.h"

#include "search/LumraSearchEnvironment.h"
#include "search/LumraSearchViewController.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/TaskRuntime.h"
#include "windowing/ViewControllerRegistry.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace lumra {

int LumraSearchExtension::main(int argc, char** argv) {
    ViewControllerRegistry registry;
    ExtensionMain::registerKitClasses(registry);
    LumraSearchViewController::registerClass(registry);
    LumraSearchEnvironment::configureStandard({
        .programName = "LumraSearch",
        .bundleIdentifier = LUMRA_SEARCH_BUNDLE_IDENTIFIER,
        .arguments = std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
    });
    return ExtensionMain::run(argc, argv, registry, [] {
        // The search window cancelled its tasks as it went; each ends at its
        // next turn on the event loop and releases what it holds before the
        // process does.
        const TaskRuntime& runtime = LumraSearchEnvironment::standard().runtime;
        QtMainExecutor::runUntil([&runtime] { return runtime.unfinishedTasks() == 0; }, std::chrono::seconds(2));
    });
}

} // namespace lumra
