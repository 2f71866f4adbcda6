/*
 * Renders ClipTimelineView with a generated clip in each of its states and checks the filmstrip
 * where it matters. Each state is configured, then loadThumbnails sets a fresh asset and waits for
 * all eight slots, then render flushes events and grabs the whole host. The zoomed state checks
 * every slot centre against the inset colour; the fitted state checks only the first and last.
 */
#include "ranges/ClipTimelineView.h"

#include "FakeClip.h"
#include "TimelineTestSupport.h"
#include "assets/MediaAsset.h"
#include "chrome/LumraPalette.h"
#include "ranges/TimelineFilmstrip.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace lumra {
namespace {

using testing::timelineGrid;
using testing::timelineWait;

// The source timeline in its states on the panel's backdrop, with thumbnails
// of a real clip. Checks that the filmstrip is drawn, and when
// LUMRA_GALLERY_DIR names a folder writes the pictures there as PNG files
// for a person to look at.
class ClipTimelineGallery : public ::testing::Test {
protected:
    // The host must become the active window, not just be exposed, so that focus later given to
    // the handle or the view is live when the picture is grabbed.
    void SetUp() override {
        host = std::make_unique<QWidget>();
        host->setAutoFillBackground(true);
        QPalette backdrop = host->palette();
        backdrop.setColor(QPalette::Window, LumraPalette::background());
        host->setPalette(backdrop);
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(12, 10, 12, 10);
        view = new ClipTimelineView(runtime, host.get());
        layout->addWidget(view);
        host->resize(640, 104);
        host->show();
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get(), testing::kHangBoundMilliseconds));
    }

    // Three rounds of event processing let the layout and newly arrived thumbnails paint before
    // the grab; a failed save fails the test.
    QImage render(const char* name) {
        for (int pass = 0; pass < 3; ++pass) {
            QApplication::sendPostedEvents();
            QApplication::processEvents();
        }
        const QImage image = host->grab().toImage();
        const QString folder = qEnvironmentVariable("LUMRA_GALLERY_DIR");
        if (!folder.isEmpty()) {
            EXPECT_TRUE(image.save(folder + "/" + name + ".png"));
        }
        return image;
    }

    // A new asset is created even for the same clip, which restarts the fetch for the current
    // window; the wait ends only when fetching has stopped with eight slots filled.
    void loadThumbnails(const std::filesystem::path& clip) {
        view->setAsset(MediaAsset::create(clip.string()));
        ASSERT_TRUE(
            timelineWait([&] { return !view->isFetchingFilmstrip() && view->filmstrip().size() == 8; }));
    }

    // Whether the middle of a slot shows a picture rather than an empty band.
    bool slotShowsPicture(const QImage& image, int slot) const {
        // The slot centre is mapped from view to host coordinates because the image includes the
        // host's 12 and 10 pixel margins. A summed channel difference over 40 from the inset
        // colour counts as a picture.
        const QPointF inView = TimelineFilmstrip::slotRect(view->strip(), slot).center();
        const QPoint middle = view->mapTo(host.get(), inView.toPoint());
        const QColor shown = image.pixelColor(middle);
        const QColor inset = LumraPalette::inset();
        return std::abs(shown.red() - inset.red()) + std::abs(shown.green() - inset.green()) +
                   std::abs(shown.blue() - inset.blue()) >
               40;
    }

    QtMainExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
    std::unique_ptr<QWidget> host;
    ClipTimelineView* view = nullptr;
};

TEST_F(ClipTimelineGallery, EmptyZoomedFittedAndPickingAFrame) {
    render("timeline-empty");

    // 24 s at 25 frames per second, 600 frames.
    standin::FakeClip fake;
    fake.seconds = 24;
    fake.width = 320;
    fake.height = 180;
    fake.audioChannels = std::nullopt;
    const std::filesystem::path clip = fake.cachedFile();
    const SourceFrameGrid grid = timelineGrid("1/25s", "24s");

    // Zoomed around frame 300 of 600, with the selection 290..340 and the playhead at 310.
    view->configure(grid, 300, {290, 340});
    loadThumbnails(clip);
    view->inHandle()->setFocus();
    view->showPlayhead(310);
    const QImage zoomed = render("timeline-zoomed");
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_TRUE(slotShowsPicture(zoomed, slot)) << slot;
    }

    view->toggleFitClip();
    loadThumbnails(clip);
    view->setFocus();
    view->showPlayhead(420);
    const QImage fitted = render("timeline-fitted");
    EXPECT_TRUE(slotShowsPicture(fitted, 0));
    EXPECT_TRUE(slotShowsPicture(fitted, 7));

    // The frame picker mode is configured anew, so its thumbnails must be loaded again.
    view->configure(grid, 300, {300, 340}, ClipTimelineView::Mode::FramePicker);
    loadThumbnails(clip);
    render("timeline-frame-picker");

    // A clip of portrait pictures, two seconds long.
    standin::FakeClip portrait;
    portrait.seconds = 2;
    portrait.width = 90;
    portrait.height = 160;
    portrait.audioChannels = std::nullopt;
    // The grid is reconfigured for the two-second portrait clip, 50 frames at 25 per second,
    // before its asset is loaded.
    view->configure(timelineGrid("1/25s", "2s"), 10, {8, 14});
    view->clearFocus();
    loadThumbnails(portrait.cachedFile());
    render("timeline-portrait");
}

} // namespace
} // namespace lumra
