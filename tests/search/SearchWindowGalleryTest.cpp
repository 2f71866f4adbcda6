#include "SearchWindowFixture.h"

#include "apps/DesktopOpenError.h"
#include "chrome/ElidedLabel.h"
#include "chrome/LumraPalette.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QItemSelectionModel>
#include <QTableView>

#include <algorithm>
#include <chrono>

namespace lumra::testing {
namespace {

// Renders the window in the states a user meets first, asserts the state
// each picture names, and when LUMRA_GALLERY_DIR names a folder writes the
// pictures there for a person to look at.
class SearchWindowGallery : public SearchWindowFixture {
protected:
    QImage render(const char* name) {
        for (int pass = 0; pass < 3; ++pass) {
            QApplication::sendPostedEvents();
            QApplication::processEvents();
        }
        const QImage image = window->view()->grab().toImage();
        const QString folder = qEnvironmentVariable("LUMRA_GALLERY_DIR");
        if (!folder.isEmpty()) {
            EXPECT_TRUE(image.save(folder + "/" + name + ".png"));
        }
        return image;
    }

    void searchFor(const char* text) {
        child<QLineEdit>("query")->setText(QString::fromLatin1(text));
        window->search();
        ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::Work); }));
    }
};

TEST_F(SearchWindowGallery, ConnectedWithResultsRegularAndCompact) {
    showConnected(QSize(782, 471));
    searchFor("harbour");
    ASSERT_EQ(window->results().size(), 3u); // the file name and two lines
    const QImage regular = render("search-window-regular");
    EXPECT_EQ(regular.size(), QSize(782, 471) * regular.devicePixelRatio());
    EXPECT_TRUE(child<QLabel>("connectionLabel")->isHidden());
    EXPECT_EQ(child<QLabel>("connectionIcon")->toolTip(), QStringLiteral("Lumra connected"));

    window->view()->resize(640, 360);
    const QImage compact = render("search-window-compact");
    EXPECT_TRUE(window->compactLayout());
    EXPECT_EQ(compact.size(), QSize(640, 360) * compact.devicePixelRatio());
}

TEST_F(SearchWindowGallery, ASelectedResultWithItsPreviewTimelineAndRange) {
    addClipVideo("clip-1", "the lighthouse at dusk", 0.5, 1.8);
    showConnected(QSize(782, 471));
    searchFor("lighthouse");
    auto* table = child<QTableView>("table");
    for (size_t i = 0; i < window->results().size(); ++i) {
        if (window->results()[i].matchStartTime) {
            table->selectionModel()->select(table->model()->index(static_cast<int>(i), 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
    }
    ASSERT_TRUE(pumpUntil([&] { return window->verifiedOriginal() && window->previewReady() && !window->previewMessage(); },
                          std::chrono::seconds(30)));
    ASSERT_TRUE(pumpUntil([&] { return window->isRunning(Slot::RangeThumbnailWork) == false; }));
    pumpFor(std::chrono::milliseconds(300));
    render("search-window-selected");
    EXPECT_FALSE(child<QLineEdit>("startField")->text().isEmpty());
}

TEST_F(SearchWindowGallery, NotConnectedShowsTheRecoveryInThePreview) {
    variables["LUMRA_NLE_DAEMON_PORT"] = "1";
    show(QSize(782, 471));
    ASSERT_TRUE(settle());
    ASSERT_FALSE(window->connectionReady());
    render("search-window-disconnected");
    EXPECT_FALSE(child<QLabel>("connectionLabel")->isHidden());
    EXPECT_EQ(child<QLabel>("connectionLabel")->text(), QString::fromStdString(window->connectionRecovery().title));
}

TEST_F(SearchWindowGallery, WelcomeWhileLumraIsNotInstalled) {
    useInstalledProfileWithoutService();
    show(QSize(782, 471));
    ASSERT_TRUE(settle());
    ASSERT_EQ(window->connectionRecovery().action, LumraConnectionRecovery::Action::Install);
    render("search-window-welcome");
    EXPECT_FALSE(child<QWidget>("welcomePanel")->isHidden());
    EXPECT_TRUE(child<QWidget>("searchPanel")->isHidden());

    // On a machine where nothing opens the trial page.
    environment->openURL = [](const std::string& url) { throw DesktopOpenError("nothing opens " + url); };
    auto* welcome = child<QWidget>("welcomePanel");
    welcome->findChild<QPushButton*>("trial")->click();
    auto* notice = welcome->findChild<QLabel*>("notice");
    ASSERT_TRUE(pumpUntil([&] { return !notice->isHidden(); }));
    render("search-window-welcome-no-opener");
    const QRect shown = QRect(notice->mapTo(window->view(), QPoint(0, 0)), notice->size());
    EXPECT_TRUE(window->view()->rect().contains(shown));
}

} // namespace
} // namespace lumra::testing
