/*
 * Factories are kept in a std::map keyed by name, so names() comes back sorted and add()
 * overwrites.
 */
#include "windowing/ViewControllerRegistry.h"

namespace lumra {

void ViewControllerRegistry::add(const std::string& name, Factory factory) {
    m_factories[name] = std::move(factory);
}

bool ViewControllerRegistry::contains(const std::string& name) const {
    return m_factories.contains(name);
}

std::vector<std::string> ViewControllerRegistry::names() const {
    std::vector<std::string> names;
    for (const auto& [name, factory] : m_factories) {
        names.push_back(name);
    }
    return names;
}

std::unique_ptr<ViewController> ViewControllerRegistry::make(const std::string& name,
                                                             std::optional<std::string> nibName,
                                                             std::optional<std::filesystem::path> bundle) const {
    const auto found = m_factories.find(name);
    // A name registered with an empty factory also yields null rather than calling it.
    if (found == m_factories.end() || !found->second) {
        return nullptr;
    }
    // A factory may itself return null; that is passed on unchanged.
    return found->second(std::move(nibName), std::move(bundle));
}

} // namespace lumra
