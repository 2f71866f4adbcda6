#pragma once

#include "reveal/FinalCutRevealRequest.h"
#include "reveal/FinalCutRevealStatus.h"
#include "tasks/CancellationToken.h"
#include "tasks/Task.h"
#include "tasks/TaskHandle.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

class AccessibilityProvider;
class AccessibilityTrust;
class Logger;
class TaskRuntime;
class Workspace;

// The viewer program's delegate: takes one reveal request, checks it, holds
// the user's single-reveal lock, waits for accessibility trust, drives Final
// Cut Pro's browser and reports each state in the status file beside the
// request, then asks the program to terminate. One reveal per process; all
// calls on the main thread.
class FinalCutViewer {
public:
    static constexpr double kLaunchWait = 3.0;        // seconds without a request before quitting
    static constexpr int kPermissionChecks = 1200;    // every 0.25 s: 300 s
    static constexpr double kPermissionInterval = 0.25;
    // The bridge gives up 420 s after it starts the viewer; a reveal that
    // outlasts it would hold the lock for nothing.
    static constexpr double kRevealTimeLimit = 420.0;
    static constexpr const char* kLogCategory = "handoff";

    struct Environment {
        // Names the lock folder in the caches folder.
        std::string bundleIdentifier;
        TaskRuntime& runtime;
        Workspace& workspace;
        AccessibilityProvider& accessibility;
        AccessibilityTrust& trust;
        Logger& log;
        // The folder that holds this user's "LumraFinalCutReveal".
        std::filesystem::path revealParent;
        // The user's caches folder.
        std::filesystem::path cachesFolder;
        // Against which a relative "--request" path is resolved.
        std::filesystem::path currentFolder;
    };

    explicit FinalCutViewer(Environment environment);
    // The reveal task runs on this object: the program keeps the viewer until
    // isFinished() (or until no reveal started).
    ~FinalCutViewer();
    FinalCutViewer(const FinalCutViewer&) = delete;
    FinalCutViewer& operator=(const FinalCutViewer&) = delete;

    // The program's arguments after its own path. "--request <path>" starts
    // the reveal of that file; otherwise the program terminates 3 s later
    // unless an open() has started a reveal by then.
    void applicationDidFinishLaunching(const std::vector<std::string>& arguments);
    // The documents the program was asked to open: exactly one starts the
    // reveal when none has started; anything else is ignored, silently.
    void open(const std::vector<std::filesystem::path>& documents);

    // The permission window's actions.
    void openSettings();
    // Ends the reveal: "failed" with the cancellation sentence, then
    // terminate at once.
    void cancel();

    bool hasStarted() const { return m_work.has_value(); }
    // True once the reveal task has ended (false when none started).
    bool isFinished() const { return m_work && m_work->isFinished(); }
    bool hasTerminated() const { return m_terminated; }

    // Called once, when the program should quit.
    std::function<void()> onTerminate;
    std::function<void()> onShowPermissionWindow;
    std::function<void()> onClosePermissionWindow;

private:
    void begin(const std::filesystem::path& path);
    Task<void> reveal(std::filesystem::path path);
    void write(FinalCutRevealStatus::State state, std::optional<std::string> message = std::nullopt);
    void terminate();

    Environment m_environment;
    std::optional<TaskHandle> m_work;
    std::optional<std::filesystem::path> m_requestFile;
    std::optional<FinalCutRevealRequest> m_request;
    bool m_cancelledByUser = false;
    bool m_terminated = false;
    // Cancelled when the viewer goes, so that its delayed launch check does
    // nothing after that.
    CancellationToken m_lifetime;
};

} // namespace lumra
