// The search road of the search window: starting a search, installing a
// list of results behind the hide-used filter, and the scope catalog.

#include "search/LumraSearchViewController.h"

#include "chrome/LumraChromeButton.h"
#include "documents/CutContextCoordinator.h"
#include "documents/CutContextIntegration.h"
#include "documents/CutText.h"
#include "documents/FCPXMLCutContext.h"
#include "documents/ReferenceText.h"
#include "scope/ScopeText.h"
#include "scope/SearchScopeView.h"
#include "search/FromUtf8.h"
#include "search/SearchResultsModel.h"
#include "search/ThumbnailFileReader.h"
#include "service/LumraDaemonClient.h"
#include "tasks/TaskAwaiters.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>

namespace lumra {

namespace {

QString referenceString(const char* key) {
    return fromUtf8(referenceText(key));
}

// What a search found, and the dialogue it looked for when it searched for a
// reference clip's dialogue.
struct SearchHits {
    std::vector<LumraSearchResult> matches;
    std::optional<LumraReferenceSelection::DialogueResults> dialogue;
};

Task<SearchHits> searchHits(std::optional<LumraReferenceSelection> reference,
                            std::shared_ptr<const LumraDaemonClient> client, LumraSearchScope scope, std::string text) {
    if (reference) {
        LumraReferenceSelection::DialogueResults dialogue = co_await reference->findDialogue(client, scope);
        std::vector<LumraSearchResult> matches = dialogue.matches;
        co_return SearchHits{.matches = std::move(matches), .dialogue = std::move(dialogue)};
    }
    std::vector<LumraSearchResult> matches =
        co_await client->search(text, LumraDaemonClient::SearchContent::AsScoped, scope);
    co_return SearchHits{.matches = std::move(matches), .dialogue = std::nullopt};
}

} // namespace

QString LumraSearchViewController::trimmedQuery() const {
    return m_query ? m_query->text().trimmed() : QString();
}

void LumraSearchViewController::search() {
    runSearch(std::nullopt);
}

void LumraSearchViewController::runSearch(std::optional<LumraReferenceSelection> alternativeTo) {
    // Kept before the connection is looked at: a connect under way, or the
    // one started here, runs it once it has connected.
    m_askedSearch = AskedSearch{.text = trimmedQuery(), .alternativeTo = alternativeTo};
    m_askedForRows = true;
    startSearch(m_askedSearch->text, std::move(alternativeTo));
}

void LumraSearchViewController::searchAgain() {
    if (m_askedSearch) {
        if (!m_askedSearch->text.isEmpty()) {
            startSearch(m_askedSearch->text, m_askedSearch->alternativeTo);
        }
    } else if (!m_askedForRows && !trimmedQuery().isEmpty()) {
        search();
    }
}

void LumraSearchViewController::askedForOtherRows() {
    m_askedSearch.reset();
    m_askedForRows = true;
}

void LumraSearchViewController::startSearch(QString text, std::optional<LumraReferenceSelection> alternativeTo) {
    m_filtersButton->show();
    updateFiltersPresentation();
    if (isConnecting()) {
        return;
    }
    if (!m_connectionReady) {
        connect(true, false);
        return;
    }
    ++m_revision;
    m_work.cancelKeepingHandle();
    resetReferenceImageSearch();
    clearSelection();
    replaceResults({});
    m_receivedClips.clear();
    m_receivedTitle.reset();
    m_resultThumbnails.clear();
    reloadTable();
    const int rev = m_revision;
    if (text.isEmpty() || !m_client) {
        setStatus(QStringLiteral("Connected to Lumra. Search your existing library."));
        return;
    }
    m_searchText = text.toStdString();
    if (!m_searchScope->isValid()) {
        setStatus(scopeText("This search scope is unavailable. Refresh or clear the filters."));
        return;
    }
    setStatus(QStringLiteral("Searching Lumra…"));
    spawn(m_work, searchTask(m_life, std::move(alternativeTo), m_client, m_searchScope->scope(), m_searchText, rev));
}

Task<void> LumraSearchViewController::searchTask(std::weak_ptr<void> life,
                                                 std::optional<LumraReferenceSelection> reference,
                                                 std::shared_ptr<const LumraDaemonClient> client,
                                                 LumraSearchScope scope, std::string text, int rev) {
    co_await checkCancellation();
    CallOutcome<SearchHits> found = co_await awaitWhileCurrent(life, searchHits(reference, client, scope, text), generation(rev));
    if (found.failure) {
        show(found.failure);
        co_return;
    }
    const std::optional<LumraReferenceSelection::DialogueResults>& dialogue = found.value->dialogue;
    if (dialogue && dialogue->isRelated) {
        if (m_query->text() == fromUtf8(text)) {
            m_query->setText(fromUtf8(dialogue->query));
        }
        m_searchText = dialogue->query;
    }
    replaceResults(std::move(found.value->matches), true);
    reloadTable();
    if (m_results.empty()) {
        if (reference) {
            setStatus(referenceString("No other dialogue matches. Try shortening the quote."));
        } else if (scope.rules()) {
            setStatus(scopeText("No matches in this scope. Try another folder or collection."));
        } else {
            setStatus(QStringLiteral("No matches. Check searchable coverage in Lumra."));
        }
    } else if (dialogue && dialogue->isRelated) {
        QString status = referenceString("Related dialogue for “%@”");
        status.replace(QStringLiteral("%@"), fromUtf8(dialogue->query));
        setStatus(status);
    } else {
        setStatus(std::nullopt);
    }
}

void LumraSearchViewController::replaceResults(std::vector<LumraSearchResult> list, bool respectsCut) {
    m_allResults = std::move(list);
    m_cutAppliesToResults = respectsCut;
    // New rows look again for the pictures that the library may have written
    // or changed since; a filter's reload keeps the rows, and asks nothing
    // again.
    m_thumbnailFiles->lookAgainAtFiles();
    // The model reports its change before returning, which filters the rows.
    m_cut->model()->setResults(m_allResults);
}

void LumraSearchViewController::applyCutVisibility() {
    // 1. The selected hit, by cut key.
    std::optional<std::string> selectedKey;
    if (const auto row = selectedRow(); row && static_cast<size_t>(*row) < m_results.size()) {
        selectedKey = cutKey(m_results[static_cast<size_t>(*row)]);
    }
    // 2. The rows that stay.
    std::vector<LumraSearchResult> visible =
        m_cutAppliesToResults ? m_cut->model()->visible(m_allResults) : m_allResults;
    // 3. Thumbnails by key; the earlier row wins a shared key.
    std::map<std::string, QImage> byKey;
    for (const auto& [row, image] : m_resultThumbnails) {
        if (row >= 0 && static_cast<size_t>(row) < m_results.size()) {
            byKey.emplace(cutKey(m_results[static_cast<size_t>(row)]), image);
        }
    }
    // 4. A changed sequence of hits stops the thumbnails being made.
    bool sameSequence = visible.size() == m_results.size();
    for (size_t i = 0; sameSequence && i < visible.size(); ++i) {
        sameSequence = cutKey(visible[i]) == cutKey(m_results[i]);
    }
    if (!sameSequence) {
        m_resultThumbnailWork.cancel();
    }
    // 5. The new rows and their thumbnails.
    m_results = std::move(visible);
    m_resultThumbnails.clear();
    for (size_t i = 0; i < m_results.size(); ++i) {
        if (const auto found = byKey.find(cutKey(m_results[i])); found != byKey.end()) {
            m_resultThumbnails.emplace(static_cast<int>(i), found->second);
        }
    }
    // The reads of pictures whose rows went away end.
    keepThumbnailReadsOfRows();
    // 6.-8. Reload and put the selection back without loading it again.
    m_updatingCutResults = true;
    reloadTable();
    std::optional<int> keep;
    if (selectedKey) {
        for (size_t i = 0; i < m_results.size(); ++i) {
            if (cutKey(m_results[i]) == *selectedKey) {
                keep = static_cast<int>(i);
                break;
            }
        }
    }
    if (keep) {
        selectRow(*keep);
    } else if (m_table) {
        m_table->clearSelection();
        if (selectedKey) {
            ++m_revision;
            m_work.cancelKeepingHandle();
            clearSelection();
        }
    }
    m_updatingCutResults = false;
    // 9. Every hit used.
    const bool allUsed = m_cutAppliesToResults && !m_allResults.empty() && m_results.empty();
    if (allUsed) {
        setStatus(fromUtf8(cutText("All matches are already used in this cut. Turn off Hide used moments to see them.")));
    } else if (m_cutFilteredEmpty) {
        setStatus(std::nullopt);
    }
    m_cutFilteredEmpty = allUsed;
    // 10.
    updateResultRowHeight();
}

void LumraSearchViewController::reloadTable() {
    if (m_resultsModel) {
        m_resultsModel->reload();
    }
}

std::optional<int> LumraSearchViewController::selectedRow() const {
    if (!m_table || !m_table->selectionModel()) {
        return std::nullopt;
    }
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return std::nullopt;
    }
    return rows.first().row();
}

void LumraSearchViewController::selectRow(int row) {
    if (!m_table || !m_table->selectionModel() || row < 0 || row >= m_resultsModel->rowCount()) {
        return;
    }
    // The current index goes with the selection: a reload of the model drops
    // it, and the arrow keys would then go on from the first row.
    m_table->selectionModel()->setCurrentIndex(m_resultsModel->index(row, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void LumraSearchViewController::searchScopeChanged() {
    if (!scopeChangeStopsFrameSearch()) {
        search();
    }
}

void LumraSearchViewController::searchScopeLost() {
    if (!scopeChangeStopsFrameSearch()) {
        searchAgain();
    }
}

bool LumraSearchViewController::scopeChangeStopsFrameSearch() {
    m_filtersButton->show();
    updateSearchPlaceholder();
    if (!m_choosingReferenceFrame) {
        return false;
    }
    m_imageSearchWork.cancel();
    updateReferenceFrameControls();
    return true;
}

void LumraSearchViewController::refreshSearchScope() {
    if (!m_connectionReady || !m_client || m_scopeWork.handle()) {
        return;
    }
    m_searchScope->setLoading(true);
    spawn(m_scopeWork, scopeTask(m_life, m_client));
}

Task<void> LumraSearchViewController::scopeTask(std::weak_ptr<void> life,
                                                std::shared_ptr<const LumraDaemonClient> client) {
    co_await checkCancellation();
    const CallOutcome<LumraScopeCatalog> catalog = co_await awaitWhileCurrent(life, client->searchScopeCatalog());
    // The slot is emptied first: a catalog of another workspace reads the
    // workspace again, and that check loads the catalog anew.
    m_scopeWork.clear();
    m_searchScope->setLoading(false);
    if (catalog.value) {
        if (m_workspaceID && catalog.value->workspaceID == *m_workspaceID) {
            m_searchScope->showCatalog(*catalog.value);
            if (!m_searchScope->isValid()) {
                searchScopeLost();
            }
        } else {
            refreshActiveWorkspace();
        }
        co_return;
    }
    m_searchScope->showError();
    if (showIfConnectionIssue(catalog.failure)) {
        co_return;
    }
    setStatus(scopeText("Could not load folders and collections. Refresh to try again."));
}

} // namespace lumra
