#include "selects/LumraSelectsIntegration.h"

#include "SelectsIntegrationFixture.h"
#include "chrome/LumraPalette.h"
#include "selects/MomentThumbnailView.h"
#include "selects/SelectsTable.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>

namespace lumra {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;
using testing::redThenBlueClip;
using testing::SelectsIntegrationFixture;

void expectNear(const QColor& actual, const QColor& expected) {
    EXPECT_NEAR(actual.red(), expected.red(), 3);
    EXPECT_NEAR(actual.green(), expected.green(), 3);
    EXPECT_NEAR(actual.blue(), expected.blue(), 3);
}

// Renders the selects panel, with its two toolbar buttons above it, in its
// main states; checks the backdrop, the rows and the stills of each picture,
// and when LUMRA_GALLERY_DIR names a folder writes them there as PNG files.
class SelectsGallery : public SelectsIntegrationFixture {
protected:
    QImage render(const char* name) {
        for (int pass = 0; pass < 3; ++pass) {
            QApplication::sendPostedEvents();
            QApplication::processEvents();
        }
        const QImage image = integration->panel()->grab().toImage();
        const QString folder = qEnvironmentVariable("LUMRA_GALLERY_DIR");
        if (!folder.isEmpty()) {
            EXPECT_TRUE(window->grab().toImage().save(folder + "/" + name + ".png"));
        }
        // The panel's backdrop shows at its top left corner.
        expectNear(image.pixelColor(3, 3), LumraPalette::background());
        return image;
    }
    QRect inPanel(QWidget* child) const {
        return QRect(child->mapTo(integration->panel(), QPoint(0, 0)), child->size());
    }
};

TEST_F(SelectsGallery, PanelInItsMainStates) {
    // No periodic reload, which would catch the picker disabled mid-reload.
    services.refreshInterval = 600;
    makeIntegration();
    // Loading: the first reload of a slow service is under way.
    library.service.setResponseDelay(400ms);
    integration->configure(library.client, testing::SelectsLibrary::kWorkspace);
    integration->open();
    ASSERT_TRUE(model().isRefreshing());
    render("selects-loading");
    settle();
    library.service.setResponseDelay(0ms);

    // Empty: no list yet.
    const QImage empty = render("selects-empty");
    auto* emptyText = panel().findChild<QLabel*>("empty");
    EXPECT_TRUE(emptyText->isVisible());

    // A list whose rows have their stills.
    for (const char* video : {"interview", "b-roll"}) {
        library.addVideo(video, redThenBlueClip());
    }
    const std::string list = library.seedList(
        "Day 2 pulls", {library.range("interview", {0, 20}, "Opening line"),
                        library.range("b-roll", {30, 45}, "Harbour at dawn"),
                        library.range("interview", {26, 50}, "The answer, in full, with the pause before it")});
    panel().onChoose(list);
    settle();
    ASSERT_TRUE(pumpUntil([&] {
        for (const LumraSelectsItem& item : model().detail()->items) {
            if (!panel().thumbnail(item.thumbnailKey())) {
                return false;
            }
        }
        return true;
    }));
    auto* table = panel().findChild<SelectsTable*>("table");
    table->selectRow(1);
    const QImage rows = render("selects-list");
    // A row's raised surface beside its drag handle, and its still.
    const QRect firstRow = table->visualRect(table->model()->index(0, 0)).translated(inPanel(table->viewport()).topLeft());
    expectNear(rows.pixelColor(firstRow.left() + 3, firstRow.top() + 5), LumraPalette::raised());
    auto* still = table->cellWidget(1, 0)->findChild<MomentThumbnailView*>("thumbnail");
    const QPoint stillCentre = inPanel(still).center();
    EXPECT_GT(rows.pixelColor(stillCentre).blue(), 150);
    EXPECT_LT(rows.pixelColor(stillCentre).red(), 90);

    // Building an assembly in a window 460 wide: the footer's longer title
    // gives way instead of widening the window.
    const int windowWidth = window->width();
    panel().setBuilding(true, std::string("Checking moment 1 of 3…"));
    render("selects-building");
    EXPECT_EQ(window->width(), windowWidth);
    EXPECT_LE(window->minimumSizeHint().width(), windowWidth);
    auto* assembly = panel().findChild<QPushButton*>("assembly");
    EXPECT_LE(inPanel(assembly).right(), panel().width() - 12);
    panel().setBuilding(false, std::nullopt);

    // An error: the service no longer offers the list reads.
    library.service.setCapabilities(standin::FakeLibraryMethods::methods());
    model().refresh();
    settle();
    render("selects-error");
    auto* notice = panel().findChild<QLabel*>("notice");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), "Update Lumra to use saved selections in this extension.");
    (void)empty;
}

} // namespace
} // namespace lumra
