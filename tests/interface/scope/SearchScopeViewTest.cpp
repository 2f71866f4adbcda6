/*
 * Drives the search scope control the way a user does (picks in pop-ups, mouse clicks, keys, the
 * wheel) and the way an owner does (setConnected, setLoading, showCatalog, showError,
 * clearForWorkspaceChange, setMode, setChoosingFrame). Its child controls are reached by object
 * name. The fixture records the view's change, refresh and presentation callbacks in one ordered
 * list, and it keeps each folder-panel request and its completion so a test can answer the panel
 * later. Many tests first load a three-source, two-node, two-collection catalog through
 * connectWith, then check menu rows, scope, validity, tints, tooltips and enabled states. Two free
 * tests at the end check the pop-up's width cap and the scope-area text lookup.
 */
#include "scope/SearchScopeView.h"

#include "chrome/LumraPalette.h"
#include "chrome/LumraSegmentedControl.h"
#include "localization/Localization.h"
#include "scope/ScopeText.h"
#include "scope/SearchScopePopup.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace lumra {
namespace {

// entries() writes this marker in place of every separator row, so an expected list shows exactly
// where the pop-up puts its separators.
const QString separatorEntry = "---";

using Folder = LumraSearchFolder;

// Builds a source-kind folder whose id is separate from its path, so two sources with equal paths
// but different ids stay distinct.
Folder sourceFolder(const std::string& id, const std::string& name, const std::string& path) {
    return {id, name, path, Folder::Kind::Source};
}
// Builds a folder-kind value whose id is its path. For example, nodeFolder("/a", "Zulu") gives
// {"/a", "Zulu", "/a", Folder}, which is how node and on-disk folders are expected to appear in
// the scope.
Folder nodeFolder(const std::string& path, const std::string& name) {
    return {path, name, path, Folder::Kind::Folder};
}

// Flattens a pop-up into its rows in order, with separators as separatorEntry, so a whole menu can
// be compared as one QStringList.
QStringList entries(const SearchScopePopup* popup) {
    QStringList result;
    for (int index = 0; index < popup->count(); ++index) {
        result.append(popup->isSeparator(index) ? separatorEntry : popup->itemText(index));
    }
    return result;
}

// Exact, whole-title match. It returns -1 when no row has that title, which pick() turns into a
// test failure.
int indexOf(const SearchScopePopup* popup, const QString& title) {
    return popup->findText(title, Qt::MatchExactly);
}

// Drives the view as the user and the owner do, and records the callbacks.
class SearchScopeViewTest : public ::testing::Test {
protected:
    // Every test starts from a view that has had no owner call yet, so it is disconnected and
    // holds no catalog.
    void SetUp() override { makeView(); }

    // Each call replaces the view and its child pointers. Case tables call it again per case to
    // start from scratch. The folder-panel function given to the view shows nothing: it stores the
    // request and keeps the completion, so the test decides when the panel finishes and with what
    // answer.
    void makeView() {
        view = std::make_unique<SearchScopeView>(nullptr, [this](const SearchScopeView::FolderPanelRequest& request,
                                                                 std::function<void(std::optional<QString>)> done) {
            panelRequests.push_back(request);
            panelCompletion = std::move(done);
        });
        // All three callbacks append to one list, so a test can assert their relative order, such
        // as presentation before change.
        view->onChange = [this] { events.push_back("change"); };
        view->onRefresh = [this] { events.push_back("refresh"); };
        view->onPresentationChange = [this] { events.push_back("presentation"); };
        // The controls are looked up by object name, so renaming a child in the view breaks every
        // test at this point.
        modes = view->findChild<LumraSegmentedControl*>("modes");
        folders = view->findChild<SearchScopePopup*>("folders");
        collections = view->findChild<SearchScopePopup*>("collections");
        reset = view->findChild<QPushButton*>("reset");
        refresh = view->findChild<QPushButton*>("refresh");
        ASSERT_TRUE(modes && folders && collections && reset && refresh);
    }

    // Workspace ws-1 with three sources given as id, path and label, deliberately out of display
    // order. Two folder nodes are given as path and label, with label order the reverse of path
    // order. Two collections come out of name order, so each sorting rule shows in the menus.
    static LumraScopeCatalog catalog() {
        return {
            "ws-1",
            {{"src-10", "/Volumes/Cards/Card 10", "Card 10"},
             {"src-2", "/Volumes/Cards/Card 2", "Card 2"},
             {"src-b", "/Volumes/B Roll", "b roll"}},
            {{"/b", "Alpha"}, {"/a", "Zulu"}},
            {{"c-2", "Selects"}, {"c-1", "Interviews"}},
        };
    }

    // Goes through the same connect, start-load, show and end-load sequence an owner uses. It then
    // drops the presentation events this produced, so tests see only their own.
    void connectWith(const LumraScopeCatalog& scopeCatalog) {
        view->setConnected(true);
        view->setLoading(true);
        view->showCatalog(scopeCatalog);
        view->setLoading(false);
        events.clear();
    }

    // The user picks an entry of a pop-up.
    void pick(SearchScopePopup* popup, const QString& title) {
        const int index = indexOf(popup, title);
        ASSERT_GE(index, 0) << title.toStdString();
        popup->setCurrentIndex(index);
        emit popup->activated(index);
    }

    // The view owns every child widget the raw pointers below refer to. Those pointers are
    // refreshed by each makeView call.
    std::unique_ptr<SearchScopeView> view;
    LumraSegmentedControl* modes = nullptr;
    SearchScopePopup* folders = nullptr;
    SearchScopePopup* collections = nullptr;
    QPushButton* reset = nullptr;
    QPushButton* refresh = nullptr;
    std::vector<std::string> events;
    // Every folder-panel request the view made, in order. An empty list means the view opened no
    // panel.
    std::vector<SearchScopeView::FolderPanelRequest> panelRequests;
    // Completion of the latest panel request. Calling it with a path plays a chosen folder, and
    // calling it with std::nullopt plays a cancelled panel.
    std::function<void(std::optional<QString>)> panelCompletion;
};

TEST_F(SearchScopeViewTest, ANewViewFiltersNothingAndIsDisabled) {
    // Before any catalog the folder menu holds only the "All" row and the on-disk choice. The
    // collection menu holds only its "All" row.
    EXPECT_EQ(entries(folders), QStringList({"All folders", separatorEntry, "Choose another folder…"}));
    // Only the "All" rows carry a symbol. The on-disk row carries tag -1 and no symbol, and row 0
    // carries no tag at all.
    EXPECT_EQ(folders->symbolName(0), "folder");
    EXPECT_EQ(folders->tag(2), -1);
    EXPECT_FALSE(folders->symbolName(2).has_value());
    EXPECT_FALSE(folders->tag(0).has_value());
    EXPECT_EQ(entries(collections), QStringList({"All collections"}));
    EXPECT_EQ(collections->symbolName(0), "square.stack");

    // Every control starts disabled, including refresh, because the view is not connected yet.
    for (QWidget* control : std::initializer_list<QWidget*>{modes, folders, collections, reset, refresh}) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_FALSE(control->isEnabled());
    }
    EXPECT_EQ(modes->selectedSegment(), 0);
    EXPECT_EQ(modes->labels(), QStringList({"All", "Visual", "Speech"}));
    EXPECT_EQ(folders->toolTip(), "Search all folders in the active Lumra library");
    EXPECT_EQ(collections->toolTip(), "Folder and collection filters apply together");
    EXPECT_EQ(folders->contentTint(), LumraPalette::foreground());
    EXPECT_EQ(collections->contentTint(), LumraPalette::foreground());
    EXPECT_EQ(view->activeCount(), 0);
    EXPECT_EQ(view->summary(), "");
    EXPECT_TRUE(view->isValid());
    // A default-constructed scope means no workspace, mode All, and no folder or collection, so
    // nothing filters.
    EXPECT_EQ(view->scope(), LumraSearchScope{});

    EXPECT_EQ(reset->text(), "Clear search filters");
    EXPECT_EQ(reset->toolTip(), "Clear search filters");
    EXPECT_EQ(reset->accessibleName(), "Clear search filters");
    EXPECT_EQ(refresh->text(), "Refresh folders and collections");
    EXPECT_EQ(refresh->toolTip(), "Refresh folders and collections");
    EXPECT_EQ(view->refreshTint(), LumraPalette::muted());
    EXPECT_EQ(refresh->palette().color(QPalette::Active, QPalette::ButtonText), LumraPalette::muted());
    EXPECT_EQ(modes->accessibleName(), "Search content");
    EXPECT_EQ(folders->accessibleName(), "Search folder");
    EXPECT_EQ(collections->accessibleName(), "Search collection");
    QStringList labels;
    // The only QLabel children are the three captions, one per control, and they repeat the
    // controls' accessible names.
    for (const QLabel* label : view->findChildren<QLabel*>()) {
        labels.append(label->text());
    }
    EXPECT_EQ(labels, QStringList({"Search content", "Search folder", "Search collection"}));
    // Construction alone reports nothing to the owner.
    EXPECT_TRUE(events.empty());
}

TEST_F(SearchScopeViewTest, MenusListTheCatalogInFileBrowserOrder) {
    connectWith(catalog());
    // Sources by label, numbers by value and without regard to case; folder
    // nodes by path, not by label.
    EXPECT_EQ(entries(folders), QStringList({"All folders", "b roll", "Card 2", "Card 10", separatorEntry, "Zulu",
                                             "Alpha", separatorEntry, "Choose another folder…"}));
    // Source rows carry the drive symbol and a tooltip made of the path plus the source
    // explanation. Their represented value is the whole source, named by the catalog's label.
    const int card2 = indexOf(folders, "Card 2");
    EXPECT_EQ(folders->symbolName(card2), "externaldrive");
    EXPECT_EQ(folders->itemData(card2, Qt::ToolTipRole).toString(),
              "/Volumes/Cards/Card 2\nSource folder, including subfolders as configured in Lumra");
    EXPECT_EQ(folders->representedValue(card2).value<Folder>(),
              sourceFolder("src-2", "Card 2", "/Volumes/Cards/Card 2"));
    const int zulu = indexOf(folders, "Zulu");
    EXPECT_EQ(folders->symbolName(zulu), "folder");
    // Node rows use the folder symbol, and their tooltip says only direct media count, as opposed
    // to the source tooltip.
    EXPECT_EQ(folders->itemData(zulu, Qt::ToolTipRole).toString(), "/a\nOnly media directly in this folder");
    EXPECT_EQ(folders->representedValue(zulu).value<Folder>(), nodeFolder("/a", "Zulu"));
    // The "All folders" row holds no value, and that is how "no folder filter" is represented.
    EXPECT_FALSE(folders->representedValue(0).isValid());
    EXPECT_EQ(folders->currentIndex(), 0);

    // Collections are sorted by name, so Interviews comes before Selects although the catalog
    // lists Selects first.
    EXPECT_EQ(entries(collections), QStringList({"All collections", "Interviews", "Selects"}));
    EXPECT_EQ(collections->symbolName(1), "square.stack");
    EXPECT_EQ(collections->representedValue(2).value<LumraScopeCollection>(), (LumraScopeCollection{"c-2", "Selects"}));
    // The workspace id of the scope comes from the shown catalog.
    EXPECT_EQ(view->scope().workspaceID, "ws-1");
    EXPECT_TRUE(view->isValid());
}

TEST_F(SearchScopeViewTest, SeparatorsOnlyWhereTheCatalogHasFolderNodes) {
    struct Case {
        const char* name;
        LumraScopeCatalog catalog;
        QStringList expected;
    };
    // The same view receives every case in turn, so these checks also show that showCatalog
    // replaces the rows rather than appending to them.
    const Case cases[] = {
        {"sources only",
         {"ws", {{"s", "/s", "Source"}}, {}, {}},
         {"All folders", "Source", separatorEntry, "Choose another folder…"}},
        {"folder nodes only",
         {"ws", {}, {{"/n", "Node"}}, {}},
         {"All folders", separatorEntry, "Node", separatorEntry, "Choose another folder…"}},
        {"empty", {"ws", {}, {}, {}}, {"All folders", separatorEntry, "Choose another folder…"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->showCatalog(c.catalog);
        EXPECT_EQ(entries(folders), c.expected);
    }
    // After the last, empty case the collection pop-up's tooltip says the library has no
    // collections.
    EXPECT_EQ(collections->toolTip(), "No collections in this Lumra library");
}

TEST_F(SearchScopeViewTest, EnabledStatesFollowTheFlagsAndTheCatalog) {
    struct Case {
        const char* name;
        bool connected, loading, choosingFrame, withCatalog, withCollections;
        LumraSearchMode mode;
        bool chooseFolder, chooseCollection;
        bool modes, folders, collections, reset, refresh;
    };
    using M = LumraSearchMode;
    // Columns are: the flags to set, the mode, the picks to make, then the expected enabled state
    // of modes, folders, collections, reset and refresh. For example, loading disables both
    // pop-ups and refresh but leaves modes enabled. A mode other than All counts as a filter and
    // enables reset.
    const Case cases[] = {
        {"disconnected with everything", false, false, false, true, true, M::Visual, true, true,
         false, false, false, false, false},
        {"connected, no catalog", true, false, false, false, false, M::All, false, false,
         true, false, false, false, true},
        {"connected with catalog", true, false, false, true, true, M::All, false, false,
         true, true, true, false, true},
        {"catalog without collections", true, false, false, true, false, M::All, false, false,
         true, true, false, false, true},
        {"loading", true, true, false, true, true, M::All, false, false, true, false, false, false, false},
        {"mode filters", true, false, false, true, true, M::Speech, false, false, true, true, true, true, true},
        // While a frame is chosen the mode is not a filter Clear can remove.
        {"choosing frame, visual", true, false, true, true, true, M::Visual, false, false,
         false, true, true, false, true},
        {"choosing frame with folder", true, false, true, true, true, M::Visual, true, false,
         false, true, true, true, true},
        {"collection chosen", true, false, false, true, true, M::All, false, true, true, true, true, true, true},
    };
    // Each case uses a fresh view. It makes its picks while the controls are still enabled, and
    // only then applies the flags under test, so picks are never blocked by them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeView();
        view->setConnected(true);
        LumraScopeCatalog scopeCatalog = catalog();
        if (!c.withCollections) {
            scopeCatalog.collections.clear();
        }
        view->showCatalog(scopeCatalog);
        if (c.chooseFolder) {
            pick(folders, "Card 2");
        }
        if (c.chooseCollection) {
            pick(collections, "Selects");
        }
        // Clearing for a workspace change drops the catalog. This gives the "no catalog" state
        // after the view was connected once.
        if (!c.withCatalog) {
            view->clearForWorkspaceChange();
        }
        view->setMode(c.mode);
        view->setChoosingFrame(c.choosingFrame);
        view->setLoading(c.loading);
        view->setConnected(c.connected);
        EXPECT_EQ(modes->isEnabled(), c.modes);
        EXPECT_EQ(folders->isEnabled(), c.folders);
        EXPECT_EQ(collections->isEnabled(), c.collections);
        EXPECT_EQ(reset->isEnabled(), c.reset);
        EXPECT_EQ(refresh->isEnabled(), c.refresh);
        // The selected segment always mirrors the mode, even when the segment control is disabled.
        EXPECT_EQ(modes->selectedSegment(), rawValue(c.mode));
    }
}

TEST_F(SearchScopeViewTest, PickingAFolderNarrowsTheScopeAndReportsLast) {
    connectWith(catalog());
    pick(folders, "Card 2");
    // A user pick reports presentation first and change last, so an owner reading the scope in
    // onChange sees the updated presentation.
    EXPECT_EQ(events, (std::vector<std::string>{"presentation", "change"}));
    EXPECT_EQ(view->scope().folder, sourceFolder("src-2", "Card 2", "/Volumes/Cards/Card 2"));
    EXPECT_EQ(folders->currentText(), "Card 2");
    // A chosen folder turns the pop-up's content to the active tint, and the pop-up takes that
    // row's tooltip.
    EXPECT_EQ(folders->contentTint(), LumraPalette::active());
    EXPECT_EQ(folders->toolTip(), "/Volumes/Cards/Card 2\nSource folder, including subfolders as configured in Lumra");
    EXPECT_EQ(view->activeCount(), 1);
    EXPECT_EQ(view->summary(), "Card 2");
    EXPECT_TRUE(reset->isEnabled());

    events.clear();
    pick(folders, "Zulu");
    EXPECT_EQ(view->scope().folder, nodeFolder("/a", "Zulu"));
    EXPECT_EQ(folders->toolTip(), "/a\nOnly media directly in this folder");
    EXPECT_EQ(events, (std::vector<std::string>{"presentation", "change"}));

    // Going back to "All folders" removes the filter and restores the neutral tint and the
    // library-wide tooltip.
    pick(folders, "All folders");
    EXPECT_FALSE(view->scope().folder.has_value());
    EXPECT_EQ(folders->contentTint(), LumraPalette::foreground());
    EXPECT_EQ(folders->toolTip(), "Search all folders in the active Lumra library");
}

TEST_F(SearchScopeViewTest, PickingAModeOrACollection) {
    connectWith(catalog());
    // Clicks the centre of the second segment, which is Visual in the All, Visual, Speech order.
    QTest::mouseClick(modes, Qt::LeftButton, Qt::NoModifier, modes->segmentRect(1).center().toPoint());
    EXPECT_EQ(view->scope().mode, LumraSearchMode::Visual);
    EXPECT_EQ(events, (std::vector<std::string>{"presentation", "change"}));

    pick(collections, "Selects");
    EXPECT_EQ(view->scope().collection, (LumraScopeCollection{"c-2", "Selects"}));
    EXPECT_EQ(collections->contentTint(), LumraPalette::active());
    EXPECT_EQ(collections->currentText(), "Selects");
    pick(folders, "b roll");
    // The summary joins mode, folder and collection with a middle dot, in that order. The count is
    // 3 because each of them now filters.
    EXPECT_EQ(view->summary(), QString("Visual \u00B7 b roll \u00B7 Selects"));
    EXPECT_EQ(view->activeCount(), 3);

    pick(collections, "All collections");
    EXPECT_FALSE(view->scope().collection.has_value());

    // No segment selected counts as All.
    modes->setSelectedSegment(-1);
    // The view is asked to read the emptied selection by hand. It treats it as All and selects
    // segment 0 again itself.
    view->modeChanged();
    EXPECT_EQ(view->scope().mode, LumraSearchMode::All);
    EXPECT_EQ(modes->selectedSegment(), 0);
}

TEST_F(SearchScopeViewTest, ClearKeepsTheWorkspaceAndRestoresVisualWhileAFrameIsChosen) {
    connectWith(catalog());
    view->setMode(LumraSearchMode::Speech);
    pick(folders, "Alpha");
    pick(collections, "Interviews");
    events.clear();
    // Clear sets mode All and both pop-ups to row 0, but keeps ws-1. It reports presentation then
    // change, and disables itself because nothing is left to clear.
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_EQ(view->scope(), (LumraSearchScope{"ws-1", LumraSearchMode::All, std::nullopt, std::nullopt}));
    EXPECT_EQ(events, (std::vector<std::string>{"presentation", "change"}));
    EXPECT_EQ(folders->currentIndex(), 0);
    EXPECT_EQ(collections->currentIndex(), 0);
    EXPECT_FALSE(reset->isEnabled());

    // The search window binds its own clear button to the action by name.
    view->setChoosingFrame(true);
    pick(folders, "Alpha");
    // invokeMethod by name succeeds only if resetScope is registered with Qt's meta-object system,
    // for example as a slot.
    EXPECT_TRUE(QMetaObject::invokeMethod(view.get(), "resetScope"));
    // While a frame is chosen, Clear restores Visual instead of All.
    EXPECT_EQ(view->scope(), (LumraSearchScope{"ws-1", LumraSearchMode::Visual, std::nullopt, std::nullopt}));
    EXPECT_FALSE(reset->isEnabled()); // Visual is not a filter while a frame is chosen
    EXPECT_FALSE(modes->isEnabled());
}

TEST_F(SearchScopeViewTest, RefreshOnlyAsksTheOwner) {
    connectWith(catalog());
    QTest::mouseClick(refresh, Qt::LeftButton);
    // Refresh only calls onRefresh. It does not report a change and leaves the scope, including
    // its workspace, as it was.
    EXPECT_EQ(events, std::vector<std::string>{"refresh"});
    EXPECT_TRUE(view->scope().workspaceID.has_value());
}

TEST_F(SearchScopeViewTest, OwnerCommandsPresentOnceAndNeverReportAChange) {
    // The view is not rebuilt between commands, so each command runs on the state left by the one
    // before. Even the commands that alter the scope, such as setMode and clearForWorkspaceChange,
    // report only presentation and never change.
    const std::pair<const char*, std::function<void()>> commands[] = {
        {"setConnected", [this] { view->setConnected(true); }},
        {"setLoading", [this] { view->setLoading(true); }},
        {"showCatalog", [this] { view->showCatalog(catalog()); }},
        {"showError", [this] { view->showError(); }},
        {"clearForWorkspaceChange", [this] { view->clearForWorkspaceChange(); }},
        {"setMode", [this] { view->setMode(LumraSearchMode::Visual); }},
        {"setChoosingFrame", [this] { view->setChoosingFrame(true); }},
    };
    for (const auto& [name, command] : commands) {
        SCOPED_TRACE(name);
        events.clear();
        command();
        EXPECT_EQ(events, std::vector<std::string>{"presentation"});
    }
}

TEST_F(SearchScopeViewTest, SetModeSelectsTheSegmentAndLeavesTheMenus) {
    connectWith(catalog());
    pick(folders, "Card 10");
    const QStringList before = entries(folders);
    events.clear();
    view->setMode(LumraSearchMode::Speech);
    // Speech is segment 2. setMode moves the segment without touching the folder menu or its
    // current row.
    EXPECT_EQ(modes->selectedSegment(), 2);
    EXPECT_EQ(view->scope().mode, LumraSearchMode::Speech);
    EXPECT_EQ(entries(folders), before);
    EXPECT_EQ(folders->currentText(), "Card 10");
    EXPECT_EQ(events, std::vector<std::string>{"presentation"});
}

TEST_F(SearchScopeViewTest, RefreshButtonTooltipAndTintThroughALoad) {
    view->setConnected(true);
    struct Step {
        const char* name;
        std::function<void()> action;
        QString toolTip;
        QColor tint;
        bool enabled;
    };
    const QString idle = "Refresh folders and collections";
    const QString loading = "Loading folders and collections…";
    const QString failed = "Could not load folders and collections. Refresh to try again.";
    // The steps run in order on one view. The tooltip follows the loading state and the last error
    // alone, while the warning tint from showError lasts until a catalog arrives. For example, the
    // "next load starts" step shows the loading tooltip but keeps the warning tint.
    const Step steps[] = {
        {"load starts", [this] { view->setLoading(true); }, loading, LumraPalette::muted(), false},
        {"load fails", [this] { view->showError(); }, failed, LumraPalette::warning(), true},
        // The tint stays until a catalog arrives.
        {"load ends", [this] { view->setLoading(false); }, idle, LumraPalette::warning(), true},
        {"next load starts", [this] { view->setLoading(true); }, loading, LumraPalette::warning(), false},
        // A catalog without the closing setLoading(false) enables again but keeps the tooltip.
        {"catalog arrives", [this] { view->showCatalog(catalog()); }, loading, LumraPalette::muted(), true},
        {"load ends again", [this] { view->setLoading(false); }, idle, LumraPalette::muted(), true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.action();
        EXPECT_EQ(refresh->toolTip(), step.toolTip);
        EXPECT_EQ(view->refreshTint(), step.tint);
        // Checks that the tint reaches the button's palette as well as the getter.
        EXPECT_EQ(refresh->palette().color(QPalette::Active, QPalette::ButtonText), step.tint);
        EXPECT_EQ(refresh->isEnabled(), step.enabled);
    }
}

TEST_F(SearchScopeViewTest, AFailedLoadKeepsTheCatalogAndTheScope) {
    connectWith(catalog());
    pick(collections, "Selects");
    const QStringList menu = entries(folders);
    view->setLoading(true);
    view->showError();
    // showError leaves the held catalog, the menu rows and the chosen collection as they were. The
    // pop-ups come back enabled without a closing setLoading(false).
    EXPECT_EQ(view->catalog(), catalog());
    EXPECT_EQ(entries(folders), menu);
    EXPECT_EQ(view->scope().collection, (LumraScopeCollection{"c-2", "Selects"}));
    EXPECT_TRUE(folders->isEnabled());
}

TEST_F(SearchScopeViewTest, ANewCatalogRefreshesTheChosenSourceAndCollectionSilently) {
    connectWith(catalog());
    pick(folders, "Card 2");
    pick(collections, "Selects");
    events.clear();

    LumraScopeCatalog renamed = catalog();
    renamed.workspaceID = "ws-1";
    // sources[1] is src-2 and collections[0] is c-2, the two chosen entries, so the renamed
    // entries keep their ids.
    renamed.sources[1] = {"src-2", "/Volumes/Cards/Card Two", "Card Two"};
    renamed.collections[0] = {"c-2", "Best of"};
    view->showCatalog(renamed);
    // The chosen source and collection are matched by id, so they take the new label and path. The
    // scope stays valid and only presentation is reported, not change.
    EXPECT_EQ(view->scope().folder, sourceFolder("src-2", "Card Two", "/Volumes/Cards/Card Two"));
    EXPECT_EQ(view->scope().collection, (LumraScopeCollection{"c-2", "Best of"}));
    EXPECT_EQ(folders->currentText(), "Card Two");
    EXPECT_EQ(collections->currentText(), "Best of");
    EXPECT_EQ(view->summary(), QString("Card Two \u00B7 Best of"));
    EXPECT_TRUE(view->isValid());
    EXPECT_EQ(events, std::vector<std::string>{"presentation"});
}

TEST_F(SearchScopeViewTest, AVanishedSourceStaysChosenAsAnEntryOfItsOwn) {
    connectWith(catalog());
    pick(folders, "Card 2");
    LumraScopeCatalog without = catalog();
    // Index 1 is src-2, "Card 2", which is the chosen source.
    without.sources.erase(without.sources.begin() + 1);
    view->showCatalog(without);

    // The vanished choice is kept as an extra row after the folder nodes and before the last
    // separator, so the user still sees what filters the search.
    EXPECT_EQ(entries(folders), QStringList({"All folders", "b roll", "Card 10", separatorEntry, "Zulu", "Alpha",
                                             "Card 2", separatorEntry, "Choose another folder…"}));
    const int index = indexOf(folders, "Card 2");
    EXPECT_EQ(folders->currentIndex(), index);
    EXPECT_EQ(folders->symbolName(index), "externaldrive");
    // The entry speaks of a folder, the pop-up itself still of a source.
    EXPECT_EQ(folders->itemData(index, Qt::ToolTipRole).toString(),
              "/Volumes/Cards/Card 2\nOnly media directly in this folder");
    EXPECT_EQ(folders->toolTip(), "/Volumes/Cards/Card 2\nSource folder, including subfolders as configured in Lumra");
    // The scope is now invalid because no listed source has the chosen id, yet the choice still
    // counts as an active filter.
    EXPECT_FALSE(view->isValid());
    EXPECT_EQ(view->activeCount(), 1);
}

TEST_F(SearchScopeViewTest, ARenamedFolderNodeIsNotRefreshed) {
    connectWith(catalog());
    pick(folders, "Zulu");
    LumraScopeCatalog renamed = catalog();
    // folders[1] is the node at /a, the chosen "Zulu".
    renamed.folders[1] = {"/a", "Yankee"};
    view->showCatalog(renamed);
    // The chosen node keeps its old label and is added as its own row after Alpha. The new
    // "Yankee" row is sorted by path before Alpha, so the same path now appears twice.
    EXPECT_EQ(entries(folders), QStringList({"All folders", "b roll", "Card 2", "Card 10", separatorEntry, "Yankee",
                                             "Alpha", "Zulu", separatorEntry, "Choose another folder…"}));
    EXPECT_EQ(folders->currentText(), "Zulu");
    // Folder nodes are always accepted, so the rename does not make the scope invalid.
    EXPECT_TRUE(view->isValid());
}

TEST_F(SearchScopeViewTest, AVanishedCollectionShowsAsUnavailable) {
    connectWith(catalog());
    pick(collections, "Selects");
    LumraScopeCatalog without = catalog();
    // Index 0 is c-2, "Selects", which is the chosen collection.
    without.collections.erase(without.collections.begin());
    view->showCatalog(without);

    const QString unavailable = QString("Selects \u00B7 Unavailable");
    EXPECT_EQ(entries(collections), QStringList({"All collections", "Interviews", unavailable}));
    EXPECT_EQ(collections->currentText(), unavailable);
    // A vanished collection gets a marked title and a warning symbol, while the summary still uses
    // its plain name.
    EXPECT_EQ(collections->symbolName(2), "exclamationmark.circle");
    EXPECT_FALSE(view->isValid());
    EXPECT_EQ(view->activeCount(), 1);
    EXPECT_EQ(view->summary(), "Selects");

    // Picking the unavailable entry keeps the choice.
    pick(collections, unavailable);
    // Picking the marked row maps back to the same id and name, so the choice is not lost or
    // renamed.
    EXPECT_EQ(view->scope().collection, (LumraScopeCollection{"c-2", "Selects"}));
}

TEST_F(SearchScopeViewTest, AWorkspaceChangeKeepsOnlyTheMode) {
    connectWith(catalog());
    view->setMode(LumraSearchMode::Speech);
    pick(folders, "Card 2");
    pick(collections, "Selects");
    view->showError();
    view->clearForWorkspaceChange();
    // Only the mode survives. Workspace, folder and collection are cleared, and the held catalog
    // is dropped.
    EXPECT_EQ(view->scope(), (LumraSearchScope{std::nullopt, LumraSearchMode::Speech, std::nullopt, std::nullopt}));
    EXPECT_FALSE(view->catalog().has_value());
    EXPECT_EQ(view->activeCount(), 1);
    EXPECT_EQ(view->summary(), "Speech");
    EXPECT_EQ(entries(folders), QStringList({"All folders", separatorEntry, "Choose another folder…"}));
    EXPECT_EQ(entries(collections), QStringList({"All collections"}));
    // Without a catalog the folder pop-up is disabled again, even though the view is still
    // connected.
    EXPECT_FALSE(folders->isEnabled());
    // The failed load's mark is not the workspace's business.
    EXPECT_EQ(view->refreshTint(), LumraPalette::warning());
}

TEST_F(SearchScopeViewTest, ValidityAgainstTheHeldCatalog) {
    struct Case {
        const char* name;
        std::optional<Folder> folder;
        std::optional<LumraScopeCollection> collection;
        bool valid;
    };
    const Case cases[] = {
        {"listed source", sourceFolder("src-10", "Card 10", "/Volumes/Cards/Card 10"), std::nullopt, true},
        // A source counts by id alone.
        {"source by id", sourceFolder("src-10", "Old name", "/old"), std::nullopt, true},
        {"missing source", sourceFolder("src-9", "Card 9", "/Volumes/Cards/Card 9"), std::nullopt, false},
        // A folder node or a folder picked on disk is always accepted.
        {"any folder", nodeFolder("/Volumes/X/Day 1", "Day 1"), std::nullopt, true},
        {"listed collection", std::nullopt, LumraScopeCollection{"c-1", "Other name"}, true},
        {"missing collection", std::nullopt, LumraScopeCollection{"c-9", "Gone"}, false},
        {"folder fine, collection missing", nodeFolder("/a", "Zulu"), LumraScopeCollection{"c-9", "Gone"}, false},
        {"source missing, collection fine", sourceFolder("src-9", "Card 9", "/c9"),
         LumraScopeCollection{"c-2", "Selects"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeView();
        view->setConnected(true);
        // First a catalog that lists the case's choices, so the user can pick them.
        LumraScopeCatalog offered{"ws", {}, {}, {}};
        // Only a source has to be listed to be picked. Any other folder goes through the on-disk
        // panel below, which yields a folder-kind value.
        if (c.folder && c.folder->kind == Folder::Kind::Source) {
            offered.sources.push_back({c.folder->id, c.folder->path, c.folder->name});
        }
        if (c.collection) {
            offered.collections.push_back(*c.collection);
        }
        view->showCatalog(offered);
        if (c.folder && c.folder->kind == Folder::Kind::Source) {
            pick(folders, QString::fromStdString(c.folder->name));
        } else if (c.folder) {
            QWidget host;
            view->hostWindow = [&host] { return &host; };
            pick(folders, "Choose another folder…");
            // Finishing the captured panel with the case's path chooses that folder, named after
            // the path's last component.
            panelCompletion(QString::fromStdString(c.folder->path));
        }
        if (c.collection) {
            pick(collections, QString::fromStdString(c.collection->name));
        }
        // Against its own offered catalog every case is valid, so any change on the next line
        // comes from the swap of catalogs.
        EXPECT_TRUE(view->isValid());
        // Then the library's current catalog.
        view->showCatalog(catalog());
        EXPECT_EQ(view->isValid(), c.valid);
    }
}

TEST_F(SearchScopeViewTest, WithoutACatalogAnyChosenFolderIsInvalid) {
    connectWith(catalog());
    QWidget host;
    view->hostWindow = [&host] { return &host; };
    pick(folders, "Choose another folder…");
    // The workspace changes while the panel is up; the folder still arrives.
    view->clearForWorkspaceChange();
    EXPECT_TRUE(view->isValid());
    panelCompletion(QString("/Volumes/X/Day 1"));
    EXPECT_EQ(view->scope().folder, nodeFolder("/Volumes/X/Day 1", "Day 1"));
    // A folder chosen on disk is accepted only while a catalog is held. With none, the chosen
    // folder makes the scope invalid.
    EXPECT_FALSE(view->isValid());
    // Without catalog rows the chosen folder sits directly after "All folders", with no separator
    // before it.
    EXPECT_EQ(entries(folders), QStringList({"All folders", "Day 1", separatorEntry, "Choose another folder…"}));
}

TEST_F(SearchScopeViewTest, ChoosingAnotherFolderOnDisk) {
    connectWith(catalog());
    pick(folders, "Card 10");
    QWidget host;
    view->hostWindow = [&host] { return &host; };
    events.clear();

    pick(folders, "Choose another folder…");
    // The panel request carries the host window and the panel's prompt and message texts.
    ASSERT_EQ(panelRequests.size(), 1u);
    EXPECT_EQ(panelRequests[0].window, &host);
    EXPECT_EQ(panelRequests[0].prompt, "Search this folder");
    EXPECT_EQ(panelRequests[0].message, "Search indexed media directly in this folder.");
    // While the panel is up the pop-up shows the current choice.
    EXPECT_EQ(folders->currentText(), "Card 10");
    EXPECT_TRUE(events.empty());

    panelCompletion(QString("/Volumes/X/Day 1"));
    // The name is the path's last component and the id is the path, matching nodeFolder.
    EXPECT_EQ(view->scope().folder, nodeFolder("/Volumes/X/Day 1", "Day 1"));
    EXPECT_EQ(events, (std::vector<std::string>{"presentation", "change"}));
    // The chosen folder is added as its own row after the catalog's nodes, with the folder symbol
    // and the direct-media tooltip.
    EXPECT_EQ(entries(folders), QStringList({"All folders", "b roll", "Card 2", "Card 10", separatorEntry, "Zulu",
                                             "Alpha", "Day 1", separatorEntry, "Choose another folder…"}));
    const int index = indexOf(folders, "Day 1");
    EXPECT_EQ(folders->currentIndex(), index);
    EXPECT_EQ(folders->symbolName(index), "folder");
    EXPECT_EQ(folders->itemData(index, Qt::ToolTipRole).toString(),
              "/Volumes/X/Day 1\nOnly media directly in this folder");
    EXPECT_EQ(folders->contentTint(), LumraPalette::active());
    EXPECT_TRUE(view->isValid());
    EXPECT_EQ(view->summary(), "Day 1");
}

TEST_F(SearchScopeViewTest, AFolderPanelThatGivesNothingChangesNothing) {
    connectWith(catalog());
    pick(folders, "Alpha");
    const LumraSearchScope before = view->scope();

    // No host and a view that is not on screen: no window, no panel.
    events.clear();
    // With no hostWindow set and the view not shown, no window is found, so no panel is requested
    // and the pop-up keeps "Alpha".
    pick(folders, "Choose another folder…");
    EXPECT_TRUE(panelRequests.empty());
    EXPECT_EQ(folders->currentText(), "Alpha");
    EXPECT_TRUE(events.empty());

    // A host callback that gives nothing falls back to the view's own window.
    view->hostWindow = [] { return nullptr; };
    // Shown without a parent, the view is its own window, so it is used when hostWindow yields
    // nullptr.
    view->show();
    pick(folders, "Choose another folder…");
    ASSERT_EQ(panelRequests.size(), 1u);
    EXPECT_EQ(panelRequests[0].window, view.get());

    events.clear();
    // A cancelled panel leaves the scope exactly as it was and reports nothing.
    panelCompletion(std::nullopt); // cancelled
    EXPECT_EQ(view->scope(), before);
    EXPECT_TRUE(events.empty());

    // The view is gone before the panel completes.
    pick(folders, "Choose another folder…");
    // The completion is copied first because the view it belongs to is destroyed on the next line.
    auto completion = panelCompletion;
    view.reset();
    // Calling the completion after the view has gone must not reach the view's callbacks.
    completion(QString("/Volumes/X"));
    EXPECT_TRUE(events.empty());
}

TEST_F(SearchScopeViewTest, ScrollingOverAPopupChangesNothing) {
    connectWith(catalog());
    view->show();
    const QPoint centre = folders->rect().center();
    // A wheel step down of 120, one notch, which a plain QComboBox would use to move to the next
    // row.
    QWheelEvent wheel(centre, folders->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(folders, &wheel);
    EXPECT_EQ(folders->currentIndex(), 0);
    EXPECT_FALSE(view->scope().folder.has_value());
    EXPECT_TRUE(events.empty());
}

TEST_F(SearchScopeViewTest, KeysOnAClosedPopupOpenItsMenuAndChangeNothing) {
    connectWith(catalog());
    QWidget host;
    view->hostWindow = [&host] { return &host; };
    view->show();
    const LumraSearchScope before = view->scope();
    struct Case {
        Qt::Key key;
        bool opensMenu;
    };
    // End would reach "Choose another folder…", a letter "Card 10".
    const Case cases[] = {
        {Qt::Key_Down, true}, {Qt::Key_Up, true}, {Qt::Key_PageDown, true}, {Qt::Key_End, true},
        {Qt::Key_Home, true}, {Qt::Key_Space, true}, {Qt::Key_C, false},
    };
    // Every key is tried on both pop-ups. After each key the menu is hidden again, and the test
    // checks that no row, event or panel request came from it.
    for (SearchScopePopup* popup : {folders, collections}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(popup->objectName().toStdString() + " key " + std::to_string(c.key));
            QTest::keyClick(popup, c.key);
            // Navigation keys and Space open the menu instead of moving the selection, and a
            // letter neither opens it nor jumps to a row.
            EXPECT_EQ(popup->view()->isVisible(), c.opensMenu);
            popup->hidePopup();
            EXPECT_EQ(popup->currentIndex(), 0);
            EXPECT_TRUE(events.empty());
            EXPECT_TRUE(panelRequests.empty());
        }
    }
    EXPECT_EQ(view->scope(), before);

    // In the open menu the keys choose, and Return commits the choice once.
    QTest::keyClick(folders, Qt::Key_Down);
    ASSERT_TRUE(folders->view()->isVisible());
    QTest::keyClick(folders->view(), Qt::Key_Down);
    QTest::keyClick(folders->view(), Qt::Key_Return);
    EXPECT_FALSE(folders->view()->isVisible());
    EXPECT_EQ(folders->currentText(), "b roll");
    EXPECT_EQ(view->scope().folder, sourceFolder("src-b", "b roll", "/Volumes/B Roll"));
    // The commit reports exactly one change.
    EXPECT_EQ(std::count(events.begin(), events.end(), "change"), 1);
}

TEST_F(SearchScopeViewTest, TheRootFolderIsNamedByItsPath) {
    connectWith(catalog());
    QWidget host;
    view->hostWindow = [&host] { return &host; };
    pick(folders, "Choose another folder…");
    panelCompletion(QString("/"));
    // The root path has no last component, so the path itself becomes the name.
    EXPECT_EQ(view->scope().folder, nodeFolder("/", "/"));
}

TEST(SearchScopePopup, NeverHintsWiderThan180) {
    SearchScopePopup popup;
    // AdjustToContents makes the base QComboBox hint grow with the longest row, which is what the
    // cap has to hold back.
    popup.setSizeAdjustPolicy(QComboBox::AdjustToContents);
    popup.addEntry("A", QString("folder"));
    const int narrow = popup.sizeHint().width();
    EXPECT_LT(narrow, 180);
    popup.addEntry("A folder with a very long name that would widen any pop-up far beyond its row",
                   QString("folder"));
    // Only the width is capped at 180. The height and the base class's own wider hint are left as
    // they are.
    EXPECT_EQ(popup.sizeHint().width(), 180);
    EXPECT_EQ(popup.sizeHint().height(), popup.QComboBox::sizeHint().height());
    EXPECT_GT(popup.QComboBox::sizeHint().width(), 180);
}

TEST(ScopeText, LooksUpTheSearchScopeArea) {
    // A translation table with one key in the "Search scope" area and a different key in another
    // area.
    Localization::install({{"Search scope", {{"All folders", "Alle Ordner"}}},
                           {"Other", {{"All collections", "Wrong area"}}}});
    EXPECT_EQ(scopeText("All folders"), "Alle Ordner");
    // scopeText looks only in the "Search scope" area. A key found only in another area comes back
    // as the key itself.
    EXPECT_EQ(scopeText("All collections"), "All collections");
    SearchScopeView view;
    const auto* folders = view.findChild<SearchScopePopup*>("folders");
    // A view built after install shows the translated text in its menus.
    EXPECT_EQ(folders->itemText(0), "Alle Ordner");
    // Installing an empty table keeps this translation from leaking into later tests.
    Localization::install({});
}

} // namespace
} // namespace lumra
