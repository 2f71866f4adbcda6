/*
 * Renders views in chosen states into images and checks a few backdrop pixels of each against the
 * palette. Each test builds widgets with new under a stack-allocated sheet or window, which
 * deletes them through Qt parenting when the test ends. render is the shared final step: it
 * settles events, grabs the widget, and saves the picture when the environment variable names a
 * folder. catalog supplies one fixed scope catalog for the scope tests, and one test changes it to
 * make a chosen filter disappear.
 */
#include "RangeExport.h"
#include "chrome/LumraChromeButton.h"
#include "chrome/LumraPalette.h"
#include "chrome/LumraPopover.h"
#include "chrome/SymbolImage.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/RangeDragView.h"
#include "scope/SearchScopePopup.h"
#include "scope/SearchScopeView.h"
#include "welcome/LumraWelcomeView.h"
#include "HangBound.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace lumra {
namespace {

// Renders each view in its typical states, checks the backdrop of each
// picture, and when LUMRA_GALLERY_DIR names a folder writes the pictures there
// as PNG files for a person to look at.
class InterfaceGallery : public ::testing::Test {
protected:
    static void settle() {
        // Three rounds of sending posted events and processing the rest let work queued by one
        // round run before the grab.
        for (int pass = 0; pass < 3; ++pass) {
            QApplication::sendPostedEvents();
            QApplication::processEvents();
        }
    }

    // A failed save is only an EXPECT, so the test records it and still returns the image; name
    // becomes the file name.
    static QImage render(QWidget& widget, const char* name) {
        settle();
        const QImage image = widget.grab().toImage();
        const QString folder = qEnvironmentVariable("LUMRA_GALLERY_DIR");
        if (!folder.isEmpty()) {
            EXPECT_TRUE(image.save(folder + "/" + name + ".png"));
        }
        return image;
    }

    // Each of red, green and blue may differ by up to 2; alpha is ignored.
    static void expectNear(const QColor& actual, const QColor& expected) {
        EXPECT_NEAR(actual.red(), expected.red(), 2);
        EXPECT_NEAR(actual.green(), expected.green(), 2);
        EXPECT_NEAR(actual.blue(), expected.blue(), 2);
    }

    static LumraScopeCatalog catalog() {
        // The second list's titles fill the "folders" popup, and the last list holds the
        // collections, which the vanished-filter test extends with a third.
        return {"ws", {{"s1", "/Volumes/A001", "A001 Day 1"}, {"s2", "/Volumes/A002", "A002 Day 2"}},
                {{"/Volumes/A001/Interviews", "Interviews"}}, {{"c1", "Selects"}, {"c2", "B-roll"}}};
    }
};

TEST_F(InterfaceGallery, ChromeButtonsInEveryState) {
    QWidget sheet;
    sheet.setAutoFillBackground(true);
    // The layout is parented to the sheet, and every widget added later is deleted along with the
    // sheet.
    auto* rows = new QVBoxLayout(&sheet);
    rows->setContentsMargins(16, 16, 16, 16);
    rows->setSpacing(12);
    // Each row ends in a stretch, so its buttons keep their preferred widths and line up on the
    // left.
    const auto addRow = [&](std::initializer_list<LumraChromeButton*> buttons) {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        for (LumraChromeButton* button : buttons) {
            row->addWidget(button);
        }
        row->addStretch();
        rows->addLayout(row);
    };
    // Every button is parented to the sheet; nullopt leaves it with no symbol.
    const auto button = [&](const char* title, std::optional<QString> symbol, bool chevron) {
        auto* result = new LumraChromeButton(title, &sheet);
        result->setSymbol(symbol);
        result->setShowsChevron(chevron);
        return result;
    };
    auto* filters = button("Filters", QString("line.3.horizontal.decrease"), true);
    auto* active = button("Filters", QString("line.3.horizontal.decrease"), true);
    active->setActive(true);
    auto* pressed = button("Context", QString("square.3.layers.3d"), true);
    pressed->setDown(true);
    auto* disabled = button("Keep range", QString("bookmark"), false);
    disabled->setEnabled(false);
    // An unknown symbol name is rendered too, so the picture shows how a button looks with a name
    // that has no image.
    auto* unknown = button("Unknown symbol", QString("no.such.symbol"), false);
    addRow({filters, active, pressed});
    addRow({disabled, unknown});
    auto* current = button("Search", std::nullopt, false);
    current->setTab(true);
    current->setCurrent(true);
    auto* other = button("Selects", QString("list.bullet"), false);
    other->setTab(true);
    auto* narrow = button("A title far too long for its button", QString("film"), true);
    // A fixed width of 120 gives the title far less room than it needs.
    narrow->setFixedWidth(120);
    addRow({current, other, narrow});
    // Sizing after all three rows are added, so the hint covers every button.
    sheet.resize(sheet.sizeHint());

    const QImage image = render(sheet, "chrome-buttons");
    ASSERT_FALSE(image.isNull());
    expectNear(image.pixelColor(2, 2), LumraPalette::background());
    // Four pixels in from the first button's left edge and 14 down lies on its face, which should
    // be the raised colour.
    expectNear(image.pixelColor(filters->x() + 4, filters->y() + 14), LumraPalette::raised());
}

TEST_F(InterfaceGallery, SymbolSet) {
    QWidget sheet;
    sheet.setAutoFillBackground(true);
    auto* grid = new QGridLayout(&sheet);
    int index = 0;
    // Six symbols per row, each taking two grid rows, icon above caption; for example index 7 puts
    // its icon at row 2, column 1 and its caption at row 3.
    for (const QString& name : SymbolImage::names()) {
        auto* icon = new QLabel(&sheet);
        icon->setPixmap(SymbolImage::named(name)->pixmap(32, LumraPalette::foreground(), 1.0));
        auto* caption = new QLabel(name, &sheet);
        QFont small = caption->font();
        small.setPixelSize(10);
        caption->setFont(small);
        grid->addWidget(icon, (index / 6) * 2, index % 6, Qt::AlignCenter);
        grid->addWidget(caption, (index / 6) * 2 + 1, index % 6, Qt::AlignCenter);
        ++index;
    }
    sheet.resize(sheet.sizeHint());
    EXPECT_FALSE(render(sheet, "symbols").isNull());
}

TEST_F(InterfaceGallery, ScopeRowInItsPopover) {
    QWidget window;
    window.setAutoFillBackground(true);
    window.resize(500, 600);
    auto* filters = new LumraChromeButton("Filters", &window);
    filters->setSymbol(QString("line.3.horizontal.decrease"));
    filters->setShowsChevron(true);
    filters->setActive(true);
    // The button sits near the bottom of the 600-high window, and the popover is toggled open from
    // it.
    filters->setGeometry(20, 560, 120, 28);
    auto* scope = new SearchScopeView();
    scope->setConnected(true);
    scope->showCatalog(catalog());
    scope->setMode(LumraSearchMode::Visual);
    // The popover is given width 340, which the rendered image's width is then checked against.
    LumraPopover popover(scope, 340, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing::kHangBoundMilliseconds));
    popover.toggle(*filters);
    ASSERT_TRUE(popover.isShown());

    // window() gives the popover's own top-level widget, so the picture holds the popover and not
    // the host window.
    const QImage image = render(*popover.window(), "scope-popover");
    EXPECT_EQ(image.width(), 340);
    expectNear(image.pixelColor(5, 5), LumraPalette::panel());
    popover.close();
}

TEST_F(InterfaceGallery, ScopeRowWithAFilterThatVanished) {
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette panel = host.palette();
    panel.setColor(QPalette::Window, LumraPalette::panel());
    host.setPalette(panel);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(16, 14, 16, 14);
    auto* scope = new SearchScopeView(&host);
    layout->addWidget(scope);
    scope->setConnected(true);
    LumraScopeCatalog first = catalog();
    first.collections.push_back({"c3", "Gone soon"});
    scope->showCatalog(first);
    // The user picks a source and a collection; the collection then vanishes
    // from the library and the next load fails.
    for (const auto& [name, title] : {std::pair{"folders", "A002 Day 2"}, std::pair{"collections", "Gone soon"}}) {
        auto* popup = scope->findChild<SearchScopePopup*>(name);
        const int index = popup->findText(title);
        ASSERT_GE(index, 0);
        popup->setCurrentIndex(index);
        emit popup->activated(index);
    }
    // Reloading the original catalog drops "Gone soon", leaving the picked collection without an
    // entry; loading then an error follow, and the view reports itself invalid.
    scope->showCatalog(catalog());
    scope->setLoading(true);
    scope->showError();
    EXPECT_FALSE(scope->isValid());
    // The width of 340 matches the popover width used above.
    host.resize(340, host.sizeHint().height());
    EXPECT_FALSE(render(host, "scope-row-error").isNull());
}

TEST_F(InterfaceGallery, WelcomeRegularAndCompact) {
    LumraWelcomeView regular(nullptr, QSize(820, 430));
    regular.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&regular, testing::kHangBoundMilliseconds));
    const QImage wide = render(regular, "welcome-regular");
    EXPECT_EQ(wide.size(), QSize(820, 430));
    expectNear(wide.pixelColor(3, 3), LumraPalette::background());

    // The compact size is also shown in its checking state.
    LumraWelcomeView compact(nullptr, QSize(560, 340));
    compact.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&compact, testing::kHangBoundMilliseconds));
    compact.setChecking(true);
    const QImage small = render(compact, "welcome-compact");
    EXPECT_EQ(small.size(), QSize(560, 340));
    expectNear(small.pixelColor(3, 3), LumraPalette::background());
}

TEST_F(InterfaceGallery, RangeDragAndPreviewSlate) {
    QWidget sheet;
    sheet.setAutoFillBackground(true);
    auto* grid = new QGridLayout(&sheet);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSpacing(12);
    // ready and single share one payload and differ only in frame count, 48 against 1, and in
    // ready's thumbnail; empty has no payload.
    const FCPXMLDragPayload payload(standin::RangeExport().xml(), "video-7", standin::kExportedMediaPath, nullptr);
    auto* empty = new RangeDragView(&sheet);
    auto* ready = new RangeDragView(&sheet);
    ready->setPayload(payload);
    ready->setFrameCount(48);
    ready->setThumbnail(LumraWelcomeView::sampleImage("WelcomeExample").toImage());
    auto* single = new RangeDragView(&sheet);
    single->setPayload(payload);
    single->setFrameCount(1);
    for (RangeDragView* view : {empty, ready, single}) {
        view->setFixedSize(360, 44);
    }
    auto* preview = new ClipPreviewView(&sheet);
    preview->setFixedSize(360, 203);
    preview->showMessage("The original could not be opened for preview.", QString("Try Again"));
    preview->setCanShowInFinalCut(true);
    grid->addWidget(empty, 0, 0);
    grid->addWidget(ready, 1, 0);
    grid->addWidget(single, 2, 0);
    // The preview spans rows 0 to 3 of column 1; row 3 is empty with stretch 1, so it takes the
    // spare height and the three drag views stay at the top.
    grid->addWidget(preview, 0, 1, 4, 1);
    grid->setRowStretch(3, 1);
    sheet.resize(sheet.sizeHint());

    const QImage image = render(sheet, "range-drag-and-preview");
    expectNear(image.pixelColor(2, 2), LumraPalette::background());
    // Near the right end of the empty drag view, at mid-height, the expected colour is panel; at x
    // + 30, y + 6 of the ready view it is raised.
    expectNear(image.pixelColor(empty->x() + empty->width() - 4, empty->y() + 22), LumraPalette::panel());
    expectNear(image.pixelColor(ready->x() + 30, ready->y() + 6), LumraPalette::raised());
    expectNear(image.pixelColor(preview->x() + 20, preview->y() + 20), LumraPalette::panel());
}

} // namespace
} // namespace lumra
