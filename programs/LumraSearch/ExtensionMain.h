#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lumra {

class ViewControllerRegistry;

// The extension kit's entry point: what runs an extension program in a
// process of its own, as its host would. The program registers the kit's
// classes and its own view controller classes, then hands over.
class ExtensionMain {
public:
    ExtensionMain() = delete;

    // "ExtensionContext", "ExtensionRequestHandler", "ExtensionHostPanel":
    // the kit's classes, which run() requires. They are not view
    // controllers, so the registry cannot make them.
    static const std::vector<std::string>& kitClasses();
    static void registerKitClasses(ViewControllerRegistry& registry);

    // Checks that the kit's classes are registered, reads the property list
    // of the bundle that the running program lies in, creates its principal
    // view controller and shows it in the host's panel until the panel
    // closes, or SIGTERM or SIGINT closes it. Returns 0 then, and 1 with a
    // sentence on standard error when any step before fails.
    // `whenPanelGone` runs once the panel and its controller are gone, while
    // the application and its event loop still exist.
    static int run(int argc, char** argv, const ViewControllerRegistry& registry,
                   const std::function<void()>& whenPanelGone = {});
};

} // namespace lumra
