// What the window does with a verified range besides a drag: a ProRes
// editing copy for a source that cannot go to Final Cut Pro unchanged,
// showing that copy in the file manager, and "Show in Final Cut".

#include "search/LumraSearchViewController.h"

#include "ranges/ClipPreviewView.h"
#include "ranges/LumraCompatibleHandoff.h"
#include "ranges/PreviewText.h"
#include "ranges/RangeDragView.h"
#include "reveal/FinalCutRevealBridge.h"
#include "reveal/FinalCutRevealStatus.h"
#include "search/FailureSentence.h"
#include "search/LumraSearchEnvironment.h"
#include "search/SearchWindowPreview.h"
#include "service/LumraConnection.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "tasks/CancellationError.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"
#include "windowing/FileManagerReveal.h"

#include <exception>
#include <filesystem>
#include <functional>

namespace lumra {

namespace {

// Any error's own text: these failures come from the service, the file
// system and the reveal alike.
QString describe(std::exception_ptr error) {
    return failureSentence<std::exception>(error, QStringLiteral("An unknown error occurred."));
}

const char* revealStateText(FinalCutRevealStatus::State state) {
    switch (state) {
    case FinalCutRevealStatus::State::Permission:
        return "Allow Lumra Final Cut Viewer in Accessibility settings to continue.";
    case FinalCutRevealStatus::State::Importing:
        return "Choose a library in Final Cut if asked. Your range will open in its browser.";
    case FinalCutRevealStatus::State::Revealing:
    case FinalCutRevealStatus::State::Complete:
    case FinalCutRevealStatus::State::Failed:
        break;
    }
    return "Opening your range in Final Cut…";
}

} // namespace

void LumraSearchViewController::prepareCompatibleRange() {
    if (m_compatibleWork.handle() || m_canTransferOriginal != false || !m_verifiedOriginal || !m_selectedVideo ||
        !m_client || !m_connectionReady) {
        return;
    }
    m_compatibleError.reset();
    spawn(m_compatibleWork, compatibleTask(m_life, *m_verifiedOriginal, *m_selectedVideo, m_client, m_revision));
    refreshRangeStatus();
}

Task<void> LumraSearchViewController::compatibleTask(std::weak_ptr<void> life, FCPXMLDragPayload original,
                                                     LumraVideo video, std::shared_ptr<const LumraDaemonClient> client,
                                                     int rev) {
    co_await checkCancellation();
    // Only the window's end cancels it.
    const CallOutcome<FCPXMLDragPayload> made =
        co_await awaitWhileCurrent(life, editingCopy(original, std::move(video), std::move(client)));
    // A copy belongs to the range it was made from, byte for byte; a trim
    // that re-verified another range drops it (its file stays on disk).
    const bool current = m_revision == rev && m_verifiedOriginal && m_verifiedOriginal->data() == original.data();
    if (current && made.value) {
        m_dragView->setPayload(*made.value);
    } else if (current && made.failure) {
        m_compatibleError = QStringLiteral("ProRes preparation failed. ") + describe(made.failure);
    }
    m_compatibleWork.clear();
    refreshRangeStatus();
}

Task<FCPXMLDragPayload> LumraSearchViewController::editingCopy(FCPXMLDragPayload original, LumraVideo video,
                                                              std::shared_ptr<const LumraDaemonClient> client) {
    const std::filesystem::path home =
        m_environment.accountHome ? m_environment.accountHome() : LumraConnection::accountHome();
    const std::filesystem::path folder = home / "Movies" / "Lumra Final Cut Media";
    // The service writes into the folder but need not make it: on a new
    // account the first copy would fail. Off the main thread: the home may
    // be on a slow mount.
    co_await runBlocking([folder](const CancellationToken&) { std::filesystem::create_directories(folder); });
    co_return co_await LumraCompatibleHandoff::prepare(original, video, client, folder);
}

void LumraSearchViewController::revealCompatibleRange() {
    if (m_canTransferOriginal != false || !m_dragView->payload()) {
        return;
    }
    std::function<void(const std::filesystem::path&)> show = m_environment.showInFileManager;
    if (!show) {
        show = [](const std::filesystem::path& file) { FileManagerReveal::show(file); };
    }
    // Never cancelled: the user asked for it, whatever the window does next.
    m_environment.runtime.spawn(revealTask(m_life, std::move(show), m_dragView->payload()->sourceURL().path()));
}

Task<void> LumraSearchViewController::revealTask(std::weak_ptr<void> life,
                                                 std::function<void(const std::filesystem::path&)> show,
                                                 std::filesystem::path file) {
    // The file manager may keep its caller waiting on the bus, and the
    // desktop's opener for its answer.
    const CallOutcome<void> shown =
        co_await awaitWhileCurrent(life, onItsOwnThread([show = std::move(show), file] { show(file); }));
    if (shown.failure) {
        // Without a file manager the copy is still where it was made.
        setStatus(previewText("No application could open the folder. The copy is in %1.")
                      .arg(QString::fromStdString(file.parent_path().string())));
    }
}

void LumraSearchViewController::showRangeInFinalCut() {
    if (m_finalCutWork.handle() || m_choosingReferenceFrame || !m_dragView->payload()) {
        return;
    }
    const FCPXMLDragPayload payload = *m_dragView->payload();
    m_preview->pause();
    m_playerView->setShowingInFinalCut(true);
    setStatus(previewText("Opening your range in Final Cut…"));
    spawn(m_finalCutWork, finalCutTask(m_life, payload, m_revision));
}

Task<void> LumraSearchViewController::finalCutTask(std::weak_ptr<void> life, FCPXMLDragPayload payload, int rev) {
    const CancellationToken token = (co_await currentContext()).token;
    if (life.expired()) {
        co_return;
    }
    const FinalCutRevealBridge::Host host = m_environment.revealHost
                                                ? m_environment.revealHost()
                                                : FinalCutRevealBridge::defaultHost(m_environment.workspace);
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        co_await FinalCutRevealBridge::show(
            payload,
            weakly([rev](LumraSearchViewController& window, FinalCutRevealStatus::State state) {
                if (window.m_revision == rev) {
                    window.setStatus(previewText(QString::fromUtf8(revealStateText(state))));
                }
            }),
            host);
    } catch (const CancellationError&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (life.expired()) {
        co_return;
    }
    if (!cancelled && m_revision == rev) {
        if (failure) {
            setStatus(describe(failure));
        } else if (!token.isCancelled()) {
            setStatus(previewText("Range selected in Final Cut. Your timeline is unchanged."));
        }
    }
    m_finalCutWork.clear();
    m_playerView->setShowingInFinalCut(false);
}

} // namespace lumra
