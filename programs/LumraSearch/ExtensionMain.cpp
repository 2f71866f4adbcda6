/*
 * Runs an extension in a process of its own. It checks that the kit's class names are registered
 * and finds the bundle. It reads the property list and checks the principal class before any
 * display is needed, then creates the QApplication, the principal controller and the host panel,
 * and runs the event loop. Each failure before the loop prints one line to standard error and
 * returns 1.
 */
#include "ExtensionMain.h"

#include "ExtensionContext.h"
#include "ExtensionHostPanel.h"
#include "ExtensionKitError.h"
#include "ExtensionRequestHandler.h"

#include "chrome/LumraAppearance.h"
#include "reveal/RevealBundleMarker.h"
#include "windowing/DisplayRequired.h"
#include "windowing/StopSignals.h"
#include "windowing/ViewControllerRegistry.h"

#include <QApplication>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

namespace lumra {

namespace {

// Prints a single line of the form "program: reason".
int refuse(const std::string& program, const std::string& reason) {
    std::cerr << program << ": " << reason << "\n";
    return 1;
}

} // namespace

const std::vector<std::string>& ExtensionMain::kitClasses() {
    // Built once, on first call, and shared by registerKitClasses and run.
    static const std::vector<std::string> classes{"ExtensionContext", "ExtensionRequestHandler", "ExtensionHostPanel"};
    return classes;
}

void ExtensionMain::registerKitClasses(ViewControllerRegistry& registry) {
    for (const std::string& name : kitClasses()) {
        // Each name is added with an empty second argument. The names only need to be present so
        // that run's check passes.
        registry.add(name, {});
    }
}

int ExtensionMain::run(int argc, char** argv, const ViewControllerRegistry& registry,
                       const std::function<void()>& whenPanelGone) {
    // With no argv[0], messages are prefixed "extension".
    const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "extension";
    for (const std::string& name : kitClasses()) {
        if (!registry.contains(name)) {
            return refuse(program, "the extension kit's class " + name + " is not registered");
        }
    }
    const std::optional<std::filesystem::path> bundle = RevealBundleMarker::bundleLocation();
    if (!bundle) {
        return refuse(program, "runs only from its bundle, as <bundle>/Contents/MacOS/" + program);
    }
    // Everything that the property list decides is checked before the
    // program needs a display.
    std::optional<ExtensionContext> context;
    // The handler keeps a reference to *context. context is declared first, so it is destroyed
    // after the handler.
    std::optional<ExtensionRequestHandler> handler;
    try {
        context = ExtensionContext::read(*bundle);
        handler.emplace(*context, registry);
    } catch (const ExtensionKitError& error) {
        return refuse(program, error.what());
    }

    const std::unique_ptr<QApplication> application = DisplayRequired::application(argc, argv);
    LumraAppearance::install(*application);
    std::optional<ExtensionHostPanel> panel;
    try {
        // Making the controller needs the QApplication, so this comes after it exists.
        panel.emplace(*context, handler->makePrincipalViewController());
    } catch (const ExtensionKitError& error) {
        return refuse(program, error.what());
    }
    // The handler stays installed until run returns. SIGTERM or SIGINT closes the windows, which
    // ends exec.
    const StopSignals stop([] { QApplication::closeAllWindows(); });
    panel->makeKeyAndOrderFront();
    const int status = QApplication::exec();
    // The panel and its controller go before whenPanelGone, while the application still exists.
    // The application goes when run returns.
    panel.reset();
    if (whenPanelGone) {
        whenPanelGone();
    }
    return status;
}

} // namespace lumra
