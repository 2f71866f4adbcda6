/*
 * Tests SelectsView, the selects panel, against a LumraSelectsCoordinator bound to the fake
 * library service. Lists are seeded straight into the store, the model is configured and pumped
 * until it rests, then the picker, rows, summary, notice and buttons are checked. The fixture
 * records the panel's callbacks and passes move and remove on to the model, while the model's
 * onChange re-renders the panel. Drags are driven by sending enter, move and drop events to the
 * table's viewport with payloads from pasteboardItem or hand-made bytes, covering the list,
 * revision, type and size checks that decide whether a drop is taken.
 */
#include "selects/SelectsView.h"

#include "chrome/ElidedLabel.h"
#include "localization/Localization.h"
#include "selects/LumraSelectsCoordinator.h"
#include "selects/MomentThumbnailView.h"
#include "selects/SelectsTable.h"
#include "SelectsTestSupport.h"
#include "HangBound.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumra {
namespace {

using nlohmann::json;
using testing::pumpUntil;
using testing::SelectsLibrary;

const std::string kWorkspace = SelectsLibrary::kWorkspace;
// The empty-state text the panel shows when the current list has no moments.
const QString kEmptyText = "No saved moments yet.\nKeep a range from Search to start your selection.";

// A shown panel rendering a real coordinator bound to the fake service; the
// panel's callbacks are recorded and its move and remove go on to the model,
// as its owner forwards them.
class SelectsViewTest : public ::testing::Test {
protected:
    // Because onChange re-renders the panel, every reload or edit the model finishes reaches the
    // view without the test calling show. Child widgets are found by object name; a missing one
    // stops the test in setup.
    void SetUp() override {
        model.onChange = [this] { view.show(model); };
        view.onRefresh = [this] { events.push_back("refresh"); };
        view.onChoose = [this](std::optional<std::string> id) { chosen.push_back(id); };
        view.onNew = [this] { events.push_back("new"); };
        view.onPreview = [this](const LumraSelectsItem& item) { events.push_back("preview " + item.id); };
        view.onRemove = [this](const LumraSelectsItem& item) {
            events.push_back("remove " + item.id);
            model.remove(item);
        };
        // Forwarding to the model makes moves reach the store; the drop-position test replaces
        // this with a recorder only.
        view.onMove = [this](const std::string& id, int64_t position) {
            moves.emplace_back(id, position);
            model.move(id, position);
        };
        view.onCreateAssembly = [this] { events.push_back("assembly"); };
        view.onCancelAssembly = [this] { events.push_back("cancel"); };
        view.onBack = [this] { events.push_back("back"); };
        view.onNeedsThumbnail = [this](const LumraSelectsItem& item) { thumbnailRequests.push_back(item.id); };
        view.resize(440, 560);
        view.show();
        // Waiting for exposure lets the table lay out its rows, which rowPoint, the clicks and the
        // drops rely on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, testing::kHangBoundMilliseconds));
        picker = view.findChild<QComboBox*>("picker");
        table = view.findChild<SelectsTable*>("table");
        summary = view.findChild<QLabel*>("summary");
        notice = view.findChild<QLabel*>("notice");
        empty = view.findChild<QLabel*>("empty");
        for (const char* name : {"newButton", "refreshButton", "preview", "moveUp", "moveDown", "remove", "assembly",
                                 "cancel"}) {
            buttons[name] = view.findChild<QPushButton*>(name);
            ASSERT_NE(buttons[name], nullptr) << name;
        }
        ASSERT_TRUE(picker && table && summary && notice && empty);
    }

    // Lets calls and streams still under way finish before the library and its runtime are torn
    // down.
    void TearDown() override { library.drain(); }

    void bind() {
        model.configure(library.client, kWorkspace);
        settle();
    }
    // ASSERT_TRUE fails the test when pumpUntil gives up before the model has stopped both
    // refreshing and saving.
    void settle() { ASSERT_TRUE(pumpUntil([&] { return !model.isRefreshing() && !model.isMutating(); })); }

    // Moment i + 1 covers frames i·25 to i·25 + 25 of video v(i + 1), one second each at the
    // default 25 fps: three moments are v1 0–25, v2 25–50 and v3 50–75.
    std::string seed(const std::string& name, int moments) {
        std::vector<LumraSelectsRange> ranges;
        for (int i = 0; i < moments; ++i) {
            ranges.push_back(library.range("v" + std::to_string(i + 1), {i * 25, i * 25 + 25}, "Moment " +
                                                                                                   std::to_string(i + 1)));
        }
        return library.seedList(name, ranges);
    }

    std::vector<QString> pickerEntries() const {
        std::vector<QString> entries;
        for (int i = 0; i < picker->count(); ++i) {
            entries.push_back(picker->itemText(i));
        }
        return entries;
    }
    std::map<std::string, bool> enabled() {
        std::map<std::string, bool> states;
        for (const auto& [name, button] : buttons) {
            states[name] = button->isEnabled();
        }
        states["picker"] = picker->isEnabled();
        return states;
    }

    // The centre of a row shifted by dy; the drop tests use −12 for the upper half of a row and
    // +12 for the lower half.
    QPoint rowPoint(int row, int dy = 0, SelectsTable* on = nullptr) const {
        SelectsTable* in = on ? on : table;
        const QRect rect = in->visualRect(in->model()->index(row, 0));
        return rect.center() + QPoint(0, dy);
    }
    void clickRow(int row) {
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(row));
    }
    QWidget* cell(int row) const { return table->cellWidget(row, 0); }
    // Gives an empty string when the label is missing, so the comparison fails instead of
    // dereferencing null.
    QString cellText(int row, const char* label) const {
        const auto* found = cell(row)->findChild<ElidedLabel*>(label);
        return found ? found->text() : QString();
    }
    std::vector<std::string> itemIDs() const {
        std::vector<std::string> ids;
        // Read from the detail the panel last rendered, so comparing it with the store checks that
        // the panel followed the service.
        for (const LumraSelectsItem& item : view.detail()->items) {
            ids.push_back(item.id);
        }
        return ids;
    }

    // A drag over the table that ends in a drop at `position`; whether the
    // move offered and the drop taken.
    struct DropOutcome {
        bool offered = false;
        bool taken = false;
    };
    // Sends all three events regardless of how the earlier ones were answered. Offered means the
    // move event was accepted as a move action; taken means the drop event was accepted.
    DropOutcome dropAt(const QMimeData& data, QPoint position, SelectsTable* on = nullptr) {
        QWidget* viewport = (on ? on : table)->viewport();
        QDragEnterEvent enter(position, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(position, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        DropOutcome outcome{.offered = move.isAccepted() && move.dropAction() == Qt::MoveAction};
        QDropEvent drop(QPointF(position), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        outcome.taken = drop.isAccepted();
        return outcome;
    }
    // Puts raw bytes under the panel's drag type only, so malformed, mistyped and oversized
    // payloads can reach the drop.
    static std::unique_ptr<QMimeData> payload(const std::string& bytes) {
        auto data = std::make_unique<QMimeData>();
        data->setData(SelectsView::kDragType, QByteArray::fromStdString(bytes));
        return data;
    }

    SelectsLibrary library;
    LumraSelectsCoordinator model{library.runtime, *library.defaults};
    SelectsView view;
    QComboBox* picker = nullptr;
    SelectsTable* table = nullptr;
    QLabel* summary = nullptr;
    QLabel* notice = nullptr;
    QLabel* empty = nullptr;
    std::map<std::string, QPushButton*> buttons;
    std::vector<std::string> events;
    std::vector<std::optional<std::string>> chosen;
    std::vector<std::pair<std::string, int64_t>> moves;
    std::vector<std::string> thumbnailRequests;
};

// A panel never shown a model has no lists or rows, every per-moment action and Create assembly
// are off, and Cancel is hidden.
TEST_F(SelectsViewTest, AMadePanelOffersNothingButItsLists) {
    EXPECT_EQ(picker->count(), 0);
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_TRUE(notice->isHidden());
    for (const char* name : {"preview", "moveUp", "moveDown", "remove", "assembly"}) {
        EXPECT_FALSE(buttons[name]->isEnabled()) << name;
    }
    EXPECT_TRUE(buttons["cancel"]->isHidden());
    EXPECT_EQ(view.findChild<QLabel*>("title")->text(), "Selects");
    EXPECT_EQ(table->accessibleName(), "Saved moments in sequence order");
    EXPECT_EQ(picker->accessibleName(), "Current selection");
    // The icon-only buttons keep their words for tooltips and assistive technologies.
    EXPECT_TRUE(buttons["moveUp"]->text().isEmpty());
    EXPECT_EQ(buttons["moveUp"]->accessibleName(), "Move up");
    EXPECT_EQ(buttons["remove"]->toolTip(), "Remove moment");
    EXPECT_EQ(buttons["moveDown"]->width(), 30);
    EXPECT_FALSE(view.isDragging());
}

TEST_F(SelectsViewTest, WithoutAnyListOnlyTheListControlsAreOffered) {
    // While the first reload runs, the picker and Refresh wait for it.
    model.configure(library.client, kWorkspace);
    EXPECT_TRUE(model.isRefreshing());
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_FALSE(buttons["refreshButton"]->isEnabled());
    settle();

    // With no list in the workspace the picker offers only the entry that stands for the default
    // list not yet made.
    EXPECT_EQ(pickerEntries(), std::vector<QString>{"Final Cut selects (new)"});
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_FALSE(empty->isHidden());
    EXPECT_EQ(empty->text(), kEmptyText);
    EXPECT_EQ(summary->text(), "0 moments \u00B7 0.0 s");
    EXPECT_TRUE(notice->isHidden());
    // Cancel counts as enabled here even though it stays hidden outside building.
    const std::map<std::string, bool> expected = {
        {"picker", true}, {"newButton", true}, {"refreshButton", true}, {"preview", false}, {"moveUp", false},
        {"moveDown", false}, {"remove", false}, {"assembly", false}, {"cancel", true}};
    EXPECT_EQ(enabled(), expected);

    // Choosing the "(new)" entry means no current list.
    view.choose();
    EXPECT_EQ(chosen, (std::vector<std::optional<std::string>>{std::nullopt}));
    QTest::mouseClick(buttons["newButton"], Qt::LeftButton);
    QTest::mouseClick(buttons["refreshButton"], Qt::LeftButton);
    EXPECT_EQ(events, (std::vector<std::string>{"new", "refresh"}));
}

// Lists are seeded first so that the first reload after configure already sees all of them.
TEST_F(SelectsViewTest, ShowsTheCurrentListWithItsRowsAndSummary) {
    const std::string other = seed("B-roll", 1);
    const std::string list = seed("Interview", 3);
    // Frames 10–35 at 25 fps are 0.400–1.400 s, the span checked on row 3.
    LumraSelectsRange noted = library.range("v9", {10, 35}, "Noted");
    noted.snippet = "we never went back";
    library.selects->addItem(kWorkspace, list, noted.input());
    model.configure(library.client, kWorkspace);
    settle();
    model.choose(list);
    settle();

    // No list is named "Final Cut selects": the "(new)" entry comes first.
    EXPECT_EQ(pickerEntries(), (std::vector<QString>{"Final Cut selects (new)", "Interview", "B-roll"}));
    EXPECT_EQ(picker->currentText(), "Interview");
    EXPECT_EQ(picker->currentData().toString().toStdString(), list);
    ASSERT_EQ(table->rowCount(), 4);
    EXPECT_TRUE(empty->isHidden());
    // Four one-second moments give 4.0 s; the rate shown is that of the first moment, as the
    // next-but-one test relies on.
    EXPECT_EQ(summary->text(), "4 moments \u00B7 4.0 s \u00B7 25.000 fps");

    EXPECT_EQ(cellText(1, "title"), "Moment 2");
    EXPECT_EQ(cellText(1, "detail"), "v2.mov \u00B7 1.000\u20132.000 s");
    EXPECT_EQ(cell(1)->accessibleName(), "2. Moment 2, 1.000\u20132.000 s, v2.mov");
    // The table's accessible text role carries the same sentence as the cell's accessible name.
    EXPECT_EQ(table->model()->index(1, 0).data(Qt::AccessibleTextRole).toString(), cell(1)->accessibleName());
    // The tooltip is the note when there is one, else the media's path.
    EXPECT_EQ(table->model()->index(1, 0).data(Qt::ToolTipRole).toString(), "/media/v2.mov");
    EXPECT_EQ(table->model()->index(3, 0).data(Qt::ToolTipRole).toString(), "we never went back");
    EXPECT_EQ(cellText(3, "detail"), "v9.mov \u00B7 0.400\u20131.400 s");

    // Every row without a still shows the film symbol and asks for one.
    EXPECT_EQ(thumbnailRequests, itemIDs());
    EXPECT_FALSE(cell(0)->findChild<MomentThumbnailView*>("thumbnail")->image());

    // Choosing the other list with the keyboard reports its id.
    picker->setFocus();
    // Key_Down moves from Interview at index 1 to B-roll at index 2, and the choice is reported at
    // once.
    QTest::keyClick(picker, Qt::Key_Down);
    EXPECT_EQ(chosen, (std::vector<std::optional<std::string>>{other}));
}

// Once a list named Final Cut selects exists, no "(new)" entry is offered and that list is the
// current one.
TEST_F(SelectsViewTest, PickerShowsTheDefaultListAndAnUnavailableChoice) {
    seed("Final Cut selects", 2);
    seed("Other", 1);
    bind();
    // In both picker tests the list seeded later comes first.
    EXPECT_EQ(pickerEntries(), (std::vector<QString>{"Other", "Final Cut selects"}));
    EXPECT_EQ(picker->currentText(), "Final Cut selects");
    picker->showPopup();
    EXPECT_TRUE(pumpUntil([&] { return view.isPickerOpen(); }));
    picker->hidePopup();
    EXPECT_FALSE(view.isPickerOpen());

    // The moment the choice is cleared, the model has no list; the first entry shows.
    model.choose(std::nullopt);
    EXPECT_EQ(model.selectedID(), std::nullopt);
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_EQ(picker->currentText(), "Other");
    settle();

    // A current id that names no listed list.
    model.choose("selects-gone");
    EXPECT_EQ(picker->currentText(), "Selection unavailable");
    // Choosing the unavailable entry reports the gone id again rather than no list.
    view.choose();
    EXPECT_EQ(chosen.back(), "selects-gone");
    settle();
}

// The first moment has no frame rate, so the summary leaves the rate out; its length still counts,
// 2.0 s plus 1.0 s.
TEST_F(SelectsViewTest, SummaryLeavesOutTheRateOfAFirstMomentWithoutOne) {
    const std::string list = library.selects->createList(kWorkspace, "Final Cut selects");
    json input = library.range("v1", {0, 50}).input();
    input.erase("frameRate");
    library.selects->addItem(kWorkspace, list, input);
    library.selects->addItem(kWorkspace, list, library.range("v2", {0, 25}).input());
    bind();
    EXPECT_EQ(summary->text(), "2 moments \u00B7 3.0 s");
}

// Create assembly needs only a list with moments; the other buttons follow the selection, with
// Move up off on the first row and Move down off on the last.
TEST_F(SelectsViewTest, ButtonsFollowTheSelectedRow) {
    seed("Final Cut selects", 3);
    bind();
    const auto states = [&] {
        return std::vector<bool>{buttons["preview"]->isEnabled(), buttons["moveUp"]->isEnabled(),
                                 buttons["moveDown"]->isEnabled(), buttons["remove"]->isEnabled(),
                                 buttons["assembly"]->isEnabled()};
    };
    EXPECT_EQ(states(), (std::vector<bool>{false, false, false, false, true}));
    clickRow(0);
    EXPECT_EQ(view.selectedItem()->id, itemIDs()[0]);
    EXPECT_EQ(states(), (std::vector<bool>{true, false, true, true, true}));
    clickRow(1);
    EXPECT_EQ(states(), (std::vector<bool>{true, true, true, true, true}));
    clickRow(2);
    EXPECT_EQ(states(), (std::vector<bool>{true, true, false, true, true}));

    // Preview acts on the selected row, here the last; a double-click previews the row it lands
    // on.
    QTest::mouseClick(buttons["preview"], Qt::LeftButton);
    clickRow(0);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(0));
    QTest::mouseClick(buttons["assembly"], Qt::LeftButton);
    EXPECT_EQ(events, (std::vector<std::string>{"preview " + itemIDs()[2], "preview " + itemIDs()[0], "assembly"}));
}

TEST_F(SelectsViewTest, MovingWithTheButtonsReordersTheListAndKeepsTheMomentSelected) {
    const std::string list = seed("Final Cut selects", 3);
    bind();
    const std::vector<std::string> before = itemIDs();
    clickRow(0);
    QTest::mouseClick(buttons["moveDown"], Qt::LeftButton);
    // Moving the first moment down reports position 1, its index once it has moved.
    EXPECT_EQ(moves, (std::vector<std::pair<std::string, int64_t>>{{before[0], 1}}));
    // While the change is saved, nothing else may start.
    EXPECT_TRUE(model.isMutating());
    EXPECT_EQ(notice->text(), "Saving changes to Lumra…");
    EXPECT_FALSE(notice->isHidden());
    for (const char* name : {"preview", "moveUp", "moveDown", "remove", "assembly", "newButton", "refreshButton"}) {
        EXPECT_FALSE(buttons[name]->isEnabled()) << name;
    }
    EXPECT_FALSE(picker->isEnabled());
    // No drag payload is offered while a change is being saved.
    EXPECT_EQ(view.pasteboardItem(0), nullptr);
    settle();

    const std::vector<std::string> after = {before[1], before[0], before[2]};
    EXPECT_EQ(library.selects->itemIDs(kWorkspace, list), after);
    EXPECT_EQ(itemIDs(), after);
    EXPECT_EQ(view.selectedItem()->id, before[0]);
    EXPECT_TRUE(notice->isHidden());

    QTest::mouseClick(buttons["moveUp"], Qt::LeftButton);
    settle();
    EXPECT_EQ(library.selects->itemIDs(kWorkspace, list), before);
    EXPECT_EQ(view.selectedItem()->id, before[0]);
    // Back at index 0, the moment can no longer move up.
    EXPECT_FALSE(buttons["moveUp"]->isEnabled());
}

TEST_F(SelectsViewTest, RemovingAMomentAsksTheModelAndDropsTheRow) {
    const std::string list = seed("Final Cut selects", 3);
    bind();
    const std::vector<std::string> before = itemIDs();
    clickRow(1);
    QTest::mouseClick(buttons["remove"], Qt::LeftButton);
    EXPECT_EQ(events, std::vector<std::string>{"remove " + before[1]});
    settle();
    EXPECT_EQ(library.selects->itemIDs(kWorkspace, list), (std::vector<std::string>{before[0], before[2]}));
    EXPECT_EQ(table->rowCount(), 2);
    // The removed moment was selected; nothing is selected in its place.
    EXPECT_EQ(view.selectedItem(), std::nullopt);
    EXPECT_FALSE(buttons["remove"]->isEnabled());
}

// The capability list is rebuilt without the reorder method, so everything else about selects
// stays offered.
TEST_F(SelectsViewTest, AServiceThatCannotReorderOffersNoMoves) {
    std::vector<std::string> capabilities = standin::FakeLibraryMethods::methods();
    for (const std::string& method : standin::FakeSelectsMethods::capabilities()) {
        if (method != "app.reorder_selects_items") {
            capabilities.push_back(method);
        }
    }
    library.service.setCapabilities(capabilities);
    seed("Final Cut selects", 3);
    bind();
    EXPECT_EQ(notice->text(), "Update Lumra to reorder saved moments.");
    clickRow(1);
    EXPECT_FALSE(buttons["moveUp"]->isEnabled());
    EXPECT_FALSE(buttons["moveDown"]->isEnabled());
    EXPECT_TRUE(buttons["preview"]->isEnabled());
    EXPECT_TRUE(buttons["remove"]->isEnabled());
    // A list that cannot be reordered gives no drag payload.
    EXPECT_EQ(view.pasteboardItem(1), nullptr);
    const auto handlesShown = [&] {
        std::vector<bool> shown;
        for (int row = 0; row < table->rowCount(); ++row) {
            shown.push_back(!cell(row)->findChild<QLabel*>("handle")->isHidden());
        }
        return shown;
    };
    // Nothing to grab on rows that cannot move.
    EXPECT_EQ(handlesShown(), std::vector<bool>(3, false));

    // Once the service offers reordering, the same rows show their handles.
    capabilities.push_back("app.reorder_selects_items");
    library.service.setCapabilities(capabilities);
    model.refresh();
    settle();
    ASSERT_NE(view.pasteboardItem(1), nullptr);
    EXPECT_EQ(handlesShown(), std::vector<bool>(3, true));
}

// Keeping only the library methods makes the next reload fail on the list reads while the rows
// already shown stay.
TEST_F(SelectsViewTest, AFailedReloadShowsItsSentence) {
    seed("Final Cut selects", 2);
    bind();
    ASSERT_EQ(table->rowCount(), 2);
    // The service no longer offers the list reads: the rows stay, saving stops.
    library.service.setCapabilities(standin::FakeLibraryMethods::methods());
    model.refresh();
    settle();
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->text(), "Update Lumra to use saved selections in this extension.");
    EXPECT_EQ(table->rowCount(), 2);
    // New list and assembly are off because saving stopped; Refresh stays on so the user can try
    // again.
    EXPECT_FALSE(buttons["newButton"]->isEnabled());
    EXPECT_FALSE(buttons["assembly"]->isEnabled());
    EXPECT_TRUE(buttons["refreshButton"]->isEnabled());
}

TEST_F(SelectsViewTest, BuildingStateOwnsTheNoticeLine) {
    seed("Final Cut selects", 2);
    bind();
    clickRow(0);
    view.setNotice("Earlier");
    // Entering building hides the earlier notice and locks every control except Cancel, including
    // the picker and dragging.
    view.setBuilding(true, std::nullopt);
    EXPECT_TRUE(notice->isHidden());
    EXPECT_EQ(buttons["assembly"]->text(), "Preparing assembly…");
    EXPECT_FALSE(buttons["cancel"]->isHidden());
    EXPECT_TRUE(buttons["cancel"]->isEnabled());
    for (const char* name : {"preview", "moveUp", "moveDown", "remove", "assembly", "newButton", "refreshButton"}) {
        EXPECT_FALSE(buttons[name]->isEnabled()) << name;
    }
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_EQ(view.pasteboardItem(0), nullptr);

    view.setNotice("Checking moment 1 of 2…");
    // A re-render while building leaves the notice to the builder.
    model.refresh();
    settle();
    EXPECT_EQ(notice->text(), "Checking moment 1 of 2…");
    EXPECT_FALSE(picker->isEnabled());
    QTest::mouseClick(buttons["cancel"], Qt::LeftButton);
    EXPECT_EQ(events.back(), "cancel");

    // Leaving without a message keeps the last progress line.
    view.setBuilding(false, std::nullopt);
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->text(), "Checking moment 1 of 2…");
    EXPECT_TRUE(buttons["cancel"]->isHidden());
    EXPECT_EQ(buttons["assembly"]->text(), "Create assembly");
    EXPECT_TRUE(buttons["assembly"]->isEnabled());
    EXPECT_TRUE(buttons["moveDown"]->isEnabled());
    view.setBuilding(false, "Done");
    EXPECT_EQ(notice->text(), "Done");

    // An empty text keeps an empty line; none hides it.
    view.setNotice("");
    EXPECT_FALSE(notice->isHidden());
    view.setNotice(std::nullopt);
    EXPECT_TRUE(notice->isHidden());
}

// A still is set for the second row only; the first row's cell widget must stay the same object.
TEST_F(SelectsViewTest, AThumbnailRedrawsOnlyItsRow) {
    seed("Final Cut selects", 3);
    bind();
    thumbnailRequests.clear();
    const LumraSelectsItem second = view.detail()->items[1];
    QWidget* firstCell = cell(0);
    QImage still(160, 90, QImage::Format_RGB888);
    still.fill(Qt::green);
    view.setThumbnail(still, second);
    EXPECT_EQ(cell(0), firstCell);
    const auto* image = cell(1)->findChild<MomentThumbnailView*>("thumbnail");
    ASSERT_TRUE(image->image());
    EXPECT_EQ(*image->image(), still);
    // Fitted inside 58 × 38 keeping 16:9.
    EXPECT_NEAR(image->imageRect().width(), 58, 0.01);
    EXPECT_NEAR(image->imageRect().height(), 58 * 9.0 / 16, 0.01);
    // The row that got a still asks for none, and the still is cached under the moment's thumbnail
    // key.
    EXPECT_TRUE(thumbnailRequests.empty());
    EXPECT_EQ(view.thumbnail(second.thumbnailKey()), still);

    // The cache survives re-renders and is emptied only on request.
    model.refresh();
    settle();
    clickRow(0);
    view.clearThumbnails();
    EXPECT_EQ(view.thumbnail(second.thumbnailKey()), std::nullopt);
    // Clearing the cache leaves the still already drawn in the row.
    EXPECT_TRUE(cell(1)->findChild<MomentThumbnailView*>("thumbnail")->image());
}

// The payload names list, item and revision so a drop can be checked against what the panel shows;
// indexes outside the rows give no payload.
TEST_F(SelectsViewTest, DragPayloadNamesTheListTheMomentAndTheRevision) {
    seed("Final Cut selects", 2);
    bind();
    const std::unique_ptr<QMimeData> data = view.pasteboardItem(1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->formats(), QStringList{SelectsView::kDragType});
    const json payload = json::parse(data->data(SelectsView::kDragType).toStdString());
    EXPECT_EQ(payload, (json{{"list", view.detail()->list.id},
                             {"item", view.detail()->items[1].id},
                             {"revision", view.detail()->revision()}}));
    EXPECT_EQ(view.droppedItem(data.get()), view.detail()->items[1].id);
    EXPECT_EQ(view.pasteboardItem(2), nullptr);
    EXPECT_EQ(view.pasteboardItem(-1), nullptr);
}

// Positions are indexes after the move: row 0 dropped above row 3 ends between old rows 2 and 3,
// which is index 2 once it has left its place. A row dropped above itself or just below itself,
// {1, 1} and {1, 2}, stays at 1.
TEST_F(SelectsViewTest, DropsReportWhereTheMomentWillStand) {
    const std::string list = seed("Final Cut selects", 4);
    bind();
    struct Case {
        int from;
        int row;  // dropped above this row (4: after the last)
        int64_t position;
    };
    const Case cases[] = {{0, 3, 2}, {3, 0, 0}, {3, 3, 3}, {3, 4, 3}, {1, 1, 1}, {1, 2, 1}, {0, 4, 3}};
    // Only the report is checked here: the model is not told.
    view.onMove = [this](const std::string& id, int64_t position) { moves.emplace_back(id, position); };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " above " + std::to_string(c.row));
        moves.clear();
        const std::unique_ptr<QMimeData> data = view.pasteboardItem(c.from);
        // The upper half of a row drops above it; the lower half of the last row after it.
        const QPoint at = c.row < 4 ? rowPoint(c.row, -12) : rowPoint(3, 12);
        // dropRow names the gap a point falls in, from 0 above the first row to 4 after the last.
        EXPECT_EQ(table->dropRow(at), c.row);
        const DropOutcome outcome = dropAt(*data, at);
        EXPECT_TRUE(outcome.offered);
        EXPECT_TRUE(outcome.taken);
        EXPECT_EQ(moves, (std::vector<std::pair<std::string, int64_t>>{{view.detail()->items[c.from].id, c.position}}));
        // The drop indicator is cleared once the drop has ended.
        EXPECT_EQ(table->dropIndicatorRow(), std::nullopt);
    }
    // The empty room below the rows drops after the last one.
    EXPECT_EQ(table->dropRow(QPoint(20, table->viewport()->height() - 2)), 4);
    // The store is unchanged because this test's onMove never told the model.
    EXPECT_EQ(library.selects->itemIDs(kWorkspace, list), itemIDs());
}

// Row 0 dropped above row 3 lands at index 2, and the moved moment stays selected after the
// reload.
TEST_F(SelectsViewTest, ADropReordersTheListThroughTheModel) {
    const std::string list = seed("Final Cut selects", 4);
    bind();
    const std::vector<std::string> before = itemIDs();
    clickRow(0);
    const DropOutcome outcome = dropAt(*view.pasteboardItem(0), rowPoint(3, -12));
    EXPECT_TRUE(outcome.taken);
    settle();
    const std::vector<std::string> after = {before[1], before[2], before[0], before[3]};
    EXPECT_EQ(library.selects->itemIDs(kWorkspace, list), after);
    EXPECT_EQ(itemIDs(), after);
    EXPECT_EQ(view.selectedItem()->id, before[0]);
}

TEST_F(SelectsViewTest, RefusedDropsLeaveTheRowsAlone) {
    const std::string list = seed("Final Cut selects", 3);
    const std::string other = seed("Other", 1);
    bind();
    const LumraSelectsDetail shown = *view.detail();
    const std::string item = shown.items[0].id;
    const std::string revision = shown.revision();
    const auto compact = [](const json& value) { return value.dump(); };
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Padding the object with 1,024,000 x's pushes the payload over the size limit.
    std::string oversized = compact(json{{"list", list}, {"item", item}, {"revision", revision}});
    oversized.insert(oversized.size() - 1, ",\"pad\":\"" + std::string(1'024'000, 'x') + "\"");
    // Keys are written sorted: the padding comes last.
    std::string justUnder = compact(json{{"list", list}, {"item", item}, {"revision", revision}, {"zpad", ""}});
    // Inserted before the closing quote and brace of zpad, the x's bring the string to 1,024,000 −
    // 1 bytes, whatever the unpadded length was.
    justUnder.insert(justUnder.size() - 2, std::string(1'024'000 - 1 - justUnder.size(), 'x'));
    ASSERT_EQ(justUnder.size(), 1'023'999u);
    const Case refused[] = {
        {"another list", compact(json{{"list", other}, {"item", item}, {"revision", revision}})},
        {"another revision", compact(json{{"list", list}, {"item", item}, {"revision", revision + "x"}})},
        {"no revision", compact(json{{"list", list}, {"item", item}})},
        {"no item", compact(json{{"list", list}, {"revision", revision}})},
        {"a moment no longer listed", compact(json{{"list", list}, {"item", "item-gone"}, {"revision", revision}})},
        {"a value that is not text", compact(json{{"list", list}, {"item", 7}, {"revision", revision}})},
        {"not an object", compact(json::array({list, item, revision}))},
        {"not JSON", "{\"list\":"},
        {"too large", oversized},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        // Each payload is dropped above row 2; none may be taken, and none may reach onMove.
        const DropOutcome outcome = dropAt(*payload(c.bytes), rowPoint(2, -12));
        EXPECT_FALSE(outcome.taken);
    }
    EXPECT_TRUE(moves.empty());
    // Just below the size limit is read.
    EXPECT_EQ(view.droppedItem(payload(justUnder).get()), item);
    // Data under another type only.
    QMimeData plain;
    plain.setText(QString::fromStdString(compact(json{{"list", list}, {"item", item}, {"revision", revision}})));
    // Without the drag type even the move is not offered, and no indicator is left behind.
    EXPECT_FALSE(dropAt(plain, rowPoint(2, -12)).offered);
    EXPECT_EQ(table->dropIndicatorRow(), std::nullopt);
    settle();
    EXPECT_EQ(library.selects->itemIDs(kWorkspace, list), itemIDs());
}

// The first drop is only tried to show the payload is offered before the list changes.
TEST_F(SelectsViewTest, AListChangedDuringTheDragRefusesTheDrop) {
    const std::string list = seed("Final Cut selects", 3);
    bind();
    const std::unique_ptr<QMimeData> data = view.pasteboardItem(0);
    EXPECT_TRUE(dropAt(*data, rowPoint(2, -12)).offered);
    moves.clear();
    // Another client edits a moment; the next reload brings the new revision.
    library.selects->touchItem(kWorkspace, view.detail()->items[2].id);
    model.refresh();
    settle();
    const DropOutcome outcome = dropAt(*data, rowPoint(2, -12));
    // The payload's revision no longer matches the shown detail, so the move is not even offered.
    EXPECT_FALSE(outcome.offered);
    EXPECT_FALSE(outcome.taken);
    EXPECT_TRUE(moves.empty());
    // Nor is a fresh drag's drop taken while building.
    const std::unique_ptr<QMimeData> fresh = view.pasteboardItem(0);
    ASSERT_NE(fresh, nullptr);
    // While building, a payload made before it is refused, and offered again once building ends.
    view.setBuilding(true, std::nullopt);
    EXPECT_FALSE(dropAt(*fresh, rowPoint(2, -12)).taken);
    view.setBuilding(false, std::nullopt);
    EXPECT_TRUE(dropAt(*fresh, rowPoint(2, -12)).offered);
}

TEST_F(SelectsViewTest, DraggingARowWithTheMouseRunsOneDragAndDropsIt) {
    const std::string list = seed("Final Cut selects", 3);
    bind();
    const std::vector<std::string> before = itemIDs();
    // A panel whose drag runs inside this stand-in for the system's drag
    // loop: it sees the panel dragging and drops the data below row 2.
    int drags = 0;
    bool draggingInside = false;
    DropOutcome inside;
    // The drag callback runs the drag in place of the system's drag loop; dropping from inside it
    // lets the test check that the panel reports dragging while the drag is under way.
    SelectsView dragging(nullptr, [&](QWidget& source, std::unique_ptr<QMimeData> data, QPixmap image) {
        ++drags;
        EXPECT_EQ(source.objectName(), "table");
        EXPECT_FALSE(image.isNull());
        draggingInside = dragging.isDragging();
        inside = dropAt(*data, rowPoint(2, 12), dragging.findChild<SelectsTable*>("table"));
    });
    dragging.onMove = [&](const std::string& id, int64_t position) {
        moves.emplace_back(id, position);
        model.move(id, position);
    };
    dragging.resize(440, 560);
    dragging.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dragging, testing::kHangBoundMilliseconds));
    // The second panel renders the same model; the model's onChange still re-renders only the
    // fixture's panel.
    dragging.show(model);
    auto* draggingTable = dragging.findChild<SelectsTable*>("table");

    const QPoint start = rowPoint(0, 0, draggingTable);
    // A press on row 0 followed by moves of 30 and 60 px starts exactly one drag.
    QTest::mousePress(draggingTable->viewport(), Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(draggingTable->viewport(), start + QPoint(0, 30));
    QTest::mouseMove(draggingTable->viewport(), start + QPoint(0, 60));
    QTest::mouseRelease(draggingTable->viewport(), Qt::LeftButton, Qt::NoModifier, start + QPoint(0, 60));
    EXPECT_EQ(drags, 1);
    EXPECT_TRUE(draggingInside);
    EXPECT_TRUE(inside.offered);
    EXPECT_TRUE(inside.taken);
    EXPECT_FALSE(dragging.isDragging());
    // Dropped below row 2, the last row, row 0 goes to index 2.
    EXPECT_EQ(moves, (std::vector<std::pair<std::string, int64_t>>{{before[0], 2}}));
    settle();
    EXPECT_EQ(library.selects->itemIDs(kWorkspace, list), (std::vector<std::string>{before[1], before[2], before[0]}));
}

// The panel made after install reads the installed translations; install({}) at the end empties
// the table again for the tests that follow.
TEST_F(SelectsViewTest, TextsComeFromTheSelectsTable) {
    Localization::install({{"Persistent editorial selections",
                            {{"Selects", "Auswahl"},
                             {"Move up", "Nach oben"},
                             {"%d moments · %.1f s", "%d Momente · %.1f s"},
                             {"Final Cut selects (new)", "Final-Cut-Auswahl (neu)"}}}});
    SelectsView translated;
    EXPECT_EQ(translated.findChild<QLabel*>("title")->text(), "Auswahl");
    EXPECT_EQ(translated.findChild<QPushButton*>("moveUp")->accessibleName(), "Nach oben");
    model.configure(library.client, kWorkspace);
    settle();
    translated.show(model);
    EXPECT_EQ(translated.findChild<QLabel*>("summary")->text(), "0 Momente \u00B7 0.0 s");
    EXPECT_EQ(translated.findChild<QComboBox*>("picker")->itemText(0), "Final-Cut-Auswahl (neu)");
    Localization::install({});
}

} // namespace
} // namespace lumra
