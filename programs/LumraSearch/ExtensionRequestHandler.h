#pragma once

#include "ExtensionContext.h"

#include <memory>

namespace lumra {

class ViewController;
class ViewControllerRegistry;

// Serves the host's request to show an extension: creates the principal
// view controller class that the extension's property list names, by that
// name, with no nib name and the extension's own bundle.
class ExtensionRequestHandler {
public:
    // Throws ExtensionKitError when the class is not registered under that
    // name. Both must outlive the handler.
    ExtensionRequestHandler(const ExtensionContext& context, const ViewControllerRegistry& registry);

    // Needs the QApplication. Throws ExtensionKitError when the name is
    // registered for a class that is no view controller.
    std::unique_ptr<ViewController> makePrincipalViewController() const;

private:
    const ExtensionContext& m_context;
    const ViewControllerRegistry& m_registry;
};

} // namespace lumra
