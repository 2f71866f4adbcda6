// Panels, navigation, the status line and the filter summary of the search
// window; and the resets of the selection and the reference clip that every
// road of the window calls before it replaces what is shown.

#include "search/LumraSearchViewController.h"

#include "chrome/LumraChromeButton.h"
#include "chrome/LumraPopover.h"
#include "documents/CutContextIntegration.h"
#include "documents/CutContextView.h"
#include "documents/ReferenceClipView.h"
#include "documents/ReferenceText.h"
#include "handoff/LumraHandoffView.h"
#include "player/MediaPlayer.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"
#include "ranges/PreviewText.h"
#include "ranges/RangeDragView.h"
#include "scope/ScopeText.h"
#include "scope/SearchScopeView.h"
#include "selects/LumraSelectsIntegration.h"
#include "selects/SelectsView.h"
#include "welcome/LumraWelcomeView.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

namespace lumra {

namespace {

void pause(ClipPreviewView* view) {
    if (view && view->player()) {
        view->player()->pause();
    }
}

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
    if (!loadedView()) {
        return;
    }
    m_cut->panel()->hide();
    m_selects->didHide();
    m_selects->panel()->hide();
    m_handoffPanel->hide();
    m_referencePanel->hide();
    m_searchPanel->setVisible(!m_welcomePanel->isVisible());
    m_searchBody->show();
    m_footer->show();
    m_searchTab->setCurrent(true);
    m_selects->openButton()->setCurrent(false);
    m_status->setVisible(!m_status->text().isEmpty());
    updateFiltersPresentation();
}

void LumraSearchViewController::returnToSearch() {
    showSearchPanel();
}

void LumraSearchViewController::showReferencePanel() {
    if (!loadedView()) {
        return;
    }
    if (m_contextPopover) {
        m_contextPopover->close();
    }
    m_cut->panel()->hide();
    m_selects->didHide();
    m_selects->panel()->hide();
    if (m_choosingReferenceFrame) {
        resetReferenceImageSearch();
        m_table->clearSelection();
    }
    pause(m_playerView);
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
    m_cut->panel()->hide();
    if (!m_connectionReady) {
        return;
    }
    m_selects->didHide();
    m_selects->panel()->hide();
    pause(m_playerView);
    m_searchPanel->hide();
    m_referencePanel->hide();
    m_handoffPanel->show();
    m_handoffPanel->raise();
    dropFocus(loadedView());
    refreshHandoffs();
}

void LumraSearchViewController::showFilters() {
    if (m_filtersPopover) {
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
    m_status->setHidden(shown.isEmpty() || selectsShown);
}

void LumraSearchViewController::updateFiltersPresentation() {
    const int count = m_searchScope->activeCount();
    QString title = scopeText("Filters");
    if (count > 0) {
        title += QStringLiteral(" · ") + QString::number(count);
    }
    m_filtersButton->setText(title);
    m_filtersButton->setActive(count > 0);
    m_filtersButton->updateGeometry();
    m_filtersButton->update();
    m_filtersButton->setToolTip(count > 0 ? m_searchScope->summary()
                                          : scopeText("Search all folders in the active Lumra library"));
    m_filterSummary->setText(m_searchScope->summary());
    m_filterSummary->setToolTip(m_searchScope->summary());
    const bool selectsShown = m_selects->panel() && m_selects->panel()->isVisible();
    m_activeScopeRow->setHidden(count == 0 || selectsShown);
}

void LumraSearchViewController::updateSearchPlaceholder() {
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

// The selection and the transfer area.

void LumraSearchViewController::clearSelection() {
    for (TaskSlot* running : {&m_finalCutWork, &m_rangeWork, &m_previewWork, &m_resultThumbnailWork,
                              &m_rangeThumbnailWork}) {
        running->cancelKeepingHandle();
    }
    m_previewWork.clear();
    m_previewMessage.reset();
    m_verifiedOriginal.reset();
    m_canTransferOriginal.reset();
    m_compatibleError.reset();
    m_trimming = false;
    m_selectedVideo.reset();
    m_frameGrid.reset();
    m_timeline->reset();
    m_fitButton->setText(QString());
    m_fitButton->setEnabled(false);
    m_fitButton->setToolTip(previewText("Fit clip"));
    m_fitButton->setAccessibleName(previewText("Fit clip"));
    m_dragView->setPlaceholder(QStringLiteral("Select a result to prepare its range"));
    m_dragView->setPayload(std::nullopt);
    m_dragView->setThumbnail(std::nullopt);
    refreshRangeStatus();
    m_rangeLabel->clear();
    for (QLineEdit* field : {m_startField.data(), m_endField.data()}) {
        field->clear();
        field->setToolTip(QString());
        field->setEnabled(false);
    }
    clearPlayer();
    updatePreviewPresentation();
}

void LumraSearchViewController::refreshRangeStatus() {
    m_selects->updateRange(selectsRange(), m_dragView->thumbnail());
    m_playerView->setCanShowInFinalCut(!m_choosingReferenceFrame && m_dragView->payload().has_value());
    if (m_choosingReferenceFrame || !m_prepareButton) {
        return;
    }
    const bool offer = m_verifiedOriginal && m_canTransferOriginal == false && !m_dragView->payload();
    m_prepareButton->setVisible(offer);
    m_dragView->setHidden(offer);
    const bool copy = m_canTransferOriginal == false && m_dragView->payload().has_value();
    if (m_copyDetails->isHidden() == copy) {
        m_copyDetails->setHidden(!copy);
        if (m_fullTransferWidth && m_transferBesideCopy) {
            if (copy) {
                m_fullTransferWidth->setActive(false);
                m_transferBesideCopy->setActive(true);
            } else {
                m_transferBesideCopy->setActive(false);
                m_fullTransferWidth->setActive(true);
            }
        }
    }
    const bool preparing = m_compatibleWork.handle().has_value();
    m_prepareButton->setEnabled(!preparing);
    m_prepareButton->setText(preparing ? QStringLiteral("Preparing ProRes…")
                                       : QStringLiteral("Prepare ProRes for Final Cut"));
    if (m_verifiedOriginal) {
        if (m_canTransferOriginal == true) {
            m_dragView->setPayload(m_verifiedOriginal);
        } else if (!m_canTransferOriginal) {
            m_dragView->setPlaceholder(QStringLiteral("Checking media compatibility with Final Cut…"));
        }
        m_playerView->setCanShowInFinalCut(m_dragView->payload().has_value());
        setStatus(m_compatibleError ? m_compatibleError : m_imageResultsStatus);
    }
}

// The reference clip's resets.

void LumraSearchViewController::clearReference() {
    m_referenceWork.cancelKeepingHandle();
    m_reference.reset();
    m_referencePanel->showEmpty();
}

void LumraSearchViewController::resetReferenceImageSearch() {
    m_imageSearchWork.cancel();
    m_imageResultsStatus.reset();
    setReferenceFramePicker(false);
}

void LumraSearchViewController::setReferenceFramePicker(bool on) {
    m_choosingReferenceFrame = on;
    m_searchScope->setChoosingFrame(on);
    m_rangeControls->setHidden(on);
    m_transfer->setHidden(on);
    m_imageSearchControls->setVisible(on);
    updateReferenceFrameControls();
}

void LumraSearchViewController::updateReferenceFrameControls() {
    if (!m_choosingReferenceFrame) {
        return;
    }
    const std::optional<int64_t> playhead = m_timeline->playhead();
    QString text = QString::fromStdString(referenceText("Reference frame"));
    if (playhead && m_frameGrid) {
        text = QString::fromStdString(referenceText("Reference frame · %@"));
        text.replace(QStringLiteral("%@"),
                     QString::fromStdString(SourceFrameGrid::displayTime(m_frameGrid->seconds(*playhead))));
    }
    m_referenceFrameLabel->setText(text);
    const bool searching = m_imageSearchWork.handle().has_value();
    m_imageSearchButton->setEnabled(m_connectionReady && m_previewReady && !m_previewMessage && !searching);
    m_imageSearchButton->setText(QString::fromStdString(
        referenceText(searching ? "Finding similar shots…" : "Search this frame")));
}

} // namespace lumra
