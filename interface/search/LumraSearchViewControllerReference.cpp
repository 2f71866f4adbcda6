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
#include "search/LumraSearchEnvironment.h"
#include "search/ThumbnailFileReader.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "tasks/CancellationError.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <filesystem>

namespace lumra {

namespace {

QString referenceString(const std::string& key) {
    return QString::fromStdString(referenceText(key));
}

// The panel's detail line: kind of clip, range in seconds and frame count.
// The seconds are written with a point whatever the user's locale.
QString referenceDetail(const LumraReferenceSelection& selection) {
    const QString kind =
        referenceString(selection.isEditingCopy ? "ProRes linked to original" : "Original in Lumra");
    const QString range = QString::number(selection.range.lower, 'f', 3) + QStringLiteral("–") +
                          QString::number(selection.range.upperExclusive, 'f', 3) + QStringLiteral(" s");
    QString frames = referenceString(selection.frames == 1 ? "%d frame" : "%d frames");
    frames.replace(QStringLiteral("%d"), QString::number(selection.frames));
    return kind + QStringLiteral(" · ") + range + QStringLiteral(" · ") + frames;
}

// What the user is told of a failed reference-frame search that is not a
// connection failure.
QString frameSearchFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const LumraError& error) {
        return referenceString(error.what());
    } catch (const LumraPreviewError& error) {
        return referenceString(error.errorDescription());
    } catch (...) {
    }
    return referenceString("Lumra could not prepare this reference image.");
}

} // namespace

// Receiving a clip.

void LumraSearchViewController::clearReference() {
    m_referenceWork.cancelKeepingHandle();
    m_reference.reset();
    m_referencePanel->showEmpty();
}

void LumraSearchViewController::loadReference(std::string data) {
    clearReference();
    if (!m_connectionReady || !m_client) {
        m_referencePanel->showEmpty(referenceString("Connect to your library in Search, then drop the clip again."));
        return;
    }
    m_referencePanel->show(ReferenceClipView::Content{
        .title = referenceString("Finding the original…"),
        .detail = referenceString("Checking the clip against your Lumra library."),
        .quote = std::nullopt,
        .thumbnail = QImage(),
        .hasSource = false,
        .canSearch = false,
    });
    spawn(m_referenceWork, referenceTask(m_life, std::move(data), m_client));
}

Task<void> LumraSearchViewController::referenceTask(std::weak_ptr<void> life, std::string data,
                                                    std::shared_ptr<const LumraDaemonClient> client) {
    const CancellationToken token = (co_await currentContext()).token;
    // A new clip, a reconnection or the window's end cancel this task.
    const auto stale = [&] { return life.expired() || token.isCancelled(); };
    std::optional<LumraReferenceSelection> selection;
    std::exception_ptr failure;
    try {
        selection = co_await LumraReferenceSelection::resolve(std::move(data), client);
        co_await checkCancellation();
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (stale()) {
        co_return;
    }
    if (failure) {
        QString message = referenceString("This Final Cut document could not be opened.");
        try {
            std::rethrow_exception(failure);
        } catch (const LumraError& error) {
            message = referenceString(error.what());
        } catch (...) {
        }
        m_referencePanel->showEmpty(message);
        co_return;
    }
    m_reference = selection;
    presentReference(*selection, referenceString("Looking up dialogue…"));
    std::optional<LumraTranscriptSegment> segment;
    bool lookedUp = false;
    try {
        segment = co_await client->dialogue(selection->video.id, selection->range);
        lookedUp = true;
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
    }
    if (stale()) {
        co_return;
    }
    if (!lookedUp) {
        presentReference(*selection, referenceString("Lumra could not load dialogue for this range."));
        co_return;
    }
    selection->dialogue = std::move(segment);
    m_reference = selection;
    presentReference(*selection, selection->dialogue ? std::nullopt
                                                     : std::optional(referenceString("No indexed dialogue in this range.")));
}

// Opening a file. The read runs on the worker pool, in the reference's slot,
// so that a clip dropped meanwhile cancels it.

void LumraSearchViewController::openReferenceXML() {
    QWidget* window = loadedView() ? loadedView()->window() : nullptr;
    if (!window) {
        return;
    }
    const std::shared_ptr<DocumentChooser> chooser =
        m_environment.documentChooser ? m_environment.documentChooser : std::make_shared<QtDocumentChooser>();
    const DocumentChooser::Request request{
        .title = referenceString("Open FCPXML…"),
        .extensions = {QStringLiteral("fcpxml"), QStringLiteral("fcpxmld")},
    };
    chooser->begin(*window, request,
                   weakly([](LumraSearchViewController& self, std::optional<std::filesystem::path> file) {
                       if (!file) {
                           return;
                       }
                       self.clearReference();
                       self.spawn(self.m_referenceWork, self.readReferenceTask(self.m_life, std::move(*file)));
                   }));
}

Task<void> LumraSearchViewController::readReferenceTask(std::weak_ptr<void> life, std::filesystem::path file) {
    const QString unreadable = referenceString("Lumra could not read this FCPXML file.");
    std::optional<std::string> data;
    try {
        data = co_await runBlocking([file, refusal = LumraError::message(unreadable.toStdString())](
                                        const CancellationToken&) {
            // A larger file is read one byte past the limit, so that the
            // clip reader refuses it with its own sentence.
            return FinalCutDocumentFile::read(file, refusal, FinalCutDocumentFile::Oversized::ReadPastLimit).data;
        });
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
    }
    if (life.expired()) {
        co_return;
    }
    if (!data) {
        clearReference();
        m_referencePanel->showEmpty(unreadable);
        co_return;
    }
    // This cancels the running task itself, which ends here.
    loadReference(std::move(*data));
}

// Showing the reference.

void LumraSearchViewController::presentReference(const LumraReferenceSelection& selection,
                                                 std::optional<QString> message) {
    std::optional<QString> quote = std::move(message);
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
    m_searchScope->setMode(LumraSearchMode::Speech);
    m_filtersButton->show();
    updateSearchPlaceholder();
    if (!m_reference) {
        return;
    }
    const std::optional<std::string> query = m_reference->query();
    if (!query) {
        return;
    }
    m_query->setText(QString::fromStdString(*query));
    showSearchPanel();
    runSearch(m_reference);
}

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
    resetReferenceImageSearch();
    setReferenceFramePicker(choosingFrame);
    m_query->clear();
    m_searchText.clear();
    // The hide-used filter never hides the source itself.
    replaceResults({source}, false);
    m_resultThumbnails.clear();
    reloadTable();
    selectRow(0);
}

void LumraSearchViewController::openReferenceInLumra() {
    if (!m_reference) {
        return;
    }
    // Never cancelled: opening the original is the user's act, whatever the
    // window does meanwhile.
    m_environment.runtime.spawn(openReferenceTask(m_life, *m_reference));
}

Task<void> LumraSearchViewController::openReferenceTask(std::weak_ptr<void> life, LumraReferenceSelection reference) {
    const std::shared_ptr<LumraConnectionCoordinator> connection = m_connection;
    try {
        co_await connection->openSourceInLumra(std::filesystem::path(reference.video.filePath));
        co_return;
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
    }
    // Only while the same clip shows: the failure says nothing about another.
    if (life.expired() || !m_reference || m_reference->video.id != reference.video.id ||
        m_reference->range != reference.range) {
        co_return;
    }
    presentReference(reference, referenceString("Lumra could not open the original."));
}

// Similar shots from the frame under the playhead: the frame picker, and the
// search from the chosen frame.

void LumraSearchViewController::resetReferenceImageSearch() {
    m_imageSearchWork.cancel();
    m_imageResultsStatus.reset();
    setReferenceFramePicker(false);
}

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
    QString text = QString::fromStdString(referenceText("Reference frame"));
    if (playhead && m_frameGrid) {
        text = QString::fromStdString(referenceText("Reference frame · %@"));
        text.replace(QStringLiteral("%@"),
                     QString::fromStdString(SourceFrameGrid::displayTime(m_frameGrid->seconds(*playhead))));
    }
    m_referenceFrameLabel->setText(text);
    const bool searching = m_imageSearchWork.handle().has_value();
    m_imageSearchButton->setEnabled(m_connectionReady && m_previewReady && !m_previewMessage && !searching);
    m_imageSearchButton->setText(QString::fromStdString(
        referenceText(searching ? "Finding similar shots…" : "Search this frame")));
}

void LumraSearchViewController::searchReferenceFrame() {
    if (!m_choosingReferenceFrame || m_imageSearchWork.handle()) {
        return;
    }
    if (!m_connectionReady || !m_previewReady || m_previewMessage) {
        return;
    }
    if (!m_reference || !m_selectedVideo || m_reference->video.id != m_selectedVideo->id) {
        return;
    }
    const std::optional<int64_t> playhead = m_timeline->playhead();
    const FrameRange selection = m_timeline->selection();
    if (!m_client || !m_frameGrid || !playhead || *playhead < selection.start ||
        *playhead >= selection.endExclusive) {
        return;
    }
    if (!m_playerView->player() || !m_previewAsset) {
        return;
    }
    seekPreview(*playhead);
    const double seconds = m_frameGrid->seconds(*playhead);
    const QString timeText = QString::fromStdString(SourceFrameGrid::displayTime(seconds));
    QString searching = referenceString("Searching the library from %@…");
    searching.replace(QStringLiteral("%@"), timeText);
    setStatus(searching);
    const int rev = m_revision;
    const LumraSearchScope scope = m_searchScope->scope();
    if (!m_searchScope->isValid()) {
        setStatus(scopeText("This search scope is unavailable. Refresh or clear the filters."));
        return;
    }
    spawn(m_imageSearchWork, frameSearchTask(m_life, m_previewAsset, seconds, m_frameGrid->frameDuration(),
                                             *m_reference, m_client, scope, timeText, rev));
    updateReferenceFrameControls();
}

Task<void> LumraSearchViewController::frameSearchTask(std::weak_ptr<void> life, std::shared_ptr<MediaAsset> asset,
                                                      double seconds, double frameDuration,
                                                      LumraReferenceSelection reference,
                                                      std::shared_ptr<const LumraDaemonClient> client,
                                                      LumraSearchScope scope, QString timeText, int rev) {
    const CancellationToken token = (co_await currentContext()).token;
    std::optional<LumraVisualMatches> matches;
    std::exception_ptr failure;
    try {
        const std::vector<uint8_t> jpeg = co_await LumraPreviewLoader::referenceJPEG(asset, seconds, frameDuration);
        matches = co_await client->searchReference(std::string(jpeg.begin(), jpeg.end()), reference.video.id,
                                                   reference.range, scope);
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Whoever cancelled, or moved the generation, owns the slot now.
    if (life.expired() || token.isCancelled() || m_revision != rev) {
        co_return;
    }
    m_imageSearchWork.clear();
    if (failure) {
        updateReferenceFrameControls();
        try {
            std::rethrow_exception(failure);
        } catch (const LumraError& error) {
            if (error.isConnectionIssue()) {
                showConnectionIssue(failure, false);
                co_return;
            }
        } catch (...) {
        }
        setStatus(frameSearchFailure(failure));
        co_return;
    }
    if (matches->results.empty()) {
        // The picker stays on for another frame.
        updateReferenceFrameControls();
        if (matches->hasOfflineSources) {
            setStatus(referenceString("Similar shots are offline. Relink their originals in Lumra or try another frame."));
        } else if (scope.rules()) {
            setStatus(referenceString("No similar shots in this scope. Try another frame or broaden the filters."));
        } else {
            setStatus(referenceString("No similar shots found. Try another frame."));
        }
        co_return;
    }
    setReferenceFramePicker(false);
    m_table->clearSelection();
    replaceResults(std::move(matches->results), true);
    m_resultThumbnails.clear();
    reloadTable();
    QString status = referenceString("Shots similar to the reference frame at %@");
    status.replace(QStringLiteral("%@"), timeText);
    m_imageResultsStatus = status;
    setStatus(m_imageResultsStatus);
}

} // namespace lumra
