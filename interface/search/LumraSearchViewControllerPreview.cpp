// Preview playback, as the window sees it: the preview runs the steps (see
// SearchWindowPreview); the window makes it over its shared state and
// redraws what the preview reports.

#include "search/LumraSearchViewController.h"

#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"
#include "search/LumraSearchEnvironment.h"
#include "search/SearchWindowPreview.h"

namespace lumra {

void LumraSearchViewController::makePreview() {
    using Window = LumraSearchViewController;
    m_preview = std::make_unique<SearchWindowPreview>(m_environment.runtime, m_environment.makePlayer, *m_playerView,
                                                      *m_timeline,
                                                      SearchWindowPreview::Shared{
                                                          .revision = m_revision,
                                                          .grid = m_frameGrid,
                                                          .choosingFrame = m_choosingReferenceFrame,
                                                          .frame = m_previewFrame,
                                                          .ready = m_previewReady,
                                                          .message = m_previewMessage,
                                                          .canTransferOriginal = m_canTransferOriginal,
                                                          .asset = m_previewAsset,
                                                      });
    m_preview->onPresentationChange = weakly(&Window::updatePreviewPresentation);
    m_preview->onRangeStatusChange = weakly(&Window::refreshRangeStatus);
    m_preview->onReady = weakly(&Window::previewBecameReady);
    m_preview->onPlayheadChange = weakly(&Window::updateReferenceFrameControls);
}

void LumraSearchViewController::previewBecameReady(std::shared_ptr<MediaAsset> asset, const std::string& videoID) {
    if (m_frameGrid) {
        // The result rows of this video get their frames from it.
        updateResultThumbnails(std::move(asset), videoID, *m_frameGrid);
    }
    updateRangeThumbnail();
}

} // namespace lumra
