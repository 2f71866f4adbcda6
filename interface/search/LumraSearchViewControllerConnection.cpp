// The connection lifecycle of the search window: appearing and disappearing,
// returning to the window, the connect job, the active-workspace check, and
// the presentation of the connection and of the preview area.

#include "search/LumraSearchViewController.h"

#include "chrome/LumraPalette.h"
#include "chrome/SymbolImage.h"
#include "connection/LumraConnectionCoordinator.h"
#include "documents/CutContextCoordinator.h"
#include "documents/CutContextIntegration.h"
#include "documents/ReferenceClipView.h"
#include "handoff/LumraHandoffView.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/PreviewText.h"
#include "ranges/RangeDragView.h"
#include "scope/SearchScopeView.h"
#include "search/FailureSentence.h"
#include "search/FromUtf8.h"
#include "search/LumraSearchEnvironment.h"
#include "search/SearchWindowPreview.h"
#include "search/ThumbnailFileReader.h"
#include "selects/LumraSelectsCoordinator.h"
#include "selects/LumraSelectsIntegration.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "tasks/CancellationError.h"
#include "tasks/TaskAwaiters.h"
#include "welcome/LumraWelcomeView.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QTableView>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <thread>

namespace lumra {

namespace {

// The local time as the medium time style writes it: with seconds, without
// a date or a time zone.
QString mediumTime(const QDateTime& time) {
    // Takes the locale's short time format and, when it has no seconds, inserts ":ss" right after
    // the first "mm": "HH:mm" becomes "HH:mm:ss", and "h:mm AP" becomes "h:mm:ss AP". A format
    // without "mm" is used unchanged.
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("ss"))) {
        const qsizetype minutes = format.indexOf(QLatin1String("mm"));
        if (minutes >= 0) {
            format.insert(minutes + 2, QLatin1String(":ss"));
        }
    }
    return locale.toString(time.time(), format);
}

} // namespace

// Appearing and returning.

void LumraSearchViewController::viewDidAppear() {
    // Nothing is observed until the view exists.
    QWidget* root = loadedView();
    if (!root) {
        return;
    }
    // Drops the previous window filter and activation observer first, so a repeated Show event
    // never leaves an earlier observer registered beside the new one.
    stopObserving();
    m_observedWindow = root->window();
    // When the root is itself the top-level window, its events already reach this filter, so no
    // second install is made.
    if (m_observedWindow != root) {
        m_observedWindow->installEventFilter(this);
    }
    // The token is what stopObserving hands back to remove this observer.
    m_activationToken = m_environment.activations.observe(weakly(&LumraSearchViewController::applicationActivated));
    // viewWillDisappear clears m_connectionReady, so a window shown again after hiding always
    // connects silently once, unless a connect is already running.
    if (!m_connectionReady && !isConnecting()) {
        connect(false);
    }
}

void LumraSearchViewController::stopObserving() {
    // The root, when it is the window itself, keeps its filter: it reports
    // the view's own appearance too.
    if (m_observedWindow && m_observedWindow != loadedView()) {
        m_observedWindow->removeEventFilter(this);
    }
    // Resetting both members makes a second call a no-op.
    m_observedWindow = nullptr;
    if (m_activationToken) {
        m_environment.activations.remove(*m_activationToken);
        m_activationToken.reset();
    }
}

// Reached from the WindowActivate event that the filter installed in viewDidAppear receives.
void LumraSearchViewController::windowBecameKey() {
    returnedToWindow();
}

void LumraSearchViewController::applicationActivated(
    const std::optional<ApplicationActivations::Application>& application) {
    // An activation with no application tells nothing about a return and is ignored.
    if (!application) {
        return;
    }
    // A missing bundle identifier is compared as an empty string.
    const std::string identifier = application->bundleIdentifier.value_or(std::string());
    const auto& finalCut = m_environment.search.finalCutBundleIdentifiers;
    // Only the identifiers listed in the search environment and the container application's
    // identifier count as a return to the window; activating any other application does nothing
    // here.
    const bool watched = std::find(finalCut.begin(), finalCut.end(), identifier) != finalCut.end() ||
                         identifier == m_environment.search.containerBundleIdentifier;
    if (watched) {
        returnedToWindow();
    }
}

void LumraSearchViewController::returnedToWindow() {
    // The order matters: a connect started here clears m_connectionReady, so the workspace refresh
    // that follows returns at once and the finished connect runs it instead.
    checkForLumraAfterReturn();
    refreshActiveWorkspace();
    refreshHandoffs();
}

void LumraSearchViewController::checkForLumraAfterReturn() {
    // Retries only while the welcome panel shows, which updateConnectionPresentation allows only
    // for an Install recovery. It also needs no connect to be running and the application not to
    // be reported as missing, so a return after installing Lumra reconnects silently.
    if (!m_welcomePanel || m_welcomePanel->isHidden() || isConnecting() ||
        m_connection->applicationState() == LumraApplicationState::NotInstalled) {
        return;
    }
    connect(false);
}

// Disappearing.

void LumraSearchViewController::viewWillDisappear() {
    // Detaches the project model from the client and workspace, so nothing loads for a hidden
    // window.
    m_cut->model()->configure(nullptr, std::nullopt);
    m_selects->didHide();
    stopObserving();
    // Moving the revision makes any running connect and its progress reports stale; connectTask
    // then ends through endStaleConnect instead of marking the window ready.
    ++m_revision;
    m_work.cancelKeepingHandle();
    m_handoffWork.cancel();
    m_workspaceWork.cancel();
    m_scopeWork.cancel();
    m_searchScope->setLoading(false);
    resetReferenceImageSearch();
    clearReference();
    showSearchPanel();
    // Progress is cleared here directly, because the stale connect's endStaleConnect may belong to
    // an owner that is no longer current.
    m_connectionProgress.reset();
    // With readiness cleared, the next viewDidAppear starts a new connect.
    m_connectionReady = false;
    updateConnectionPresentation();
    clearSelection();
    m_table->clearSelection();
}

// The connect job.

void LumraSearchViewController::connect(bool interactively, bool chooseFolder) {
    // A second request while a connect runs is dropped, even an interactive one such as
    // chooseLumraFolder.
    if (isConnecting()) {
        return;
    }
    // The new revision makes results, progress and answers from every earlier job stale before
    // anything is cleared.
    ++m_revision;
    m_work.cancelKeepingHandle();
    resetReferenceImageSearch();
    clearReference();
    clearSelection();
    // The old library's results, received clips, thumbnails and table rows are all emptied, so
    // none survives into the next connection.
    replaceResults({}, true);
    m_receivedClips.clear();
    m_receivedTitle.reset();
    m_workspaceWork.cancel();
    m_scopeWork.cancel();
    // A handoff job of the old connection would land after the connect: a
    // review would select its row, which stops the connect's work.
    m_handoffWork.cancel();
    m_searchScope->setLoading(false);
    m_resultThumbnails.clear();
    // The next library may have other pictures under the same paths.
    m_thumbnailFiles->clear();
    reloadTable();
    m_connectionReady = false;
    // Both models lose their client and workspace until workspaceTask configures them again after
    // the connect.
    m_selects->configure(nullptr, std::nullopt);
    m_cut->model()->configure(nullptr, std::nullopt);
    m_lastConnectionCheck.reset();
    // The Checking step is set before the presentation update, so the title and icon show a check
    // in progress at once.
    m_connectionProgress = LumraConnectionProgress::Checking;
    updateConnectionPresentation();
    setStatus(std::nullopt);
    // Captured after the resets: dropping a selected row moves the
    // generation, and a connect that captured it before would find itself
    // stale at once and never end its progress.
    const int rev = m_revision;
    // Each connect gets a new owner number; endStaleConnect compares it so that only the latest
    // connect can end the shown progress.
    const uint64_t owner = ++m_connectOwner;
    // Made here, while the window surely exists: the task may first run
    // after it is gone.
    LumraConnectionCoordinator::Report progress =
        weakly([rev](LumraSearchViewController& window, LumraConnectionProgress step) {
            // A report from an earlier revision is dropped, so an old connect never overwrites the
            // step of a newer one.
            if (window.m_revision != rev) {
                return;
            }
            window.m_connectionProgress = step;
            window.updateConnectionPresentation();
        });
    // m_life goes with the task so that it can tell, after each wait, whether the window still
    // exists.
    spawn(m_work, connectTask(m_life, m_connection, std::move(progress), interactively, chooseFolder, rev, owner));
}

Task<void> LumraSearchViewController::connectTask(std::weak_ptr<void> life,
                                                  std::shared_ptr<LumraConnectionCoordinator> connection,
                                                  std::function<void(LumraConnectionProgress)> progress,
                                                  bool interactively, bool chooseFolder, int rev, uint64_t owner) {
    // The token is read once; both the progress filter and the stale check use it.
    const CancellationToken token = (co_await currentContext()).token;
    std::shared_ptr<LumraDaemonClient> made;
    std::exception_ptr failure;
    try {
        made = co_await connection->connect(
            interactively ? LumraConnectionCoordinator::Mode::Interactive : LumraConnectionCoordinator::Mode::Silent,
            chooseFolder ? LumraConnectionCoordinator::Folder::Choose : LumraConnectionCoordinator::Folder::Keep,
            [progress = std::move(progress), token](LumraConnectionProgress step) {
                // Steps reported after cancellation are swallowed before they reach the revision
                // check.
                if (!token.isCancelled()) {
                    progress(step);
                }
            });
    } catch (...) {
        // The failure is only kept here and handled after the life check, because the window may
        // be gone by then.
        failure = std::current_exception();
    }
    if (life.expired()) {
        // With the window gone, no member may be touched; the result and any failure are dropped.
        co_return;
    }
    if (!failure) {
        // A connect that succeeded but was cancelled or outlived its revision throws its client
        // away.
        if (token.isCancelled() || m_revision != rev) {
            endStaleConnect(owner);
            co_return;
        }
        // Readiness is set before refreshActiveWorkspace, which returns early without both a ready
        // state and a client.
        m_client = std::move(made);
        m_connectionReady = true;
        m_connectionProgress.reset();
        updateConnectionPresentation();
        // Releases the finished job's handle.
        m_work.clear();
        refreshActiveWorkspace();
        // A shown handoff panel whose job the connect cancelled loads again.
        refreshHandoffs();
        // A row selected while the connect ran (a saved moment reviewed
        // meanwhile) could not load then; it loads now.
        if (selectedRow()) {
            tableViewSelectionDidChange();
        }
        // Runs the current query again against the new client.
        searchAgain();
        co_return;
    }
    // A failure from an outdated connect shows no issue, so it cannot hide the state of a newer
    // one.
    if (m_revision != rev) {
        endStaleConnect(owner);
        co_return;
    }
    m_connectionProgress.reset();
    try {
        // Rethrown only to tell a cancellation apart from a real failure.
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        // The user dismissed the folder chooser: not an error.
        m_connectionRecovery = LumraConnectionRecovery{
            .title = "Connection paused",
            .detail = "Check the connection when you’re ready.",
            .action = LumraConnectionRecovery::Action::Retry,
            .port = std::nullopt,
        };
        updateConnectionPresentation();
    } catch (...) {
        // interactively becomes the checked flag, so only a connect the user asked for records a
        // last-checked time.
        showConnectionIssue(failure, interactively);
    }
}

void LumraSearchViewController::endStaleConnect(uint64_t owner) {
    // Does nothing when a newer connect has taken over or no progress is shown. For example, if
    // the window hides while connect 1 runs and reappears, connect 2 starts. Connect 1 then ends
    // stale with owner 1, which is not 2, so connect 2's Checking stays.
    if (owner != m_connectOwner || !isConnecting()) {
        return;
    }
    m_connectionProgress.reset();
    updateConnectionPresentation();
}

// The active workspace.

void LumraSearchViewController::refreshActiveWorkspace() {
    // Needs a ready connection and a client. A call made while a workspace job is still held is
    // dropped, so at most one request is running.
    if (!m_connectionReady || !m_client || m_workspaceWork.handle()) {
        return;
    }
    spawn(m_workspaceWork, workspaceTask(m_life, m_client));
}

Task<void> LumraSearchViewController::workspaceTask(std::weak_ptr<void> life,
                                                    std::shared_ptr<const LumraDaemonClient> client) {
    // Stops before asking if the job was cancelled between spawn and its first run.
    co_await checkCancellation();
    const CancellationToken token = (co_await currentContext()).token;
    // A failure is silent: the next return to the window tries again.
    const CallOutcome<std::string> answered = co_await awaitWhileCurrent(life, client->activeWorkspaceID());
    // Only an answer changes anything; without one, all models keep their current workspace.
    if (const std::optional<std::string>& answer = answered.value) {
        // The previous value tells a first answer or an unchanged workspace apart from a switch.
        const std::optional<std::string> previous = m_workspaceID;
        m_workspaceID = *answer;
        // The project and selects models are configured on every answer, even an unchanged one,
        // and the selects list is replaced.
        m_cut->model()->configure(client, *answer);
        m_selects->configure(client, *answer);
        m_selects->model().refresh(LumraSelectsCoordinator::RefreshMessage::Replace);
        // A first answer or the same workspace only refreshes the scope. A different workspace
        // also drops everything that belonged to the old one.
        if (!previous || *previous == *answer) {
            refreshSearchScope();
        } else {
            // The old scope job is cancelled before the scope is cleared, so its answer cannot
            // land on the new workspace.
            m_scopeWork.cancel();
            m_searchScope->clearForWorkspaceChange();
            refreshSearchScope();
            // The new revision makes any result or preview work from the old workspace stale.
            ++m_revision;
            m_work.cancelKeepingHandle();
            resetReferenceImageSearch();
            clearReference();
            if (m_referencePanel->isVisible()) {
                showSearchPanel();
            }
            m_table->clearSelection();
            clearSelection();
            m_receivedClips.clear();
            m_receivedTitle.reset();
            replaceResults({}, true);
            m_resultThumbnails.clear();
            reloadTable();
            // Searches again only when the search panel is showing; otherwise the results stay
            // empty until the next search.
            if (m_searchPanel->isVisible()) {
                searchAgain();
            }
            refreshHandoffs();
        }
    }
    // Unless what it applied started a connect, which cancelled it.
    if (!token.isCancelled()) {
        // Releasing the handle lets the next return to the window spawn a fresh check.
        m_workspaceWork.clear();
    }
}

// Failures.

void LumraSearchViewController::showConnectionIssue(std::exception_ptr error, bool checked) {
    // Any issue marks the connection as not ready, which switches the preview area to the recovery
    // text.
    m_connectionReady = false;
    // The time of an interactive check is kept for the "Last checked at" line; any other failure
    // clears an earlier one.
    m_lastConnectionCheck = checked ? std::optional(std::chrono::system_clock::now()) : std::nullopt;
    // A failure that is not a LumraError is shown with this generic message.
    LumraError shown = LumraError::message("Lumra could not connect to its local library.");
    try {
        std::rethrow_exception(error);
    } catch (const LumraError& lumra) {
        shown = lumra;
    } catch (...) {
    }
    // The recovery depends on the error and the application state; its Install action is what
    // brings up the welcome panel.
    m_connectionRecovery = LumraConnectionRecovery::forError(shown, m_connection->applicationState());
    updateConnectionPresentation();
    // The status line is emptied because the issue now shows in the preview area.
    setStatus(std::nullopt);
}

bool LumraSearchViewController::showIfConnectionIssue(std::exception_ptr failure) {
    try {
        // Rethrown only to read the type. Only a LumraError that reports a connection issue
        // returns true; any other exception, including other LumraErrors, returns false.
        std::rethrow_exception(failure);
    } catch (const LumraError& error) {
        if (error.isConnectionIssue()) {
            // Recorded as unchecked, so no last-checked time appears for an issue found during
            // other work.
            showConnectionIssue(failure, false);
            return true;
        }
    } catch (...) {
    }
    return false;
}

void LumraSearchViewController::show(std::exception_ptr error, Shown where, RangeImpact impact) {
    // A failure that has nothing to do with the offered range (opening the
    // Lumra application) leaves it draggable.
    if (impact == RangeImpact::DropsRange) {
        // Dropping the range clears the verified original and the drag payload together, so
        // nothing stale stays draggable.
        m_verifiedOriginal.reset();
        m_dragView->setPayload(std::nullopt);
        refreshRangeStatus();
    }
    // Connection issues take over the preview through the connection presentation instead of a
    // plain message.
    if (showIfConnectionIssue(error)) {
        return;
    }
    const QString message =
        failureSentence<LumraError>(error, QStringLiteral("Cannot connect to Lumra. Open Lumra and try again."));
    if (where == Shown::InPreview) {
        // A message in the preview clears the status line, so the same failure never shows twice.
        m_previewMessage = previewText(message);
        updatePreviewPresentation();
        setStatus(std::nullopt);
    } else {
        setStatus(message);
    }
}

// Presentation.

void LumraSearchViewController::updateConnectionPresentation() {
    // Before the view loads there is nothing to update; viewDidAppear or a later call covers it.
    if (!loadedView()) {
        return;
    }
    // The welcome panel shows only while not ready with an Install recovery.
    const bool welcome = !m_connectionReady && m_connectionRecovery.action == LumraConnectionRecovery::Action::Install;
    if (!welcome && m_welcomePanel->isVisible()) {
        // Hidden first: the search panel stays hidden while the welcome
        // panel shows, so in the other order it would never come back.
        m_welcomePanel->hide();
        showSearchPanel();
    } else if (welcome) {
        // Focus is dropped only when the welcome panel first appears, so no control hidden behind
        // it keeps the keyboard.
        if (m_welcomePanel->isHidden()) {
            if (QWidget* focused = loadedView()->window()->focusWidget()) {
                focused->clearFocus();
            }
        }
        m_searchPanel->hide();
        m_referencePanel->hide();
        m_handoffPanel->hide();
    }
    m_welcomePanel->setVisible(welcome);
    if (welcome) {
        // Raised so that it lies over every other panel placed on the root.
        m_welcomePanel->raise();
    }
    m_welcomePanel->setChecking(isConnecting());

    QString title;
    // The title prefers a running step, then "Lumra" when ready, then the recovery's own title.
    if (m_connectionProgress) {
        title = fromUtf8(connectionProgressTitle(*m_connectionProgress));
    } else if (m_connectionReady) {
        title = QStringLiteral("Lumra");
    } else {
        title = fromUtf8(m_connectionRecovery.title);
    }
    const QString shownTitle = previewText(title);
    m_connectionLabel->setText(shownTitle);
    const bool hideLabel = m_connectionReady || isNarrow();
    // The label is touched only when its state changes.
    if (m_connectionLabel->isHidden() != hideLabel) {
        m_connectionLabel->setHidden(hideLabel);
    }
    // "Lumra connected" appears only when ready and not connecting; otherwise the tooltip and
    // accessible names repeat the title.
    const QString tip = m_connectionReady && !isConnecting() ? previewText("Lumra connected") : shownTitle;
    m_connectionIcon->setToolTip(tip);
    m_connectionIcon->setAccessibleName(tip);
    m_connectionLabel->setAccessibleName(tip);
    // Green-like ready, muted while connecting, warning otherwise: readiness wins even during a
    // reconnect.
    const QColor& tint = m_connectionReady ? LumraPalette::ready()
                         : isConnecting()  ? LumraPalette::muted()
                                           : LumraPalette::warning();
    // Without the symbol image the dot keeps its previous pixmap.
    if (const auto dot = SymbolImage::named(QStringLiteral("circle.fill"))) {
        m_connectionIcon->setPixmap(dot->pixmap(9, tint, m_connectionIcon->devicePixelRatioF()));
    }

    // The connection options stay disabled while a connect runs, since connect would drop the
    // request anyway.
    m_connectionOptions->setEnabled(!isConnecting());
    m_handoffButton->setEnabled(m_connectionReady);
    m_searchScope->setConnected(m_connectionReady);
    if (!m_connectionReady) {
        // Playback pauses whenever the connection is lost.
        m_preview->pause();
    }
    updatePreviewPresentation();
}

void LumraSearchViewController::updatePreviewPresentation() {
    if (!loadedView()) {
        return;
    }
    updateReferenceFrameControls();
    // A running connect step outranks every preview state.
    if (m_connectionProgress) {
        m_playerView->showMessage(previewText(fromUtf8(connectionProgressTitle(*m_connectionProgress))));
        return;
    }
    if (m_connectionReady) {
        if (m_previewMessage) {
            // The retry button appears only when a video is selected, nothing is loading and the
            // preview failed to become ready.
            const bool retry = !m_preview->isLoading() && m_selectedVideo && !m_previewReady;
            m_playerView->showMessage(*m_previewMessage,
                                      retry ? std::optional(previewText("Retry preview")) : std::nullopt);
        } else if (m_previewReady) {
            m_playerView->showVideo();
        } else {
            m_playerView->showMessage(previewText("Select a result to preview."));
        }
        return;
    }
    // Without a connection, the preview area shows the recovery detail with its action title as
    // the button.
    QString text = previewText(fromUtf8(m_connectionRecovery.detail));
    if (m_connectionRecovery.port) {
        // The detail holds one "%d" exactly when the recovery has a port.
        text.replace(QStringLiteral("%d"), QString::number(*m_connectionRecovery.port));
    }
    if (m_lastConnectionCheck) {
        // The stored system_clock time is cut to whole seconds. A check at 14:05:09.7 local time
        // therefore reads "Last checked at 14:05:09." when the locale writes "HH:mm".
        const QDateTime checked = QDateTime::fromSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::seconds>(m_lastConnectionCheck->time_since_epoch()).count());
        QString line = previewText("Last checked at %@.");
        line.replace(QStringLiteral("%@"), mediumTime(checked));
        text += QLatin1Char('\n') + line;
    }
    m_playerView->showMessage(text, previewText(fromUtf8(LumraConnectionRecovery::actionTitle(m_connectionRecovery.action))));
}

// Recovery actions.

void LumraSearchViewController::recoverPreview() {
    // When ready, the button retries the preview instead of connecting.
    if (m_connectionReady) {
        // Restarts a failed preview; nothing while one loads or plays.
        if (!m_preview->isLoading() && !m_previewReady && m_selectedVideo && m_client) {
            m_preview->start(*m_selectedVideo, m_client);
        }
        return;
    }
    // The connect is interactive; the folder chooser opens only when the recovery asks for a
    // folder.
    connect(true, m_connectionRecovery.action == LumraConnectionRecovery::Action::ChooseFolder);
}

void LumraSearchViewController::chooseLumraFolder() {
    // Like any connect, this is dropped while another one runs.
    connect(true, true);
}

void LumraSearchViewController::openLumra() {
    // Never cancelled, so its first run may come after the window is gone:
    // it takes what it needs here and looks at the window only through
    // awaitWhileCurrent.
    m_environment.runtime.spawn(openLumraTask(m_life, m_connection));
}

Task<void> LumraSearchViewController::openLumraTask(std::weak_ptr<void> life,
                                                    std::shared_ptr<LumraConnectionCoordinator> connection) {
    const CallOutcome<void> opened =
        co_await awaitWhileCurrent(life, connection->openLumra(LumraConnectionCoordinator::Activation::Activate));
    // Opening Lumra does not touch the offered range, so a failure leaves it draggable and goes to
    // the status line.
    if (opened.failure) {
        show(opened.failure, Shown::InStatus, RangeImpact::LeavesRange);
    }
}

Task<void> LumraSearchViewController::onItsOwnThread(std::function<void()> work) {
    // The work runs on a detached thread that does not consult the cancellation token. An
    // exception it throws is carried into the completion and rethrown there, so the awaiting task
    // sees it as a failure.
    co_await awaitCompletion<void>([work = std::move(work)](const CancellationToken&, Completion<void> complete) {
        std::thread([work, complete] {
            std::exception_ptr failure;
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            complete(
                [failure] {
                    if (failure) {
                        std::rethrow_exception(failure);
                    }
                },
                MakingCost::Light);
        }).detach();
    });
}

void LumraSearchViewController::openTrialPage() {
    // Only the bundle's own French localisation opens the French page; a
    // regional French one opens the default page.
    const std::vector<std::string> languages =
        m_environment.preferredLanguages ? m_environment.preferredLanguages() : std::vector<std::string>();
    const std::string& page = m_environment.localizations.preferred(languages) == "fr"
                                  ? m_environment.search.frenchTrialPage
                                  : m_environment.search.trialPage;
    // A page that fails strict parsing, lacks a scheme, or has no opener to hand it to is silently
    // not opened.
    const QUrl url(QString::fromStdString(page), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || !m_environment.openURL) {
        return;
    }
    // Clears any earlier notice before the new attempt.
    m_welcomePanel->showNotice(QString());
    // Never cancelled: the user asked for it, whatever the window does next.
    m_environment.runtime.spawn(trialPageTask(m_life, m_environment.openURL, page));
}

Task<void> LumraSearchViewController::trialPageTask(std::weak_ptr<void> life,
                                                    std::function<void(const std::string&)> openURL,
                                                    std::string page) {
    // The desktop's opener answers only once it has tried.
    const CallOutcome<void> opened =
        co_await awaitWhileCurrent(life, onItsOwnThread([openURL = std::move(openURL), page] { openURL(page); }));
    // On failure the notice names the page itself, so the user can visit it by hand.
    if (opened.failure) {
        m_welcomePanel->showNotice(previewText("No application could open the page. Visit %1 to try Lumra.")
                                       .arg(QString::fromStdString(page)));
    }
}

} // namespace lumra
