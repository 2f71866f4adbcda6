// Panels, navigation, the status line and the filter summary of the search
// window.

#include "search/LumraSearchViewController.h"

#include "chrome/LumraChromeButton.h"
#include "chrome/LumraPopover.h"
#include "documents/CutContextIntegration.h"
#include "documents/CutContextView.h"
#include "documents/ReferenceClipView.h"
#include "documents/ReferenceText.h"
#include "handoff/LumraHandoffView.h"
#include "ranges/ClipTimelineView.h"
#include "ranges/PreviewText.h"
#include "ranges/RangeDragView.h"
#include "scope/ScopeText.h"
#include "scope/SearchScopeView.h"
#include "search/SearchWindowPreview.h"
#include "selects/LumraSelectsIntegration.h"
#include "selects/SelectsView.h"
#include "welcome/LumraWelcomeView.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

namespace lumra {

namespace {

// Clears the keyboard focus in the view's window, so no control of a panel just hidden keeps it. A
// null view or a window without focus does nothing.
void dropFocus(QWidget* view) {
    if (view && view->window()) {
        if (QWidget* focused = view->window()->focusWidget()) {
            focused->clearFocus();
        }
    }
}

} // namespace

// Navigation.

void LumraSearchViewController::showSearchPanel() {
    // Before the view loads, none of these panels exists.
    if (!loadedView()) {
        return;
    }
    m_cut->panel()->hide();
    // didHide runs before the selects panel hides, as every panel switch here does.
    m_selects->didHide();
    m_selects->panel()->hide();
    m_handoffPanel->hide();
    m_referencePanel->hide();
    // The search panel stays hidden under a visible welcome panel; updateConnectionPresentation
    // hides the welcome panel first for this reason.
    m_searchPanel->setVisible(!m_welcomePanel->isVisible());
    m_searchBody->show();
    m_footer->show();
    m_searchTab->setCurrent(true);
    m_selects->openButton()->setCurrent(false);
    // The status line hidden by showSelectsPanel comes back only if it has text.
    m_status->setVisible(!m_status->text().isEmpty());
    // Recomputes the filter row, which was hidden while the selects panel showed.
    updateFiltersPresentation();
}

// Callback 1: the project panel.
void LumraSearchViewController::showCutPanel() {
    // Every other panel is hidden, and the cut panel is raised over the root.
    m_preview->pause();
    m_selects->didHide();
    m_searchPanel->hide();
    m_referencePanel->hide();
    m_handoffPanel->hide();
    m_selects->panel()->hide();
    m_cut->panel()->show();
    m_cut->panel()->raise();
}

// Callback 4: the selects panel, inside the search panel.
void LumraSearchViewController::showSelectsPanel() {
    m_preview->pause();
    // The selects panel lies inside the search panel, so the search panel must show while its
    // status line and scope row hide.
    m_searchPanel->show();
    m_referencePanel->hide();
    m_handoffPanel->hide();
    m_status->hide();
    m_activeScopeRow->hide();
    m_searchTab->setCurrent(false);
    m_selects->openButton()->setCurrent(true);
    // The selects panel is placed below the divider before it shows, so it never appears at an old
    // position.
    layoutSearchPanel();
    m_selects->panel()->show();
    m_selects->panel()->raise();
    m_cut->panel()->hide();
}

void LumraSearchViewController::returnToSearch() {
    showSearchPanel();
}

void LumraSearchViewController::showReferencePanel() {
    if (!loadedView()) {
        return;
    }
    // An open context popover would otherwise float over the new panel.
    if (m_contextPopover) {
        m_contextPopover->close();
    }
    m_cut->panel()->hide();
    m_selects->didHide();
    m_selects->panel()->hide();
    // A pending choice of a reference frame is abandoned, and its table selection goes with it.
    if (m_choosingReferenceFrame) {
        resetReferenceImageSearch();
        m_table->clearSelection();
    }
    m_preview->pause();
    m_searchPanel->hide();
    m_referencePanel->show();
    m_referencePanel->raise();
    dropFocus(loadedView());
}

void LumraSearchViewController::showHandoffPanel() {
    if (!loadedView()) {
        return;
    }
    if (m_contextPopover) {
        m_contextPopover->close();
    }
    // The cut panel hides even when the handoff panel cannot show; without a connection nothing
    // else changes.
    m_cut->panel()->hide();
    if (!m_connectionReady) {
        return;
    }
    m_selects->didHide();
    m_selects->panel()->hide();
    m_preview->pause();
    m_searchPanel->hide();
    m_referencePanel->hide();
    m_handoffPanel->show();
    m_handoffPanel->raise();
    dropFocus(loadedView());
    // Loads the handoffs each time the panel opens.
    refreshHandoffs();
}

void LumraSearchViewController::showFilters() {
    if (m_filtersPopover) {
        // Toggles the popover anchored to its button: a second click closes it.
        m_filtersPopover->toggle(*m_filtersButton);
    }
}

void LumraSearchViewController::showContext() {
    if (m_contextPopover) {
        m_contextPopover->toggle(*m_contextButton);
    }
}

// The status line and the filters.

void LumraSearchViewController::setStatus(const std::optional<QString>& text) {
    const QString shown = text.value_or(QString());
    m_status->setText(shown);
    // Nothing removes the tooltip; an empty text leaves an empty one.
    m_status->setToolTip(text ? *text : QString());
    const bool selectsShown = m_selects->panel() && m_selects->panel()->isVisible();
    // Hidden when empty or while the selects panel shows; showSearchPanel shows it again later.
    m_status->setHidden(shown.isEmpty() || selectsShown);
}

void LumraSearchViewController::updateFiltersPresentation() {
    const int count = m_searchScope->activeCount();
    QString title = scopeText("Filters");
    // With three active filters the button reads "Filters · 3" and is marked active.
    if (count > 0) {
        title += QStringLiteral(" · ") + QString::number(count);
    }
    m_filtersButton->setText(title);
    m_filtersButton->setActive(count > 0);
    m_filtersButton->updateGeometry();
    m_filtersButton->update();
    // With no active filters, the tooltip explains that the whole library is searched.
    m_filtersButton->setToolTip(count > 0 ? m_searchScope->summary()
                                          : scopeText("Search all folders in the active Lumra library"));
    m_filterSummary->setText(m_searchScope->summary());
    m_filterSummary->setToolTip(m_searchScope->summary());
    const bool selectsShown = m_selects->panel() && m_selects->panel()->isVisible();
    // The scope row hides when no filter is active or the selects panel covers the body.
    m_activeScopeRow->setHidden(count == 0 || selectsShown);
}

void LumraSearchViewController::updateSearchPlaceholder() {
    // The placeholder follows the search mode of the current scope.
    switch (m_searchScope->scope().mode) {
    case LumraSearchMode::Visual:
        m_query->setPlaceholderText(scopeText("Describe a shot"));
        break;
    case LumraSearchMode::Speech:
        m_query->setPlaceholderText(scopeText("Search spoken words"));
        break;
    case LumraSearchMode::All:
        m_query->setPlaceholderText(scopeText("Search words or shots"));
        break;
    }
}

} // namespace lumra
