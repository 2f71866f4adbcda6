// The reference clip of the search window: receiving a dropped or opened
// clip, resolving it against the library with its dialogue, showing it on
// the reference panel, and its uses: other takes, similar shots from a frame
// chosen on the timeline, the source as the only result, and the original in
// the Lumra application.

#include "search/LumraSearchViewController.h"

#include "chrome/LumraChromeButton.h"
#include "connection/LumraConnectionCoordinator.h"
#include "documents/DocumentChooser.h"
#include "documents/FinalCutDocumentFile.h"
#include "documents/QtDocumentChooser.h"
#include "documents/ReferenceClipView.h"
#include "documents/ReferenceText.h"
#include "preview/LumraPreviewError.h"
#include "preview/LumraPreviewLoader.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"
#include "scope/ScopeText.h"
#include "scope/SearchScopeView.h"
#include "search/FailureSentence.h"
#include "search/LumraSearchEnvironment.h"
#include "search/SearchWindowPreview.h"
#include "search/ThumbnailFileReader.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <filesystem>

namespace lumra {

namespace {

// Returns the reference panel's text for a key as a QString; it is also the translator handed to
// failureSentence, so failure sentences come from the same table.
QString referenceString(const std::string& key) {
    return QString::fromStdString(referenceText(key));
}

// The panel's detail line: kind of clip, range in seconds and frame count.
// The seconds are written with a point whatever the user's locale.
QString referenceDetail(const LumraReferenceSelection& selection) {
    // An editing copy is described as ProRes linked to its original; any other selection is
    // described as the original itself.
    const QString kind =
        referenceString(selection.isEditingCopy ? "ProRes linked to original" : "Original in Lumra");
    // Both bounds have three decimals and the upper bound is exclusive: a range of 1.5 to 4.25 is
    // written as "1.500–4.250 s".
    const QString range = QString::number(selection.range.lower, 'f', 3) + QStringLiteral("–") +
                          QString::number(selection.range.upperExclusive, 'f', 3) + QStringLiteral(" s");
    // Only a count of exactly 1 takes the singular, so 0 frames reads as plural. The %d is
    // replaced after the lookup, so the looked-up text keeps its placeholder: 24 gives "24
    // frames".
    QString frames = referenceString(selection.frames == 1 ? "%d frame" : "%d frames");
    frames.replace(QStringLiteral("%d"), QString::number(selection.frames));
    // Example result: "Original in Lumra · 1.500–4.250 s · 24 frames".
    return kind + QStringLiteral(" · ") + range + QStringLiteral(" · ") + frames;
}

// Reads a chosen FCPXML file; a larger file is read one byte past the
// limit, so that the clip reader refuses it with its own sentence.
Task<std::string> readDocument(std::filesystem::path file, LumraError refusal) {
    // The path and the refusal are moved into the blocking job, so it owns them on the worker
    // pool. The job's cancellation token is not consulted.
    co_return co_await runBlocking([file = std::move(file), refusal = std::move(refusal)](const CancellationToken&) {
        return FinalCutDocumentFile::read(file, refusal, FinalCutDocumentFile::Oversized::ReadPastLimit).data;
    });
}

// Shots like the reference's frame at `seconds`, searched with a still of it.
Task<LumraVisualMatches> similarShots(std::shared_ptr<MediaAsset> asset, double seconds, double frameDuration,
                                      LumraReferenceSelection reference,
                                      std::shared_ptr<const LumraDaemonClient> client, LumraSearchScope scope) {
    // A still of the frame at `seconds` is taken from the previewed asset; the frame duration goes
    // along with it.
    const std::vector<uint8_t> jpeg = co_await LumraPreviewLoader::referenceJPEG(asset, seconds, frameDuration);
    // The JPEG bytes are copied into a string for the daemon call, together with the reference's
    // video id, its range and the chosen scope.
    co_return co_await client->searchReference(std::string(jpeg.begin(), jpeg.end()), reference.video.id,
                                               reference.range, scope);
}

} // namespace

// Receiving a clip.

void LumraSearchViewController::clearReference() {
    // The task still resolving the previous clip is cancelled before its state is dropped, so it
    // cannot write into the panel afterwards.
    m_referenceWork.cancelKeepingHandle();
    m_reference.reset();
    // Other takes of a clip no longer held are searched again by their quote.
    if (m_askedSearch) {
        m_askedSearch->alternativeTo.reset();
    }
    m_referencePanel->showEmpty();
    // The thumbnail reads kept now are those of the result rows alone, since the reference no
    // longer holds a picture path.
    keepThumbnailReadsOfRows();
}

// `data` is the text of the dropped Final Cut document.
void LumraSearchViewController::loadReference(std::string data) {
    // This is cleared first, so a refused drop also leaves nothing of the previous clip on the
    // panel.
    clearReference();
    if (!m_connectionReady || !m_client) {
        m_referencePanel->showEmpty(referenceString("Connect to your library in Search, then drop the clip again."));
        return;
    }
    // A placeholder with no source and no search, until the task below replaces it.
    m_referencePanel->show(ReferenceClipView::Content{
        .title = referenceString("Finding the original…"),
        .detail = referenceString("Checking the clip against your Lumra library."),
        .quote = std::nullopt,
        .thumbnail = QImage(),
        .hasSource = false,
        .canSearch = false,
    });
    // The task runs in the reference slot, so the next drop, open or clear cancels it.
    spawn(m_referenceWork, referenceTask(m_life, std::move(data), m_client));
}

// The steps run in order: resolve the clip, show it, look up its dialogue, then show it again with
// the quote or a note.
Task<void> LumraSearchViewController::referenceTask(std::weak_ptr<void> life, std::string data,
                                                    std::shared_ptr<const LumraDaemonClient> client) {
    // A task cancelled before its first run ends here without touching the panel.
    co_await checkCancellation();
    // A new clip, a reconnection or the window's end cancel this task.
    const CallOutcome<LumraReferenceSelection> resolved =
        co_await awaitWhileCurrent(life, LumraReferenceSelection::resolve(std::move(data), client));
    // On failure, the panel shows the error's own sentence, or the general one when the error has
    // none.
    if (resolved.failure) {
        m_referencePanel->showEmpty(failureSentence<LumraError>(
            resolved.failure, referenceString("This Final Cut document could not be opened."), referenceString));
        co_return;
    }
    std::optional<LumraReferenceSelection> selection = resolved.value;
    // The reference is stored before the dialogue lookup, so its uses are available while the
    // dialogue loads.
    m_reference = selection;
    // The message stands in the quote's place until the dialogue arrives.
    presentReference(*selection, referenceString("Looking up dialogue…"));
    CallOutcome<std::optional<LumraTranscriptSegment>> segment =
        co_await awaitWhileCurrent(life, client->dialogue(selection->video.id, selection->range));
    // A failed lookup keeps the reference but without dialogue, so presentReference turns the
    // search off.
    if (segment.failure) {
        presentReference(*selection, referenceString("Lumra could not load dialogue for this range."));
        co_return;
    }
    // The looked-up value can itself be empty when the range has no indexed dialogue.
    selection->dialogue = std::move(*segment.value);
    // Stored again, because the local copy now carries the dialogue.
    m_reference = selection;
    presentReference(*selection, selection->dialogue ? std::nullopt
                                                     : std::optional(referenceString("No indexed dialogue in this range.")));
}

// Opening a file. The read runs on the worker pool, in the reference's slot,
// so that a clip dropped meanwhile cancels it.

void LumraSearchViewController::openReferenceXML() {
    // The chooser needs a parent window; if no view is loaded, nothing opens.
    QWidget* window = loadedView() ? loadedView()->window() : nullptr;
    if (!window) {
        return;
    }
    // A chooser supplied by the environment is used when there is one; otherwise a Qt chooser is
    // made.
    const std::shared_ptr<DocumentChooser> chooser =
        m_environment.documentChooser ? m_environment.documentChooser : std::make_shared<QtDocumentChooser>();
    // Both plain .fcpxml files and .fcpxmld bundles can be picked.
    const DocumentChooser::Request request{
        .title = referenceString("Open FCPXML…"),
        .extensions = {QStringLiteral("fcpxml"), QStringLiteral("fcpxmld")},
    };
    chooser->begin(*window, request,
                   weakly([](LumraSearchViewController& self, std::optional<std::filesystem::path> file) {
                       // When no file comes back, the current reference stays as it is.
                       if (!file) {
                           return;
                       }
                       // Cleared before the read starts, so the old clip's task is cancelled and
                       // its panel emptied.
                       self.clearReference();
                       self.spawn(self.m_referenceWork, self.readReferenceTask(self.m_life, std::move(*file)));
                   }));
}

Task<void> LumraSearchViewController::readReferenceTask(std::weak_ptr<void> life, std::filesystem::path file) {
    co_await checkCancellation();
    // The same sentence serves as the refusal given to the reader and as the panel's message when
    // the read fails.
    const QString unreadable = referenceString("Lumra could not read this FCPXML file.");
    CallOutcome<std::string> read =
        co_await awaitWhileCurrent(life, readDocument(std::move(file), LumraError::message(unreadable.toStdString())));
    if (read.failure) {
        clearReference();
        m_referencePanel->showEmpty(unreadable);
        co_return;
    }
    // This cancels the running task itself, which ends here.
    loadReference(std::move(*read.value));
}

// Showing the reference.

void LumraSearchViewController::presentReference(const LumraReferenceSelection& selection,
                                                 std::optional<QString> message) {
    // An explicit message takes precedence over the dialogue quote, so "Looking up dialogue…"
    // replaces the quote while the lookup runs.
    std::optional<QString> quote = std::move(message);
    // The dialogue is trimmed and set in curly quotes.
    if (!quote && selection.dialogue) {
        quote = QStringLiteral("“") + QString::fromStdString(selection.dialogue->text).trimmed() +
                QStringLiteral("”");
    }
    m_referencePanel->show(ReferenceClipView::Content{
        .title = QString::fromStdString(selection.video.fileName),
        .detail = referenceDetail(selection),
        .quote = std::move(quote),
        // The film symbol until the reader has the picture.
        .thumbnail = m_thumbnailFiles->picture(selection.video.thumbnailPath.value_or(std::string()))
                         .value_or(QImage()),
        .hasSource = true,
        .canSearch = selection.dialogue.has_value(),
    });
}

// The uses of the reference.

void LumraSearchViewController::findReferenceTake() {
    // The mode, the filters button and the placeholder are switched even when there is no
    // reference to search with.
    m_searchScope->setMode(LumraSearchMode::Speech);
    m_filtersButton->show();
    updateSearchPlaceholder();
    if (!m_reference) {
        return;
    }
    // A reference without a query leaves the window in speech mode with no search started.
    const std::optional<std::string> query = m_reference->query();
    if (!query) {
        return;
    }
    m_query->setText(QString::fromStdString(*query));
    showSearchPanel();
    // The reference goes with the search, unlike a typed query.
    runSearch(m_reference);
}

// With choosingFrame set, the window switches to visual mode and the frame picker; without it, it
// only shows the source.
void LumraSearchViewController::previewReference(bool choosingFrame) {
    m_filtersButton->show();
    if (choosingFrame) {
        m_searchScope->setMode(LumraSearchMode::Visual);
    }
    updateSearchPlaceholder();
    if (!m_reference) {
        return;
    }
    const LumraVideo& video = m_reference->video;
    // The lone row covers exactly the reference range: with a range of 12.0 to 15.5, the hit
    // starts and is stamped at 12.0 and ends at 15.5.
    const LumraSearchResult source{
        .resultId = std::nullopt,
        .videoId = video.id,
        .sourceId = std::nullopt,
        .fileName = video.fileName,
        .thumbnailPath = video.thumbnailPath,
        .timestamp = m_reference->range.lower,
        .matchStartTime = m_reference->range.lower,
        .matchEndTime = m_reference->range.upperExclusive,
        .snippet = m_reference->dialogue ? m_reference->dialogue->text : std::string(),
        .contentType = std::nullopt,
        .mediaType = video.mediaType,
    };
    showSearchPanel();
    m_table->clearSelection();
    // This cancels any frame search and resets its status before the picker is set to the state
    // that was asked for.
    resetReferenceImageSearch();
    setReferenceFramePicker(choosingFrame);
    // The query and the search text are emptied, so no typed text applies to the source row.
    m_query->clear();
    m_searchText.clear();
    askedForOtherRows();
    // The hide-used filter never hides the source itself.
    replaceResults({source}, false);
    // Thumbnails are stored by row index, so those of the previous rows would land on the wrong
    // rows.
    m_resultThumbnails.clear();
    reloadTable();
    // Selects the only row, the source.
    selectRow(0);
}

void LumraSearchViewController::openReferenceInLumra() {
    if (!m_reference) {
        return;
    }
    // Never cancelled: opening the original is the user's act, whatever the
    // window does meanwhile. Its first run may come after the window is gone,
    // so it takes the coordinator here.
    m_environment.runtime.spawn(openReferenceTask(m_life, m_connection, *m_reference));
}

Task<void> LumraSearchViewController::openReferenceTask(std::weak_ptr<void> life,
                                                        std::shared_ptr<LumraConnectionCoordinator> connection,
                                                        LumraReferenceSelection reference) {
    const CallOutcome<void> opened = co_await awaitWhileCurrent(
        life, connection->openSourceInLumra(std::filesystem::path(reference.video.filePath)));
    // Only while the same clip shows: the failure says nothing about another.
    if (!opened.failure || !m_reference || m_reference->video.id != reference.video.id ||
        m_reference->range != reference.range) {
        co_return;
    }
    // The failure sentence takes the quote's place on the panel.
    presentReference(reference, referenceString("Lumra could not open the original."));
}

// Similar shots from the frame under the playhead: the frame picker, and the
// search from the chosen frame.

void LumraSearchViewController::resetReferenceImageSearch() {
    // Cancels any running frame search and forgets the status of the last image results, so that
    // status is not shown again.
    m_imageSearchWork.cancel();
    m_imageResultsStatus.reset();
    setReferenceFramePicker(false);
}

// With the picker on, the range controls and the transfer are hidden and the image search controls
// shown; the label and button are then brought up to date.
void LumraSearchViewController::setReferenceFramePicker(bool on) {
    m_choosingReferenceFrame = on;
    m_searchScope->setChoosingFrame(on);
    m_rangeControls->setHidden(on);
    m_transfer->setHidden(on);
    m_imageSearchControls->setVisible(on);
    updateReferenceFrameControls();
}

void LumraSearchViewController::updateReferenceFrameControls() {
    if (!m_choosingReferenceFrame) {
        return;
    }
    const std::optional<int64_t> playhead = m_timeline->playhead();
    // The plain label is used unless there is both a playhead and a frame grid to give its time.
    QString text = QString::fromStdString(referenceText("Reference frame"));
    if (playhead && m_frameGrid) {
        text = QString::fromStdString(referenceText("Reference frame · %@"));
        text.replace(QStringLiteral("%@"),
                     QString::fromStdString(SourceFrameGrid::displayTime(m_frameGrid->seconds(*playhead))));
    }
    m_referenceFrameLabel->setText(text);
    // A search runs for as long as the slot holds a handle; frameSearchTask clears the slot once
    // its await ends.
    const bool searching = m_imageSearchWork.handle().has_value();
    m_imageSearchButton->setEnabled(m_connectionReady && m_previewReady && !m_previewMessage && !searching);
    m_imageSearchButton->setText(QString::fromStdString(
        referenceText(searching ? "Finding similar shots…" : "Search this frame")));
}

// Each guard below returns silently; the button's enabled state already reflects most of them.
void LumraSearchViewController::searchReferenceFrame() {
    if (!m_choosingReferenceFrame || m_imageSearchWork.handle()) {
        return;
    }
    if (!m_connectionReady || !m_previewReady || m_previewMessage) {
        return;
    }
    // The previewed video must be the reference's own, or the frame would come from another clip.
    if (!m_reference || !m_selectedVideo || m_reference->video.id != m_selectedVideo->id) {
        return;
    }
    const std::optional<int64_t> playhead = m_timeline->playhead();
    const FrameRange selection = m_timeline->selection();
    // The playhead must lie within the half-open selection: with a selection of 100 to 200, frame
    // 200 is refused.
    if (!m_client || !m_frameGrid || !playhead || *playhead < selection.start ||
        *playhead >= selection.endExclusive) {
        return;
    }
    if (!m_playerView->player() || !m_previewAsset) {
        return;
    }
    // The preview seeks to the playhead, so it shows the frame that is searched.
    m_preview->seek(*playhead);
    const double seconds = m_frameGrid->seconds(*playhead);
    const QString timeText = QString::fromStdString(SourceFrameGrid::displayTime(seconds));
    QString searching = referenceString("Searching the library from %@…");
    searching.replace(QStringLiteral("%@"), timeText);
    setStatus(searching);
    // The revision is captured here; it is later awaited through generation(rev), so results of an
    // outdated revision are not applied.
    const int rev = m_revision;
    const LumraSearchScope scope = m_searchScope->scope();
    // The searching status set above is replaced by the scope message when the scope is invalid.
    if (!m_searchScope->isValid()) {
        setStatus(scopeText("This search scope is unavailable. Refresh or clear the filters."));
        return;
    }
    spawn(m_imageSearchWork, frameSearchTask(m_life, m_previewAsset, seconds, m_frameGrid->frameDuration(),
                                             *m_reference, m_client, scope, timeText, rev));
    // The button now shows "Finding similar shots…" and is disabled while the search runs.
    updateReferenceFrameControls();
}

Task<void> LumraSearchViewController::frameSearchTask(std::weak_ptr<void> life, std::shared_ptr<MediaAsset> asset,
                                                      double seconds, double frameDuration,
                                                      LumraReferenceSelection reference,
                                                      std::shared_ptr<const LumraDaemonClient> client,
                                                      LumraSearchScope scope, QString timeText, int rev) {
    co_await checkCancellation();
    // Whoever cancelled, or moved the generation, owns the slot then.
    CallOutcome<LumraVisualMatches> found = co_await awaitWhileCurrent(
        life, similarShots(std::move(asset), seconds, frameDuration, reference, client, scope), generation(rev));
    // The slot is cleared before any return, so the button becomes usable again on every outcome.
    m_imageSearchWork.clear();
    if (found.failure) {
        updateReferenceFrameControls();
        // Connection problems are reported by showIfConnectionIssue, which ends the task here.
        if (showIfConnectionIssue(found.failure)) {
            co_return;
        }
        // The error's sentence is used when it is a library or preview error; otherwise the
        // general sentence is shown.
        setStatus(failureSentence<LumraError, LumraPreviewError>(
            found.failure, referenceString("Lumra could not prepare this reference image."), referenceString));
        co_return;
    }
    std::optional<LumraVisualMatches>& matches = found.value;
    if (matches->results.empty()) {
        // The picker stays on for another frame.
        updateReferenceFrameControls();
        // An offline note takes precedence; a scope with rules suggests broader filters; otherwise
        // the note is the plain one.
        if (matches->hasOfflineSources) {
            setStatus(referenceString("Similar shots are offline. Relink their originals in Lumra or try another frame."));
        } else if (scope.rules()) {
            setStatus(referenceString("No similar shots in this scope. Try another frame or broaden the filters."));
        } else {
            setStatus(referenceString("No similar shots found. Try another frame."));
        }
        co_return;
    }
    // Found shots end the picking, which shows the range controls again.
    setReferenceFramePicker(false);
    m_table->clearSelection();
    askedForOtherRows();
    // Unlike the source row, these results are subject to the hide-used filter.
    replaceResults(std::move(matches->results), true);
    m_resultThumbnails.clear();
    reloadTable();
    QString status = referenceString("Shots similar to the reference frame at %@");
    status.replace(QStringLiteral("%@"), timeText);
    // The status is kept so it can be shown again, until resetReferenceImageSearch clears it.
    m_imageResultsStatus = status;
    setStatus(m_imageResultsStatus);
}

} // namespace lumra
