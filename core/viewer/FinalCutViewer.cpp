/*
 * Runs one reveal per process. It reads the request off the main thread, takes the single-reveal
 * lock, creates the browser, waits for accessibility trust, makes a work folder and drives the
 * browser, writing each state to the status file beside the request. Launch arguments or open()
 * start it through begin(), which spawns reveal() at most once; without either, a delayed check
 * terminates the program. reveal() always ends by removing its work folder, releasing the lock,
 * settling the final status and calling terminate(). cancel() writes its own final status and sets
 * m_cancelledByUser so that the cancelled task leaves that status in place.
 */
#include "viewer/FinalCutViewer.h"

#include "accessibility/AccessibilityTrust.h"
#include "logging/Logger.h"
#include "reveal/AtomicFile.h"
#include "reveal/RevealError.h"
#include "reveal/RevealFolder.h"
#include "reveal/RevealText.h"
#include "tasks/CancellationError.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"
#include "viewer/ErrorIdentity.h"
#include "viewer/FinalCutBrowser.h"
#include "viewer/RevealLock.h"
#include "viewer/RevealRequestFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace lumra {

namespace {

// symlink_status makes a dangling link count as present, and any error reading the status counts
// as absent. Removing the request file is how the reveal is told to stop.
bool fileExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Best effort: errors are ignored, and the reset makes a second call do nothing.
void removeFolder(std::optional<std::filesystem::path>& folder) {
    if (folder) {
        std::error_code ignored;
        std::filesystem::remove_all(*folder, ignored);
        folder.reset();
    }
}

} // namespace

FinalCutViewer::FinalCutViewer(Environment environment) : m_environment(std::move(environment)) {}

FinalCutViewer::~FinalCutViewer() {
    m_lifetime.cancel();
    if (m_work) {
        m_work->cancel();
    }
}

void FinalCutViewer::applicationDidFinishLaunching(const std::vector<std::string>& arguments) {
    // Only the first "--request" counts; when no path follows it, the loop ends and the launch
    // wait below applies.
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--request") {
            if (i + 1 < arguments.size()) {
                begin(arguments[i + 1]);
                return;
            }
            break;
        }
    }
    Clock& clock = m_environment.runtime.clock();
    MainExecutor& executor = m_environment.runtime.executor();
    const CancellationToken lifetime = m_lifetime;
    // The token is copied into both closures, and cancellation is checked before posting and again
    // on the main thread, because the viewer may be destroyed in between; terminate() then runs on
    // the main thread.
    clock.schedule(clock.now() + kLaunchWait, lifetime, [this, lifetime, &executor] {
        if (lifetime.isCancelled()) {
            return;
        }
        executor.post([this, lifetime] {
            // Nothing to wait for when no reveal started by now.
            if (!lifetime.isCancelled() && !m_work) {
                terminate();
            }
        });
    });
}

void FinalCutViewer::open(const std::vector<std::filesystem::path>& documents) {
    // Several documents, or a reveal already started, leave this a no-op.
    if (documents.size() == 1 && !m_work) {
        begin(documents.front());
    }
}

void FinalCutViewer::begin(const std::filesystem::path& path) {
    // Guards against a second start from the arguments and open() together.
    if (m_work) {
        return;
    }
    m_work = m_environment.runtime.spawn(reveal(path));
}

void FinalCutViewer::openSettings() {
    m_environment.trust.isProcessTrusted(AccessibilityTrust::Prompt::AskUser);
    m_environment.trust.openSettings();
}

void FinalCutViewer::cancel() {
    // The status written here is the last word: the cancelled task must not
    // remove it when it runs again.
    m_cancelledByUser = true;
    if (m_work) {
        m_work->cancel();
    }
    // Written before terminate(), which may end the program while the task is still unwinding.
    write(FinalCutRevealStatus::State::Failed,
          revealText("Show in Final Cut was cancelled. You can still drag your selected range."));
    terminate();
}

void FinalCutViewer::write(FinalCutRevealStatus::State state, std::optional<std::string> message) {
    // Nothing is written until the request has been read, so a request that cannot be read leaves
    // no status at all.
    if (!m_requestFile || !m_request) {
        return;
    }
    try {
        const FinalCutRevealStatus status{.id = m_request->id(), .state = state, .message = std::move(message)};
        AtomicFile::write(RevealFolder::statusFile(*m_requestFile), status.json());
    } catch (const std::exception&) {
        // The reveal goes on; the bridge reads the previous status or none.
    }
}

void FinalCutViewer::terminate() {
    // Both cancel() and the end of reveal() call this, so onTerminate runs only once.
    if (m_terminated) {
        return;
    }
    m_terminated = true;
    if (onTerminate) {
        onTerminate();
    }
}

Task<void> FinalCutViewer::reveal(std::filesystem::path path) {
    // Declared before the try so the cleanup after the catch blocks sees them whichever step
    // failed.
    std::optional<RevealLock> lock;
    std::optional<std::filesystem::path> workFolder;
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        const std::filesystem::path url = RevealRequestFile::standardized(path, m_environment.currentFolder);
        // The request runs to megabytes, read, decoded and printed off the
        // main thread.
        FinalCutRevealRequest request =
            co_await runBlocking([url, folder = RevealFolder(m_environment.revealParent)](const CancellationToken&) {
                return RevealRequestFile::read(url, folder);
            });
        // Set only once the request has been read, which is what enables write().
        m_requestFile = url;
        m_request = request;
        // The time limit starts after reading and bounds only browser.show(); the permission wait
        // has its own limit.
        const double deadline = m_environment.runtime.clock().now() + kRevealTimeLimit;

        // Taken after the request is read, so a busy lock ends as a "failed" status carrying the
        // lock's message.
        lock.emplace(RevealLock::acquire(m_environment.cachesFolder / m_environment.bundleIdentifier));
        const FinalCutRevealRequest::Selection selection =
            co_await runBlocking([&request](const CancellationToken&) { return request.selection(); });
        // Before the permission phase: a missing Final Cut Pro is reported
        // without asking for anything.
        FinalCutBrowser browser(m_environment.workspace, m_environment.accessibility);

        if (!m_environment.trust.isProcessTrusted(AccessibilityTrust::Prompt::Silent)) {
            write(FinalCutRevealStatus::State::Permission);
            if (onShowPermissionWindow) {
                onShowPermissionWindow();
            }
            bool trusted = false;
            // Up to 1200 checks 0.25 s apart, 300 s in all. A request file that disappears ends
            // the wait as a cancellation.
            for (int check = 0; check < kPermissionChecks && !trusted; ++check) {
                co_await sleepFor(kPermissionInterval);
                if (!fileExists(url)) {
                    throw CancellationError();
                }
                trusted = m_environment.trust.isProcessTrusted(AccessibilityTrust::Prompt::Silent);
            }
            if (!trusted) {
                throw RevealError::permissionRequired();
            }
            if (onClosePermissionWindow) {
                onClosePermissionWindow();
            }
        }

        const std::filesystem::path work = RevealFolder::workFolder(url.parent_path(), request.id());
        // A plain mkdir fails when the folder already exists, and workFolder is only set after it
        // succeeds, so cleanup never deletes a folder this run did not create.
        if (::mkdir(work.c_str(), 0700) != 0) {
            throw std::filesystem::filesystem_error("cannot create the work folder", work,
                                                    std::error_code(errno, std::generic_category()));
        }
        workFolder = work;
        // The reveal stops once the request file is gone; each state that show() reports is
        // written to the status file.
        co_await browser.show(
            selection, work, [url] { return !fileExists(url); },
            [this](FinalCutRevealStatus::State state) { write(state); }, deadline);
        write(FinalCutRevealStatus::State::Complete);
    } catch (const CancellationError&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }

    // Runs on every path: on success "complete" was already written, and on failure the status is
    // written after the lock is released.
    removeFolder(workFolder);
    lock.reset();
    if (cancelled) {
        // A cancellation not caused by cancel(), such as a removed request file or a cancelled
        // task, removes the status file; after cancel() its "failed" status is kept.
        if (m_requestFile && !m_cancelledByUser) {
            std::error_code ignored;
            std::filesystem::remove(RevealFolder::statusFile(*m_requestFile), ignored);
        }
    } else if (failure) {
        const ErrorIdentity identity = ErrorIdentity::of(failure);
        // The description may hold paths; only the domain and code are public.
        m_environment.log.write(Logger::Level::Error, kLogCategory,
                                "Reveal failed: " + identity.domain + " " + std::to_string(identity.code) +
                                    ", <private>");
        write(FinalCutRevealStatus::State::Failed, identity.description);
    }
    // Every outcome ends the program.
    terminate();
}

} // namespace lumra
