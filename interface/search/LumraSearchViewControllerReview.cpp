// Handoffs prepared in the Lumra application and saved moments, reviewed as
// the window's results: the inbox, the review of an entry's passages, the
// import of a sequence, and the review of a saved moment.

#include "search/LumraSearchViewController.h"

#include "chrome/LumraChromeButton.h"
#include "handoff/LumraHandoffView.h"
#include "search/FailureSentence.h"
#include "selects/LumraSelectsCoordinator.h"
#include "selects/LumraSelectsIntegration.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "tasks/TaskAwaiters.h"

#include <QLineEdit>
#include <QTableView>

#include <algorithm>

namespace lumra {

// Also a no-op while a task holds m_handoffWork; the inbox, review and import tasks share that
// slot, so only one of them runs at a time.
void LumraSearchViewController::refreshHandoffs() {
    // Only while its panel shows, and only while connected: a client kept
    // from before a failed connect is not asked.
    if (!m_handoffPanel || m_handoffPanel->isHidden() || !m_connectionReady || !m_client || m_handoffWork.handle()) {
        return;
    }
    // The busy notice stays until inboxTask shows the loaded inbox.
    m_handoffPanel->setBusy(true, QStringLiteral("Checking for handoffs…"));
    // The task gets its own copy of the client pointer, so a later change to m_client does not
    // affect a call already under way.
    spawn(m_handoffWork, inboxTask(m_life, m_client));
}

Task<void> LumraSearchViewController::inboxTask(std::weak_ptr<void> life,
                                                std::shared_ptr<const LumraDaemonClient> client) {
    co_await checkCancellation();
    const CallOutcome<std::optional<LumraHandoffInbox>> inbox =
        co_await awaitWhileCurrent(life, client->handoffInbox());
    // Emptying the slot before anything is shown lets a refresh, review or import started from the
    // panel pass its m_handoffWork.handle() guard.
    m_handoffWork.clear();
    // The value is an optional around an optional inbox; value_or(std::nullopt) turns a failed
    // call and an empty answer into the same empty inbox, and only a failure adds the notice
    // below.
    m_handoffPanel->show(inbox.value.value_or(std::nullopt));
    if (inbox.failure) {
        m_handoffPanel->setNotice(QStringLiteral("Could not load handoffs. Check Lumra and refresh."));
    }
}

// Unlike refreshHandoffs there is no check here that the panel is visible; reviewTask checks that
// after the inbox has loaded.
void LumraSearchViewController::reviewHandoff(const LumraHandoffEntry& entry, int index,
                                              const std::string& workspaceID) {
    if (!m_connectionReady || !m_client || m_handoffWork.handle()) {
        return;
    }
    m_handoffPanel->setBusy(true, QStringLiteral("Checking the active Lumra library…"));
    spawn(m_handoffWork, reviewTask(m_life, m_client, entry, index, workspaceID));
}

Task<void> LumraSearchViewController::reviewTask(std::weak_ptr<void> life,
                                                 std::shared_ptr<const LumraDaemonClient> client,
                                                 LumraHandoffEntry entry, int index, std::string workspaceID) {
    co_await checkCancellation();
    // The inbox is loaded again instead of using the passed entry, so an entry that changed or
    // went away since the list was drawn is refused.
    const CallOutcome<std::optional<LumraHandoffInbox>> loaded =
        co_await awaitWhileCurrent(life, client->handoffInbox());
    m_handoffWork.clear();
    // Ends the busy state with a sentence taken from the failure, or the fallback text when none
    // fits.
    const auto refuse = [this](std::exception_ptr error) {
        m_handoffPanel->setBusy(
            false, failureSentence<LumraError>(error, QStringLiteral("Could not load this handoff. Refresh the list.")));
    };
    if (loaded.failure) {
        refuse(loaded.failure);
        co_return;
    }
    const std::optional<LumraHandoffInbox>& inbox = *loaded.value;
    const LumraHandoffEntry* fresh = nullptr;
    // The entry only counts when the inbox belongs to the workspace the list was shown for; an
    // inbox of another workspace makes it unavailable.
    if (inbox && inbox->workspaceId == workspaceID) {
        const auto found = std::find_if(inbox->entries.begin(), inbox->entries.end(),
                                        [&](const LumraHandoffEntry& candidate) { return candidate.id == entry.id; });
        if (found != inbox->entries.end()) {
            fresh = &*found;
        }
    }
    // The index must name one of the fresh entry's clips: for an entry with 3 clips, 0 to 2 pass
    // and 3 is refused.
    if (!fresh || !fresh->clips || index < 0 || static_cast<size_t>(index) >= fresh->clips->size()) {
        refuse(std::make_exception_ptr(
            LumraError::message("This handoff is unavailable in the active Lumra library. Refresh the list.")));
        co_return;
    }
    // If the panel was closed during the load, nothing is shown and no message appears.
    if (m_handoffPanel->isHidden()) {
        co_return;
    }
    std::vector<LumraSearchResult> rows;
    std::map<std::string, LumraHandoffClip> clips;
    // Row ids are "entry id:position", so clip 2 of entry "h1" becomes "h1:2". The same id keys
    // m_receivedClips, and the selection code uses it to find the clip behind a row.
    for (size_t position = 0; position < fresh->clips->size(); ++position) {
        const LumraHandoffClip& clip = (*fresh->clips)[position];
        const std::string id = fresh->id + ":" + std::to_string(position);
        std::optional<LumraSearchResult> row = clip.searchResult(id);
        // A single unreadable clip refuses the whole entry. No window state has changed yet,
        // because every reset comes after this loop.
        if (!row) {
            refuse(std::make_exception_ptr(LumraError::message("Lumra could not read these source ranges.")));
            co_return;
        }
        rows.push_back(std::move(*row));
        clips.emplace(id, clip);
    }
    const std::string title = fresh->title;
    m_handoffPanel->show(inbox);
    resetReferenceImageSearch();
    m_table->clearSelection();
    clearSelection();
    m_resultThumbnails.clear();
    m_searchText.clear();
    m_query->clear();
    // Forgets the remembered search, so searchAgain does not run a text search over these rows.
    askedForOtherRows();
    m_receivedTitle = title;
    // Set after the resets above; a later startSearch clears both.
    m_receivedClips = std::move(clips);
    // false keeps the used-moments filter off, so every clip becomes a row, and index, already
    // checked against the clip count, names a row.
    replaceResults(std::move(rows), false);
    reloadTable();
    showSearchPanel();
    // The scope controls do not apply to received rows; startSearch shows the filters button
    // again.
    m_filtersButton->hide();
    m_activeScopeRow->hide();
    selectRow(index);
    m_table->scrollTo(m_table->model()->index(index, 0));
}

void LumraSearchViewController::importHandoff(const LumraHandoffEntry& entry, const std::string& workspaceID) {
    if (!m_connectionReady || !m_client || m_handoffWork.handle()) {
        return;
    }
    m_handoffPanel->setBusy(true, QStringLiteral("Opening FCPXML…"));
    spawn(m_handoffWork, importTask(m_life, m_client, entry.id, workspaceID));
}

Task<void> LumraSearchViewController::importTask(std::weak_ptr<void> life,
                                                 std::shared_ptr<const LumraDaemonClient> client, std::string entryID,
                                                 std::string workspaceID) {
    co_await checkCancellation();
    // A false answer means the sequence did not reach Final Cut Pro, as a
    // failure does.
    const CallOutcome<bool> answered =
        co_await awaitWhileCurrent(life, client->openHandoffSequence(entryID, workspaceID));
    // A failed call and a false answer both count as not opened.
    const bool opened = answered.value.value_or(false);
    m_handoffWork.clear();
    m_handoffPanel->setBusy(false, opened ? QStringLiteral("Complete the import in Final Cut.")
                                          : QStringLiteral("Could not open this sequence. Check the active Lumra "
                                                           "library and try again."));
}

void LumraSearchViewController::reviewSelect(const LumraSelectsItem& item, const std::string& workspace) {
    // An item from a workspace other than the window's is ignored; when m_workspaceID is empty,
    // every item is ignored.
    if (m_workspaceID != workspace) {
        return;
    }
    resetReferenceImageSearch();
    m_table->clearSelection();
    clearSelection();
    // Cleared so the selection code does not treat this row as a handoff clip.
    m_receivedClips.clear();
    const auto& detail = m_selects->model().detail();
    // The title comes from the selects list detail, or is empty when no detail is loaded.
    m_receivedTitle = detail ? std::optional(detail->list.name) : std::nullopt;
    m_resultThumbnails.clear();
    m_searchText.clear();
    m_query->clear();
    askedForOtherRows();
    // chooseSelection recognises the row by the id below and takes its frames from this item.
    m_reviewedSelect = item;
    LumraSearchResult result;
    // For an item with id "a1", the row id is "select:a1".
    result.resultId = "select:" + item.id;
    result.videoId = item.videoId;
    result.fileName = item.sourceFileName;
    result.timestamp = item.startSeconds;
    result.matchStartTime = item.startSeconds;
    result.matchEndTime = item.endSeconds;
    // The notes are shown when present; otherwise the display name.
    result.snippet = item.notes ? *item.notes : item.displayName;
    result.mediaType = "video";
    // One row with the used-moments filter off, so row 0 below always exists.
    replaceResults({result}, false);
    reloadTable();
    showSearchPanel();
    m_filtersButton->hide();
    m_activeScopeRow->hide();
    // Selecting the same row again reloads it: the selection is cleared first.
    m_table->clearSelection();
    selectRow(0);
}

} // namespace lumra
