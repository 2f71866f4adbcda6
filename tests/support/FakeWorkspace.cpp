/*
 * Stands in for the system workspace in tests: it keeps a list of fake running applications and a
 * record of every open call, both guarded by one mutex. open() records the call and runs the
 * optional onOpen hook, then reuses a live application at the same bundle path or starts a new one
 * with the next pid and the identifier read from the bundle. It activates the application when
 * asked and hands it to the completion.
 */
#include "FakeWorkspace.h"

#include "apps/ApplicationBundle.h"

namespace lumra::testing {

FakeRunningApplication::FakeRunningApplication(pid_t pid, std::string bundleIdentifier,
                                               std::optional<std::filesystem::path> location)
    : m_pid(pid), m_bundleIdentifier(std::move(bundleIdentifier)), m_location(std::move(location)) {}

// A terminated application cannot be activated; each successful call adds one to the activation
// count.
bool FakeRunningApplication::activate() {
    if (isTerminated()) {
        return false;
    }
    ++m_activations;
    return true;
}

std::shared_ptr<FakeRunningApplication> FakeWorkspace::addRunning(std::string bundleIdentifier,
                                                                 std::optional<std::filesystem::path> location) {
    std::lock_guard lock(m_mutex);
    // Pids come from m_nextPid, which only increases, so each application gets its own.
    auto application = std::make_shared<FakeRunningApplication>(m_nextPid++, std::move(bundleIdentifier),
                                                                std::move(location));
    m_running.push_back(application);
    return application;
}

std::vector<FakeWorkspace::OpenCall> FakeWorkspace::openCalls() const {
    std::lock_guard lock(m_mutex);
    return m_openCalls;
}

void FakeWorkspace::reset() {
    std::lock_guard lock(m_mutex);
    m_running.clear();
    m_openCalls.clear();
}

std::vector<std::shared_ptr<RunningApplication>> FakeWorkspace::runningApplications() {
    std::lock_guard lock(m_mutex);
    // Returns a copy converted to base-class pointers, so callers iterate without holding the
    // lock.
    return {m_running.begin(), m_running.end()};
}

void FakeWorkspace::open(const std::filesystem::path& bundlePath, const OpenConfiguration& configuration,
                         OpenCompletion completion) {
    const OpenCall call{bundlePath, configuration};
    {
        std::lock_guard lock(m_mutex);
        m_openCalls.push_back(call);
    }
    // An exception from onOpen goes to the completion in place of an application; the call stays
    // recorded and nothing is started.
    try {
        if (onOpen) {
            onOpen(call);
        }
    } catch (...) {
        completion(nullptr, std::current_exception());
        return;
    }
    std::shared_ptr<FakeRunningApplication> application;
    {
        std::lock_guard lock(m_mutex);
        // Reuse happens only for an Existing instance with no documents; when several live
        // applications match, the last one in the list wins.
        if (configuration.instance == OpenConfiguration::Instance::Existing && configuration.documents.empty()) {
            for (const auto& running : m_running) {
                if (running->bundleLocation() == bundlePath && !running->isTerminated()) {
                    application = running;
                }
            }
        }
        if (!application) {
            // A bundle that cannot be read still starts an application, with an empty identifier.
            const auto bundle = ApplicationBundle::read(bundlePath);
            application = std::make_shared<FakeRunningApplication>(
                m_nextPid++, bundle ? bundle->bundleIdentifier() : std::string(), bundlePath);
            m_running.push_back(application);
        }
    }
    // Activated after the lock is released, just before the completion receives the application.
    if (configuration.activation == OpenConfiguration::Activation::Activate) {
        application->activate();
    }
    completion(application, nullptr);
}

} // namespace lumra::testing
