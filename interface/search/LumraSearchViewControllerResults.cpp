// The results table of the search window: what each row shows, which row
// can be dragged into Final Cut Pro, the row height, and the row thumbnails
// made from the previewed video.

#include "search/LumraSearchViewController.h"

#include "assets/MediaAsset.h"
#include "assets/MediaImageGenerator.h"
#include "assets/MediaTime.h"
#include "documents/CutContextCoordinator.h"
#include "documents/CutContextIntegration.h"
#include "documents/FCPXMLCutContext.h"
#include "documents/ReferenceClipView.h"
#include "ranges/RangeDragView.h"
#include "search/SearchResultsModel.h"
#include "search/ThumbnailFileReader.h"
#include "tasks/CancellationError.h"

#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <set>

namespace lumra {

namespace {

// Thumbnails are generated no larger than this, proportions kept.
constexpr QSize kThumbnailMaximumSize{192, 128};
// The row thumbnails take any frame this close to the matched one, so that
// decoding can stop early; the range thumbnail wants the exact frame.
constexpr double kResultThumbnailTolerance = 0.1;

// Row heights: a third of the visible height, between a floor that leaves
// room for the title and detail (and the usage badge once a project is
// loaded) and a ceiling that keeps several rows in view.
constexpr int kRowFloor = 58;
constexpr int kRowFloorWithProject = 64;
constexpr int kRowCeiling = 72;
constexpr int kRowsInView = 3;

} // namespace

// One thumbnail to make: the row, the hit it showed when asked for (so that
// nothing lands on a row that shows another hit by then), and the frame.
struct LumraSearchViewController::ResultThumbnailRequest {
    int row = 0;
    std::string key;
    MediaTime time;
};

void LumraSearchViewController::connectResultsModel() {
    using Window = LumraSearchViewController;
    SearchResultsModel::Source source;
    source.searchText = weakly([](const Window& window) { return window.m_searchText; });
    source.thumbnail = weakly([](const Window& window, int row) -> std::optional<QImage> {
        const auto found = window.m_resultThumbnails.find(row);
        return found != window.m_resultThumbnails.end() ? std::optional(found->second) : std::nullopt;
    });
    source.usage = weakly(
        [](const Window& window, const LumraSearchResult& result) -> std::optional<CutContextCoordinator::Usage> {
            const auto& usage = window.m_cut->model()->usage();
            const auto found = usage.find(cutKey(result));
            return found != usage.end() ? std::optional(found->second) : std::nullopt;
        });
    source.filePicture = weakly(
        [](const Window& window, const std::string& file) { return window.m_thumbnailFiles->picture(file); });
    source.dragPayload = weakly(&Window::rowDragPayload);
    m_resultsModel->setSource(std::move(source));
    m_thumbnailFiles->onRead = weakly(&Window::thumbnailFileRead);
}

void LumraSearchViewController::thumbnailFileRead(const std::string& file) {
    m_resultsModel->pictureRead(file);
    // The reference panel shows the film symbol until its picture arrives.
    if (m_reference && m_reference->video.thumbnailPath == file) {
        if (const std::optional<QImage> picture = m_thumbnailFiles->picture(file)) {
            m_referencePanel->showThumbnail(*picture);
        }
    }
}

void LumraSearchViewController::keepThumbnailReadsOfRows() {
    std::set<std::string> files;
    for (const LumraSearchResult& result : m_results) {
        if (result.thumbnailPath) {
            files.insert(*result.thumbnailPath);
        }
    }
    if (m_reference && m_reference->video.thumbnailPath) {
        files.insert(*m_reference->video.thumbnailPath);
    }
    m_thumbnailFiles->keepReadsOf(files);
}

// Only the selected row carries a range, and only the one that the range-drag
// view offers, so a drag of the row gives Final Cut Pro exactly what a drag
// of that view would. Nothing while a reference frame is being chosen.
const FCPXMLDragPayload* LumraSearchViewController::rowDragPayload(int row) const {
    if (m_choosingReferenceFrame || !m_dragView || selectedRow() != row) {
        return nullptr;
    }
    const std::optional<FCPXMLDragPayload>& payload = m_dragView->payload();
    return payload ? &*payload : nullptr;
}

std::vector<int> LumraSearchViewController::visibleResultRows() const {
    std::vector<int> rows;
    if (!m_table || m_resultsModel->rowCount() == 0) {
        return rows;
    }
    const int height = m_table->viewport()->height();
    if (height <= 0) {
        return rows;
    }
    const int first = m_table->rowAt(0);
    if (first < 0) {
        return rows;
    }
    int last = m_table->rowAt(height - 1);
    if (last < 0) {
        // The rows end above the bottom of the view.
        last = m_resultsModel->rowCount() - 1;
    }
    for (int row = first; row <= last; ++row) {
        rows.push_back(row);
    }
    return rows;
}

void LumraSearchViewController::updateResultRowHeight() {
    if (!m_table) {
        return;
    }
    const int floor = m_cut->model()->snapshot() ? kRowFloorWithProject : kRowFloor;
    const int height = std::min(kRowCeiling, std::max(floor, m_table->viewport()->height() / kRowsInView));
    if (m_table->verticalHeader()->defaultSectionSize() != height) {
        m_table->verticalHeader()->setDefaultSectionSize(height);
    }
}

std::shared_ptr<MediaImageGenerator> LumraSearchViewController::thumbnailGenerator(std::shared_ptr<MediaAsset> asset) {
    auto generator = std::make_shared<MediaImageGenerator>(std::move(asset));
    generator->setTransform(MediaImageGenerator::Transform::Preferred);
    generator->setMaximumSize(kThumbnailMaximumSize);
    generator->setToleranceBefore(MediaTime{});
    generator->setToleranceAfter(MediaTime{});
    return generator;
}

void LumraSearchViewController::updateResultThumbnails(std::shared_ptr<MediaAsset> asset, const std::string& videoID,
                                                       const SourceFrameGrid& grid) {
    // The rows on screen now and the selected row, wherever it is scrolled:
    // scrolling later makes no more thumbnails.
    std::vector<int> candidates = visibleResultRows();
    if (const auto selected = selectedRow()) {
        candidates.push_back(*selected);
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    std::vector<ResultThumbnailRequest> requests;
    for (const int row : candidates) {
        if (row < 0 || static_cast<size_t>(row) >= m_results.size() || m_resultThumbnails.contains(row)) {
            continue;
        }
        const LumraSearchResult& result = m_results[static_cast<size_t>(row)];
        if (result.videoId != videoID) {
            continue;
        }
        // A hit at or past the end of the media shows its last frame.
        const double time = result.matchStartTime.value_or(result.timestamp);
        const int64_t frame = std::min(grid.boundary(time), grid.frameCount() - 1);
        requests.push_back({.row = row, .key = cutKey(result), .time = MediaTime::fromSeconds(grid.seconds(frame))});
    }

    std::shared_ptr<MediaImageGenerator> generator = thumbnailGenerator(std::move(asset));
    const MediaTime tolerance = MediaTime::fromSeconds(kResultThumbnailTolerance);
    generator->setToleranceBefore(tolerance);
    generator->setToleranceAfter(tolerance);

    m_resultThumbnailWork.cancel();
    spawn(m_resultThumbnailWork, resultThumbnailTask(m_life, std::move(requests), std::move(generator)));
}

Task<void> LumraSearchViewController::resultThumbnailTask(std::weak_ptr<void> life,
                                                          std::vector<ResultThumbnailRequest> requests,
                                                          std::shared_ptr<MediaImageGenerator> generator) {
    const CancellationToken token = (co_await currentContext()).token;
    // A frame being decoded for rows that changed stops at once rather than
    // finishing a picture nobody will see.
    const CancellationToken::Registration stopDecoding =
        token.onCancel([generator] { generator->cancelAllImageGeneration(); });
    for (const ResultThumbnailRequest& request : requests) {
        if (token.isCancelled()) {
            co_return;
        }
        // A frame that cannot be made leaves its row as it is.
        const auto made = co_await awaitWhileCurrent(life, generator->image(request.time));
        if (!made.value || made.value->image.isNull()) {
            continue;
        }
        const QImage& image = made.value->image;
        // Changes of the rows cancel this job; the key check keeps that
        // promise local, whatever replaced the rows.
        const auto row = static_cast<size_t>(request.row);
        if (row >= m_results.size() || cutKey(m_results[row]) != request.key) {
            continue;
        }
        // Kept in the format the table draws fastest.
        if (m_resultThumbnails.try_emplace(request.row, image.convertToFormat(QImage::Format_RGB32)).second) {
            m_resultsModel->reloadRow(request.row);
        }
    }
}

} // namespace lumra
