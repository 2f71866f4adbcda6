/*
 * Checks at construction that the property list's principal class is registered, and later asks
 * the registry to make it. Either failure becomes an ExtensionKitError whose text names the class
 * and its Info.plist.
 */
#include "ExtensionRequestHandler.h"

#include "ExtensionKitError.h"

#include "windowing/ViewControllerRegistry.h"

namespace lumra {

namespace {

// For example: the principal class "Search" that /b/Contents/Info.plist names.
std::string origin(const ExtensionContext& context) {
    return "the principal class \"" + context.principalClass + "\" that " +
           (context.bundle / "Contents" / "Info.plist").string() + " names";
}

} // namespace

ExtensionRequestHandler::ExtensionRequestHandler(const ExtensionContext& context, const ViewControllerRegistry& registry)
    : m_context(context), m_registry(registry) {
    if (!m_registry.contains(m_context.principalClass)) {
        throw ExtensionKitError(origin(m_context) + " is not registered");
    }
}

std::unique_ptr<ViewController> ExtensionRequestHandler::makePrincipalViewController() const {
    std::unique_ptr<ViewController> controller =
        m_registry.make(m_context.principalClass, std::nullopt, m_context.bundle);
    // Null means the registered entry produced no view controller.
    if (!controller) {
        throw ExtensionKitError(origin(m_context) + " is not a view controller");
    }
    return controller;
}

} // namespace lumra
