/*
 * Builds the search window's controller and its whole widget tree, and wires that tree to the
 * controller's own methods. The constructors only create parts: makeParts makes every panel,
 * control, model and integration with no view tree, and parents them to nothing or to the search
 * panel. loadView later makes the root, moves the panels into it, builds the toolbar, navigation
 * header, results, timeline, range row and footer in numbered steps, and installs callbacks that
 * reach the controller weakly. Background work runs in named task slots that slot() picks out. The
 * destructor ends the life token before it deletes the tree, so late callbacks and tasks find the
 * window gone.
 */
#include "search/LumraSearchViewController.h"

#include "chrome/ElidedLabel.h"
#include "chrome/LumraChromeButton.h"
#include "chrome/LumraFont.h"
#include "chrome/LumraPalette.h"
#include "chrome/LumraPopover.h"
#include "chrome/LumraStyle.h"
#include "chrome/SymbolImage.h"
#include "connection/LumraConnectionCoordinator.h"
#include "documents/CutContextIntegration.h"
#include "documents/CutContextView.h"
#include "documents/ReferenceClipView.h"
#include "documents/ReferenceText.h"
#include "handoff/LumraHandoffView.h"
#include "localization/Localization.h"
#include "player/MediaPlayer.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"
#include "ranges/PreviewText.h"
#include "ranges/RangeDragView.h"
#include "scope/ScopeText.h"
#include "scope/SearchScopeView.h"
#include "search/FromUtf8.h"
#include "search/LumraSearchEnvironment.h"
#include "search/SearchResultRow.h"
#include "search/SearchResultsModel.h"
#include "search/SearchResultsTable.h"
#include "search/SearchWindowPreview.h"
#include "search/ThumbnailFileReader.h"
#include "selects/LumraSelectsIntegration.h"
#include "selects/SelectsView.h"
#include "service/LumraError.h"
#include "settings/SettingsStore.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"
#include "welcome/LumraWelcomeView.h"
#include "windowing/ViewControllerRegistry.h"

#include <QAction>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace lumra {

namespace {

// Used three times: the preferred content size, the root's starting size, and the welcome panel's
// size.
constexpr QSize kPreferredSize(782, 471);

// Plain text format makes Qt show any markup in the text as typed characters rather than as rich
// text.
QLabel* label(const QString& text, QWidget* parent) {
    auto* made = new QLabel(text, parent);
    made->setTextFormat(Qt::PlainText);
    return made;
}

// A plain view whose children the window places by hand.
QWidget* plainView(const char* name, QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName(name);
    return view;
}

// The Expanding horizontal policy lets the spacer take a row's spare width, and a minimum width of
// 0 lets it shrink to nothing once the row is full.
QWidget* flexibleSpacer(QWidget* parent) {
    auto* spacer = new QWidget(parent);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    spacer->setMinimumWidth(0);
    return spacer;
}

} // namespace

// Registers a factory under kClassName. The factory passes its optional nib name and bundle to the
// two-argument constructor, which uses the standard environment.
void LumraSearchViewController::registerClass(ViewControllerRegistry& registry) {
    registry.add(kClassName, [](std::optional<std::string> nibName, std::optional<std::filesystem::path> bundle) {
        return std::make_unique<LumraSearchViewController>(std::move(nibName), std::move(bundle));
    });
}

// Delegates to the environment constructor, so nib name and bundle stay empty.
LumraSearchViewController::LumraSearchViewController()
    : LumraSearchViewController(LumraSearchEnvironment::standard()) {}

LumraSearchViewController::LumraSearchViewController(std::optional<std::string> nibName,
                                                     std::optional<std::filesystem::path> bundle)
    : LumraSearchViewController(LumraSearchEnvironment::standard(), std::move(nibName), std::move(bundle)) {}

// The connection recovery starts as the recovery for an unavailable service in the
// external-profile state, so the window has a recovery to show before its first connect finishes.
// makeParts gets no coordinator and no defaults, so it builds both from the environment.
LumraSearchViewController::LumraSearchViewController(LumraSearchEnvironment& environment,
                                                     std::optional<std::string> nibName,
                                                     std::optional<std::filesystem::path> bundle)
    : m_environment(environment),
      m_nibName(std::move(nibName)),
      m_bundle(std::move(bundle)),
      m_connectionRecovery(LumraConnectionRecovery::forError(LumraError::serviceUnavailable(),
                                                             LumraApplicationState::ExternalProfile)) {
    makeParts(nullptr, nullptr);
}

// Takes a ready-made coordinator and, optionally, a separate defaults store for selects. Nib name
// and bundle stay unset.
LumraSearchViewController::LumraSearchViewController(LumraSearchEnvironment& environment,
                                                     std::unique_ptr<LumraConnectionCoordinator> connection,
                                                     SettingsStore* selectsDefaults)
    : m_environment(environment),
      m_connectionRecovery(LumraConnectionRecovery::forError(LumraError::serviceUnavailable(),
                                                             LumraApplicationState::ExternalProfile)) {
    makeParts(std::move(connection), selectsDefaults);
}

// The order matters. Resetting m_life first makes every weakly held callback and every task
// checking the token a no-op before anything it might touch is destroyed.
LumraSearchViewController::~LumraSearchViewController() {
    // Tasks check the life token after every wait and the slots cancel
    // them; the event filter and the callbacks find the window gone.
    m_life.reset();
    stopObserving();
    // The tree goes first, while every part it shows still exists; views
    // that never joined a tree are deleted on their own.
    delete loadedView();
    // QPointer clears itself when its widget is destroyed, so a part already deleted along with
    // the tree reads as null here and is not deleted twice.
    const QList<QPointer<QWidget>> loose{QPointer<QWidget>(m_searchPanel),   QPointer<QWidget>(m_referencePanel),
                                         QPointer<QWidget>(m_welcomePanel),  QPointer<QWidget>(m_handoffPanel),
                                         QPointer<QWidget>(m_searchScope),   QPointer<QWidget>(m_handoffButton),
                                         QPointer<QWidget>(m_referenceButton)};
    for (const QPointer<QWidget>& widget : loose) {
        // A widget that still has a parent is left to that parent. Only parts that were never
        // placed, for example because loadView never ran, are deleted here.
        if (widget && !widget->parent()) {
            delete widget.data();
        }
    }
}

// Creates every part the view will later show, but not the view itself. loadView relies on each
// pointer set here being non-null.
void LumraSearchViewController::makeParts(std::unique_ptr<LumraConnectionCoordinator> connection,
                                          SettingsStore* selectsDefaults) {
    LumraSearchEnvironment& environment = m_environment;
    // Every part exists before the view is built; until then the window
    // owns the loose views through the root it will make, so they are
    // parented to nothing and deleted with the tree or here.
    m_searchPanel = plainView("searchPanel", nullptr);
    // The reference, welcome and handoff panels start parentless, like the search panel. loadView
    // reparents all of them to the root, and the destructor deletes any that never got there.
    m_referencePanel = new ReferenceClipView();
    m_referencePanel->setObjectName("referencePanel");
    m_welcomePanel = new LumraWelcomeView(nullptr, kPreferredSize);
    m_welcomePanel->setObjectName("welcomePanel");
    m_handoffPanel = new LumraHandoffView();
    m_handoffPanel->setObjectName("handoffPanel");
    // A null selectsDefaults falls back to the environment's defaults store, so selects always has
    // a store to read.
    m_selects = std::make_unique<LumraSelectsIntegration>(
        environment.runtime, selectsDefaults != nullptr ? *selectsDefaults : environment.defaults, environment.selects);
    m_cut = CutContextIntegration::create(environment.runtime, environment.documentChooser);
    // An injected coordinator is moved into the shared m_connection. Without one, a coordinator is
    // built from the environment's workspace, choosers, locator, settings, application path and
    // clock.
    if (connection) {
        m_connection = std::move(connection);
    } else {
        m_connection = std::make_shared<LumraConnectionCoordinator>(
            environment.defaults, LumraConnectionCoordinator::Platform{
                                      .workspace = environment.workspace,
                                      .folderChooser = environment.folderChooser,
                                      .locator = environment.locator,
                                      .settings = environment.system,
                                      .applicationPath = environment.lumraApplicationPath,
                                      .environment = environment.connectionEnvironment,
                                      .serviceClock = environment.serviceClock,
                                  });
    }
    // Parentless until loadView puts it into the filters popover. It is also in the destructor's
    // set of loose widgets.
    m_searchScope = new SearchScopeView();
    m_searchScope->setObjectName("searchScope");
    // The player, timeline and drag views start as children of the search panel. The build steps
    // later move them into the results area, the timeline area and the footer's transfer area.
    m_playerView = new ClipPreviewView(m_searchPanel);
    m_playerView->setObjectName("playerView");
    m_timeline = new ClipTimelineView(environment.runtime, m_searchPanel);
    m_timeline->setObjectName("timeline");
    m_dragView = new RangeDragView(m_searchPanel);
    m_dragView->setObjectName("dragView");
    // Runs once the player, timeline and drag views exist. The preview it makes backs
    // slot(Slot::PreviewWork), the playback toggle and scrubbing.
    makePreview();

    QWidget* panel = m_searchPanel;
    m_query = new QLineEdit(panel);
    m_query->setObjectName("query");
    m_filtersButton = new LumraChromeButton(panel);
    m_filtersButton->setObjectName("filtersButton");
    m_contextButton = new LumraChromeButton(panel);
    m_contextButton->setObjectName("contextButton");
    m_searchTab = new LumraChromeButton(panel);
    m_searchTab->setObjectName("searchTab");
    // These two buttons get no parent here. loadView puts them into the context popover's content,
    // and the destructor deletes them if that never happened.
    m_handoffButton = new QPushButton(previewText("From Lumra"));
    m_handoffButton->setObjectName("handoffButton");
    m_referenceButton = new QPushButton(QString::fromStdString(referenceText("Reference clip")));
    m_referenceButton->setObjectName("referenceButton");
    m_connectionLabel = new ElidedLabel(QString(), Qt::ElideRight, panel);
    m_connectionLabel->setObjectName("connectionLabel");
    m_connectionIcon = label(QString(), panel);
    m_connectionIcon->setObjectName("connectionIcon");
    m_connectionOptions = new QToolButton(panel);
    m_connectionOptions->setObjectName("connectionOptions");
    m_filterSummary = new ElidedLabel(QString(), Qt::ElideMiddle, panel);
    m_filterSummary->setObjectName("filterSummary");
    m_clearFilters = new QPushButton(panel);
    m_clearFilters->setObjectName("clearFilters");
    m_activeScopeRow = plainView("activeScopeRow", panel);
    // The starting text for the status line, which loadView hides until something shows it.
    m_status = label(QStringLiteral("Connect to Lumra once to search your existing library."), panel);
    m_status->setObjectName("status");
    m_status->setWordWrap(true);
    m_mainStack = plainView("mainStack", panel);
    m_searchBody = plainView("searchBody", panel);
    m_navigationDivider = new QFrame(panel);
    m_navigationDivider->setObjectName("navigationDivider");
    m_footer = plainView("footer", panel);
    m_table = new SearchResultsTable(panel);
    m_table->setObjectName("table");
    // Parented to the table, so the model is deleted with it. It presents m_results.
    m_resultsModel = new SearchResultsModel(m_results, m_table);
    // One reader for the rows' pictures and the reference clip's, decoded to
    // cover the larger of the two on the sharpest screen.
    const qreal density = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // A single reader serves both kinds of picture. expandedTo takes the larger width and the
    // larger height separately. For example, sizes of 60×40 and 80×30 give 80×40, and a density of
    // 2 makes that 160×80. With no QGuiApplication yet, the density is 1. An empty thumbnailReader
    // setting falls back to the carried program.
    m_thumbnailFiles = std::make_unique<ThumbnailFileReader>(
        environment.runtime, ReferenceClipView::kPictureSize.expandedTo(SearchResultsModel::kPictureSize) * density,
        ThumbnailFileReader::Options{
            .program = environment.thumbnailReader.empty() ? ThumbnailFileReader::carriedProgram()
                                                           : environment.thumbnailReader,
            .ordinaryRead = environment.thumbnailOrdinaryRead});
    // Runs after the model and the thumbnail reader exist.
    connectResultsModel();

    // Both range fields start at "0". buildRangeControls disables them.
    m_startField = new QLineEdit(QStringLiteral("0"), panel);
    m_startField->setObjectName("startField");
    m_endField = new QLineEdit(QStringLiteral("0"), panel);
    m_endField->setObjectName("endField");
    // These containers get their layouts and children during loadView.
    m_rangeControls = plainView("rangeControls", panel);
    m_imageSearchControls = plainView("imageSearchControls", panel);
    m_copyDetails = plainView("copyDetails", panel);
    m_transfer = plainView("transfer", panel);
    m_rangeLabel = new ElidedLabel(QString(), Qt::ElideRight, panel);
    m_rangeLabel->setObjectName("rangeLabel");
    m_referenceFrameLabel = label(QString(), panel);
    m_referenceFrameLabel->setObjectName("referenceFrameLabel");
    m_imageSearchButton = new QPushButton(QString::fromStdString(referenceText("Search this frame")), panel);
    m_imageSearchButton->setObjectName("imageSearchButton");
    m_fitButton = new QPushButton(QStringLiteral("Fit clip"), panel);
    m_fitButton->setObjectName("fitButton");
    m_prepareButton = new QPushButton(QStringLiteral("Prepare ProRes for Final Cut"), panel);
    m_prepareButton->setObjectName("prepareButton");
    m_revealButton = new QPushButton(
        QString::fromStdString(Localization::text("Show in Finder", "Reveal the prepared editing copy")), panel);
    m_revealButton->setObjectName("revealButton");
}

// Maps a slot name to the TaskSlot behind it. The preview's slot lives inside m_preview, so
// PreviewWork needs makeParts to have run. The switch has no default, so a value outside the enum
// reaches the final return and gets m_work.
const TaskSlot& LumraSearchViewController::slot(Slot which) const {
    switch (which) {
    case Slot::Work: return m_work;
    case Slot::RangeWork: return m_rangeWork;
    case Slot::PreviewWork: return m_preview->work();
    case Slot::ResultThumbnailWork: return m_resultThumbnailWork;
    case Slot::RangeThumbnailWork: return m_rangeThumbnailWork;
    case Slot::CompatibleWork: return m_compatibleWork;
    case Slot::FinalCutWork: return m_finalCutWork;
    case Slot::ImageSearchWork: return m_imageSearchWork;
    case Slot::ReferenceWork: return m_referenceWork;
    case Slot::HandoffWork: return m_handoffWork;
    case Slot::WorkspaceWork: return m_workspaceWork;
    case Slot::ScopeWork: return m_scopeWork;
    }
    return m_work;
}

// True while the slot keeps a task handle, whether or not that task is still active. isRunning
// asks whether the task is active.
bool LumraSearchViewController::holds(Slot which) const {
    return slot(which).handle().has_value();
}

bool LumraSearchViewController::isRunning(Slot which) const {
    return slot(which).isActive();
}

// Starts the task on the environment's runtime and hands the resulting handle to the slot's set().
void LumraSearchViewController::spawn(TaskSlot& target, Task<void> task) {
    target.set(m_environment.runtime.spawn(std::move(task)));
}

// The view tree.

void LumraSearchViewController::loadView() {
    // 1. The root.
    setPreferredContentSize(kPreferredSize);
    // The root is made here, with no parent. setView gives it to the controller, and the
    // destructor deletes it through loadedView().
    auto* root = new QWidget();
    root->setObjectName("searchWindowRoot");
    root->resize(kPreferredSize);
    // Auto-fill paints the root with the palette's Window colour, which is replaced by the
    // background colour just below.
    root->setAutoFillBackground(true);
    QPalette rootPalette = LumraPalette::qtPalette();
    rootPalette.setColor(QPalette::Window, LumraPalette::background());
    root->setPalette(rootPalette);
    // The controller's eventFilter receives the root's events. The main stack, search panel,
    // divider, results area, timeline area and footer are registered the same way below.
    root->installEventFilter(this);
    setView(root);

    // 2. The five panels, each filling the root; only search shows.
    const QList<QWidget*> panels{m_searchPanel, m_referencePanel, m_welcomePanel, m_handoffPanel, m_cut->panel()};
    // Each panel takes the root's rectangle as it is at load time. Only the search panel starts
    // visible. The project-context panel comes from m_cut.
    for (QWidget* panel : panels) {
        panel->setParent(root);
        panel->setGeometry(root->rect());
        panel->setVisible(panel == m_searchPanel);
    }
    // Hidden now. Step 9 moves it into the search panel, still hidden.
    m_selects->panel()->hide();

    // 3. Callbacks 1 to 21.
    installPartCallbacks();

    // 4. The main stack and the footer with their four constraints.
    m_timelineHeight = std::make_unique<LayoutConstraint>(82);
    // The starting constants match the fixed values set next to them: a timeline of 82, a footer
    // of 38, a bottom margin of 16 and a footer gap of 14. The margin and gap constraints hold
    // negatives, and their handlers negate them back.
    m_footerHeight = std::make_unique<LayoutConstraint>(38);
    m_footerBottom = std::make_unique<LayoutConstraint>(-16);
    m_footerGap = std::make_unique<LayoutConstraint>(-14);
    // The margins and spacing repeat the footer constraints' starting values, so the layout
    // matches them before any change fires.
    auto* panelLayout = new QVBoxLayout(m_searchPanel);
    panelLayout->setContentsMargins(14, 8, 14, 16);
    panelLayout->setSpacing(14);
    panelLayout->addWidget(m_mainStack, 1);
    panelLayout->addWidget(m_footer);
    m_footer->setFixedHeight(38);
    // Copies a new footer-height constant onto the footer's fixed height.
    m_footerHeight->onChange = [this] { m_footer->setFixedHeight(static_cast<int>(m_footerHeight->constant())); };
    // Turns the negative constant into a positive bottom margin. For example, a constant of -20
    // gives a margin of 20.
    m_footerBottom->onChange = [this, panelLayout] {
        QMargins margins = panelLayout->contentsMargins();
        margins.setBottom(static_cast<int>(-m_footerBottom->constant()));
        panelLayout->setContentsMargins(margins);
    };
    // Same negation for the gap between the main stack and the footer. A constant of -14 gives a
    // spacing of 14.
    m_footerGap->onChange = [this, panelLayout] { panelLayout->setSpacing(static_cast<int>(-m_footerGap->constant())); };
    // The spacing of 8 separates the toolbar, navigation header, scope row, status line and search
    // body.
    m_mainStackLayout = new QVBoxLayout(m_mainStack);
    m_mainStackLayout->setContentsMargins(0, 0, 0, 0);
    m_mainStackLayout->setSpacing(8);
    m_mainStack->installEventFilter(this);

    // 5. The controls of the toolbar and the context popover.
    configureButtons();

    // 6. The popovers; callbacks 22 and 23.
    auto* contextContent = new QWidget();
    // The context popover's content: the handoff and reference buttons, left-aligned in a column
    // with a spacing of 12.
    auto* contextStack = new QVBoxLayout(contextContent);
    contextStack->setContentsMargins(0, 0, 0, 0);
    contextStack->setSpacing(12);
    contextStack->addWidget(m_handoffButton, 0, Qt::AlignLeft);
    contextStack->addWidget(m_referenceButton, 0, Qt::AlignLeft);
    m_contextPopover = std::make_unique<LumraPopover>(contextContent, 260, root);
    // The filters popover hosts the scope view. The scope callbacks are installed right after it
    // is placed.
    m_filtersPopover = std::make_unique<LumraPopover>(m_searchScope, 340, root);
    installScopeCallbacks();

    // 7. The toolbar row; callbacks 24 and 25 belong with the scope row.
    m_mainStackLayout->addWidget(buildToolbarRow());

    // 8. Navigation row, divider, active filters, status line, search body.
    m_mainStackLayout->addWidget(buildNavigationHeader());
    // The active-scope row puts the filter summary, which stretches, beside the clear button. It
    // stays hidden until a scope needs it.
    auto* scopeRow = new QHBoxLayout(m_activeScopeRow);
    scopeRow->setContentsMargins(0, 0, 0, 0);
    scopeRow->setSpacing(8);
    m_filterSummary->setFont(LumraFont::system(m_filterSummary->font(), 11));
    LumraPalette::setTextColor(m_filterSummary, LumraPalette::muted());
    // With an Ignored horizontal policy, the summary never widens the row. It takes the width it
    // is given and elides in the middle.
    m_filterSummary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_clearFilters->setText(scopeText("Clear search filters"));
    m_clearFilters->setFont(LumraFont::system(m_clearFilters->font(), 11));
    LumraStyle::setBezel(*m_clearFilters, LumraPalette::raised());
    // invokeMethod looks resetScope up by name at run time and does nothing if no such method
    // exists. Using the scope as the connection's context ends the connection when the scope is
    // destroyed.
    QObject::connect(m_clearFilters, &QPushButton::clicked, m_searchScope, [scope = m_searchScope] {
        // Bound by name, as the scope row answers it.
        QMetaObject::invokeMethod(scope, "resetScope");
    });
    scopeRow->addWidget(m_filterSummary, 1);
    scopeRow->addWidget(m_clearFilters);
    m_activeScopeRow->hide();
    m_mainStackLayout->addWidget(m_activeScopeRow);
    m_status->setFont(LumraFont::system(m_status->font(), 11));
    LumraPalette::setTextColor(m_status, LumraPalette::muted());
    // With an Ignored horizontal policy, the status line never widens the stack. Word wrap then
    // fits it to the width it gets.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Cut short, it keeps its first lines.
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The status line starts hidden.
    m_status->hide();
    m_mainStackLayout->addWidget(m_status);
    // The search body is the main stack's only stretching row, so it takes all height the other
    // rows leave.
    m_searchBodyLayout = new QVBoxLayout(m_searchBody);
    m_searchBodyLayout->setContentsMargins(0, 0, 0, 0);
    m_searchBodyLayout->setSpacing(8);
    m_mainStackLayout->addWidget(m_searchBody, 1);

    // 9. The selects panel covers the body and footer when it shows.
    m_selects->panel()->setParent(m_searchPanel);
    // Hidden even after the move. The event filter on the search panel sees its resizes.
    m_selects->panel()->hide();
    m_searchPanel->installEventFilter(this);
    m_navigationDivider->installEventFilter(this);

    // 10. The results; callbacks 26 to 28.
    m_revealButton->setFont(LumraFont::system(m_revealButton->font(), 11));
    // The reveal button is styled here, before buildFooter puts it into the copy details.
    LumraStyle::setBezel(*m_revealButton, LumraPalette::raised());
    m_searchBodyLayout->addWidget(buildResultsArea(), 1);
    // Runs after buildResultsArea. That is where the table gets its model, and selectionModel()
    // refers to the selection model of that model.
    installPreviewCallbacks();

    // 11. The timeline; callbacks 29 to 31.
    m_searchBodyLayout->addWidget(buildTimelineArea());
    // Runs after buildTimelineArea.
    installTimelineCallbacks();

    // 12. The range row.
    m_searchBodyLayout->addWidget(buildRangeControls());

    // 13.-16. The footer.
    buildFooter();

    // 17. Widths follow the stacks' layouts.
    layoutRoot();

    // 18. The first silent connect.
    connect(false, false);
}

// Sets up the query field, the connection badge, the options menu, the context popover's buttons
// and the two chrome buttons.
void LumraSearchViewController::configureButtons() {
    // Font size 13 and a fixed height of 28. The field expands to take the toolbar's spare width,
    // but never drops below 60.
    m_query->setPlaceholderText(scopeText("Search words or shots"));
    m_query->setAccessibleName(scopeText("Search Lumra library"));
    m_query->setClearButtonEnabled(true);
    m_query->setFont(LumraFont::system(m_query->font(), 13));
    QPalette queryPalette = m_query->palette();
    queryPalette.setColor(QPalette::Base, LumraPalette::inset());
    queryPalette.setColor(QPalette::Text, LumraPalette::foreground());
    m_query->setPalette(queryPalette);
    m_query->setFixedHeight(28);
    m_query->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_query->setMinimumWidth(60);
    // Return only: there is no search as the user types.
    QObject::connect(m_query, &QLineEdit::returnPressed, this, [this] { search(); });

    // Pressing Return in the query calls search().
    m_connectionLabel->setFont(LumraFont::system(m_connectionLabel->font(), 12, QFont::Medium));
    LumraPalette::setTextColor(m_connectionLabel, LumraPalette::foreground());
    // As wide as its title up to 120, truncated beyond: an elided label's own
    // policy would let the query field, which takes every spare point, lay
    // it out at no width at all.
    m_connectionLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The label keeps a fixed height and a preferred width, capped at 120.
    m_connectionLabel->setMaximumWidth(120);
    // The connection icon is a fixed 9 by 9 square beside the label.
    m_connectionIcon->setFixedSize(9, 9);

    m_connectionOptions->setText(QStringLiteral("⋯"));
    m_connectionOptions->setAccessibleName(QStringLiteral("Lumra connection options"));
    // InstantPopup shows the menu on a plain click, and the style sheet hides the menu's arrow, so
    // the button shows only its ellipsis.
    m_connectionOptions->setPopupMode(QToolButton::InstantPopup);
    m_connectionOptions->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    // The menu is parented to the button and deleted with it. Its two actions open the app and
    // choose its folder.
    auto* menu = new QMenu(m_connectionOptions);
    QAction* open = menu->addAction(previewText("Open Lumra"));
    open->setObjectName("openLumraItem");
    QObject::connect(open, &QAction::triggered, this, [this] { openLumra(); });
    QAction* choose = menu->addAction(previewText("Choose Lumra folder…"));
    choose->setObjectName("chooseLumraFolderItem");
    QObject::connect(choose, &QAction::triggered, this, [this] { chooseLumraFolder(); });
    m_connectionOptions->setMenu(menu);

    // Sets an icon only when the named symbol resolves. Otherwise the button keeps text alone.
    const auto withSymbol = [](QPushButton* button, const char* symbol) {
        if (const auto image = SymbolImage::named(QString::fromLatin1(symbol))) {
            button->setIcon(image->icon(LumraPalette::foreground()));
            button->setIconSize(QSize(14, 14));
        }
    };
    withSymbol(m_referenceButton, "viewfinder");
    QObject::connect(m_referenceButton, &QPushButton::clicked, this, [this] { showReferencePanel(); });
    withSymbol(m_handoffButton, "tray");
    QObject::connect(m_handoffButton, &QPushButton::clicked, this, [this] { showHandoffPanel(); });
    // The handoff button starts disabled.
    m_handoffButton->setEnabled(false);

    // Gives the raised bezel to the two context buttons, the reveal button and the fit button.
    for (QPushButton* raised : {m_handoffButton.data(), m_referenceButton.data(), m_revealButton.data(),
                                m_fitButton.data()}) {
        LumraStyle::setBezel(*raised, LumraPalette::raised());
    }
    // The two context buttons and the options button use size 12 text.
    for (QWidget* small : {static_cast<QWidget*>(m_handoffButton), static_cast<QWidget*>(m_referenceButton),
                           static_cast<QWidget*>(m_connectionOptions)}) {
        small->setFont(LumraFont::system(small->font(), 12));
    }
    LumraStyle::setBezel(*m_connectionOptions, LumraPalette::raised());

    // One row for each chrome button: its title and symbol, the member function a click calls, and
    // its minimum width.
    struct Chrome {
        LumraChromeButton* button;
        const char* title;
        const char* symbol;
        void (LumraSearchViewController::*action)();
        int minimumWidth;
    };
    const Chrome chrome[] = {
        {m_filtersButton, "Filters", "line.3.horizontal.decrease", &LumraSearchViewController::showFilters, 120},
        {m_contextButton, "Context", "square.3.layers.3d", &LumraSearchViewController::showContext, 129},
    };
    for (const Chrome& item : chrome) {
        item.button->setText(scopeText(item.title));
        item.button->setAccessibleName(scopeText(item.title));
        item.button->setSymbol(QString::fromLatin1(item.symbol));
        item.button->setShowsChevron(true);
        // The lambda captures the member-function pointer by value, so each button calls its own
        // action through this.
        QObject::connect(item.button, &QPushButton::clicked, this, [this, action = item.action] { (this->*action)(); });
        // Minimum widths of 120 for Filters and 129 for Context.
        item.button->setMinimumWidth(item.minimumWidth);
    }
}

QWidget* LumraSearchViewController::buildToolbarRow() {
    // Only the query stretches. The chrome buttons, the badge and the options button keep their
    // own widths, all centred vertically.
    auto* row = plainView("toolbarRow", m_mainStack);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_query, 1, Qt::AlignVCenter);
    layout->addWidget(m_filtersButton, 0, Qt::AlignVCenter);
    layout->addWidget(m_contextButton, 0, Qt::AlignVCenter);
    // The badge groups the icon and the label, with 6 horizontal and 3 vertical margins.
    auto* badge = plainView("connectionBadge", row);
    auto* badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(6, 3, 6, 3);
    badgeLayout->setSpacing(5);
    badgeLayout->addWidget(m_connectionIcon, 0, Qt::AlignVCenter);
    badgeLayout->addWidget(m_connectionLabel, 0, Qt::AlignVCenter);
    layout->addWidget(badge, 0, Qt::AlignVCenter);
    layout->addWidget(m_connectionOptions, 0, Qt::AlignVCenter);
    return row;
}

QWidget* LumraSearchViewController::buildNavigationHeader() {
    // Styled as the current tab. A click returns to search.
    m_searchTab->setText(scopeText("Search"));
    m_searchTab->setAccessibleName(scopeText("Search"));
    m_searchTab->setTab(true);
    m_searchTab->setCurrent(true);
    QObject::connect(m_searchTab, &QPushButton::clicked, this, [this] { returnToSearch(); });

    // The navigation row and the divider sit together: no gap between them,
    // and the divider's own gap below replaces the stack's spacing.
    m_navigationHeader = plainView("navigationHeader", m_mainStack);
    // The row and the divider stack with no spacing. The stack's own spacing of 8 still follows
    // the header.
    m_headerLayout = new QVBoxLayout(m_navigationHeader);
    // The bottom margin adds only the difference, so the total gap under the divider comes to
    // m_spacingAfterDivider. For example, a wanted gap of 12 with stack spacing of 8 gives a
    // margin of 4, and 4 plus 8 makes 12.
    m_headerLayout->setContentsMargins(0, 0, 0, m_spacingAfterDivider - m_mainStackSpacing);
    m_headerLayout->setSpacing(0);
    // From left to right: the search tab and the selects button, a spacer that pushes the rest
    // aside, then the project-context button.
    auto* row = plainView("navigationRow", m_navigationHeader);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    rowLayout->addWidget(m_searchTab, 0, Qt::AlignVCenter);
    rowLayout->addWidget(m_selects->openButton(), 0, Qt::AlignVCenter);
    rowLayout->addWidget(flexibleSpacer(row), 1);
    rowLayout->addWidget(m_cut->button(), 0, Qt::AlignVCenter);
    m_headerLayout->addWidget(row);
    // A plain one-point horizontal line drawn in the edge colour.
    m_navigationDivider->setFrameShape(QFrame::HLine);
    m_navigationDivider->setFrameShadow(QFrame::Plain);
    m_navigationDivider->setFixedHeight(1);
    QPalette dividerPalette = m_navigationDivider->palette();
    dividerPalette.setColor(QPalette::WindowText, LumraPalette::edge());
    m_navigationDivider->setPalette(dividerPalette);
    // The divider was made as a child of the search panel. Moving it under the header keeps it
    // with the header in the layout.
    m_navigationDivider->setParent(m_navigationHeader);
    m_headerLayout->addWidget(m_navigationDivider);
    return m_navigationHeader;
}

QWidget* LumraSearchViewController::buildResultsArea() {
    // The results area has no layout. The table and the player view are children placed by hand,
    // and the area's resizes reach the controller's event filter.
    m_resultsArea = plainView("resultsArea", m_searchBody);
    // The area wants 84 points but is the first to give way: it takes the
    // room that the other rows leave, which the smallest windows make less.
    // A minimum height would not give way; it would run into the timeline.
    m_resultsArea->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // The Expanding vertical policy lets the area take the height left over in the search body.
    m_resultsArea->installEventFilter(this);

    m_table->setParent(m_resultsArea);
    m_table->setAccessibleName(QStringLiteral("Lumra search results"));
    // The model is set before callbacks 26 to 28 connect to the selection model.
    m_table->setModel(m_resultsModel);
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Each row is a fixed 65 points tall, and both headers are hidden, so the table shows rows
    // alone.
    m_table->verticalHeader()->setDefaultSectionSize(65);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->setShowGrid(false);
    // One whole row is selected at a time, and a change of selection reaches
    // tableViewSelectionDidChange.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // The arrow keys move the selection; Tab moves on to the range and the
    // buttons instead of loading row after row.
    m_table->setTabKeyNavigation(false);
    // A vertical scroll bar shows only when needed. There is never a horizontal one, and the last
    // column stretches to the width.
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setFrameShape(QFrame::NoFrame);
    // Rows can be dragged out as copies. Drops onto the table are not accepted.
    m_table->setDragEnabled(true);
    m_table->setDragDropMode(QAbstractItemView::DragOnly);
    m_table->setDefaultDropAction(Qt::CopyAction);
    // The row delegate is parented to the table and draws each row.
    m_table->setItemDelegate(new SearchResultRow(m_table));
    QPalette tablePalette = m_table->palette();
    tablePalette.setColor(QPalette::Base, LumraPalette::panel());
    tablePalette.setColor(QPalette::Window, LumraPalette::panel());
    m_table->setPalette(tablePalette);
    m_table->setStyleSheet(QStringLiteral("QTableView { border-radius: 4px; }"));

    // The player view shares the results area with the table.
    m_playerView->setParent(m_resultsArea);
    return m_resultsArea;
}

QWidget* LumraSearchViewController::buildTimelineArea() {
    // Holds the timeline and the fit button. Its fixed height of 82 matches the timeline-height
    // constraint, whose handler is installed here because the area did not exist in step 4.
    m_timelineArea = plainView("timelineArea", m_searchBody);
    m_timelineArea->setFixedHeight(82);
    m_timelineArea->installEventFilter(this);
    m_timelineHeight->onChange = [this] {
        m_timelineArea->setFixedHeight(static_cast<int>(m_timelineHeight->constant()));
    };
    // The timeline and the fit button leave the search panel and become children of the timeline
    // area.
    m_timeline->setParent(m_timelineArea);
    m_fitButton->setParent(m_timelineArea);
    return m_timelineArea;
}

QWidget* LumraSearchViewController::buildRangeControls() {
    // The fit button shows only an icon. The tooltip and the accessible name carry the text.
    m_fitButton->setText(QString());
    m_fitButton->setToolTip(previewText("Fit clip"));
    m_fitButton->setAccessibleName(previewText("Fit clip"));
    if (const auto image = SymbolImage::named(QStringLiteral("viewfinder"))) {
        m_fitButton->setIcon(image->icon(LumraPalette::foreground()));
    }
    m_fitButton->setFlat(true);
    // The size is fixed first, because the next call reads it. Setting it later would leave the
    // wrong cover size on the timeline.
    m_fitButton->setFixedSize(26, 22);
    // It sits over the end of the ruler, whose last label it would hide.
    m_timeline->setTopTrailingCover(m_fitButton->size());
    // The fit button starts disabled.
    m_fitButton->setEnabled(false);
    QObject::connect(m_fitButton, &QPushButton::clicked, this, [this] { toggleFitClip(); });

    // The range row: In and Out labels with their fields, the range label, a spacer, and the
    // selects keep button.
    m_rangeControls->setParent(m_searchBody);
    auto* row = new QHBoxLayout(m_rangeControls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QLabel* in = label(QStringLiteral("In"), m_rangeControls);
    QLabel* out = label(QStringLiteral("Out"), m_rangeControls);
    for (QLabel* text : {in, out, m_rangeLabel.data()}) {
        LumraPalette::setTextColor(text, LumraPalette::foreground());
    }
    // The accessible names differ: the end field's name says its second is exclusive.
    struct Field {
        QLineEdit* field;
        const char* accessibleName;
    };
    for (const Field& item : {Field{m_startField, "Range start in seconds"},
                              Field{m_endField, "Range end in seconds, exclusive"}}) {
        QLineEdit* field = item.field;
        field->setAccessibleName(QString::fromLatin1(item.accessibleName));
        // Tabular digits keep the numbers the same width as they change.
        field->setFont(LumraFont::tabularDigits(field->font(), 12));
        field->setFrame(false);
        QPalette palette = field->palette();
        palette.setColor(QPalette::Text, LumraPalette::foreground());
        palette.setColor(QPalette::Base, Qt::transparent);
        field->setPalette(palette);
        // Both fields start disabled and are 62 to 68 points wide.
        field->setEnabled(false);
        field->setMinimumWidth(62);
        field->setMaximumWidth(68);
        // Any edit, by the user only, asks for Return; Return prepares it.
        QObject::connect(field, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
        // textEdited fires only for edits the user makes, not for setText, so filling a field from
        // code does not call controlTextDidChange. Return calls prepareRange.
        QObject::connect(field, &QLineEdit::returnPressed, this, [this] { prepareRange(); });
    }
    m_rangeLabel->setFont(LumraFont::tabularDigits(m_rangeLabel->font(), 11));
    LumraPalette::setTextColor(m_rangeLabel, LumraPalette::muted());
    // Like the other labels, the range label takes only the width it is given and elides on the
    // right.
    m_rangeLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(in, 0, Qt::AlignVCenter);
    row->addWidget(m_startField, 0, Qt::AlignVCenter);
    row->addWidget(out, 0, Qt::AlignVCenter);
    row->addWidget(m_endField, 0, Qt::AlignVCenter);
    row->addWidget(m_rangeLabel, 1, Qt::AlignVCenter);
    row->addWidget(flexibleSpacer(m_rangeControls), 0);
    // Keep sits at the trailing end, after the spacer.
    row->addWidget(m_selects->keepButton(), 0, Qt::AlignVCenter);
    return m_rangeControls;
}

void LumraSearchViewController::buildFooter() {
    // 13. The transfer area: the drag view and the ProRes button on top of
    // each other.
    m_prepareButton->setToolTip(
        QStringLiteral("Save the selected range to Movies/Lumra Final Cut Media as an editing copy."));
    // Font size 13 and the action bezel.
    m_prepareButton->setFont(LumraFont::system(m_prepareButton->font(), 13));
    LumraStyle::setBezel(*m_prepareButton, LumraPalette::action());
    // Hidden at first, so the drag view shows.
    m_prepareButton->hide();
    // The prepare and reveal buttons start and show their copy-range tasks.
    QObject::connect(m_prepareButton, &QPushButton::clicked, this, [this] { prepareCompatibleRange(); });
    QObject::connect(m_revealButton, &QPushButton::clicked, this, [this] { revealCompatibleRange(); });
    m_transfer->setParent(m_footer);
    // Both widgets share cell (0, 0), so they lie on top of each other and whichever is visible
    // fills the transfer area.
    auto* transferLayout = new QGridLayout(m_transfer);
    transferLayout->setContentsMargins(0, 0, 0, 0);
    m_dragView->setParent(m_transfer);
    m_prepareButton->setParent(m_transfer);
    transferLayout->addWidget(m_dragView, 0, 0);
    transferLayout->addWidget(m_prepareButton, 0, 0);

    // 14. The copy details, as wide as their widest line and never below 194.
    m_copyDetails->setParent(m_footer);
    // Two lines: the ready label with the reveal button beside it, then the keep notice.
    auto* details = new QVBoxLayout(m_copyDetails);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(2);
    auto* readyRow = new QHBoxLayout();
    readyRow->setSpacing(8);
    QLabel* ready = label(QStringLiteral("ProRes ready"), m_copyDetails);
    ready->setFont(LumraFont::system(ready->font(), 12, QFont::Medium));
    LumraPalette::setTextColor(ready, LumraPalette::ready());
    m_revealButton->setParent(m_copyDetails);
    readyRow->addWidget(ready, 0, Qt::AlignVCenter);
    readyRow->addWidget(m_revealButton, 0, Qt::AlignVCenter);
    readyRow->addStretch(1);
    details->addLayout(readyRow);
    QLabel* keep = label(QStringLiteral("Keep this MOV in place."), m_copyDetails);
    keep->setToolTip(QStringLiteral("Keep this MOV in place so Final Cut can find it."));
    keep->setFont(LumraFont::system(keep->font(), 11));
    LumraPalette::setTextColor(keep, LumraPalette::muted());
    details->addWidget(keep);
    // The width is the largest of 194, the notice's width, and the ready label plus the row
    // spacing of 8 plus the reveal button. For example, widths of 80, 110 and 150 give max(194,
    // 150, 198), which is 198.
    m_copyDetailsWidth = std::max({194, keep->sizeHint().width(),
                                   ready->sizeHint().width() + 8 + m_revealButton->sizeHint().width()});
    m_copyDetails->setFixedWidth(m_copyDetailsWidth);
    // The copy details start hidden.
    m_copyDetails->hide();

    // 15. The reference-frame controls.
    m_referenceFrameLabel->setFont(LumraFont::tabularDigits(m_referenceFrameLabel->font(), 12, QFont::Medium));
    LumraPalette::setTextColor(m_referenceFrameLabel, LumraPalette::muted());
    // The search button gets its magnifying-glass icon only when the symbol resolves.
    if (const auto image = SymbolImage::named(QStringLiteral("magnifyingglass"))) {
        m_imageSearchButton->setIcon(image->icon(LumraPalette::foreground()));
    }
    m_imageSearchButton->setFont(LumraFont::system(m_imageSearchButton->font(), 13));
    LumraStyle::setBezel(*m_imageSearchButton, LumraPalette::action());
    // The frame label sits on the left and the search button on the right, with a spacer between
    // them. The row starts hidden.
    m_imageSearchControls->setParent(m_footer);
    auto* imageRow = new QHBoxLayout(m_imageSearchControls);
    imageRow->setContentsMargins(0, 0, 0, 0);
    imageRow->setSpacing(8);
    imageRow->addWidget(m_referenceFrameLabel, 0, Qt::AlignVCenter);
    imageRow->addWidget(flexibleSpacer(m_imageSearchControls), 1);
    imageRow->addWidget(m_imageSearchButton, 0, Qt::AlignVCenter);
    m_imageSearchControls->hide();
    QObject::connect(m_imageSearchButton, &QPushButton::clicked, this, [this] { searchReferenceFrame(); });

    // 16. The two transfer constraints; only the full width is in force.
    m_fullTransferWidth = std::make_unique<LayoutConstraint>(0, true);
    // The full-width constraint starts active with a constant of 0. The beside-copy one starts
    // inactive with -12. A change to either calls layoutFooter.
    m_transferBesideCopy = std::make_unique<LayoutConstraint>(-12, false);
    m_fullTransferWidth->onChange = [this] { layoutFooter(); };
    m_transferBesideCopy->onChange = [this] { layoutFooter(); };
    // The footer's events reach the controller's event filter.
    m_footer->installEventFilter(this);
}

// Callbacks: each holds the window weakly and does nothing once it is gone.

void LumraSearchViewController::installPartCallbacks() {
    using Window = LumraSearchViewController;
    // 1-3. The project context.
    m_cut->onShow = weakly(&Window::showCutPanel);
    // The cut, selects, handoff and reference panels go back through the same showSearchPanel.
    m_cut->onBack = weakly(&Window::showSearchPanel);
    // A change in the project context calls applyCutVisibility.
    m_cut->onChange = weakly(&Window::applyCutVisibility);
    // 4-7. Selects.
    m_selects->onShow = weakly(&Window::showSelectsPanel);
    // Selects reports reviews through reviewSelect. Its notices are converted from UTF-8 and shown
    // on the status line.
    m_selects->onBack = weakly(&Window::showSearchPanel);
    m_selects->onReview = weakly(&Window::reviewSelect);
    // The notice arrives as a UTF-8 std::string and is converted before setStatus.
    m_selects->onNotice = weakly([](Window& window, const std::string& text) { window.setStatus(fromUtf8(text)); });
    // 8-11. Handoffs.
    m_handoffPanel->onBack = weakly(&Window::showSearchPanel);
    // Refresh, review and import from the handoff panel reach the matching controller methods.
    m_handoffPanel->onRefresh = weakly(&Window::refreshHandoffs);
    m_handoffPanel->onReview = weakly(&Window::reviewHandoff);
    m_handoffPanel->onImport = weakly(&Window::importHandoff);
    // 12-13. Welcome.
    m_welcomePanel->onTrial = weakly(&Window::openTrialPage);
    // Retry from the welcome panel calls the same connect as loadView's last step.
    m_welcomePanel->onRetry = weakly([](Window& window) { window.connect(false, false); });
    // 14-21. The reference panel.
    m_referencePanel->onBack = weakly(&Window::showSearchPanel);
    // A received reference goes to loadReference.
    m_referencePanel->onReceive = weakly(&Window::loadReference);
    // On an error, the reference is cleared first. The panel pointer is then checked, because
    // clearing may leave it null, and only a live panel shows the message.
    m_referencePanel->onError = weakly([](Window& window, const QString& message) {
        window.clearReference();
        if (window.m_referencePanel) {
            window.m_referencePanel->showEmpty(message);
        }
    });
    // The XML, take and app actions each call their own member function.
    m_referencePanel->onOpenXML = weakly(&Window::openReferenceXML);
    m_referencePanel->onFindTake = weakly(&Window::findReferenceTake);
    // Find Similar and Find Source share previewReference and differ only in its flag: true for
    // similar, false for source.
    m_referencePanel->onFindSimilar = weakly([](Window& window) { window.previewReference(true); });
    m_referencePanel->onFindSource = weakly([](Window& window) { window.previewReference(false); });
    m_referencePanel->onOpenLumra = weakly(&Window::openReferenceInLumra);
}

void LumraSearchViewController::installScopeCallbacks() {
    using Window = LumraSearchViewController;
    // 22-25.
    // The window that shows the view now: none while the view is hidden or
    // its window is, rather than a root that no screen shows.
    m_searchScope->hostWindow = weakly([](Window& window) -> QWidget* {
        // Returns the top-level window of the root only while the root is visible. If the view was
        // never loaded or is hidden, it returns null.
        QWidget* root = window.loadedView();
        return root && root->isVisible() ? root->window() : nullptr;
    });
    // The scope's presentation changes, value changes and refreshes reach the controller.
    m_searchScope->onPresentationChange = weakly(&Window::updateFiltersPresentation);
    m_searchScope->onChange = weakly(&Window::searchScopeChanged);
    m_searchScope->onRefresh = weakly(&Window::refreshSearchScope);
}

void LumraSearchViewController::installPreviewCallbacks() {
    using Window = LumraSearchViewController;
    // 26-27.
    m_playerView->onTogglePlayback = weakly([](Window& window) {
        // Playback toggles only while the connection is ready. Otherwise the press does nothing.
        if (window.m_connectionReady) {
            window.m_preview->togglePlayback();
        }
    });
    // Recovery and showing the range are handed to the controller.
    m_playerView->onRecover = weakly(&Window::recoverPreview);
    // 28.
    m_playerView->onShowInFinalCut = weakly(&Window::showRangeInFinalCut);
    // Connected to the selection model the table holds after setModel.
    QObject::connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { tableViewSelectionDidChange(); });
    // A double click on a row prepares its range, like Return in a range field.
    QObject::connect(m_table, &QAbstractItemView::doubleClicked, this, [this] { prepareRange(); });
}

void LumraSearchViewController::installTimelineCallbacks() {
    using Window = LumraSearchViewController;
    // 29-31.
    m_timeline->onTrim = weakly(&Window::trim);
    // Trimming reports each change through trim and the end of a drag through finishTrim.
    m_timeline->onTrimEnd = weakly(&Window::finishTrim);
    // Scrubbing seeks the preview to the frame the timeline reports.
    m_timeline->onScrub = weakly([](Window& window, int64_t frame) { window.m_preview->seek(frame); });
}

} // namespace lumra
