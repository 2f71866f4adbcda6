/*
 * Shows an exported range in Final Cut through a separate viewer application: show writes a
 * request file, opens the viewer on it in a new background instance, then polls a status file the
 * viewer writes until it reports completion or failure, the viewer ends, the launch fails, or the
 * polls run out. Launch holds what the open callback delivers, and RevealCleanup ties ending the
 * launch and removing the request, status and work folder to leaving show by any path after the
 * request is written.
 */
#include "reveal/FinalCutRevealBridge.h"

#include "reveal/AtomicFile.h"
#include "reveal/FinalCutRevealRequest.h"
#include "reveal/RevealBundleMarker.h"
#include "reveal/RevealError.h"
#include "reveal/RevealFolder.h"
#include "reveal/RevealText.h"
#include "service/LumraError.h"
#include "tasks/TaskAwaiters.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

namespace lumra {

namespace {

// A status file is small; anything larger was not written by the viewer.
constexpr std::uintmax_t kMaximumStatusBytes = 1 << 20;

std::optional<FinalCutRevealStatus> readStatus(const std::filesystem::path& file, const Uuid& id) {
    std::error_code error;
    // A missing or unreadable file gives an error code rather than an exception, read as no status
    // yet.
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size > kMaximumStatusBytes) {
        return std::nullopt;
    }
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    try {
        FinalCutRevealStatus status = FinalCutRevealStatus::decoded(text);
        // A status carrying another request's id is ignored.
        if (status.id == id) {
            return status;
        }
    } catch (const std::exception&) {
        // Half written by a foreign process, an unknown state: no status yet.
    }
    return std::nullopt;
}

// Every end of a reveal after its request was written: the launch hears no
// more, then the reveal's files go, whatever removing them says.
class RevealCleanup {
public:
    RevealCleanup(std::shared_ptr<FinalCutRevealBridge::Launch> launch, std::filesystem::path requestFile,
                  std::filesystem::path statusFile, std::filesystem::path workFolder)
        : m_launch(std::move(launch)),
          m_requestFile(std::move(requestFile)),
          m_statusFile(std::move(statusFile)),
          m_workFolder(std::move(workFolder)) {}
    RevealCleanup(const RevealCleanup&) = delete;
    RevealCleanup& operator=(const RevealCleanup&) = delete;
    ~RevealCleanup() {
        m_launch->end();
        std::error_code ignored;
        std::filesystem::remove(m_requestFile, ignored);
        std::filesystem::remove(m_statusFile, ignored);
        std::filesystem::remove_all(m_workFolder, ignored);
    }

private:
    std::shared_ptr<FinalCutRevealBridge::Launch> m_launch;
    std::filesystem::path m_requestFile;
    std::filesystem::path m_statusFile;
    std::filesystem::path m_workFolder;
};

} // namespace

void FinalCutRevealBridge::Launch::receive(std::shared_ptr<RunningApplication> application, std::exception_ptr error) {
    // Once cancelled, later results from the open callback are dropped.
    if (m_cancelled) {
        return;
    }
    m_error = std::move(error);
    m_application = std::move(application);
}

FinalCutRevealBridge::Host FinalCutRevealBridge::defaultHost(Workspace& workspace) {
    return Host{
        .bundle = RevealBundleMarker::bundleLocation().value_or(std::filesystem::path()),
        .workspace = workspace,
        .revealParent = RevealFolder::defaultParent(),
    };
}

std::filesystem::path FinalCutRevealBridge::viewerLocation(const std::filesystem::path& hostBundle) {
    return RevealBundleMarker::containerOf(hostBundle) / kViewerPath;
}

Task<void> FinalCutRevealBridge::show(FCPXMLDragPayload payload, Progress progress, Host host) {
    const std::filesystem::path viewer = viewerLocation(host.bundle);
    std::error_code missing;
    // An empty bundle, as defaultHost gives when no bundle location is known, means no viewer can
    // be found.
    if (host.bundle.empty() || !std::filesystem::exists(viewer, missing)) {
        throw LumraError::message(revealText("Reinstall Lumra for Final Cut to enable this action."));
    }

    const FinalCutRevealRequest request(payload);
    const std::filesystem::path folder = RevealFolder(host.revealParent).prepare();
    const std::filesystem::path requestFile = RevealFolder::requestFile(folder, request.id());
    const std::filesystem::path statusFile = RevealFolder::statusFile(requestFile);
    // The request is on disk before the viewer is opened on it; the cleanup is built only after
    // this write, so it exists only once there is a request file to remove.
    AtomicFile::write(requestFile, request.json());

    auto launch = std::make_shared<Launch>();
    const RevealCleanup cleanup(launch, requestFile, statusFile, RevealFolder::workFolder(folder, request.id()));

    const TaskContext context = co_await currentContext();
    TaskRuntime* runtime = context.runtime;
    const OpenConfiguration configuration{
        .documents = {requestFile},
        .instance = OpenConfiguration::Instance::New,
        .activation = OpenConfiguration::Activation::Background,
    };
    host.workspace.open(viewer, configuration,
                        [launch, runtime](std::shared_ptr<RunningApplication> application, std::exception_ptr error) {
                            // The completion is posted to the runtime's executor instead of being
                            // handled where it arrives; the captured launch keeps Launch alive
                            // even after show has returned.
                            runtime->executor().post([launch, application, error] { launch->receive(application, error); });
                        });

    std::optional<FinalCutRevealStatus::State> lastState;
    for (int poll = 0; poll < kMaximumPolls; ++poll) {
        co_await checkCancellation();
        // Looked at before the status is read: a viewer that wrote its last
        // status and then quit must not count as one that quit without it.
        const bool viewerEnded = launch->application() && launch->application()->isTerminated();
        if (const std::optional<FinalCutRevealStatus> status = readStatus(statusFile, request.id())) {
            // Progress hears each state once, when it changes, not on every poll.
            if (status->state != lastState) {
                lastState = status->state;
                if (progress) {
                    progress(status->state);
                }
            }
            if (status->state == FinalCutRevealStatus::State::Complete) {
                co_return;
            }
            // The viewer's own sentence is shown when it wrote one; otherwise the standard
            // range-not-verified text.
            if (status->state == FinalCutRevealStatus::State::Failed) {
                // An empty sentence would leave the user with a blank line.
                if (status->message && !status->message->empty()) {
                    throw LumraError::message(*status->message);
                }
                throw LumraError::message(RevealError::rangeNotVerified().errorDescription());
            }
        }
        // Checked after the status, so a status the viewer already wrote wins over an error from
        // opening it.
        if (launch->error()) {
            std::rethrow_exception(launch->error());
        }
        if (viewerEnded) {
            // It refused the request or stopped without a last word; waiting
            // out the time-out would tell the user nothing more.
            throw LumraError::message(RevealError::rangeNotVerified().errorDescription());
        }
        // Without a status, an error or an ending, wait and poll again; after kMaximumPolls passes
        // the time-out message below is thrown.
        co_await sleepFor(kPollInterval);
    }
    throw LumraError::message(revealText("Final Cut took too long to respond. Try again when it is ready."));
}

} // namespace lumra
