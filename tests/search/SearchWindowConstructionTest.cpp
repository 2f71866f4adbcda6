/*
 * Checks how LumraSearchViewController starts out and how its view is first built, using the
 * shared fixture state: `window`, `environment`, `variables`, the `library` call log and the
 * `service`. Each test makes a controller, loads or shows its view, then pumps the event loop
 * before it inspects widgets, layout constants or callbacks. The tests cover four things. Every
 * constructor must leave the same unloaded state. The class registry must match only the exact
 * class name. Callbacks copied out of the controller must do nothing once it is released. Layout
 * must switch at fixed height and width thresholds and write nothing when a layout pass repeats at
 * the same size.
 */
#include "SearchWindowFixture.h"

#include "chrome/LumraChromeButton.h"
#include "chrome/LumraPopover.h"
#include "connection/LumraConnectionCoordinator.h"
#include "documents/CutContextIntegration.h"
#include "documents/ReferenceClipView.h"
#include "handoff/LumraHandoffView.h"
#include "localization/Localization.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/RangeDragView.h"
#include "scope/SearchScopeView.h"
#include "search/SearchWindowLayout.h"
#include "selects/LumraSelectsIntegration.h"
#include "service/LumraError.h"
#include "welcome/LumraWelcomeView.h"
#include "windowing/ViewControllerRegistry.h"
#include "windowing/ViewControllerWindow.h"
#include "HangBound.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace lumra::testing {
namespace {

using Slot = LumraSearchViewController::Slot;

// Twelve work slots, each of which expectFreshState requires to be unheld on a new controller.
constexpr Slot kSlots[] = {Slot::Work,          Slot::RangeWork,     Slot::PreviewWork,  Slot::ResultThumbnailWork,
                           Slot::RangeThumbnailWork, Slot::CompatibleWork, Slot::FinalCutWork, Slot::ImageSearchWork,
                           Slot::ReferenceWork, Slot::HandoffWork,   Slot::WorkspaceWork, Slot::ScopeWork};

// Adds two helpers to the search-window fixture: a connection coordinator builder and the shared
// check for an untouched controller.
class SearchWindowConstructionTest : public SearchWindowFixture {
protected:
    std::unique_ptr<LumraConnectionCoordinator> coordinator() {
        // The environment lambda captures `this` and returns `variables` by value on each call. A
        // coordinator built here therefore sees any port change made to `variables` later, not a
        // snapshot taken at construction.
        return std::make_unique<LumraConnectionCoordinator>(
            *defaults, LumraConnectionCoordinator::Platform{.workspace = workspace,
                                                            .folderChooser = chooser,
                                                            .locator = environment->locator,
                                                            .settings = environment->system,
                                                            .applicationPath = environment->lumraApplicationPath,
                                                            .environment = [this] { return variables; }});
    }

    // Expects a controller whose view was never requested. It has no client, no workspace,
    // revision 0, no results, the regular layout and no popovers or layout constraints yet.
    void expectFreshState(const LumraSearchViewController& made) {
        EXPECT_FALSE(made.isViewLoaded());
        EXPECT_FALSE(made.isConnecting());
        EXPECT_FALSE(made.connectionReady());
        EXPECT_EQ(made.client(), nullptr);
        // Before any connect, the recovery shown must be the one derived from a
        // service-unavailable error in the ExternalProfile state. The next line also pins that
        // recovery's user-facing title.
        EXPECT_EQ(made.connectionRecovery(), LumraConnectionRecovery::forError(LumraError::serviceUnavailable(),
                                                                               LumraApplicationState::ExternalProfile));
        EXPECT_EQ(made.connectionRecovery().title, "Lumra profile offline");
        EXPECT_FALSE(made.lastConnectionCheck());
        EXPECT_FALSE(made.workspaceID());
        EXPECT_EQ(made.revision(), 0);
        EXPECT_TRUE(made.results().empty());
        EXPECT_TRUE(made.cutAppliesToResults());
        EXPECT_FALSE(made.compactLayout());
        EXPECT_EQ(made.timelineHeight(), nullptr);
        EXPECT_EQ(made.filtersPopover(), nullptr);
        EXPECT_EQ(made.contextPopover(), nullptr);
        // Every slot in kSlots must be free; any work held at construction fails here.
        for (const Slot slot : kSlots) {
            EXPECT_FALSE(made.holds(slot));
        }
    }
};

// Runs four construction forms: plain, with a bundle path, with an injected coordinator and null
// defaults, and with an injected coordinator and separate defaults. Each must pass the same
// fresh-state check.
TEST_F(SearchWindowConstructionTest, EveryConstructorGivesTheSameStateAndBuildsNoView) {
    const auto plain = makeWindow();
    expectFreshState(*plain);
    // The plain form has neither a nib name nor a bundle.
    EXPECT_FALSE(plain->nibName());
    EXPECT_FALSE(plain->bundle());

    // Passes no coordinator and the scratch directory as the bundle, which the controller reports
    // back unchanged.
    const auto hosted = std::make_unique<LumraSearchViewController>(*environment, std::nullopt, scratch.path());
    expectFreshState(*hosted);
    EXPECT_EQ(hosted->bundle(), scratch.path());

    // With a coordinator of its own and no selects defaults.
    auto given = coordinator();
    // The raw address is kept before the move so the test can prove the controller uses this exact
    // coordinator after taking ownership.
    LumraConnectionCoordinator* const givenAddress = given.get();
    const auto injected = std::make_unique<LumraSearchViewController>(*environment, std::move(given), nullptr);
    expectFreshState(*injected);
    EXPECT_EQ(&injected->connection(), givenAddress);

    // A second in-memory store shows that passing defaults of its own does not change the starting
    // state.
    const auto otherDefaults = SettingsStore::inMemory();
    const auto withDefaults = std::make_unique<LumraSearchViewController>(*environment, coordinator(), otherDefaults.get());
    expectFreshState(*withDefaults);
}

TEST_F(SearchWindowConstructionTest, TheClassTableMakesTheWindowByItsPlainName) {
    ViewControllerRegistry registry;
    LumraSearchViewController::registerClass(registry);
    // Registration adds exactly one name. A shortened name and an empty name both yield null, so
    // lookup matches the full class name only.
    EXPECT_EQ(registry.names(), std::vector<std::string>{"LumraSearchViewController"});
    EXPECT_EQ(registry.make("LumraSearchView", std::nullopt, std::nullopt), nullptr);
    EXPECT_EQ(registry.make("", std::nullopt, std::nullopt), nullptr);
}

TEST_F(SearchWindowConstructionTest, TheBuiltViewShowsTheSearchPanelAndInstallsEveryCallback) {
    window = makeWindow();
    QWidget* view = window->view();
    // Loading the view applies the preferred content size of 782 by 471 to the view itself.
    EXPECT_EQ(window->preferredContentSize(), QSize(782, 471));
    EXPECT_EQ(view->size(), QSize(782, 471));

    // Panels: only search shows.
    EXPECT_FALSE(child<QWidget>("searchPanel")->isHidden());
    for (const char* hidden : {"referencePanel", "welcomePanel", "handoffPanel", "cutContextPanel"}) {
        SCOPED_TRACE(hidden);
        EXPECT_TRUE(child<QWidget>(hidden)->isHidden());
    }
    // The selects panel is reached through the integration object rather than by widget name.
    EXPECT_TRUE(window->selects().panel()->isHidden());
    // Rows and controls hidden or off after building; the first connect has
    // run its reset, which empties the range fields.
    for (const char* hidden : {"status", "activeScopeRow", "copyDetails", "imageSearchControls", "prepareButton"}) {
        // Each name is traced so a failing widget is identified in the output.
        SCOPED_TRACE(hidden);
        EXPECT_TRUE(child<QWidget>(hidden)->isHidden());
    }
    EXPECT_FALSE(child<QPushButton>("handoffButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("fitButton")->isEnabled());
    for (const char* field : {"startField", "endField"}) {
        SCOPED_TRACE(field);
        EXPECT_FALSE(child<QLineEdit>(field)->isEnabled());
        EXPECT_EQ(child<QLineEdit>(field)->text(), QString());
    }
    EXPECT_TRUE(child<LumraChromeButton>("searchTab")->isCurrent());
    EXPECT_TRUE(child<LumraChromeButton>("searchTab")->isTab());
    EXPECT_EQ(child<QLineEdit>("query")->placeholderText(), QStringLiteral("Search words or shots"));
    EXPECT_EQ(child<QLineEdit>("query")->accessibleName(), QStringLiteral("Search Lumra library"));
    EXPECT_EQ(child<LumraChromeButton>("filtersButton")->text(), QStringLiteral("Filters"));
    EXPECT_GE(child<LumraChromeButton>("filtersButton")->minimumWidth(), 120);
    EXPECT_GE(child<LumraChromeButton>("contextButton")->minimumWidth(), 129);

    // Regular layout values.
    EXPECT_FALSE(window->compactLayout());
    // These four constants equal the `regular` values used in the compact-layout test.
    EXPECT_EQ(window->timelineHeight()->constant(), 82);
    EXPECT_EQ(window->footerHeight()->constant(), 38);
    EXPECT_EQ(window->footerBottom()->constant(), -16);
    EXPECT_EQ(window->footerGap()->constant(), -14);
    EXPECT_TRUE(window->fullTransferWidth()->isActive());
    EXPECT_FALSE(window->transferBesideCopy()->isActive());
    // ASSERT rather than EXPECT, because the next line dereferences the popover.
    ASSERT_NE(window->filtersPopover(), nullptr);
    EXPECT_EQ(window->filtersPopover()->width(), 340);
    ASSERT_NE(window->contextPopover(), nullptr);
    EXPECT_EQ(window->contextPopover()->width(), 260);

    // The 31 callbacks; 15 and 17 to 21, 26 and 28 to 31 belong to the
    // reference, preview and range roads.
    CutContextIntegration& cut = window->cut();
    // Each std::function converts to true only when a target is installed, so an empty callback
    // fails here.
    EXPECT_TRUE(cut.onShow && cut.onBack && cut.onChange);
    LumraSelectsIntegration& selects = window->selects();
    EXPECT_TRUE(selects.onShow && selects.onBack && selects.onReview && selects.onNotice);
    auto* handoff = child<LumraHandoffView>("handoffPanel");
    EXPECT_TRUE(handoff->onBack && handoff->onRefresh && handoff->onReview && handoff->onImport);
    auto* welcome = child<LumraWelcomeView>("welcomePanel");
    EXPECT_TRUE(welcome->onTrial && welcome->onRetry);
    auto* reference = child<ReferenceClipView>("referencePanel");
    EXPECT_TRUE(reference->onBack && reference->onError);
    // The scope view is looked up through the filters popover's window rather than through
    // child<>.
    auto* scope = window->filtersPopover()->window()->findChild<SearchScopeView*>("searchScope");
    ASSERT_NE(scope, nullptr);
    EXPECT_TRUE(scope->hostWindow && scope->onPresentationChange && scope->onChange && scope->onRefresh);
    EXPECT_TRUE(child<ClipPreviewView>("playerView")->onRecover);
}

// Copies callbacks out before the controller is destroyed, calls each one afterwards, and requires
// that none crashes or reaches the service.
TEST_F(SearchWindowConstructionTest, CallbacksOfAReleasedWindowDoNothing) {
    window = makeWindow();
    window->view();
    CutContextIntegration& cut = window->cut();
    const std::function<void()> cutShow = cut.onShow;
    const std::function<void()> cutChange = cut.onChange;
    const auto selectsNotice = window->selects().onNotice;
    const auto selectsReview = window->selects().onReview;
    auto* handoff = child<LumraHandoffView>("handoffPanel");
    const auto handoffRefresh = handoff->onRefresh;
    const auto handoffImport = handoff->onImport;
    const auto welcomeRetry = child<LumraWelcomeView>("welcomePanel")->onRetry;
    const auto referenceError = child<ReferenceClipView>("referencePanel")->onError;
    auto* scope = window->filtersPopover()->window()->findChild<SearchScopeView*>("searchScope");
    const auto hostWindow = scope->hostWindow;
    const auto scopeChange = scope->onChange;
    const auto recover = child<ClipPreviewView>("playerView")->onRecover;
    // Counts calls to app.get_active_workspace so that a reconnect started by a stale callback
    // would show up as an extra call.
    const int connectsBefore = static_cast<int>(library.callCount("app.get_active_workspace"));

    // From here on every copied callback outlives its controller.
    window.reset();
    cutShow();
    cutChange();
    selectsNotice("a notice");
    selectsReview(LumraSelectsItem{}, kWorkspace);
    handoffRefresh();
    handoffImport(LumraHandoffEntry{}, kWorkspace);
    welcomeRetry();
    referenceError(QStringLiteral("refused"));
    // A released controller has no host window to offer.
    EXPECT_EQ(hostWindow(), nullptr);
    scopeChange();
    recover();
    // The 50 ms pump lets any work the callbacks queued run before the call count is compared.
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(static_cast<int>(library.callCount("app.get_active_workspace")), connectsBefore);
}

// The scope row's sheets attach to the window that shows the search window,
// and to none while no window shows it.
TEST_F(SearchWindowConstructionTest, TheScopeRowsHostIsTheWindowThatShowsTheView) {
    // The host window takes the controller as its content, so the view is hosted rather than shown
    // on its own.
    ViewControllerWindow host(makeWindow());
    // contentViewController returns the base type, so the cast recovers the search controller.
    auto& controller = static_cast<LumraSearchViewController&>(host.contentViewController());
    auto* scope = controller.filtersPopover()->window()->findChild<SearchScopeView*>("searchScope");
    ASSERT_NE(scope, nullptr);
    // The view is not yet in a shown window, so sheets have nowhere to attach.
    EXPECT_EQ(scope->hostWindow(), nullptr);
    host.setContentSize(QSize(640, 380));
    host.show();
    // The wait is bounded by kHangBoundMilliseconds, so a window that is never exposed fails the
    // test instead of hanging it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, kHangBoundMilliseconds));
    EXPECT_EQ(scope->hostWindow(), &host);
    // Hiding the host clears the host again.
    host.hide();
    EXPECT_EQ(scope->hostWindow(), nullptr);

    // A view that is its own window, before and while it shows.
    window = makeWindow();
    QWidget* view = window->view();
    scope = window->filtersPopover()->window()->findChild<SearchScopeView*>("searchScope");
    EXPECT_EQ(scope->hostWindow(), nullptr);
    show();
    // When the view is its own top-level window, the host is the view itself.
    EXPECT_EQ(scope->hostWindow(), view);
}

// The threshold is exclusive: exactly 380 stays regular and 379.9 is compact.
TEST_F(SearchWindowConstructionTest, CompactBelow380PointsOfHeight) {
    EXPECT_FALSE(SearchWindowLayout::isCompact(380));
    EXPECT_TRUE(SearchWindowLayout::isCompact(379.9));

    struct Values {
        double timeline, footer, bottom, gap;
        int stack, afterDivider, body;
    };
    // Field order is timeline, footer, bottom, gap, main stack spacing, spacing after the divider
    // and body spacing.
    const Values regular{82, 38, -16, -14, 8, 12, 8};
    const Values compact{62, 34, -12, -8, 6, 8, 6};
    const auto expectValues = [&](const Values& v) {
        EXPECT_EQ(window->timelineHeight()->constant(), v.timeline);
        EXPECT_EQ(window->footerHeight()->constant(), v.footer);
        EXPECT_EQ(window->footerBottom()->constant(), v.bottom);
        EXPECT_EQ(window->footerGap()->constant(), v.gap);
        EXPECT_EQ(window->mainStackSpacing(), v.stack);
        EXPECT_EQ(window->spacingAfterDivider(), v.afterDivider);
        EXPECT_EQ(window->searchBodySpacing(), v.body);
    };

    QWidget* view = show(QSize(700, 380));
    EXPECT_FALSE(window->compactLayout());
    expectValues(regular);

    // One point under the threshold switches to compact; the pump lets the layout pass run.
    view->resize(700, 379);
    pumpFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(window->compactLayout());
    expectValues(compact);
    // The widget heights follow the constraint constants, not just the stored values.
    EXPECT_EQ(child<QWidget>("timelineArea")->height(), 62);
    EXPECT_EQ(child<QWidget>("footer")->height(), 34);

    // Two passes at one height write nothing.
    const int writes = window->timelineHeight()->changeCount() + window->footerHeight()->changeCount() +
                       window->footerBottom()->changeCount() + window->footerGap()->changeCount();
    // The width changes but the height stays at 379, and viewDidLayout is then called once more by
    // hand. The summed change counts must stay equal, so a repeated pass at one height writes no
    // constraint.
    view->resize(640, 379);
    pumpFor(std::chrono::milliseconds(20));
    window->viewDidLayout();
    EXPECT_EQ(window->timelineHeight()->changeCount() + window->footerHeight()->changeCount() +
                  window->footerBottom()->changeCount() + window->footerGap()->changeCount(),
              writes);

    // Returning to exactly 380 restores every regular value and both widget heights.
    view->resize(640, 380);
    pumpFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(window->compactLayout());
    expectValues(regular);
    EXPECT_EQ(child<QWidget>("timelineArea")->height(), 82);
    EXPECT_EQ(child<QWidget>("footer")->height(), 38);
}

TEST_F(SearchWindowConstructionTest, TheConnectionLabelGivesWayBelow650PointsUnlessConnected) {
    // A connected window always hides the label, even at 2000 points wide. A disconnected one
    // hides it only below 650, so 649.5 hides and 650 shows.
    EXPECT_TRUE(SearchWindowLayout::hidesConnectionLabel(true, 2000));
    EXPECT_FALSE(SearchWindowLayout::hidesConnectionLabel(false, 650));
    EXPECT_TRUE(SearchWindowLayout::hidesConnectionLabel(false, 649.5));

    variables["LUMRA_NLE_DAEMON_PORT"] = "1"; // nothing answers there
    QWidget* view = show(QSize(650, 471));
    // Waits for the failed connection attempt to finish, so the label reflects the disconnected
    // state.
    ASSERT_TRUE(settle());
    ASSERT_FALSE(window->connectionReady());
    EXPECT_FALSE(child<QLabel>("connectionLabel")->isHidden());
    // 649 is under 650, so the label hides; widening to 660 shows it again.
    view->resize(649, 471);
    pumpFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(child<QLabel>("connectionLabel")->isHidden());
    view->resize(660, 471);
    pumpFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(child<QLabel>("connectionLabel")->isHidden());

    // The first window is released before the port points at the running service, so the next
    // window connects.
    window.reset();
    variables["LUMRA_NLE_DAEMON_PORT"] = std::to_string(service.port());
    QWidget* connected = showConnected(QSize(900, 471));
    // Connected at 900 wide, the label is hidden regardless of width.
    EXPECT_TRUE(child<QLabel>("connectionLabel")->isHidden());
    connected->resize(1200, 471);
    pumpFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(child<QLabel>("connectionLabel")->isHidden());
}

TEST_F(SearchWindowConstructionTest, CopyDetailsFitTheirWidestLineAndNeverNarrowerThan194) {
    window = makeWindow();
    window->view();
    // With untranslated text, the copy details use their minimum width of 194.
    EXPECT_EQ(window->copyDetailsWidth(), 194);
    window.reset();

    // The translation must be installed before the view is built, because labels are read at build
    // time. It is cleared right after, so later windows see source text.
    Localization::install({{"Reveal the prepared editing copy",
                            {{"Show in Finder", "Afficher la copie dans le gestionnaire de fichiers du bureau"}}}});
    window = makeWindow();
    window->view();
    Localization::install({});
    auto* reveal = child<QPushButton>("revealButton");
    EXPECT_EQ(reveal->text(), QStringLiteral("Afficher la copie dans le gestionnaire de fichiers du bureau"));
    // A longer reveal label widens the details past the minimum.
    EXPECT_GT(window->copyDetailsWidth(), 194);
    // The width leaves at least 8 points beyond the reveal button's size hint.
    EXPECT_GE(window->copyDetailsWidth(), reveal->sizeHint().width() + 8);
    // The copyDetails widget itself is set to the computed width.
    EXPECT_EQ(child<QWidget>("copyDetails")->width(), window->copyDetailsWidth());
}

} // namespace
} // namespace lumra::testing
