/*
 * Renders the reference clip panel and the project panel with its button and popover through their
 * main states, grabbing each as an image. expectBackdrop compares a pixel near the top-left corner
 * with the palette background, allowing 2 per channel. Project states are grabbed both straight
 * after a model call and after waitForModel, so the loading look and the settled look are both
 * captured. The project test ends by releasing the integration and waiting for the model to
 * expire.
 */
#include "DocumentViewTestSupport.h"
#include "chrome/LumraChromeButton.h"
#include "chrome/LumraPalette.h"
#include "chrome/LumraPopover.h"
#include "documents/CutContextCoordinator.h"
#include "documents/CutContextIntegration.h"
#include "documents/CutContextView.h"
#include "documents/ReferenceClipView.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace lumra {
namespace {

// Renders the document panels in their main states, checks the backdrop of
// each picture, and when LUMRA_GALLERY_DIR names a folder writes the pictures
// there as PNG files for a person to look at.
class DocumentGallery : public ::testing::Test {
protected:
    static QImage render(QWidget& widget, const char* name) {
        testing::settle();
        const QImage image = widget.grab().toImage();
        // Pictures are saved only when the variable is set; the image is returned either way for
        // the backdrop check.
        const QString folder = qEnvironmentVariable("LUMRA_GALLERY_DIR");
        if (!folder.isEmpty()) {
            EXPECT_TRUE(image.save(folder + "/" + name + ".png"));
        }
        return image;
    }

    static void expectBackdrop(const QImage& image) {
        ASSERT_FALSE(image.isNull());
        // Samples pixel (2, 2) near the top-left corner; each channel may differ from the
        // background by at most 2.
        const QColor corner = image.pixelColor(2, 2);
        EXPECT_NEAR(corner.red(), LumraPalette::background().red(), 2);
        EXPECT_NEAR(corner.green(), LumraPalette::background().green(), 2);
        EXPECT_NEAR(corner.blue(), LumraPalette::background().blue(), 2);
    }

    // A dusk-coloured frame with a horizon, for the clip's picture.
    static QImage still() {
        // 640 by 360: a vertical gradient sky, a dark band from y 250 to the bottom edge, and a
        // disc of radius 34 centred at (420, 240) that straddles the band's top edge.
        QImage image(640, 360, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 0, 360);
        sky.setColorAt(0, QColor(38, 52, 94));
        sky.setColorAt(0.6, QColor(214, 126, 84));
        sky.setColorAt(1, QColor(48, 36, 40));
        painter.fillRect(image.rect(), sky);
        painter.fillRect(QRect(0, 250, 640, 110), QColor(30, 28, 34));
        painter.setBrush(QColor(250, 214, 150));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(420, 240), 34, 34);
        return image;
    }

    // True once the model is neither loading nor checking, within the hang bound.
    bool waitForModel(const CutContextCoordinator& model) {
        return testing::waitUntil([&] { return !model.isLoading() && !model.isChecking(); });
    }

    QtMainExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
};

TEST_F(DocumentGallery, ReferencePanel) {
    ReferenceClipView view;
    view.resize(620, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, testing::kHangBoundMilliseconds));
    expectBackdrop(render(view, "reference-empty"));

    view.show(ReferenceClipView::Content{.title = "A014_C003_0912AB_interview_wide_take_three_final.mov",
                                         .detail = "Interview · 00:12:04 – 00:12:09 · 125 frames at 25 fps",
                                         .quote = "“We never left. We just stopped talking about it, and after a "
                                                  "while that felt like the same thing.”",
                                         .thumbnail = still(),
                                         .hasSource = true,
                                         .canSearch = true});
    expectBackdrop(render(view, "reference-clip"));

    // An empty state with a status text, then a versioned-XML drag held over it so the highlight
    // is captured; dragLeave clears it afterwards.
    view.showEmpty(QString("Resolving clip…"));
    const auto data = testing::pasteboard({{"com.apple.finalcutpro.xml.v1-11", "<fcpxml/>"}});
    ASSERT_TRUE(testing::dragEnter(view, *data));
    expectBackdrop(render(view, "reference-drag"));
    testing::dragLeave(view);

    view.show(ReferenceClipView::Content{.title = "B002_C011.mov",
                                         .detail = "Original unavailable. Relink this source in Lumra.",
                                         .quote = std::nullopt,
                                         .hasSource = true,
                                         .canSearch = false});
    // The unavailable-source state is grabbed at a narrower size to show how it lays out with
    // little room.
    view.resize(380, 330);
    expectBackdrop(render(view, "reference-narrow"));
}

TEST_F(DocumentGallery, ProjectPanelAndItsButton) {
    auto integration = CutContextIntegration::create(runtime);
    QWidget window;
    // The window paints the palette background itself, so the sampled corner pixel has a known
    // colour.
    window.setPalette(LumraPalette::qtPalette());
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(12, 8, 12, 0);
    row->addWidget(integration->button());
    row->addStretch(1);
    layout->addLayout(row);
    layout->addWidget(integration->panel(), 1);
    window.resize(600, 460);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing::kHangBoundMilliseconds));
    CutContextCoordinator& model = *integration->model();
    expectBackdrop(render(window, "project-empty"));

    // Grabbed straight after attach, while the first load still runs.
    model.attach(testing::projectXML("Rough cut – Interview edit v3", 4, 2));
    expectBackdrop(render(window, "project-first-load"));
    ASSERT_TRUE(waitForModel(model));
    expectBackdrop(render(window, "project-snapshot"));

    model.setHideUsed(true);
    expectBackdrop(render(window, "project-hide-used"));
    integration->button()->click();
    ASSERT_TRUE(integration->popover().isShown());
    // The popover renders in its own window, and its picture gets no backdrop check.
    render(*integration->popover().window(), "project-popover");
    integration->popover().close();

    model.attach(testing::projectXML("Rough cut – Interview edit v4", 1));
    expectBackdrop(render(window, "project-reload"));
    ASSERT_TRUE(waitForModel(model));

    // Removing first and then attaching an old-version document gives the refused state with no
    // snapshot behind it.
    model.remove();
    model.attach("<fcpxml version=\"1.7\"/>");
    ASSERT_TRUE(waitForModel(model));
    expectBackdrop(render(window, "project-refused"));
    integration->button()->click();
    ASSERT_TRUE(integration->popover().isShown());
    render(*integration->popover().window(), "project-popover-empty");
    integration->popover().close();

    // Ends like the fixtures' TearDown: the model must expire once the integration is gone.
    const std::weak_ptr<CutContextCoordinator> weak = integration->model();
    integration.reset();
    EXPECT_TRUE(testing::waitUntil([&] { return weak.expired(); }));
}

} // namespace
} // namespace lumra
