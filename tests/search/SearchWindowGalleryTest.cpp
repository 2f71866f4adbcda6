#include "SearchWindowFixture.h"

#include "apps/DesktopOpenError.h"
#include "chrome/ElidedLabel.h"
#include "chrome/LumraPalette.h"
#include "chrome/LumraPopover.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"
#include "scope/SearchScopeView.h"
#include "selects/LumraSelectsIntegration.h"
#include "HangBound.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QItemSelectionModel>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace lumra::testing {
namespace {

// Renders the window in the states a user meets first, asserts the state
// each picture names, and when LUMRA_GALLERY_DIR names a folder writes the
// pictures there for a person to look at.
class SearchWindowGallery : public SearchWindowFixture {
protected:
    QImage render(const char* name) { return renderPart(nullptr, name); }

    // One part of the view, by object name (the whole view without one),
    // once laid out.
    QImage renderPart(const char* part, const char* name) {
        for (int pass = 0; pass < 3; ++pass) {
            QApplication::sendPostedEvents();
            QApplication::processEvents();
        }
        const QImage image = (part ? child<QWidget>(part) : window->view())->grab().toImage();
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
    ASSERT_TRUE(
        pumpUntil([&] { return window->verifiedOriginal() && window->previewReady() && !window->previewMessage(); }));
    ASSERT_TRUE(pumpUntil([&] { return window->isRunning(Slot::RangeThumbnailWork) == false; }));
    pumpFor(std::chrono::milliseconds(300));
    render("search-window-selected");
    EXPECT_FALSE(child<QLineEdit>("startField")->text().isEmpty());

    // The fit button keeps its corner of the timeline, and no ruler label
    // lies under it, at any width.
    auto* timeline = child<ClipTimelineView>("timeline");
    auto* fit = child<QPushButton>("fitButton");
    for (const int width : {640, 782, 1200}) {
        SCOPED_TRACE(width);
        window->view()->resize(width, 471);
        renderPart("timelineArea", width == 782 ? "timeline-fit-button-782" : "timeline-fit-button");
        EXPECT_EQ(fit->geometry(), QRect(timeline->width() - 26, 0, 26, 22));
        const std::vector<ClipTimelineView::RulerLabel> labels = timeline->rulerLabels();
        ASSERT_GE(labels.size(), 2u);
        for (const ClipTimelineView::RulerLabel& label : labels) {
            EXPECT_FALSE(label.rect.intersects(QRectF(fit->geometry()))) << label.text.toStdString();
        }
    }
}

// The column of the search panel, top to bottom: each row with the views it
// holds. None of them may overlap another row or leave the window, at any
// size the hosts allow (the container's smallest is 440 × 320).
class SearchWindowColumn : public SearchWindowGallery {
protected:
    struct Row {
        const char* name;
        std::vector<const char*> views;
    };
    const std::vector<Row> rows{
        {"toolbarRow", {"query", "filtersButton", "contextButton", "connectionOptions"}},
        {"navigationHeader", {"searchTab", "openSelects", "cutContextButton", "navigationDivider"}},
        {"activeScopeRow", {"filterSummary", "clearFilters"}},
        {"status", {}},
        {"resultsArea", {"table", "playerView"}},
        {"timelineArea", {"timeline", "fitButton"}},
        {"rangeControls", {"startField", "endField", "rangeLabel", "keepRange"}},
        {"footer", {"transfer", "dragView"}},
    };

    QRect inWindow(const QWidget* widget) const {
        return QRect(widget->mapTo(window->view(), QPoint(0, 0)), widget->size());
    }

    void expectNothingOverlaps() {
        for (int pass = 0; pass < 3; ++pass) {
            QApplication::sendPostedEvents();
            QApplication::processEvents();
        }
        const QRect bounds = window->view()->rect();
        std::vector<std::pair<const char*, QRect>> shown;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const auto* widget = child<QWidget>(row.name);
            ASSERT_NE(widget, nullptr);
            if (!widget->isVisibleTo(window->view())) {
                continue;
            }
            const QRect rect = inWindow(widget);
            EXPECT_TRUE(bounds.contains(rect)) << rect.x() << "," << rect.y() << " " << rect.width() << "×"
                                               << rect.height();
            for (const auto& [other, otherRect] : shown) {
                EXPECT_FALSE(rect.intersects(otherRect)) << "overlaps " << other;
                EXPECT_GT(rect.top(), otherRect.bottom()) << "below " << other;
            }
            for (const char* name : row.views) {
                const auto* view = child<QWidget>(name);
                ASSERT_NE(view, nullptr) << name;
                if (view->isVisibleTo(window->view()) && !view->size().isEmpty()) {
                    EXPECT_TRUE(rect.contains(inWindow(view))) << name;
                }
            }
            shown.emplace_back(row.name, rect);
        }
        // The ruler's labels stay clear of the fit button.
        auto* timeline = child<ClipTimelineView>("timeline");
        const QRectF fit = child<QPushButton>("fitButton")->geometry();
        for (const ClipTimelineView::RulerLabel& label : timeline->rulerLabels()) {
            EXPECT_FALSE(label.rect.intersects(fit)) << label.text.toStdString();
            EXPECT_TRUE(QRectF(timeline->rect()).contains(label.rect)) << label.text.toStdString();
        }
    }

    // A scope in force, so that the active-filters row shows, and the
    // transcript line selected with its range ready.
    void showEveryOptionalRow(QSize size) {
        addClipVideo("clip-1", "the lighthouse at dusk", 0.5, 1.8);
        useFakePlayers();
        showConnected(size);
        auto* scope = window->filtersPopover()->window()->findChild<SearchScopeView*>("searchScope");
        scope->setMode(LumraSearchMode::Speech);
        scope->setConnected(true);
        selectTranscriptLine(QStringLiteral("lighthouse"));
        ASSERT_TRUE(pumpUntil([&] { return window->verifiedOriginal() && window->previewReady(); }));
        ASSERT_FALSE(child<QWidget>("activeScopeRow")->isHidden());
        ASSERT_FALSE(child<ClipTimelineView>("timeline")->rulerLabels().empty());
    }
};

TEST_F(SearchWindowColumn, AtTheSmallestSizeWithEveryOptionalRowShownNothingOverlaps) {
    showEveryOptionalRow(QSize(440, 320));
    window->selects().onNotice("Kept in Final Cut selects.");
    ASSERT_FALSE(child<QWidget>("status")->isHidden());
    render("search-window-smallest");
    expectNothingOverlaps();
    // What gives way is the results area: the timeline, the range row and
    // the footer keep their compact heights, and the status its line.
    auto* results = child<QWidget>("resultsArea");
    auto* status = child<QLabel>("status");
    EXPECT_EQ(child<QWidget>("timelineArea")->height(), 62);
    EXPECT_EQ(child<QWidget>("footer")->height(), 34);
    EXPECT_EQ(status->height(), status->heightForWidth(status->width()));
    EXPECT_LT(results->height(), 84);
    EXPECT_GT(results->height(), 0);

    struct Size {
        QSize size;
        int resultsAtLeast;
    };
    const Size sizes[] = {
        {{440, 379}, 0}, {{440, 380}, 0}, {{640, 380}, 0}, {{782, 471}, 84}, {{1200, 800}, 84},
    };
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.size.width()) + "×" + std::to_string(s.size.height()));
        window->view()->resize(s.size);
        expectNothingOverlaps();
        EXPECT_GE(results->height(), s.resultsAtLeast);
        EXPECT_EQ(status->height(), status->heightForWidth(status->width()));
    }
    // Without the optional rows the results area has their room back.
    window->view()->resize(440, 320);
    expectNothingOverlaps();
    const int withRows = results->height();
    child<QPushButton>("clearFilters")->click();
    window->selects().onNotice("");
    expectNothingOverlaps();
    EXPECT_TRUE(child<QWidget>("activeScopeRow")->isHidden());
    EXPECT_GT(results->height(), withRows);
}

// A status of many lines at the smallest size: once the results area has
// given all its room, the status keeps the whole lines that fit, its first
// ones, and the rows below it keep their place; with room it shows them all.
TEST_F(SearchWindowColumn, AStatusLongerThanTheRoomLeftKeepsTheLinesThatFit) {
    showEveryOptionalRow(QSize(440, 320));
    QString sentence = QStringLiteral("No application could open the folder. The copy is in ");
    for (int i = 0; i < 20; ++i) {
        sentence += QStringLiteral("/a folder of a long name ") + QString::number(i);
    }
    window->selects().onNotice(sentence.toStdString());
    auto* status = child<QLabel>("status");
    render("search-window-smallest-long-status");
    expectNothingOverlaps();
    // Whole lines: what is left of a line goes back to the results area.
    const int line = status->fontMetrics().lineSpacing();
    EXPECT_LT(child<QWidget>("resultsArea")->height(), line);
    EXPECT_LT(status->height(), status->heightForWidth(status->width()));
    EXPECT_GE(status->height(), 2 * line);
    EXPECT_EQ(status->height() % line, 0);
    EXPECT_EQ(status->toolTip(), sentence);
    EXPECT_EQ(child<QWidget>("timelineArea")->height(), 62);

    window->view()->resize(1200, 800);
    expectNothingOverlaps();
    EXPECT_EQ(status->height(), status->heightForWidth(status->width()));
    EXPECT_GE(child<QWidget>("resultsArea")->height(), 84);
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

// What the toolbar shows of the connection: beside the dot, the connection's
// title, as wide as the title up to 120 points and cut at its tail beyond,
// from 650 points of width up while not connected; below 650 the dot alone.
TEST_F(SearchWindowGallery, TheToolbarNamesTheConnectionBesideItsDot) {
    ElidedLabel* label = nullptr;
    QWidget* badge = nullptr;
    // Lettering in the light `foreground`, which neither the dot nor the
    // dark backgrounds are.
    const auto letteringIn = [&](const QImage& toolbar, const QWidget* part) {
        const QRect area = QRect(part->mapTo(badge->parentWidget(), QPoint(0, 0)), part->size());
        int light = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor pixel = toolbar.pixelColor(QPoint(x, y) * toolbar.devicePixelRatio());
                light += std::min({pixel.red(), pixel.green(), pixel.blue()}) > 120 ? 1 : 0;
            }
        }
        return light;
    };
    const auto expectTitleShown = [&](const QString& title, const char* picture) {
        SCOPED_TRACE(picture);
        const QImage toolbar = renderPart("toolbarRow", picture);
        EXPECT_EQ(label->text(), title);
        EXPECT_FALSE(label->isHidden());
        const int titleWidth = label->fontMetrics().horizontalAdvance(title);
        EXPECT_GE(label->width(), std::min(titleWidth, 120));
        EXPECT_LE(label->width(), 120);
        EXPECT_EQ(label->displayedText(), title);
        EXPECT_GT(letteringIn(toolbar, label), 20);
    };

    // While the first connect checks.
    service.setResponseDelay(std::chrono::milliseconds(1500));
    show(QSize(800, 471));
    label = child<ElidedLabel>("connectionLabel");
    badge = child<QWidget>("connectionBadge");
    ASSERT_TRUE(pumpUntil([&] { return window->isConnecting() && !label->text().isEmpty(); }));
    expectTitleShown(QStringLiteral("Checking Lumra\u2026"), "toolbar-checking-800");

    // Lumra closed, at 800 and 1200 points.
    window.reset();
    service.setResponseDelay(std::chrono::milliseconds(0));
    useInstalledProfileWithoutService();
    installLumraApp();
    show(QSize(800, 471));
    label = child<ElidedLabel>("connectionLabel");
    badge = child<QWidget>("connectionBadge");
    ASSERT_TRUE(settle());
    ASSERT_FALSE(window->connectionReady());
    const QString title = QString::fromStdString(window->connectionRecovery().title);
    ASSERT_EQ(title, QStringLiteral("Lumra is closed"));
    expectTitleShown(title, "toolbar-disconnected-800");
    window->view()->resize(1200, 471);
    expectTitleShown(title, "toolbar-disconnected-1200");

    // A title wider than 120 points is cut at its tail.
    const QString longTitle = QStringLiteral("Lumra is closed and its library service does not answer");
    label->setText(longTitle);
    const QImage cut = renderPart("toolbarRow", "toolbar-long-title-1200");
    EXPECT_EQ(label->width(), 120);
    EXPECT_TRUE(label->displayedText().endsWith(QChar(0x2026)));
    EXPECT_TRUE(longTitle.startsWith(label->displayedText().chopped(1)));
    label->setText(title);

    // Below 650 points only the dot.
    window->view()->resize(600, 471);
    const QImage narrow = renderPart("toolbarRow", "toolbar-disconnected-600");
    EXPECT_TRUE(label->isHidden());
    EXPECT_EQ(letteringIn(narrow, badge), 0);
    EXPECT_LE(badge->width(), 6 + 9 + 6);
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
