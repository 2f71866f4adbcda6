#include "LumraSearchExtension.h"

#include "ExtensionMain.h"

#include "search/LumraSearchEnvironment.h"
#include "search/LumraSearchViewController.h"
#include "windowing/ViewControllerRegistry.h"

#include <algorithm>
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
    return ExtensionMain::run(argc, argv, registry);
}

} // namespace lumra
