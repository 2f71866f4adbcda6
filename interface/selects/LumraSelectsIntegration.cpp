/*
 * Connects the selects panel, the keep and open buttons, and a LumraSelectsCoordinator model.
 * Panel callbacks and clicks call the model or spawn tasks on the runtime. Every model change runs
 * update(), which redraws the panel, settles assembly notices and a pending keep, then refreshes
 * the buttons. Each callback checks m_life, a shared pointer the destructor resets first, so
 * callbacks arriving late do nothing. Running work sits in optional task handles, which hiding, a
 * changed client or workspace, and the destructor cancel; showing starts a refresh timer and
 * hiding deletes it.
 */
#include "selects/LumraSelectsIntegration.h"

#include "apps/SystemWorkspace.h"
#include "chrome/LumraChromeButton.h"
#include "preview/LumraPreviewLoader.h"
#include "selects/LumraSelectsCalls.h"
#include "selects/NewSelectionAlert.h"
#include "selects/QtFileSaveChooser.h"
#include "selects/SelectsFormat.h"
#include "selects/SelectsText.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "tasks/CancellationError.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace lumra {

namespace {

// `body` wrapped so that it does nothing once `life` has expired.
template <class F>
auto whileAlive(const std::shared_ptr<int>& life, F body) {
    // Holding only a weak pointer, the wrapper never keeps `life` alive itself; arguments are
    // forwarded as received and any result is dropped.
    return [life = std::weak_ptr<void>(life), body = std::move(body)](auto&&... arguments) {
        if (!life.expired()) {
            body(std::forward<decltype(arguments)>(arguments)...);
        }
    };
}

// font() returns a copy, so the 13 px size takes effect only through setFont.
void styleButton(LumraChromeButton* button, const char* title, const QString& symbol) {
    button->setText(selectsString(title));
    button->setSymbol(symbol);
    QFont font = button->font();
    font.setPixelSize(13);
    button->setFont(font);
}

} // namespace

LumraSelectsIntegration::LumraSelectsIntegration(TaskRuntime& runtime, SettingsStore& defaults)
    : LumraSelectsIntegration(runtime, defaults, Services()) {}

// The three widgets start without a parent; the destructor deletes those still unparented.
LumraSelectsIntegration::LumraSelectsIntegration(TaskRuntime& runtime, SettingsStore& defaults, Services services)
    : m_runtime(runtime),
      m_services(std::move(services)),
      m_panel(new SelectsView(nullptr, m_services.dragStarter)),
      m_keepButton(new LumraChromeButton()),
      m_openButton(new LumraChromeButton()),
      m_model(std::make_unique<LumraSelectsCoordinator>(runtime, defaults)),
      m_assemblyOwner(freshToken()),
      m_thumbnailOwner(freshToken()) {
    // The chooser asks for the panel's window each time it needs one, so it follows wherever the
    // panel has been placed by then.
    if (!m_services.saveChooser) {
        m_services.saveChooser = std::make_shared<QtFileSaveChooser>(
            [panel = m_panel]() -> QWidget* { return panel ? panel->window() : nullptr; });
    }
    if (!m_services.workspace) {
        m_services.workspace = std::make_shared<SystemWorkspace>();
    }
    if (!m_services.assembly.canTransferOriginal) {
        m_services.assembly.canTransferOriginal = LumraPreviewLoader::canTransferOriginal;
    }

    styleButton(m_keepButton, "Keep range", QStringLiteral("bookmark"));
    m_keepButton->setObjectName("keepRange");
    m_keepButton->setFixedHeight(24);
    styleButton(m_openButton, "Selects · 0", QStringLiteral("list.bullet"));
    m_openButton->setObjectName("openSelects");
    // The tab shows no symbol, overriding the one styleButton set.
    m_openButton->setSymbol(std::nullopt);
    m_openButton->setTab(true);
    m_openButton->setAccessibleName(selectsString("Open saved selections"));
    const std::weak_ptr<void> life = m_life;
    QObject::connect(m_keepButton, &QPushButton::clicked, m_keepButton, [life, this] {
        if (!life.expired()) {
            keep();
        }
    });
    QObject::connect(m_openButton, &QPushButton::clicked, m_openButton, [life, this] {
        if (!life.expired()) {
            open();
        }
    });

    // didHide() runs before the owner's onBack, so the timer and tasks stop before the panel is
    // taken away.
    m_panel->onBack = whileAlive(m_life, [this] {
        didHide();
        if (onBack) {
            onBack();
        }
    });
    m_panel->onRefresh = whileAlive(m_life, [this] {
        clearAssemblyNotice();
        m_model->refresh();
    });
    m_panel->onChoose = whileAlive(m_life, [this](std::optional<std::string> id) {
        clearAssemblyNotice();
        m_model->choose(std::move(id));
    });
    m_panel->onNew = whileAlive(m_life, [this] { newSelection(); });
    m_panel->onPreview = whileAlive(m_life, [this](const LumraSelectsItem& item) { review(item); });
    m_panel->onMove = whileAlive(m_life, [this](const std::string& id, int64_t position) {
        // Routed through changeList so a change made after a failed assembly can clear that
        // failure's notice once it lands.
        changeList([&] { m_model->move(id, position); });
    });
    m_panel->onRemove = whileAlive(m_life, [this](const LumraSelectsItem& item) {
        changeList([&] { m_model->remove(item); });
    });
    m_panel->onCreateAssembly = whileAlive(m_life, [this] { createAssembly(); });
    m_panel->onCancelAssembly = whileAlive(m_life, [this] {
        if (m_assemblyWork) {
            m_assemblyWork->cancel();
        }
    });
    m_panel->onNeedsThumbnail = whileAlive(m_life, [this](const LumraSelectsItem& item) { queueThumbnail(item); });
    // Every change in the model reaches the panel and buttons through update().
    m_model->onChange = whileAlive(m_life, [this] { update(); });

    // Run once here so the panel and buttons match the model before its first change.
    update();
}

LumraSelectsIntegration::~LumraSelectsIntegration() {
    // Reset first, so callbacks run while the work below is cancelled see an expired life and
    // skip.
    m_life.reset();
    for (std::optional<TaskHandle>* work : {&m_reviewWork, &m_assemblyWork, &m_thumbnailWork}) {
        if (*work) {
            (*work)->cancel();
        }
    }
    cancelSavePanel();
    // Deleting a null pointer does nothing, so this holds whether or not the timer was made.
    delete m_timer.data();
    // A window that placed them owns them now.
    for (QWidget* widget : std::initializer_list<QWidget*>{m_panel, m_keepButton, m_openButton}) {
        if (widget && !widget->parent()) {
            delete widget;
        }
    }
}

// The counter is shared by all instances and starts at 1, so each call returns a value no earlier
// call returned, from any thread.
uint64_t LumraSelectsIntegration::freshToken() {
    static std::atomic<uint64_t> next{1};
    return next++;
}

bool LumraSelectsIntegration::isRefreshTimerRunning() const {
    return m_timer && m_timer->isActive();
}

// Null unless the panel's window is visible, which gates the alert and quiet refreshes.
QWidget* LumraSelectsIntegration::shownWindow() const {
    QWidget* window = m_panel ? m_panel->window() : nullptr;
    return window && window->isVisible() ? window : nullptr;
}

void LumraSelectsIntegration::cancelSavePanel() {
    if (m_savePanel) {
        // Held while it closes: the completion may clear the member.
        const std::shared_ptr<FileSaveChooser::Panel> panel = m_savePanel;
        panel->cancel();
    }
}

void LumraSelectsIntegration::clearAssemblyNotice() {
    m_assemblyNotice.reset();
    m_assemblyFailed = false;
    m_failedAssemblyList.reset();
}

void LumraSelectsIntegration::changeList(const std::function<void()>& change) {
    const std::string before = shownList();
    change();
    // A change the model refused at once never lands, and must not wait for
    // the next reload to be taken for it.
    if (m_assemblyFailed && m_model->isMutating()) {
        m_failedAssemblyList = before;
    }
}

std::string LumraSelectsIntegration::shownList() const {
    const std::optional<LumraSelectsDetail>& detail = m_model->detail();
    // The list id and its revision joined by a newline, so a change of either gives a different
    // string; for list "a" at revision "7" it is "a\n7". Empty when no list is shown.
    return detail ? detail->list.id + "\n" + detail->revision() : std::string();
}

void LumraSelectsIntegration::update() {
    if (!m_panel) {
        return;
    }
    // Thumbnails from another workspace must not stay shown after a switch.
    if (m_imageWorkspace != m_model->workspace()) {
        m_imageWorkspace = m_model->workspace();
        m_panel->clearThumbnails();
    }
    m_panel->show(*m_model);
    if (m_failedAssemblyList && !m_model->isMutating()) {
        // The editor's own change has landed, or failed and left the list as
        // it was; reloads after it show others' changes, which keep the notice.
        if (*m_failedAssemblyList != shownList()) {
            clearAssemblyNotice();
        }
        m_failedAssemblyList.reset();
    }
    // Shown only with no assembly running and no message from the model, whose own message takes
    // precedence.
    if (!m_assemblyWork && !m_model->message() && m_assemblyNotice) {
        m_panel->setNotice(m_assemblyNotice);
    }
    if (m_savePending && !m_model->isMutating()) {
        // Taken out before use so each keep is reported once.
        const PendingKeep pending = std::move(*m_savePending);
        m_savePending.reset();
        if (pending.thumbnail && m_model->detail()) {
            for (const LumraSelectsItem& item : m_model->detail()->items) {
                // The picture goes to the first saved item containing the kept range, and to no
                // item when none does.
                if (item.contains(pending.range.videoID, pending.range.frames, pending.range.frameDuration)) {
                    m_panel->setThumbnail(*pending.thumbnail, item);
                    break;
                }
            }
        }
        if (onNotice) {
            // A message from the model, such as a failure, replaces the "Saved to" text.
            onNotice(m_model->message() ? *m_model->message()
                                        : filledFormat(selectsText("Saved to %@."), {m_model->destination()})
                                              .toStdString());
        }
    }
    updateButtons();
}

void LumraSelectsIntegration::updateButtons() {
    if (!m_keepButton || !m_openButton) {
        return;
    }
    bool saved = false;
    if (m_currentRange && m_model->detail()) {
        const auto& items = m_model->detail()->items;
        // "Saved" means some item of the shown list already contains the current range.
        saved = std::any_of(items.begin(), items.end(), [&](const LumraSelectsItem& item) {
            return item.contains(m_currentRange->videoID, m_currentRange->frames, m_currentRange->frameDuration);
        });
    }
    // "Saving…" appears only while a keep from this integration is pending, not for other
    // mutations.
    const bool saving = m_model->isMutating() && m_savePending.has_value();
    const QString title = selectsString(saving ? "Saving…" : saved ? "Saved" : "Keep range");
    m_keepButton->setText(title);
    m_keepButton->setSymbol(saved || saving ? QStringLiteral("bookmark.fill") : QStringLiteral("bookmark"));
    // Disabled while any mutation runs, so keep() cannot start a second save before the first
    // lands.
    m_keepButton->setEnabled(!saved && m_currentRange && m_model->isAvailable() && !m_model->isMutating());
    m_keepButton->setToolTip(filledFormat(selectsText("Save this exact range to %@ in Lumra."),
                                          {m_model->destination()}));
    m_keepButton->setAccessibleName(title);
    m_keepButton->updateGeometry();
    m_keepButton->update();

    const size_t count = m_model->count();
    // A count of 0 shows plain "Selects", not "Selects · 0".
    m_openButton->setText(count != 0 ? filledFormat(selectsText("Selects · %d"), {static_cast<int64_t>(count)})
                                     : selectsString("Selects"));
    m_openButton->setEnabled(m_client && m_model->workspace());
    m_openButton->updateGeometry();
    m_openButton->update();
}

void LumraSelectsIntegration::configure(Client client, std::optional<std::string> workspace) {
    // Compared before the model is reconfigured, while it still holds the old workspace.
    const bool changed = workspace != m_model->workspace() || client != m_client;
    if (changed) {
        if (m_assemblyWork) {
            m_assemblyWork->cancel();
        }
        if (m_reviewWork) {
            m_reviewWork->cancel();
        }
        cancelSavePanel();
        // New owner tokens replace those of the cancelled work.
        m_assemblyOwner = freshToken();
        m_assemblyWork.reset();
        if (m_panel) {
            m_panel->setBuilding(false, std::nullopt);
        }
        if (m_thumbnailWork) {
            m_thumbnailWork->cancel();
        }
        m_thumbnailWork.reset();
        m_thumbnailQueue.clear();
        m_thumbnailRequested.clear();
        m_thumbnailOwner = freshToken();
        clearAssemblyNotice();
        m_savePending.reset();
        if (m_panel) {
            m_panel->clearThumbnails();
        }
    }
    m_client = client;
    m_model->configure(std::move(client), std::move(workspace));
    // An unchanged model calls no onChange, yet the tab follows the client.
    updateButtons();
}

void LumraSelectsIntegration::updateRange(std::optional<LumraSelectsRange> range, std::optional<QImage> thumbnail) {
    m_currentRange = std::move(range);
    m_currentThumbnail = std::move(thumbnail);
    updateButtons();
}

void LumraSelectsIntegration::keep() {
    // Checked against the button's enabled state, so a keep obeys the same conditions
    // updateButtons applied.
    if (!m_currentRange || !m_keepButton || !m_keepButton->isEnabled()) {
        return;
    }
    m_savePending = PendingKeep{*m_currentRange, m_currentThumbnail};
    if (onNotice) {
        onNotice(selectsText("Saving this range in Lumra…"));
    }
    m_model->keep(*m_currentRange);
}

void LumraSelectsIntegration::open() {
    // onShow may destroy this object, so life is checked before didShow touches members.
    const std::weak_ptr<void> life = m_life;
    if (onShow) {
        onShow();
    }
    if (!life.expired()) {
        didShow();
    }
}

void LumraSelectsIntegration::didShow() {
    m_model->refresh();
    // Made only once per showing and parented to the panel.
    if (!m_timer && m_panel) {
        m_timer = new QTimer(m_panel);
        // refreshInterval is in seconds with a floor of 1 ms: 2.5 gives 2500 ms, and 0 or a
        // negative value gives 1 ms.
        m_timer->setInterval(static_cast<int>(std::lround(std::max(0.001, m_services.refreshInterval) * 1000)));
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [life = std::weak_ptr<void>(m_life), this] {
            if (!life.expired()) {
                tick();
            }
        });
        m_timer->start();
    }
}

void LumraSelectsIntegration::tick() {
    // Nor while the list picker's pop-up is open: the reload would disable
    // the picker and so close it under the user's pointer.
    const bool quiet = m_panel && !m_panel->isHidden() && shownWindow() && !m_panel->isDragging() &&
                       !m_panel->isPickerOpen() && !m_assemblyWork;
    if (quiet) {
        m_model->refresh();
    }
}

void LumraSelectsIntegration::didHide() {
    // Deleting the timer stops refreshes; the next didShow makes a new one.
    delete m_timer.data();
    if (m_assemblyWork) {
        m_assemblyWork->cancel();
    }
    cancelSavePanel();
    if (m_reviewWork) {
        m_reviewWork->cancel();
    }
    if (m_thumbnailWork) {
        m_thumbnailWork->cancel();
    }
    m_thumbnailWork.reset();
    m_thumbnailQueue.clear();
    // A fresh owner token replaces that of the dropped queue.
    m_thumbnailOwner = freshToken();
    m_thumbnailRequested.clear();
}

void LumraSelectsIntegration::review(const LumraSelectsItem& item) {
    // One review at a time; a click while one runs, or with no client or workspace, is ignored.
    if (!m_client || !m_model->workspace() || m_reviewWork) {
        return;
    }
    m_panel->setNotice(selectsText("Checking the saved range…"));
    // The task gets copies of the item, client and workspace, so members changing while it waits
    // do not affect it.
    m_reviewWork = m_runtime.spawn(reviewTask(m_life, item, m_client, *m_model->workspace()));
}

Task<void> LumraSelectsIntegration::reviewTask(std::weak_ptr<void> life, LumraSelectsItem item, Client client,
                                               std::string workspace) {
    // The token is taken before any await so cancellation can be checked after the call returns.
    const CancellationToken cancellation = (co_await currentContext()).token;
    if (life.expired()) {
        co_return;
    }
    std::optional<LumraSelectsItem> fresh;
    std::exception_ptr failure;
    try {
        // The whole selection is fetched again, so an item removed meanwhile is reported instead
        // of opened.
        const LumraSelectsDetail detail = co_await LumraSelectsCalls::detail(client, item.selectsId, workspace);
        const auto found = std::find_if(detail.items.begin(), detail.items.end(),
                                        [&](const LumraSelectsItem& saved) { return saved.id == item.id; });
        if (found == detail.items.end()) {
            throw LumraError::message("This moment was removed in Lumra. Refresh the selection.");
        }
        fresh = *found;
    } catch (const CancellationError&) {
    } catch (...) {
        failure = std::current_exception();
    }
    // This object may have gone while the call ran; no member is touched until life is checked.
    if (life.expired()) {
        co_return;
    }
    // Cleared before the cancellation check so a new review can start even after a cancelled one.
    m_reviewWork.reset();
    if (cancellation.isCancelled() || !m_panel) {
        co_return;
    }
    if (fresh) {
        // The item opens only if the workspace is still the one asked about and the panel is
        // shown.
        if (m_model->workspace() == workspace && !m_panel->isHidden()) {
            m_panel->setNotice(std::nullopt);
            if (onReview) {
                onReview(*fresh, workspace);
            }
        }
    } else if (failure) {
        m_panel->setNotice(LumraSelectsCoordinator::message(failure));
    }
}

void LumraSelectsIntegration::newSelection() {
    QWidget* window = shownWindow();
    if (!window) {
        return;
    }
    // Captured so an answer given after the workspace changed is ignored.
    const std::optional<std::string> workspace = m_model->workspace();
    auto* alert = new NewSelectionAlert(window);
    // The alert deletes itself on close and blocks only its own window.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    QObject::connect(alert, &QDialog::finished, alert,
                     [life = std::weak_ptr<void>(m_life), this, alert, workspace](int result) {
                         if (result != QDialog::Accepted || life.expired() || m_model->workspace() != workspace) {
                             return;
                         }
                         changeList([&] { m_model->create(alert->name().toStdString()); });
                     });
    // open() returns at once; the result arrives through finished.
    alert->open();
}

} // namespace lumra
