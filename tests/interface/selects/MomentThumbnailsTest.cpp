#include "selects/LumraSelectsIntegration.h"

#include "HeldPool.h"
#include "SelectsIntegrationFixture.h"
#include "selects/MomentThumbnailView.h"
#include "selects/SelectsTable.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace lumra {
namespace {

using namespace std::chrono_literals;
using testing::HeldPool;
using testing::isMostly;
using testing::pumpFor;
using testing::pumpUntil;
using testing::redThenBlueClip;
using testing::SelectsIntegrationFixture;
using testing::SelectsLibrary;

const std::string kWorkspace = SelectsLibrary::kWorkspace;

// Stills of real frames: the clip is red for its first second and blue for
// its second, so a still tells which side of 1 s it was taken from.
class MomentThumbnailsTest : public SelectsIntegrationFixture {
protected:
    void SetUp() override {
        SelectsIntegrationFixture::SetUp();
        for (const char* video : {"red-blue", "second", "third"}) {
            library.addVideo(video, redThenBlueClip());
        }
    }

    // A current list of one moment per (video, first frame), two frames long.
    void seed(const std::vector<std::pair<std::string, int64_t>>& moments) {
        std::vector<LumraSelectsRange> ranges;
        for (const auto& [video, start] : moments) {
            ranges.push_back(library.range(video, {start, start + 2}));
        }
        list = library.seedList("Final Cut selects", ranges);
    }
    std::optional<QImage> still(size_t index) {
        return panel().thumbnail(model().detail()->items.at(index).thumbnailKey());
    }
    bool allStills() {
        if (!model().detail()) {
            return false;
        }
        for (size_t i = 0; i < model().detail()->items.size(); ++i) {
            if (!still(i)) {
                return false;
            }
        }
        return true;
    }
    const MomentThumbnailView* rowImage(int row) {
        auto* table = panel().findChild<SelectsTable*>("table");
        return table->cellWidget(row, 0)->findChild<MomentThumbnailView*>("thumbnail");
    }

    std::string list;
};

TEST_F(MomentThumbnailsTest, EachRowGetsTheFrameAtItsStartInRequestOrder) {
    // Frame 24 is the last red one, 25 the first blue one.
    seed({{"red-blue", 24}, {"second", 25}, {"third", 0}});
    bind();
    EXPECT_TRUE(library.plannedVideos().empty());  // hidden: nothing asked
    integration->open();
    ASSERT_TRUE(integration->isFetchingThumbnails());
    ASSERT_TRUE(pumpUntil([&] { return allStills(); }));
    EXPECT_TRUE(pumpUntil([&] { return !integration->isFetchingThumbnails(); }));

    EXPECT_TRUE(isMostly(*still(0), Qt::red));
    EXPECT_TRUE(isMostly(*still(1), Qt::blue));
    EXPECT_TRUE(isMostly(*still(2), Qt::red));
    // At most 192 × 128, keeping 16:9: scaled down, never up.
    EXPECT_EQ(still(0)->size(), QSize(160, 90));
    // One plan per moment, in the order the rows asked.
    EXPECT_EQ(library.plannedVideos(), (std::vector<std::string>{"red-blue", "second", "third"}));
    ASSERT_TRUE(rowImage(1)->image());
    EXPECT_TRUE(isMostly(*rowImage(1)->image(), Qt::blue));

    // Re-renders and reloads ask for nothing again.
    model().refresh();
    settle();
    pumpFor(100ms);
    EXPECT_EQ(library.plannedVideos().size(), 3u);
}

TEST_F(MomentThumbnailsTest, AMomentWithoutAPreviewIsSkippedUntilTheNextShowing) {
    library.refusePlan("second");
    seed({{"red-blue", 0}, {"second", 0}, {"third", 30}});
    bind();
    integration->open();
    ASSERT_TRUE(pumpUntil([&] { return still(2).has_value(); }));
    EXPECT_TRUE(pumpUntil([&] { return !integration->isFetchingThumbnails(); }));
    EXPECT_TRUE(still(0));
    EXPECT_FALSE(still(1));
    EXPECT_FALSE(rowImage(1)->image());
    EXPECT_TRUE(isMostly(*still(2), Qt::blue));

    // Rows built again do not ask again for it.
    model().refresh();
    settle();
    panel().setThumbnail(*still(0), model().detail()->items[0]);
    pumpFor(100ms);
    EXPECT_EQ(library.plannedVideos(), (std::vector<std::string>{"red-blue", "second", "third"}));

    // After hiding and showing the panel it is asked for once more.
    integration->didHide();
    panel().hide();
    integration->open();
    EXPECT_TRUE(pumpUntil([&] { return library.plannedVideos().size() == 4; }));
    EXPECT_EQ(library.plannedVideos().back(), "second");
    EXPECT_TRUE(pumpUntil([&] { return !integration->isFetchingThumbnails(); }));
}

TEST_F(MomentThumbnailsTest, HidingThePanelCancelsTheDecodeAndDropsItsResult) {
    seed({{"red-blue", 10}});
    const std::string stream = library.streamPath("red-blue");
    library.media.setStalled(stream, true);
    bind();
    integration->open();
    ASSERT_TRUE(pumpUntil([&] { return library.media.stalledRequestCount(stream) > 0; }));
    ASSERT_TRUE(integration->isFetchingThumbnails());
    integration->didHide();
    panel().hide();
    EXPECT_FALSE(integration->isFetchingThumbnails());
    library.media.setStalled(stream, false);
    pumpFor(300ms);
    EXPECT_FALSE(still(0));

    // Shown again, the row asks again and a new task brings the still.
    integration->open();
    EXPECT_TRUE(integration->isFetchingThumbnails());
    ASSERT_TRUE(pumpUntil([&] { return still(0).has_value(); }));
    EXPECT_TRUE(isMostly(*still(0), Qt::red));
    EXPECT_EQ(library.plannedVideos().size(), 2u);
}

TEST_F(MomentThumbnailsTest, AStillOfTheOldWorkspaceIsNotStored) {
    seed({{"red-blue", 30}});
    const std::string stream = library.streamPath("red-blue");
    library.media.setStalled(stream, true);
    bind();
    integration->open();
    ASSERT_TRUE(pumpUntil([&] { return library.media.stalledRequestCount(stream) > 0; }));
    const std::string key = model().detail()->items[0].thumbnailKey();
    library.library.setActiveWorkspace("workspace-2");
    integration->configure(library.client, "workspace-2");
    EXPECT_FALSE(integration->isFetchingThumbnails());
    library.media.setStalled(stream, false);
    settle();
    pumpFor(300ms);
    EXPECT_EQ(panel().thumbnail(key), std::nullopt);
}

// The pool's every worker is held until the fixture itself goes, after its
// teardown, as on a machine too busy to run the frame's job before then.
class HeldStillTest : public MomentThumbnailsTest {
protected:
    std::optional<HeldPool> held;
};

// A changed binding drops the still under way from its slot at once, yet its
// task ends only once a worker has taken the frame's job and let go: the
// runtime must not go before then, or the task and all it holds are lost.
TEST_F(HeldStillTest, AStillDroppedByAChangedBindingEndsBeforeTheRuntimeGoes) {
    seed({{"red-blue", 30}});
    bind();
    const size_t workers = 16;  // the runtime's whole pool
    held.emplace(library.runtime, workers);
    ASSERT_EQ(held->held(), workers);
    // Shown without a reload, so that the frame's job is the only one the
    // pool is given.
    panel().show();
    panel().onNeedsThumbnail(model().detail()->items[0]);
    ASSERT_TRUE(integration->isFetchingThumbnails());
    ASSERT_TRUE(pumpUntil([&] {
        return library.plannedVideos().size() == 1 && library.runtime.pool().waitingJobs() == 1;
    }));
    // The workspace is gone: nothing is reloaded, and the still's task is
    // cancelled while its job still waits.
    integration->configure(library.client, std::nullopt);
    EXPECT_FALSE(integration->isFetchingThumbnails());
    EXPECT_FALSE(model().isRefreshing());
    EXPECT_EQ(library.runtime.pool().waitingJobs(), 1u);
    EXPECT_EQ(library.media.requestCount(library.streamPath("red-blue")), 0u);
}

TEST_F(MomentThumbnailsTest, RequestsNeedAShownPanelAClientAndANewKey) {
    seed({{"red-blue", 0}});
    bind();
    const LumraSelectsItem item = model().detail()->items[0];
    // Hidden panel: nothing queued.
    panel().onNeedsThumbnail(item);
    EXPECT_FALSE(integration->isFetchingThumbnails());
    panel().show();
    panel().onNeedsThumbnail(item);
    EXPECT_TRUE(integration->isFetchingThumbnails());
    // The same key again while it is queued or done: nothing more.
    panel().onNeedsThumbnail(item);
    ASSERT_TRUE(pumpUntil([&] { return !integration->isFetchingThumbnails(); }));
    panel().onNeedsThumbnail(item);
    EXPECT_FALSE(integration->isFetchingThumbnails());
    EXPECT_EQ(library.plannedVideos().size(), 1u);

    // The same moment moved in time is another key and another still.
    LumraSelectsItem moved = item;
    moved.startSeconds = 1.5;
    moved.endSeconds = 1.6;
    EXPECT_NE(moved.thumbnailKey(), item.thumbnailKey());
    panel().onNeedsThumbnail(moved);
    ASSERT_TRUE(pumpUntil([&] { return panel().thumbnail(moved.thumbnailKey()).has_value(); }));
    EXPECT_TRUE(isMostly(*panel().thumbnail(moved.thumbnailKey()), Qt::blue));
    EXPECT_TRUE(isMostly(*panel().thumbnail(item.thumbnailKey()), Qt::red));

    // Without a client nothing is queued.
    integration->configure(nullptr, std::nullopt);
    LumraSelectsItem other = item;
    other.id = "item-other";
    panel().onNeedsThumbnail(other);
    EXPECT_FALSE(integration->isFetchingThumbnails());
}

} // namespace
} // namespace lumra
