/*
 * Drives the handoff panel the way its owner and an editor do: it feeds decoded inboxes through
 * `show`, then sends clicks, keys and wheel events, and checks labels, models, selection, button
 * state and the callbacks that fire. The fixture shows a real window, finds each child by object
 * name and points every callback at an ordered event log. After each input it runs the event loop
 * until queued work settles. JSON helpers build entries in the service's shape, leaving out keys
 * where a case needs them absent. The cases cover the empty state, row subtitles and passage
 * times, the selection kept across reloads, the busy state, re-entrant callbacks, text cut at the
 * tail, translations, geometry, focus order, scrolling and the scroll area's width rule.
 */
#include "handoff/LumraHandoffView.h"

#include "chrome/LumraPalette.h"
#include "handoff/TailTruncatedLabel.h"
#include "localization/Localization.h"
#include "service/LumraHandoffInbox.h"
#include "HangBound.h"

#include <QAccessible>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QWheelEvent>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra {
namespace {

using nlohmann::json;

// English texts compared literally, which holds only with the US English default set in SetUp and
// no translations installed.
const QString emptyHeading = "Nothing from Lumra yet";
const QString emptyDetail = "In Lumra, choose Prepare in Final Cut on a passage, a set of selections, or a sequence.";
const QString selectionsDetail = "Choose a passage to preview its range and drag it into Final Cut.";
const QString sequenceDetail =
    "Import the FCPXML into a Final Cut library to keep the order and cuts prepared in Lumra.";

// A passage at 24 frames per second unless told otherwise.
json clip(const std::string& name, int64_t start, int64_t end, int64_t fpsNum = 24, int64_t fpsDen = 1,
          int64_t sourceFrames = 100000) {
    // Each passage gets its own video id and file, derived from its name, so rows can be told
    // apart.
    return {{"videoId", "v-" + name}, {"fileName", name + ".mov"}, {"filePath", "/media/" + name + ".mov"},
            {"name", name},           {"startFrame", start},       {"endFrame", end},
            {"sourceFrames", sourceFrames}, {"fpsNum", fpsNum},   {"fpsDen", fpsDen},
            {"sourceTimecodeFrames", 0}};
}

json clips(int count) {
    json list = json::array();
    for (int index = 0; index < count; ++index) {
        // Passage `index` runs from frame index×24 to index×24+12, which is half a second starting
        // on whole second `index` at 24 fps.
        list.push_back(clip("p" + std::to_string(index), index * 24, index * 24 + 12));
    }
    return list;
}

json selections(const std::string& id, const std::string& title, std::optional<json> passages,
                const std::string& createdAt = "2024-05-01T12:00:00Z") {
    json entry = {{"id", id}, {"title", title}, {"createdAt", createdAt}, {"kind", "selections"}};
    // With nullopt the "clips" key is left out entirely, which is different from an empty array;
    // the row subtitles treat both as 0 passages.
    if (passages) {
        entry["clips"] = *passages;
    }
    return entry;
}

json sequence(const std::string& id, const std::string& title, const std::string& createdAt = "2024-05-02T12:00:00Z") {
    // Sequence entries carry no clips; by default they are dated one day after the selections.
    return {{"id", id}, {"title", title}, {"createdAt", createdAt}, {"kind", "sequence"}};
}

// Decoded as the service's answer is.
LumraHandoffInbox inbox(const std::string& workspaceId, const std::vector<json>& entries) {
    return LumraHandoffInbox::decode(json{{"workspaceId", workspaceId}, {"entries", entries}});
}

// A shown panel, driven as the owner and the editor drive it, with every
// callback recorded.
class LumraHandoffViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The locale is set before the view is built, so every text the view produces uses US
        // English.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        view = std::make_unique<LumraHandoffView>();
        view->resize(640, 380);
        // Calls the base show to map the window; the view's own `show` takes an inbox.
        view->QWidget::show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), testing::kHangBoundMilliseconds));
        batches = view->findChild<QTableView*>("batches");
        passages = view->findChild<QTableView*>("passages");
        heading = view->findChild<TailTruncatedLabel*>("heading");
        detail = view->findChild<QLabel*>("detail");
        notice = view->findChild<TailTruncatedLabel*>("notice");
        action = view->findChild<QPushButton*>("action");
        back = view->findChild<QPushButton*>("back");
        refresh = view->findChild<QPushButton*>("refresh");
        passageScroll = view->findChild<QScrollArea*>("passageScroll");
        card = view->findChild<QWidget*>("sequenceCard");
        // All lookups must succeed before any test touches these pointers.
        ASSERT_TRUE(batches && passages && heading && detail && notice && action && back && refresh && passageScroll &&
                    card);
        view->onBack = [this] { events.push_back("back"); };
        view->onRefresh = [this] { events.push_back("refresh"); };
        // Records the entry id, the passage row and the workspace, and keeps a copy of the entry
        // so its clips can be checked after the callback returns.
        view->onReview = [this](const LumraHandoffEntry& entry, int row, const std::string& workspace) {
            events.push_back("review " + entry.id + " " + std::to_string(row) + " " + workspace);
            reviewed = entry;
        };
        view->onImport = [this](const LumraHandoffEntry& entry, const std::string& workspace) {
            events.push_back("import " + entry.id + " " + workspace);
        };
        settle();
    }

    void TearDown() override {
        // Destroys the view before the locale is restored; the child pointers dangle after this
        // point.
        view.reset();
        QLocale::setDefault(QLocale::system());
    }

    // Three rounds let selection signals and layout work posted by earlier handlers run too, so
    // state is final before the test checks it.
    static void settle() {
        for (int pass = 0; pass < 3; ++pass) {
            QApplication::sendPostedEvents();
            QApplication::processEvents();
        }
    }

    static int selectedRow(const QTableView* table) {
        const QModelIndexList rows = table->selectionModel()->selectedRows();
        // Returns -1 both for no selected row and for several selected rows, so a check for one
        // row fails on either.
        return rows.size() == 1 ? rows.first().row() : -1;
    }

    static QVariant cellData(const QTableView* table, int row, int role) {
        // Reads column 0 only; both lists are read as one-column tables.
        return table->model()->data(table->model()->index(row, 0), role);
    }

    static QString subtitle(const QTableView* table, int row) {
        return cellData(table, row, LumraHandoffView::SubtitleRole).toString();
    }

    static QStringList titles(const QTableView* table) {
        QStringList result;
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            result.append(cellData(table, row, Qt::DisplayRole).toString());
        }
        return result;
    }

    static QPoint rowCentre(const QTableView* table, int row) {
        // The centre of the row in viewport coordinates, which is the coordinate space the mouse
        // helpers expect for `viewport()`.
        return table->visualRect(table->model()->index(row, 0)).center();
    }

    void clickRow(QTableView* table, int row) {
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowCentre(table, row));
        settle();
    }

    void doubleClickRow(QTableView* table, int row) {
        // A single click comes first, as in a real double click, so the row is selected before the
        // double click arrives.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowCentre(table, row));
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, rowCentre(table, row));
        settle();
    }

    void click(QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    // Assumes the button carries an opacity effect; a null cast here would crash the test.
    double actionAlpha() const { return qobject_cast<QGraphicsOpacityEffect*>(action->graphicsEffect())->opacity(); }

    // Checks visibility relative to the panel rather than on screen, so a hidden parent inside the
    // panel counts as hidden.
    bool shows(const QWidget* widget) const { return widget->isVisibleTo(view.get()); }

    // In the empty state the button is both hidden and disabled, yet its label stays on the
    // preview text.
    void expectEmptyState() const {
        EXPECT_EQ(heading->text(), emptyHeading);
        EXPECT_EQ(heading->toolTip(), QString());
        EXPECT_EQ(detail->text(), emptyDetail);
        EXPECT_FALSE(shows(passageScroll));
        EXPECT_FALSE(shows(card));
        EXPECT_FALSE(shows(action));
        EXPECT_FALSE(action->isEnabled());
        EXPECT_EQ(action->text(), "Preview selected passage");
        EXPECT_EQ(passages->model()->rowCount(), 0);
    }

    // Two sets of selections and a sequence in workspace w1.
    static LumraHandoffInbox threeEntries() {
        // The first set has three passages and the second has one; `show` selects the first entry
        // and its first passage.
        return inbox("w1", {selections("a", "Interview picks", clips(3)), selections("b", "B-roll", clips(1)),
                            sequence("s", "Assembly v2")});
    }

    std::unique_ptr<LumraHandoffView> view;
    QTableView* batches = nullptr;
    QTableView* passages = nullptr;
    TailTruncatedLabel* heading = nullptr;
    QLabel* detail = nullptr;
    TailTruncatedLabel* notice = nullptr;
    QPushButton* action = nullptr;
    QPushButton* back = nullptr;
    QPushButton* refresh = nullptr;
    QScrollArea* passageScroll = nullptr;
    QWidget* card = nullptr;
    std::vector<std::string> events;
    std::optional<LumraHandoffEntry> reviewed;
};

TEST_F(LumraHandoffViewTest, StartsEmptyWithItsLabels) {
    expectEmptyState();
    EXPECT_EQ(notice->text(), QString());
    EXPECT_EQ(batches->model()->rowCount(), 0);
    EXPECT_EQ(view->findChild<QLabel*>("title")->text(), "From Lumra");
    EXPECT_EQ(back->text(), "Search");
    EXPECT_EQ(back->accessibleName(), "Search");
    EXPECT_EQ(refresh->text(), "Refresh");
    EXPECT_EQ(refresh->accessibleName(), "Refresh");
    EXPECT_EQ(batches->accessibleName(), "Prepared handoffs");
    EXPECT_EQ(passages->accessibleName(), "Prepared passages");
    EXPECT_EQ(back->height(), 25);
    EXPECT_EQ(refresh->height(), 25);
    // The header buttons leave 24 points beside their symbol, space and title.
    EXPECT_GE(back->width(), QFontMetrics(back->font()).horizontalAdvance("Search") + 11 + 24);
    EXPECT_EQ(view->palette().color(QPalette::Window), LumraPalette::background());
}

TEST_F(LumraHandoffViewTest, NoInboxOrNoEntriesShowTheEmptyState) {
    view->show(threeEntries());
    ASSERT_EQ(heading->text(), "Interview picks");

    // An empty inbox gives the empty state with the usual library notice, while no inbox at all
    // gives the notice asking to update Lumra.
    view->show(inbox("w1", {}));
    expectEmptyState();
    EXPECT_EQ(batches->model()->rowCount(), 0);
    EXPECT_EQ(notice->text(), "Showing handoffs for the active Lumra library.");

    view->show(threeEntries());
    view->show(std::nullopt);
    expectEmptyState();
    EXPECT_EQ(batches->model()->rowCount(), 0);
    EXPECT_EQ(notice->text(), "Update Lumra to use handoffs in this panel.");
    EXPECT_EQ(notice->toolTip(), "Update Lumra to use handoffs in this panel.");
    // With nothing selected, acting records no event.
    view->performAction();
    EXPECT_TRUE(events.empty());
}

TEST_F(LumraHandoffViewTest, ASetOfSelectionsShowsItsPassages) {
    // The third clip has a zero frame rate, so it has no usable range.
    view->show(inbox("w1", {selections("a", "Interview picks",
                                       json::array({clip("Opening line", 48, 96), clip("Laugh", 0, 1, 30000, 1001),
                                                    clip("Bad rate", 10, 20, 0, 1)}))}));
    EXPECT_EQ(selectedRow(batches), 0);
    EXPECT_EQ(heading->text(), "Interview picks");
    EXPECT_EQ(heading->toolTip(), "Interview picks");
    EXPECT_EQ(detail->text(), selectionsDetail);
    EXPECT_TRUE(shows(passageScroll));
    EXPECT_FALSE(shows(card));
    EXPECT_TRUE(shows(action));
    EXPECT_EQ(action->text(), "Preview selected passage");
    EXPECT_EQ(action->accessibleName(), "Preview selected passage");
    EXPECT_TRUE(action->isEnabled());
    EXPECT_DOUBLE_EQ(actionAlpha(), 1.0);
    EXPECT_EQ(action->height(), 32);

    ASSERT_EQ(passages->model()->rowCount(), 3);
    EXPECT_EQ(selectedRow(passages), 0);
    EXPECT_EQ(titles(passages), QStringList({"Opening line", "Laugh", ""}));
    // 48/24 is 2.000 s and 96/24 is 4.000 s.
    EXPECT_EQ(subtitle(passages, 0), QString::fromUtf8("2.000 s → 4.000 s"));
    EXPECT_EQ(cellData(passages, 0, LumraHandoffView::SymbolRole).toString(), "film");
    EXPECT_EQ(cellData(passages, 0, Qt::ToolTipRole).toString(), "Opening line");
    // A passage without a usable range is a blank row that can still be chosen.
    EXPECT_FALSE(cellData(passages, 2, Qt::DisplayRole).isValid());
    EXPECT_FALSE(cellData(passages, 2, LumraHandoffView::SubtitleRole).isValid());
    // The blank row can still be chosen, and the action reviews it by row number.
    clickRow(passages, 2);
    EXPECT_EQ(selectedRow(passages), 2);
    click(action);
    EXPECT_EQ(events, std::vector<std::string>({"review a 2 w1"}));
}

TEST_F(LumraHandoffViewTest, ASequenceShowsItsCard) {
    view->show(threeEntries());
    // Row 2 is the sequence.
    clickRow(batches, 2);
    EXPECT_EQ(heading->text(), "Assembly v2");
    EXPECT_EQ(detail->text(), sequenceDetail);
    EXPECT_FALSE(shows(passageScroll));
    EXPECT_TRUE(shows(card));
    EXPECT_EQ(card->findChild<QLabel*>("cardFormat")->text(), "FCPXML");
    EXPECT_EQ(card->findChild<QLabel*>("cardPurpose")->text(), "Sequence for Final Cut Pro");
    // Choosing a sequence empties the passage model as well as hiding it.
    EXPECT_EQ(passages->model()->rowCount(), 0);
    EXPECT_EQ(action->text(), "Import FCPXML in Final Cut");
    EXPECT_TRUE(action->isEnabled());
    click(action);
    EXPECT_EQ(events, std::vector<std::string>({"import s w1"}));

    // The card's symbol is drawn, not an element: only its two lines speak.
    QStringList spoken;
    // Walks the card's accessibility tree depth first with a stack, failing on any graphic element
    // and collecting every non-empty name.
    std::vector<QAccessibleInterface*> pending = {QAccessible::queryAccessibleInterface(card)};
    while (!pending.empty()) {
        QAccessibleInterface* element = pending.back();
        pending.pop_back();
        EXPECT_NE(element->role(), QAccessible::Graphic);
        if (!element->text(QAccessible::Name).isEmpty()) {
            spoken.append(element->text(QAccessible::Name));
        }
        for (int index = 0; index < element->childCount(); ++index) {
            pending.push_back(element->child(index));
        }
    }
    spoken.sort();
    EXPECT_EQ(spoken, QStringList({"FCPXML", "Sequence for Final Cut Pro"}));
}

TEST_F(LumraHandoffViewTest, EntryRowsNameTheirKindAndDay) {
    // Cases: absent and empty clips both count 0; "+01:00" makes 12:00 into 11:00 UTC, still May
    // 3; "yesterday" and a date with no time both lose the day part.
    view->show(inbox("w1", {
                               selections("one", "One", clips(1)),
                               selections("three", "Three", clips(3)),
                               selections("none", "Absent clips", std::nullopt),
                               selections("empty", "Empty clips", json::array()),
                               sequence("seq", "Cut", "2024-11-23T12:00:00Z"),
                               selections("frac", "Fraction", clips(2), "2024-05-03T12:00:00.123456+01:00"),
                               selections("bad", "Unreadable", clips(2), "yesterday"),
                               sequence("seqbad", "Undated cut", "2024-05-03"),
                           }));
    EXPECT_EQ(titles(batches), QStringList({"One", "Three", "Absent clips", "Empty clips", "Cut", "Fraction",
                                            "Unreadable", "Undated cut"}));
    const QStringList expected = {
        QString::fromUtf8("1 passage · May 1"),  QString::fromUtf8("3 passages · May 1"),
        QString::fromUtf8("0 passages · May 1"), QString::fromUtf8("0 passages · May 1"),
        QString::fromUtf8("Sequence · FCPXML · Nov 23"), QString::fromUtf8("2 passages · May 3"),
        QString::fromUtf8("2 passages"),         QString::fromUtf8("Sequence · FCPXML"),
    };
    for (int row = 0; row < expected.size(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(subtitle(batches, row), expected[row]);
        EXPECT_EQ(cellData(batches, row, Qt::AccessibleDescriptionRole).toString(), expected[row]);
        // The tooltip repeats the title, which may be cut in the row.
        EXPECT_EQ(cellData(batches, row, Qt::ToolTipRole).toString(), titles(batches)[row]);
    }
    // Assistive technology reads each row's title and, as its description, the line below.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(batches);
    ASSERT_TRUE(list != nullptr && list->tableInterface() != nullptr);
    QAccessibleInterface* first = list->tableInterface()->cellAt(0, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(QAccessible::Name), "One");
    EXPECT_EQ(first->text(QAccessible::Description), expected[0]);
    EXPECT_EQ(list->text(QAccessible::Name), "Prepared handoffs");
    EXPECT_EQ(cellData(batches, 0, LumraHandoffView::SymbolRole).toString(), "film.stack");
    EXPECT_EQ(cellData(batches, 4, LumraHandoffView::SymbolRole).toString(), "timeline.selection");
    // Row 8 is past the eight rows, so its data is invalid.
    EXPECT_FALSE(cellData(batches, 8, Qt::DisplayRole).isValid());
}

// Each time is frame × fpsDen / fpsNum, shown to three decimals and rounded: 72 × 1001 / 24000 =
// 3.003 s, 1/24 = 0.0417 → 0.042 s, and 215784 × 1001 / 60000 = 3599.9964 → 3599.996 s.
TEST_F(LumraHandoffViewTest, PassageTimesAreFramesTimesTheFrameDuration) {
    struct Case {
        int64_t start, end, fpsNum, fpsDen;
        const char* expected;
    };
    const Case cases[] = {
        {48, 96, 24, 1, "2.000 s → 4.000 s"},
        {0, 1, 24, 1, "0.000 s → 0.042 s"},
        {48, 72, 24000, 1001, "2.002 s → 3.003 s"},
        {1, 2, 30000, 1001, "0.033 s → 0.067 s"},
        {25, 50, 25, 1, "1.000 s → 2.000 s"},
        {215784, 215785, 60000, 1001, "3599.996 s → 3600.013 s"},
        {0, 99999, 50, 1, "0.000 s → 1999.980 s"},
    };
    json list = json::array();
    for (const Case& c : cases) {
        // The million source frames keep every end frame inside its source.
        list.push_back(clip("c", c.start, c.end, c.fpsNum, c.fpsDen, 1000000));
    }
    view->show(inbox("w1", {selections("a", "Times", list)}));
    ASSERT_EQ(passages->model()->rowCount(), static_cast<int>(std::size(cases)));
    for (int row = 0; row < passages->model()->rowCount(); ++row) {
        SCOPED_TRACE(cases[row].expected);
        EXPECT_EQ(subtitle(passages, row), QString::fromUtf8(cases[row].expected));
    }
}

// A reload in the same workspace finds the chosen entry again by id, wherever its row is now.
TEST_F(LumraHandoffViewTest, AReloadOfTheSameWorkspaceKeepsTheEntryAndPassage) {
    view->show(threeEntries());
    clickRow(passages, 2);
    ASSERT_EQ(selectedRow(passages), 2);

    // Entry "a" moved to row 1 and still has three passages.
    view->show(inbox("w1", {sequence("s", "Assembly v2"), selections("a", "Interview picks", clips(3))}));
    EXPECT_EQ(selectedRow(batches), 1);
    EXPECT_EQ(heading->text(), "Interview picks");
    EXPECT_EQ(selectedRow(passages), 2);

    // Now it has only two: its last passage is chosen.
    view->show(inbox("w1", {selections("a", "Interview picks (edited)", clips(2))}));
    EXPECT_EQ(selectedRow(batches), 0);
    EXPECT_EQ(heading->text(), "Interview picks (edited)");
    EXPECT_EQ(selectedRow(passages), 1);

    // Without clips nothing is selected, and the button acts on nothing.
    view->show(inbox("w1", {selections("a", "Interview picks", std::nullopt)}));
    EXPECT_EQ(selectedRow(batches), 0);
    EXPECT_EQ(selectedRow(passages), -1);
    EXPECT_TRUE(action->isEnabled());
    click(action);
    EXPECT_TRUE(events.empty());
}

TEST_F(LumraHandoffViewTest, AnEntryThatIsGoneOrAnotherWorkspaceStartsAtTheFirst) {
    struct Case {
        const char* name;
        LumraHandoffInbox next;
    };
    // In the first case the ids x and y replace a; in the second, a exists again but in workspace
    // w2.
    const Case cases[] = {
        {"entry gone", inbox("w1", {selections("x", "New", clips(4)), selections("y", "Other", clips(4))})},
        // The same id in another workspace is another entry.
        {"other workspace", inbox("w2", {selections("z", "First", clips(4)), selections("a", "Same id", clips(4))})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets to a known state: entry a at row 1, with the last of its four passages chosen.
        view->show(inbox("w1", {selections("b", "B-roll", clips(1)), selections("a", "Interview picks", clips(4))}));
        clickRow(batches, 1);
        clickRow(passages, 3);
        ASSERT_EQ(selectedRow(passages), 3);
        view->show(c.next);
        EXPECT_EQ(selectedRow(batches), 0);
        EXPECT_EQ(heading->text(), QString::fromStdString(c.next.entries[0].title));
        EXPECT_EQ(selectedRow(passages), 0);
        // Clears the panel, so the next case starts without a remembered entry.
        view->show(std::nullopt);
    }
}

TEST_F(LumraHandoffViewTest, TheFirstInboxSelectsTheFirstEntryAndPassage) {
    // Clearing first checks that a later inbox is treated as new and not as a reload.
    view->show(std::nullopt);
    view->show(inbox("w1", {selections("a", "Interview picks", clips(3)), sequence("s", "Assembly v2")}));
    EXPECT_EQ(selectedRow(batches), 0);
    EXPECT_EQ(selectedRow(passages), 0);
    EXPECT_EQ(notice->text(), "Showing handoffs for the active Lumra library.");
}

TEST_F(LumraHandoffViewTest, PickingAnotherEntryStartsAtItsFirstPassage) {
    view->show(inbox("w1", {selections("a", "Interview picks", clips(3)), selections("c", "Cutaways", clips(5))}));
    // Passage 2 is chosen in the first entry so the test can see that switching entries does not
    // carry it over.
    clickRow(passages, 2);
    clickRow(batches, 1);
    EXPECT_EQ(heading->text(), "Cutaways");
    EXPECT_EQ(passages->model()->rowCount(), 5);
    EXPECT_EQ(selectedRow(passages), 0);
    // The arrow keys move through the entries too.
    batches->setFocus();
    QTest::keyClick(batches, Qt::Key_Up);
    settle();
    EXPECT_EQ(heading->text(), "Interview picks");
    EXPECT_EQ(selectedRow(passages), 0);
}

TEST_F(LumraHandoffViewTest, BusyDisablesOnlyThePrimaryAction) {
    view->show(threeEntries());
    // Busy dims the button to 0.55 but keeps it shown, and the given text becomes the notice.
    view->setBusy(true, "Checking the active Lumra library…");
    EXPECT_FALSE(action->isEnabled());
    EXPECT_DOUBLE_EQ(actionAlpha(), 0.55);
    EXPECT_TRUE(shows(action));
    EXPECT_EQ(notice->text(), QString::fromUtf8("Checking the active Lumra library…"));
    view->performAction();
    // Neither performAction nor a double-click on a passage may fire a callback while busy.
    doubleClickRow(passages, 1);
    EXPECT_TRUE(events.empty());

    // The lists and the header stay usable; another entry keeps the button off.
    clickRow(batches, 2);
    EXPECT_EQ(heading->text(), "Assembly v2");
    EXPECT_FALSE(action->isEnabled());
    EXPECT_DOUBLE_EQ(actionAlpha(), 0.55);
    click(back);
    click(refresh);
    EXPECT_EQ(events, std::vector<std::string>({"back", "refresh"}));

    // Ending the busy state with a message restores the button and puts the message in the notice.
    view->setBusy(false, "Complete the import in Final Cut.");
    EXPECT_TRUE(action->isEnabled());
    EXPECT_DOUBLE_EQ(actionAlpha(), 1.0);
    EXPECT_EQ(notice->text(), "Complete the import in Final Cut.");
}

TEST_F(LumraHandoffViewTest, ShowEndsTheBusyState) {
    view->show(threeEntries());
    view->setBusy(true, "Checking for handoffs…");
    // A new inbox clears the busy state without a call to setBusy(false).
    view->show(threeEntries());
    EXPECT_TRUE(action->isEnabled());
    EXPECT_DOUBLE_EQ(actionAlpha(), 1.0);
    // With the first entry and first passage selected again, acting reviews row 0.
    view->performAction();
    EXPECT_EQ(events, std::vector<std::string>({"review a 0 w1"}));
}

TEST_F(LumraHandoffViewTest, NotBusyWithoutAnEntryLeavesTheButtonOff) {
    // An empty inbox, so the button has nothing to act on.
    view->show(inbox("w1", {}));
    view->setBusy(true, "Opening FCPXML…");
    // Ending busy with no entry leaves the button hidden and disabled, and its opacity stays
    // dimmed at 0.55.
    view->setBusy(false, "Could not open this sequence. Check the active Lumra library and try again.");
    EXPECT_FALSE(action->isEnabled());
    EXPECT_FALSE(shows(action));
    EXPECT_DOUBLE_EQ(actionAlpha(), 0.55);
}

TEST_F(LumraHandoffViewTest, ADoubleClickOnAPassageReviewsIt) {
    view->show(threeEntries());
    // Double-clicking passage row 1 reviews it with no press of the button.
    doubleClickRow(passages, 1);
    EXPECT_EQ(events, std::vector<std::string>({"review a 1 w1"}));
    ASSERT_TRUE(reviewed.has_value());
    EXPECT_EQ(reviewed->title, "Interview picks");
    ASSERT_TRUE(reviewed->clips.has_value());
    // The copy kept by the callback still holds all three clips after the call.
    EXPECT_EQ(reviewed->clips->size(), 3u);
    // The entries list has no double action.
    doubleClickRow(batches, 1);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(LumraHandoffViewTest, TheOwnerMayReplaceTheInboxFromInsideItsCallback) {
    view->show(threeEntries());
    // The callback replaces the inbox first and then reads the entry, so the entry it receives
    // must stay valid through the replacement.
    view->onReview = [this](const LumraHandoffEntry& entry, int row, const std::string& workspace) {
        view->show(inbox("w9", {sequence("other", "Other")}));
        events.push_back("review " + entry.id + " " + std::to_string(row) + " " + workspace + " " + entry.title);
    };
    click(action);
    EXPECT_EQ(events, std::vector<std::string>({"review a 0 w1 Interview picks"}));
    // The replacement made inside the callback is what the panel shows afterwards.
    EXPECT_EQ(heading->text(), "Other");
}

TEST_F(LumraHandoffViewTest, UnsetCallbacksAreSkipped) {
    // Null callbacks are skipped: each button, and the sequence import, runs without recording and
    // without crashing.
    view->onBack = nullptr;
    view->onRefresh = nullptr;
    view->onReview = nullptr;
    view->onImport = nullptr;
    view->show(threeEntries());
    click(back);
    click(refresh);
    click(action);
    clickRow(batches, 2);
    click(action);
    EXPECT_TRUE(events.empty());
}

TEST_F(LumraHandoffViewTest, ALongNoticeIsCutAtTheTailAndWholeInItsTooltip) {
    // About 470 characters, far wider than the notice can show.
    const QString longNotice = "Could not load this handoff. Refresh the list. " + QString("Detail ").repeated(60);
    view->setNotice(longNotice);
    settle();
    EXPECT_EQ(notice->text(), longNotice);
    EXPECT_EQ(notice->toolTip(), longNotice);
    // The notice fits within the view less 28 points, which is the 14-point margin on each side.
    EXPECT_LE(notice->width(), view->width() - 28);
    const QString shown = notice->displayedText();
    // U+2026 is the ellipsis that marks the cut at the tail.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // With the ellipsis removed, what is shown is a prefix of the full text, so the cut falls only
    // at the end.
    EXPECT_TRUE(longNotice.startsWith(shown.chopped(1)));

    view->setNotice("Short.");
    // Short text is shown whole, and the tooltip follows each new notice.
    EXPECT_EQ(notice->displayedText(), "Short.");
    EXPECT_EQ(notice->toolTip(), "Short.");
}

TEST_F(LumraHandoffViewTest, TextsAndNoticesGoThroughThePreviewTranslations) {
    // Only the "Final Cut source preview" area applies to the panel; "Search" in another area must
    // not change the back button.
    Localization::install({{"Final Cut source preview",
                            {{"%d passages", "%d Passagen"},
                             {"1 passage", "1 Passage"},
                             {"Nothing from Lumra yet", "Noch nichts von Lumra"},
                             {"Preview selected passage", "Passage ansehen"},
                             {"Checking for handoffs…", "Suche Übergaben…"},
                             {"Showing handoffs for the active Lumra library.", "Übergaben der aktiven Mediathek."},
                             {"Prepared passages", "Vorbereitete Passagen"}}},
                           {"Other area", {{"Search", "Wrong area"}}}});
    LumraHandoffView translated;
    const auto* translatedHeading = translated.findChild<TailTruncatedLabel*>("heading");
    EXPECT_EQ(translatedHeading->text(), "Noch nichts von Lumra");
    EXPECT_EQ(translated.findChild<QPushButton*>("back")->text(), "Search");
    EXPECT_EQ(translated.findChild<QTableView*>("passages")->accessibleName(), "Vorbereitete Passagen");
    translated.show(inbox("w1", {selections("a", "A", clips(3)), selections("b", "B", clips(1)), sequence("s", "S")}));
    const auto* list = translated.findChild<QTableView*>("batches");
    // Three passages use the "%d passages" pattern with the count filled in; one passage uses its
    // own phrase.
    EXPECT_TRUE(subtitle(list, 0).startsWith("3 Passagen"));
    EXPECT_TRUE(subtitle(list, 1).startsWith("1 Passage"));
    // The sequence subtitle has no translation, so it stays in English.
    EXPECT_TRUE(subtitle(list, 2).startsWith(QString::fromUtf8("Sequence · FCPXML")));
    EXPECT_EQ(translated.findChild<QPushButton*>("action")->text(), "Passage ansehen");
    const auto* status = translated.findChild<TailTruncatedLabel*>("notice");
    EXPECT_EQ(status->text(), QString::fromUtf8("Übergaben der aktiven Mediathek."));
    translated.setBusy(true, "Checking for handoffs…");
    // Busy text is translated too, and the tooltip matches the translated notice.
    EXPECT_EQ(status->text(), QString::fromUtf8("Suche Übergaben…"));
    EXPECT_EQ(status->toolTip(), QString::fromUtf8("Suche Übergaben…"));
    // Clears the translations so later tests see English.
    Localization::install({});
}

TEST_F(LumraHandoffViewTest, TheListsSplitTheBodyRow) {
    view->show(threeEntries());
    // At 700 wide with 14-point margins, the body is 672 points wide.
    view->resize(700, 420);
    settle();
    const auto* list = view->findChild<QScrollArea*>("batchScroll");
    const auto* column = view->findChild<QWidget*>("detailColumn");
    const auto* body = view->findChild<QWidget*>("body");
    ASSERT_TRUE(list && column && body);
    EXPECT_EQ(body->geometry(), QRect(14, body->y(), 700 - 28, body->height()));
    EXPECT_EQ(list->width(), 269); // 0.4 of 672, rounded
    EXPECT_EQ(column->x(), 269 + 14);
    // 672 − 269 − 14 = 389, leaving a 14-point gap between the list and the column.
    EXPECT_EQ(column->width(), 672 - 269 - 14);
    EXPECT_EQ(list->height(), column->height());
    EXPECT_EQ(notice->x(), 14);
    EXPECT_EQ(notice->width(), 672);
    // The notice sits 12 points above the bottom edge.
    EXPECT_EQ(view->height() - (notice->y() + notice->height()), 12);
    EXPECT_EQ(back->pos(), QPoint(14, 12));
    EXPECT_EQ(action->width(), column->width());
    // Each list's table and its column are as wide as what shows of them.
    for (const QTableView* table : {batches, passages}) {
        // The table's parent is the scroll area's viewport, and the viewport's parent is the
        // scroll area.
        const auto* scroll = qobject_cast<const QScrollArea*>(table->parentWidget()->parentWidget());
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(table->width(), scroll->viewport()->width());
        EXPECT_EQ(table->columnWidth(0), scroll->viewport()->width());
        // The table is at least as tall as the viewport, so the list's fill reaches the bottom.
        EXPECT_GE(table->height(), scroll->viewport()->height());
    }
}

TEST_F(LumraHandoffViewTest, TabWalksHeaderListsAndButton) {
    view->show(threeEntries());
    // The window must be active for setFocus and Tab to move focus.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), testing::kHangBoundMilliseconds));
    back->setFocus();
    std::vector<QWidget*> order = {QApplication::focusWidget()};
    for (int step = 0; step < 4; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    // Tab goes through the header, then the two lists, then the button.
    EXPECT_EQ(order, std::vector<QWidget*>({back, refresh, batches, passages, action}));
    // Space on the focused primary button acts as a click.
    QTest::keyClick(action, Qt::Key_Space);
    settle();
    EXPECT_EQ(events, std::vector<std::string>({"review a 0 w1"}));
}

TEST_F(LumraHandoffViewTest, ALongListScrollsWithTheWheelAndFollowsTheKeys) {
    view->show(inbox("w1", {selections("a", "Many", clips(40))}));
    settle();
    QScrollBar* scroller = passageScroll->verticalScrollBar();
    ASSERT_GT(scroller->maximum(), 0);
    EXPECT_EQ(scroller->value(), 0);
    // Every row is in the table; the scroll view shows a window of them.
    EXPECT_EQ(passages->height(), 40 * 47);

    const QPoint inside = rowCentre(passages, 1);
    // A delta of −120 is one wheel notch downward; the event goes to the table's viewport, and the
    // outer scroll area must move.
    QWheelEvent wheel(QPointF(inside), QPointF(passages->viewport()->mapToGlobal(inside)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(passages->viewport(), &wheel);
    settle();
    EXPECT_GT(scroller->value(), 0);

    passages->setFocus();
    // Ctrl+End selects the last row, and the outer scroll area follows it to the bottom.
    QTest::keyClick(passages, Qt::Key_End, Qt::ControlModifier);
    settle();
    EXPECT_EQ(selectedRow(passages), 39);
    EXPECT_EQ(scroller->value(), scroller->maximum());
    QTest::keyClick(passages, Qt::Key_Home, Qt::ControlModifier);
    settle();
    EXPECT_EQ(selectedRow(passages), 0);
    EXPECT_EQ(scroller->value(), 0);
}

// The scroll view's rule, on the passages list taken out of the panel so that
// its width is the test's to set.
TEST_F(LumraHandoffViewTest, TheTableFollowsAContentWidthAbove20) {
    view->show(threeEntries());
    // The unique_ptr owns the scroll area once it has no parent and deletes it when the test ends.
    std::unique_ptr<QScrollArea> scroll(passageScroll);
    scroll->setParent(nullptr);
    scroll->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(scroll.get(), testing::kHangBoundMilliseconds));
    struct Case {
        int tableWidth, columnWidth, contentWidth, expectedTable, expectedColumn;
    };
    // Above a content width of 20, the table width and the column width are each set to the
    // content width, unless they are already within one point of it: for 251/249 at 250 both stay.
    const Case cases[] = {
        {100, 100, 20, 100, 100}, // 20 or less: nothing changes
        {100, 100, 12, 100, 100},
        {100, 100, 21, 21, 21},
        {22, 22, 21, 22, 22},     // within one point: left as they are
        {21, 100, 21, 21, 21},    // the column alone
        {100, 21, 21, 21, 21},    // the table alone
        {300, 40, 250, 250, 250},
        {252, 249, 250, 250, 249}, // each on its own
        {251, 249, 250, 251, 249},
    };
    auto* table = qobject_cast<QTableView*>(scroll->widget());
    ASSERT_NE(table, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tableWidth << " " << c.columnWidth << " " << c.contentWidth);
        // A different width first, so that the final resize is a real change that the rule reacts
        // to.
        scroll->resize(c.contentWidth + 37, 200);
        settle();
        // The sizes are set by hand between the two resizes, so that only the last resize can
        // apply the rule.
        table->resize(c.tableWidth, table->height());
        table->setColumnWidth(0, c.columnWidth);
        scroll->resize(c.contentWidth, 200);
        settle();
        // The viewport takes the full width that was set, so the content width in each case is
        // exact.
        ASSERT_EQ(scroll->viewport()->width(), c.contentWidth);
        EXPECT_EQ(table->width(), c.expectedTable);
        EXPECT_EQ(table->columnWidth(0), c.expectedColumn);
    }
}

} // namespace
} // namespace lumra
