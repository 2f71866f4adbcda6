// The stills of the selects panel's rows: one task at a time fetches the
// frame at each requested moment's start from the service's stream of its
// source, in the order of the requests.
#include "selects/LumraSelectsIntegration.h"

#include "assets/MediaAsset.h"
#include "assets/MediaImageGenerator.h"
#include "assets/MediaTime.h"
#include "service/LumraDaemonClient.h"
#include "tasks/CancellationError.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"

namespace lumra {

namespace {

// Rows show the still at 58 × 38; this leaves room for sharp pictures on
// dense screens without decoding more than needed.
const QSize kMaximumStill(192, 128);

} // namespace

void LumraSelectsIntegration::queueThumbnail(const LumraSelectsItem& item) {
    if (!m_panel || m_panel->isHidden()) {
        return;
    }
    std::string key = item.thumbnailKey();
    if (m_thumbnailRequested.contains(key) || !m_client) {
        return;
    }
    m_thumbnailRequested.insert(std::move(key));
    m_thumbnailQueue.push_back(item);
    if (!m_thumbnailWork) {
        m_thumbnailWork = m_runtime.spawn(thumbnailTask(m_life, m_thumbnailOwner, m_model->workspace()));
    }
}

Task<void> LumraSelectsIntegration::thumbnailTask(std::weak_ptr<void> life, uint64_t owner,
                                                  std::optional<std::string> workspace) {
    const CancellationToken cancellation = (co_await currentContext()).token;
    if (life.expired()) {
        co_return;
    }
    const Client client = m_client;
    while (client && !m_thumbnailQueue.empty() && !cancellation.isCancelled()) {
        const LumraSelectsItem item = m_thumbnailQueue.front();
        m_thumbnailQueue.pop_front();
        std::optional<QImage> still;
        try {
            const std::string url = co_await client->previewURL(item.videoId, LumraDaemonClient::PreviewKind::Direct);
            const std::shared_ptr<MediaAsset> asset = MediaAsset::create(url);
            MediaImageGenerator generator(asset);
            generator.setTransform(MediaImageGenerator::Transform::Preferred);
            generator.setMaximumSize(kMaximumStill);
            generator.setToleranceBefore(MediaTime{0, MediaTime::kPreferredTimescale});
            generator.setToleranceAfter(MediaTime{0, MediaTime::kPreferredTimescale});
            const MediaImageGenerator::Image frame =
                co_await generator.image(MediaTime::fromSeconds(item.startSeconds, MediaTime::kPreferredTimescale));
            still = frame.image;
        } catch (const CancellationError&) {
        } catch (...) {
            // A moment without a still keeps the placeholder; it is not asked
            // for again until the next reset.
        }
        if (life.expired()) {
            co_return;
        }
        if (cancellation.isCancelled()) {
            break;
        }
        if (!still) {
            continue;
        }
        if (m_model->workspace() != workspace) {
            break;
        }
        if (m_panel) {
            m_panel->setThumbnail(*still, item);
        }
    }
    if (!life.expired() && m_thumbnailOwner == owner) {
        m_thumbnailWork.reset();
    }
}

} // namespace lumra
