#include "ranges/ClipTimelineView.h"

#include "TimelineTestSupport.h"
#include "assets/MediaAsset.h"
#include "ranges/TimelineFilmstrip.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace lumra {
namespace {

using testing::ClipTurn;
using testing::indexedClip;
using testing::indexShownIn;
using testing::timelineGrid;
using testing::timelineWait;

// The timeline's thumbnails of a real clip: 40 s at 5 frames per second, 200
// frames whose pictures tell their index. Around the match 100 the zoom
// window is 75..<125; its slots and those of the whole clip lie at least 9
// frames apart, while a thumbnail may miss its frame by 2.5 at most.
class ClipTimelineFilmstripTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { clip = indexedClip(5, 40); }

    void SetUp() override {
        view = std::make_unique<ClipTimelineView>(runtime);
        view->resize(434, 90);
    }

    // Whether every thumbnail held now shows a frame of its slot in `window`.
    ::testing::AssertionResult showsOnly(FrameRange window) const {
        for (const auto& [slot, image] : view->filmstrip()) {
            const std::optional<int> shown = indexShownIn(image);
            const int64_t expected = TimelineFilmstrip::slotFrame(window, slot);
            if (!shown || std::abs(*shown - expected) > 2) {
                return ::testing::AssertionFailure()
                       << "slot " << slot << " shows " << (shown ? std::to_string(*shown) : "no frame")
                       << ", expected about " << expected;
            }
        }
        return ::testing::AssertionSuccess();
    }

    bool isComplete() const { return !view->isFetchingFilmstrip() && view->filmstrip().size() == 8; }

    static inline std::filesystem::path clip;
    const SourceFrameGrid grid = timelineGrid("1/5s", "40s");
    QtMainExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
    std::unique_ptr<ClipTimelineView> view;
};

TEST_F(ClipTimelineFilmstripTest, FillsEightSlotsOfTheVisibleWindow) {
    view->configure(grid, 100, {98, 102});
    ASSERT_EQ(view->visibleFrames(), (FrameRange{75, 125}));
    EXPECT_FALSE(view->isFetchingFilmstrip());  // no asset yet
    view->setAsset(MediaAsset::create(clip.string()));
    EXPECT_TRUE(view->isFetchingFilmstrip());
    ASSERT_TRUE(timelineWait([&] { return isComplete(); }));
    EXPECT_TRUE(showsOnly({75, 125}));
    for (const auto& [slot, image] : view->filmstrip()) {
        EXPECT_EQ(image.size(), QSize(160, 90)) << slot;
    }

    // A new selection inside the window, a handle step or a playhead move
    // keeps the thumbnails.
    view->setSelection({90, 110});
    view->showPlayhead(80);
    view->stepPlayhead(1);
    EXPECT_FALSE(view->isFetchingFilmstrip());
    EXPECT_EQ(view->filmstrip().size(), 8u);
}

TEST_F(ClipTimelineFilmstripTest, ANewWindowCancelsTheFetchAndStartsAgain) {
    view->configure(grid, 100, {98, 102});
    view->setAsset(MediaAsset::create(clip.string()));
    // Let part of the zoom window's thumbnails arrive, then show the whole clip.
    ASSERT_TRUE(timelineWait([&] { return !view->filmstrip().empty(); }));
    ASSERT_LT(view->filmstrip().size(), 8u);
    view->toggleFitClip();
    ASSERT_EQ(view->visibleFrames(), (FrameRange{0, 200}));
    EXPECT_TRUE(view->filmstrip().empty());
    EXPECT_TRUE(view->isFetchingFilmstrip());

    // No thumbnail of the old window ever shows in the new one.
    bool onlyNewWindow = true;
    ASSERT_TRUE(timelineWait([&] {
        onlyNewWindow = onlyNewWindow && showsOnly({0, 200});
        return isComplete();
    }));
    EXPECT_TRUE(onlyNewWindow);
    EXPECT_TRUE(showsOnly({0, 200}));
}

TEST_F(ClipTimelineFilmstripTest, ResetAndNoAssetStopTheFetch) {
    view->configure(grid, 100, {98, 102});
    view->setAsset(MediaAsset::create(clip.string()));
    ASSERT_TRUE(view->isFetchingFilmstrip());
    view->reset();
    EXPECT_FALSE(view->isFetchingFilmstrip());
    EXPECT_TRUE(view->filmstrip().empty());
    // Nothing arrives later either.
    timelineWait([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(view->filmstrip().empty());

    view->configure(grid, 100, {98, 102});
    view->setAsset(MediaAsset::create(clip.string()));
    view->setAsset(nullptr);
    EXPECT_FALSE(view->isFetchingFilmstrip());
    timelineWait([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(view->filmstrip().empty());
}

TEST_F(ClipTimelineFilmstripTest, TurnedClipsShowUpright) {
    view->configure(grid, 100, {98, 102});
    view->setAsset(MediaAsset::create(indexedClip(5, 40, ClipTurn::QuarterTurn).string()));
    ASSERT_TRUE(timelineWait([&] { return isComplete(); }));
    for (const auto& [slot, image] : view->filmstrip()) {
        EXPECT_EQ(image.size(), QSize(90, 160)) << slot;
    }
}

} // namespace
} // namespace lumra
