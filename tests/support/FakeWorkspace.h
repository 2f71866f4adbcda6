#pragma once

#include "apps/Workspace.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace lumra::testing {

// A listed application process that exists only in the fake workspace.
class FakeRunningApplication : public RunningApplication {
public:
    FakeRunningApplication(pid_t pid, std::string bundleIdentifier, std::optional<std::filesystem::path> location);

    pid_t processIdentifier() const override { return m_pid; }
    std::string bundleIdentifier() const override { return m_bundleIdentifier; }
    std::optional<std::filesystem::path> bundleLocation() const override { return m_location; }
    bool isTerminated() const override { return m_terminated.load(); }
    bool activate() override;

    void terminate() { m_terminated = true; }
    int activations() const { return m_activations.load(); }

private:
    pid_t m_pid;
    std::string m_bundleIdentifier;
    std::optional<std::filesystem::path> m_location;
    std::atomic<bool> m_terminated{false};
    std::atomic<int> m_activations{0};
};

// A workspace whose running applications the test lists and whose opens it
// records and answers. Thread-safe: the coordinator opens from a worker.
class FakeWorkspace : public Workspace {
public:
    struct OpenCall {
        std::filesystem::path bundlePath;
        OpenConfiguration configuration;
    };

    // Runs on the opening thread for every open before it completes; a throw
    // fails the open with that error. Without it every open succeeds.
    std::function<void(const OpenCall&)> onOpen;

    std::shared_ptr<FakeRunningApplication> addRunning(std::string bundleIdentifier,
                                                       std::optional<std::filesystem::path> location);
    std::vector<OpenCall> openCalls() const;
    // Forgets every listed process and every open.
    void reset();

    std::vector<std::shared_ptr<RunningApplication>> runningApplications() override;
    // A successful open lists a new process of the bundle, read from its
    // property list, unless a listed one of the same bundle is taken instead
    // (Instance::Existing without documents).
    void open(const std::filesystem::path& bundlePath, const OpenConfiguration& configuration,
              OpenCompletion completion) override;

private:
    mutable std::mutex m_mutex;
    pid_t m_nextPid = 4000;
    std::vector<std::shared_ptr<FakeRunningApplication>> m_running;
    std::vector<OpenCall> m_openCalls;
};

} // namespace lumra::testing
