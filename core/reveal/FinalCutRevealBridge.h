#pragma once

#include "apps/RunningApplication.h"
#include "apps/Workspace.h"
#include "ranges/FCPXMLDragPayload.h"
#include "reveal/FinalCutRevealStatus.h"
#include "tasks/Task.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>

namespace lumra {

// The panel's side of "Show in Final Cut": writes a reveal request for one
// verified range, opens it with the viewer program in a new background
// process and follows the status file that the viewer writes beside it.
class FinalCutRevealBridge {
public:
    static constexpr int kMaximumPolls = 1680;
    static constexpr double kPollInterval = 0.25; // seconds; 1680 polls last at least 420 s
    static constexpr const char* kViewerPath = "Contents/Helpers/Lumra Final Cut Viewer.app";

    using Progress = std::function<void(FinalCutRevealStatus::State)>;

    // Where the calling deliverable runs and how it starts programs.
    struct Host {
        // The deliverable's own bundle: the container application, or the
        // extension ("….appex") two folders below the container's "Contents".
        std::filesystem::path bundle;
        Workspace& workspace;
        // The folder that holds "LumraFinalCutReveal" (normally
        // RevealFolder::defaultParent()).
        std::filesystem::path revealParent;
    };

    // The state shared by the polling loop and the completion of the
    // viewer's launch, which may arrive at any time, even after the reveal
    // ended. Lives on the main thread.
    class Launch {
    public:
        // Stores the error (none included) and the started process, unless
        // the reveal has ended.
        void receive(std::shared_ptr<RunningApplication> application, std::exception_ptr error);
        void end() { m_cancelled = true; }

        std::exception_ptr error() const { return m_error; }
        const std::shared_ptr<RunningApplication>& application() const { return m_application; }
        bool isCancelled() const { return m_cancelled; }

    private:
        std::exception_ptr m_error;
        std::shared_ptr<RunningApplication> m_application;
        bool m_cancelled = false;
    };

    FinalCutRevealBridge() = delete;

    // The deliverable's bundle from the running program, the system's
    // workspace given, and the default reveal folder.
    static Host defaultHost(Workspace& workspace);

    // The viewer inside the container application of `hostBundle`.
    static std::filesystem::path viewerLocation(const std::filesystem::path& hostBundle);

    // Runs one reveal on the main thread. `progress` gets each new state that
    // the viewer reports, once, before show ends on it. Returns when the viewer
    // reports "complete". Throws:
    // - LumraError "Reinstall Lumra for Final Cut to enable this action." when
    //   the viewer is missing (nothing is written then);
    // - the file system's error when the reveal folder or request cannot be
    //   written, LumraError when the reveal folder is not private;
    // - LumraError with the viewer's sentence for "failed", or the sentence of
    //   RevealError::rangeNotVerified when it gives none or an empty one, and
    //   also when the viewer's process ends without "complete" or "failed";
    // - the launch's error when the viewer cannot be started;
    // - CancellationError when the task is cancelled;
    // - LumraError "Final Cut took too long to respond. …" after 1680 polls.
    // Whenever it ends after the request was written, the request file, the
    // status file and the work folder are removed; the reveal folder stays.
    static Task<void> show(FCPXMLDragPayload payload, Progress progress, Host host);
};

} // namespace lumra
