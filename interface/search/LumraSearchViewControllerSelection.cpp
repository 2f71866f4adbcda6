// The selected result's source range: the road of one selection, the
// verified export of the range, editing it by handle or by typed In and Out,
// the fields and label, the range thumbnail and the fit button.

#include "search/LumraSearchViewController.h"

#include "assets/MediaImageGenerator.h"
#include "assets/MediaTime.h"
#include "documents/ReferenceText.h"
#include "player/MediaPlayer.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"
#include "ranges/PreviewText.h"
#include "ranges/RangeDragView.h"
#include "search/FromUtf8.h"
#include "search/SearchWindowPreview.h"
#include "selects/LumraSelectsIntegration.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "tasks/CancellationError.h"
#include "tasks/TaskAwaiters.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <pugixml.hpp>

#include <cmath>
#include <filesystem>

namespace lumra {

namespace {

// "%.6f s" with a decimal point, whatever the user's locale.
QString exactSeconds(double seconds) {
    // Formatted with 'f' and 6 decimals: 1.5 becomes "1.500000 s".
    return QString::number(seconds, 'f', 6) + QStringLiteral(" s");
}

// A file path as a standardised file URL names it: absolute, with "." and
// ".." resolved and no trailing separator.
std::filesystem::path standardized(const std::string& path) {
    // Relative paths are resolved against the current directory, and "/a/b/../c" becomes "/a/c".
    std::filesystem::path made = std::filesystem::absolute(std::filesystem::path(path)).lexically_normal();
    // lexically_normal leaves "/a/c/" with an empty filename, so its parent "/a/c" is taken; a
    // bare root has no relative path and is kept.
    if (made.has_relative_path() && made.filename().empty()) {
        made = made.parent_path();
    }
    return made;
}

// The clip's timecode format as the export names it; nothing when the text
// does not parse or names none.
std::optional<std::string> timecodeFormat(const std::string& xml) {
    pugi::xml_document document;
    if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default)) {
        return std::nullopt;
    }
    // Only an asset-clip directly under the root element is looked at; on a document with no root,
    // child() yields an empty node, which the check below catches.
    const pugi::xml_node clip = document.document_element().child("asset-clip");
    const pugi::xml_attribute format = clip.attribute("tcFormat");
    if (!clip || !format) {
        return std::nullopt;
    }
    return std::string(format.value());
}

} // namespace

// 1. The road of one selection.

void LumraSearchViewController::tableViewSelectionDidChange() {
    // Set while applyCutVisibility puts the previous row back, which would otherwise load the same
    // clip again.
    if (m_updatingCutResults) {
        return;
    }
    // A selection made during a connect is dropped rather than loaded later.
    if (isConnecting()) {
        // `work` holds the connect, which a selection must not stop; and
        // without a connection no row loads.
        clearSelection();
        return;
    }
    // The new revision makes tasks awaited with an older generation(rev) stale, so a slower
    // earlier load cannot overwrite this one.
    const int rev = ++m_revision;
    m_work.cancelKeepingHandle();
    m_imageSearchWork.cancel();
    clearSelection();
    const std::optional<int> row = selectedRow();
    // Only a connected window asks the service; a client kept from before
    // a failed connect is not used.
    if (!row || static_cast<size_t>(*row) >= m_results.size() || !m_client || !m_connectionReady) {
        return;
    }
    // Copied because the task outlives any later change to m_results.
    const LumraSearchResult result = m_results[static_cast<size_t>(*row)];
    // Only handoff rows have an entry in m_receivedClips; search and select rows load with no
    // clip.
    std::optional<LumraHandoffClip> clip;
    if (result.resultId) {
        if (const auto found = m_receivedClips.find(*result.resultId); found != m_receivedClips.end()) {
            clip = found->second;
        }
    }
    m_previewMessage = previewText("Opening original…");
    updatePreviewPresentation();
    if (m_choosingReferenceFrame) {
        setStatus(fromUtf8(referenceText("Scrub the clip to choose an image for visual search.")));
    } else if (m_receivedTitle) {
        QString status = previewText("From Lumra · %@");
        status.replace(QStringLiteral("%@"), fromUtf8(*m_receivedTitle));
        setStatus(status);
    } else {
        setStatus(m_imageResultsStatus);
    }
    spawn(m_work, selectionTask(m_life, m_client, result, rev, std::move(clip)));
}

Task<void> LumraSearchViewController::selectionTask(std::weak_ptr<void> life,
                                                    std::shared_ptr<const LumraDaemonClient> client,
                                                    LumraSearchResult result, int rev,
                                                    std::optional<LumraHandoffClip> clip) {
    co_await checkCancellation();
    CallOutcome<SelectedRange> loaded =
        co_await awaitWhileCurrent(life, loadSelection(life, client, result, rev, clip), generation(rev));
    if (loaded.failure) {
        // Load failures are shown in the preview area, not in the window status.
        show(loaded.failure, Shown::InPreview);
        co_return;
    }
    const LumraVideo& video = loaded.value->video;
    const SourceFrameGrid& grid = loaded.value->grid;
    const FrameRange selection = loaded.value->selection;
    m_selectedVideo = video;
    m_frameGrid = grid;
    // The match start is mapped to a frame boundary for the timeline; the mode follows whether a
    // reference frame is being chosen.
    m_timeline->configure(grid, grid.boundary(loaded.value->matchStart), selection,
                          m_choosingReferenceFrame ? ClipTimelineView::Mode::FramePicker
                                                   : ClipTimelineView::Mode::Trimming);
    m_previewFrame = m_timeline->playhead().value_or(selection.start);
    // While a reference frame is being chosen, the range fields stay disabled and no range is
    // exported.
    if (m_choosingReferenceFrame) {
        updateReferenceFrameControls();
        m_preview->start(video, client);
        co_return;
    }
    m_startField->setEnabled(true);
    m_endField->setEnabled(true);
    updateRangeFields(selection, grid);
    m_preview->start(video, client);
    // The first export covers at least 1 s. A match from 10.0 to 10.4 s is exported as 10.0 to
    // 11.0 s, so the selection differs from what was verified, and commitRange exports the exact
    // selection again.
    if (selection == loaded.value->verified) {
        m_verifiedOriginal = loaded.value->payload;
        refreshRangeStatus();
    } else {
        commitRange();
    }
}

Task<LumraSearchViewController::SelectedRange> LumraSearchViewController::loadSelection(
    std::weak_ptr<void> life, std::shared_ptr<const LumraDaemonClient> client, LumraSearchResult result, int rev,
    std::optional<LumraHandoffClip> clip) {
    CallOutcome<LumraVideo> fetched = co_await awaitWhileCurrent(life, client->video(result.videoId), generation(rev));
    if (fetched.failure) {
        // Rethrowing fails the whole load, and selectionTask shows the failure.
        std::rethrow_exception(fetched.failure);
    }
    const LumraVideo video = std::move(*fetched.value);
    // Photo stacks, missing originals, and a duration that is absent, not finite or not above zero
    // all refuse the selection.
    const bool unusable = video.mediaType == "photo_stack" || video.availabilityStatus == "missing" ||
                          !video.duration || !std::isfinite(*video.duration) || *video.duration <= 0;
    if (unusable) {
        throw LumraError::message("Original unavailable. Relink this source in Lumra.");
    }
    // A handoff clip recorded against another file path counts as a changed source.
    if (clip && clip->filePath != video.filePath) {
        throw SourceFrameGrid::changed();
    }
    // 2. The initial range: the match, or 3 s from the moment; exported at
    // least 1 s long, but selected at its own length.
    const double d = *video.duration;
    const double s0 =
        result.matchStartTime && std::isfinite(*result.matchStartTime) ? *result.matchStartTime : result.timestamp;
    // Clamped into the source: a start of -2 becomes 0, and one past the end becomes the duration.
    const double s = std::min(std::max(s0, 0.0), d);
    const double e0 =
        result.matchEndTime && std::isfinite(*result.matchEndTime) && *result.matchEndTime > s ? *result.matchEndTime
                                                                                               : s + 3.0;
    const double e = std::min(e0, d);
    double a = s;
    if (e - s < 1.0) {
        // With a duration of 60 and a match from 59.6 to 59.8, a becomes 59 and b becomes 60. In a
        // source shorter than 1 s, d - 1 is negative, so a is 0 and b is the duration.
        a = std::max(0.0, std::min(s, d - 1.0));
    }
    const double b = std::min(d, std::max(e, a + 1.0));
    const FCPXMLDragPayload payload = co_await exportRange(video, a, b, client);
    // The frame grid is read from the exported payload, so later frame maths follows the service's
    // export.
    const SourceFrameGrid grid(payload);
    const FrameRange selection = chooseSelection(result, video, grid, clip, s, e);
    // The frames the first export actually covers; selectionTask compares them with the chosen
    // selection.
    const FrameRange verified = grid.verifiedSelection(payload);
    co_return SelectedRange{
        .video = video,
        .payload = payload,
        .grid = grid,
        .matchStart = s0,
        .selection = selection,
        .verified = verified,
    };
}

Task<FCPXMLDragPayload> LumraSearchViewController::exportRange(LumraVideo video, double start, double end,
                                                              std::shared_ptr<const LumraDaemonClient> client) {
    const std::string xml = co_await client->selectedRangeXML(video, start, end);
    co_return FCPXMLDragPayload(xml, video.id, video.filePath, nullptr);
}

Task<FCPXMLDragPayload> LumraSearchViewController::verifiedExport(LumraVideo video, SourceFrameGrid grid,
                                                                 FrameRange selection,
                                                                 std::shared_ptr<const LumraDaemonClient> client) {
    // Exports from the selection's first frame to the end the grid gives for the exclusive end
    // frame.
    FCPXMLDragPayload payload =
        co_await exportRange(video, grid.seconds(selection.start), grid.exportEnd(selection.endExclusive), client);
    // If re-reading the export gives other frames than asked for, the source counts as changed
    // rather than offering a different range.
    if (grid.verifiedSelection(payload) != selection) {
        throw SourceFrameGrid::changed();
    }
    co_return payload;
}

// 3. Choosing the selection.
FrameRange LumraSearchViewController::chooseSelection(const LumraSearchResult& result, const LumraVideo& video,
                                                      const SourceFrameGrid& grid,
                                                      const std::optional<LumraHandoffClip>& clip, double start,
                                                      double end) const {
    // A handoff clip is used only when the grid matches it: the same frame count, a frame duration
    // within 1e-9 s, and an origin within 1e-5 s of sourceTimecodeFrames times the frame duration.
    // At a frame duration of 0.04 s, for example, 90000 timecode frames need an origin of 3600 s.
    if (clip) {
        const std::optional<FrameRange> range = clip->range();
        const bool fits = range && grid.frameCount() == clip->sourceFrames &&
                          std::abs(grid.frameDuration() - clip->frameDuration()) < 1e-9 &&
                          std::abs(grid.origin() - static_cast<double>(clip->sourceTimecodeFrames) * grid.frameDuration()) <
                              1e-5;
        if (!fits) {
            throw SourceFrameGrid::changed();
        }
        return *range;
    }
    if (m_reviewedSelect && result.resultId == "select:" + m_reviewedSelect->id) {
        // A select taken from a proxy, or from a file other than this original once both paths are
        // made absolute and normalised, counts as a changed source.
        if (m_reviewedSelect->sourceFileIsProxy ||
            standardized(video.filePath) != standardized(m_reviewedSelect->originalPath())) {
            throw SourceFrameGrid::changed();
        }
        return m_reviewedSelect->frames(grid);
    }
    // Search rows snap the seconds range to frames on the grid.
    return grid.selection(start, end);
}

// 5. The range fields.
void LumraSearchViewController::updateRangeFields(FrameRange range, const SourceFrameGrid& grid) {
    struct Field {
        QLineEdit* field;
        int64_t boundary;
    };
    // The Out field shows the exclusive end boundary, not the last frame.
    for (const Field& item : {Field{m_startField, range.start}, Field{m_endField, range.endExclusive}}) {
        const double seconds = grid.seconds(item.boundary);
        item.field->setText(fromUtf8(SourceFrameGrid::displayTime(seconds)));
        item.field->setToolTip(exactSeconds(seconds));
    }
    // Start 10 with exclusive end 34 gives "24 frames"; a count of 1 is singular.
    const int64_t count = range.endExclusive - range.start;
    const QString text = QString::number(count) + (count == 1 ? QStringLiteral(" frame") : QStringLiteral(" frames"));
    m_rangeLabel->setText(text);
    m_rangeLabel->setToolTip(text + QStringLiteral(" · Out is exclusive"));
    m_rangeLabel->setAccessibleDescription(m_rangeLabel->toolTip());
    m_dragView->setFrameCount(count);
    updateFitButton();
}

// 6. Dragging a handle.
void LumraSearchViewController::trim(FrameRange range, int64_t previewFrame) {
    // No grid exists before a selection has loaded, so a drag then does nothing.
    if (!m_frameGrid) {
        return;
    }
    // Marks a drag in progress so finishTrim exports once, on release, and does nothing after a
    // drag that never began.
    m_trimming = true;
    invalidateRange(QStringLiteral("Release the handle to prepare the selected range."));
    updateRangeFields(range, *m_frameGrid);
    m_preview->seek(previewFrame);
}

void LumraSearchViewController::finishTrim() {
    if (!m_trimming) {
        return;
    }
    m_trimming = false;
    updateRangeThumbnail();
    commitRange();
}

// 7. Typing In and Out.
void LumraSearchViewController::controlTextDidChange() {
    // Any edit drops the offered range, so nothing stale stays draggable until Return prepares the
    // new one.
    invalidateRange(QStringLiteral("Press Return to prepare the new range."));
}

void LumraSearchViewController::prepareRange() {
    if (m_choosingReferenceFrame || !m_frameGrid || !m_selectedVideo || !m_client || !m_connectionReady) {
        return;
    }
    const SourceFrameGrid grid = *m_frameGrid;
    const FrameRange shown = m_timeline->selection();
    // Each field is parsed by the grid, given the timeline's current boundary for that field.
    const std::optional<double> start = grid.seconds(m_startField->text().toStdString(), shown.start);
    const std::optional<double> end = grid.seconds(m_endField->text().toStdString(), shown.endExclusive);
    // The end may pass the source end by at most 5e-7 s.
    const bool valid = start && end && std::isfinite(*start) && std::isfinite(*end) && *start >= 0 && *start < *end &&
                       *end <= grid.seconds(grid.frameCount()) + 5e-7;
    if (!valid) {
        show(std::make_exception_ptr(LumraError::message("Enter an In and Out within the source, with Out after In.")));
        return;
    }
    const FrameRange selection = grid.selection(*start, *end);
    // Editing a field has already reset m_verifiedOriginal, so pressing Return after typing always
    // exports; a selection equal to the shown one with a verified payload does not.
    const bool exportAgain = selection != shown || !m_verifiedOriginal;
    m_timeline->setSelection(selection);
    updateRangeFields(selection, grid);
    updateRangeThumbnail();
    m_preview->seek(selection.start);
    // Starts the preview again only if there is no player and no load is under way.
    if (!m_playerView->player() && !m_preview->isLoading()) {
        m_preview->start(*m_selectedVideo, m_client);
    }
    if (exportAgain) {
        commitRange();
    }
}

// 8. Invalidating the offered range.
void LumraSearchViewController::invalidateRange(const QString& status) {
    // Range and Final Cut work for the old range stop; their results would no longer match.
    for (TaskSlot* running : {&m_finalCutWork, &m_rangeWork}) {
        running->cancelKeepingHandle();
    }
    m_verifiedOriginal.reset();
    m_compatibleError.reset();
    m_preview->pause();
    m_dragView->setPlaceholder(status);
    m_dragView->setPayload(std::nullopt);
    refreshRangeStatus();
    setStatus(std::nullopt);
}

// 9. Exporting an edited range again.
void LumraSearchViewController::commitRange() {
    if (!m_selectedVideo || !m_frameGrid || !m_client || !m_connectionReady) {
        return;
    }
    // The old payload is withdrawn before the export starts, so it is never offered for the new
    // frames.
    invalidateRange(QStringLiteral("Preparing exact source range…"));
    // The current revision is passed, so a selection change made during the export makes its
    // result stale.
    spawn(m_rangeWork, commitTask(m_life, *m_selectedVideo, *m_frameGrid, m_timeline->selection(), m_client, m_revision));
}

Task<void> LumraSearchViewController::commitTask(std::weak_ptr<void> life, LumraVideo video, SourceFrameGrid grid,
                                                 FrameRange selection, std::shared_ptr<const LumraDaemonClient> client,
                                                 int rev) {
    co_await checkCancellation();
    const CallOutcome<FCPXMLDragPayload> exported =
        co_await awaitWhileCurrent(life, verifiedExport(video, grid, selection, client), generation(rev));
    if (exported.failure) {
        show(exported.failure);
        co_return;
    }
    m_verifiedOriginal = exported.value;
    refreshRangeStatus();
}

// 10. The range the selects integration may keep.
std::optional<LumraSelectsRange> LumraSearchViewController::selectsRange() const {
    // A range is offered to the selects list only once an export has been verified and a row
    // within the results is selected.
    const std::optional<int> row = selectedRow();
    if (m_choosingReferenceFrame || !m_verifiedOriginal || !m_frameGrid || !m_selectedVideo || !row ||
        static_cast<size_t>(*row) >= m_results.size()) {
        return std::nullopt;
    }
    const FrameRange frames = m_timeline->selection();
    if (frames.endExclusive <= frames.start) {
        return std::nullopt;
    }
    const LumraSearchResult& result = m_results[static_cast<size_t>(*row)];
    const QString snippet = fromUtf8(result.snippet).trimmed();
    // The name is the trimmed snippet, cut to 160 characters, or the file name when the snippet is
    // blank.
    const std::string name = snippet.isEmpty() ? m_selectedVideo->fileName : snippet.left(160).toStdString();
    return LumraSelectsRange{
        .videoID = m_selectedVideo->id,
        .name = name,
        .snippet = snippet.toStdString(),
        .frames = frames,
        .frameDuration = m_frameGrid->frameDuration(),
        .sourceOrigin = m_frameGrid->origin(),
        .timecodeFormat = timecodeFormat(m_verifiedOriginal->data()),
    };
}

// 11. The range thumbnail.
void LumraSearchViewController::updateRangeThumbnail() {
    // A new thumbnail always replaces the old one; until it arrives, the drag view has none.
    m_rangeThumbnailWork.cancelKeepingHandle();
    m_dragView->setThumbnail(std::nullopt);
    // Without a ready preview, player, asset and grid no still is asked for.
    if (!m_previewReady || !m_playerView->player() || !m_previewAsset || !m_frameGrid) {
        return;
    }
    spawn(m_rangeThumbnailWork,
          rangeThumbnailTask(m_life, m_previewAsset, m_frameGrid->seconds(m_timeline->selection().start)));
}

Task<void> LumraSearchViewController::rangeThumbnailTask(std::weak_ptr<void> life, std::shared_ptr<MediaAsset> asset,
                                                         double time) {
    co_await checkCancellation();
    // A still of the range's first frame, for the drag view and the selects
    // list; without one, the drag view goes without, silently.
    std::shared_ptr<MediaImageGenerator> generator = thumbnailGenerator(std::move(asset));
    const auto still = co_await awaitWhileCurrent(life, generator->image(MediaTime::fromSeconds(time)));
    if (still.value) {
        m_dragView->setThumbnail(still.value->image);
    }
}

// 12. The fit button.
void LumraSearchViewController::toggleFitClip() {
    m_timeline->toggleFitClip();
    updateFitButton();
}

void LumraSearchViewController::updateFitButton() {
    // The text is emptied; the tooltip and accessible name carry the wording.
    m_fitButton->setText(QString());
    m_fitButton->setEnabled(m_timeline->canZoom());
    // The wording offers the other state: "Zoom to match" while the clip is fitted, "Fit clip"
    // otherwise.
    const QString tip = m_timeline->fitsClip() ? previewText("Zoom to match") : previewText("Fit clip");
    m_fitButton->setToolTip(tip);
    m_fitButton->setAccessibleName(tip);
}

// Clearing the selection, which every road of the window does before it
// replaces what is shown, and the status of the offered range.

void LumraSearchViewController::clearSelection() {
    // Every task tied to the shown range stops before its state is reset, so none can write into
    // the next selection.
    for (TaskSlot* running : {&m_finalCutWork, &m_rangeWork, &m_resultThumbnailWork, &m_rangeThumbnailWork}) {
        running->cancelKeepingHandle();
    }
    m_preview->stop();
    m_previewMessage.reset();
    m_verifiedOriginal.reset();
    m_canTransferOriginal.reset();
    m_compatibleError.reset();
    m_trimming = false;
    m_selectedVideo.reset();
    m_frameGrid.reset();
    m_timeline->reset();
    m_fitButton->setText(QString());
    m_fitButton->setEnabled(false);
    m_fitButton->setToolTip(previewText("Fit clip"));
    m_fitButton->setAccessibleName(previewText("Fit clip"));
    m_dragView->setPlaceholder(QStringLiteral("Select a result to prepare its range"));
    m_dragView->setPayload(std::nullopt);
    m_dragView->setThumbnail(std::nullopt);
    refreshRangeStatus();
    m_rangeLabel->clear();
    for (QLineEdit* field : {m_startField.data(), m_endField.data()}) {
        field->clear();
        field->setToolTip(QString());
        field->setEnabled(false);
    }
    m_preview->clear();
    updatePreviewPresentation();
}

void LumraSearchViewController::refreshRangeStatus() {
    // The selects list gets the current range, or none, on every status refresh.
    m_selects->updateRange(selectsRange(), m_dragView->thumbnail());
    m_playerView->setCanShowInFinalCut(!m_choosingReferenceFrame && m_dragView->payload().has_value());
    if (m_choosingReferenceFrame || !m_prepareButton) {
        return;
    }
    // m_canTransferOriginal is a three-way value: true offers the verified payload, false offers
    // the ProRes button, and empty means compatibility is still being checked.
    const bool offer = m_verifiedOriginal && m_canTransferOriginal == false && !m_dragView->payload();
    m_prepareButton->setVisible(offer);
    m_dragView->setHidden(offer);
    const bool copy = m_canTransferOriginal == false && m_dragView->payload().has_value();
    // Acts only when the copy details must change visibility; the two width settings are then
    // swapped so that just one of them is active.
    if (m_copyDetails->isHidden() == copy) {
        m_copyDetails->setHidden(!copy);
        if (m_fullTransferWidth && m_transferBesideCopy) {
            if (copy) {
                m_fullTransferWidth->setActive(false);
                m_transferBesideCopy->setActive(true);
            } else {
                m_transferBesideCopy->setActive(false);
                m_fullTransferWidth->setActive(true);
            }
        }
    }
    // The button is disabled and relabelled while a compatible copy is being prepared.
    const bool preparing = m_compatibleWork.handle().has_value();
    m_prepareButton->setEnabled(!preparing);
    m_prepareButton->setText(preparing ? QStringLiteral("Preparing ProRes…")
                                       : QStringLiteral("Prepare ProRes for Final Cut"));
    if (m_verifiedOriginal) {
        if (m_canTransferOriginal == true) {
            m_dragView->setPayload(m_verifiedOriginal);
        } else if (!m_canTransferOriginal) {
            m_dragView->setPlaceholder(QStringLiteral("Checking media compatibility with Final Cut…"));
        }
        m_playerView->setCanShowInFinalCut(m_dragView->payload().has_value());
        // A compatibility error takes precedence over the image-results status.
        setStatus(m_compatibleError ? m_compatibleError : m_imageResultsStatus);
    }
}

} // namespace lumra
