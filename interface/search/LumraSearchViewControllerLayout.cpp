// The hand layout of the search window and the routing of the events it
// watches: what box layouts cannot say (the panels over the root, the selects
// panel over the body, the footer's overlapping rows, the results split, the
// status line's share of a short column), the compact layout of a short
// window, and the appearance notices read from the root's events.

#include "search/LumraSearchViewController.h"

#include "documents/CutContextIntegration.h"
#include "documents/CutContextView.h"
#include "documents/ReferenceClipView.h"
#include "handoff/LumraHandoffView.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"
#include "search/SearchWindowLayout.h"
#include "selects/LumraSelectsIntegration.h"
#include "selects/SelectsView.h"
#include "welcome/LumraWelcomeView.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include <algorithm>
#include <cmath>

namespace lumra {

// Placement by hand.

void LumraSearchViewController::layoutRoot() {
    QWidget* root = loadedView();
    if (!root) {
        return;
    }
    for (QWidget* panel : {static_cast<QWidget*>(m_searchPanel), static_cast<QWidget*>(m_referencePanel),
                           static_cast<QWidget*>(m_welcomePanel), static_cast<QWidget*>(m_handoffPanel),
                           static_cast<QWidget*>(m_cut->panel())}) {
        if (panel) {
            panel->setGeometry(root->rect());
        }
    }
    layoutSearchPanel();
}

void LumraSearchViewController::layoutSearchPanel() {
    SelectsView* selects = m_selects->panel();
    if (!m_searchPanel || !m_navigationDivider || !selects) {
        return;
    }
    const QPoint dividerBottom = m_navigationDivider->mapTo(m_searchPanel, QPoint(0, m_navigationDivider->height()));
    const int top = dividerBottom.y() + 8;
    selects->setGeometry(0, top, m_searchPanel->width(), std::max(0, m_searchPanel->height() - top));
}

void LumraSearchViewController::layoutFooter() {
    if (!m_footer || !m_fullTransferWidth || !m_transferBesideCopy) {
        return;
    }
    const int width = m_footer->width();
    const int height = m_footer->height();
    const int detailsHeight = std::min(height, m_copyDetails->sizeHint().height());
    const int detailsLeft = width - m_copyDetailsWidth;
    m_copyDetails->setGeometry(detailsLeft, (height - detailsHeight) / 2, m_copyDetailsWidth, detailsHeight);
    int transferWidth = width;
    if (m_transferBesideCopy->isActive() && !m_fullTransferWidth->isActive()) {
        transferWidth = detailsLeft + static_cast<int>(m_transferBesideCopy->constant());
    }
    m_transfer->setGeometry(0, 0, std::max(0, transferWidth), height);
    const int imageHeight = std::min(height, m_imageSearchControls->sizeHint().height());
    m_imageSearchControls->setGeometry(0, (height - imageHeight) / 2, width, imageHeight);
}

void LumraSearchViewController::layoutResultsArea() {
    if (m_resultsArea && m_table && m_playerView) {
        const int width = m_resultsArea->width();
        const int height = m_resultsArea->height();
        const int tableWidth = static_cast<int>(std::lround(width * 0.438));
        m_table->setGeometry(0, 0, tableWidth, height);
        m_playerView->setGeometry(tableWidth + 8, 0, std::max(0, width - tableWidth - 8), height);
        // The rows follow the table's height, whatever resized it.
        updateResultRowHeight();
    }
    if (m_timelineArea && m_timeline && m_fitButton) {
        m_timeline->setGeometry(m_timelineArea->rect());
        m_fitButton->move(m_timelineArea->width() - m_fitButton->width(), 0);
        m_fitButton->raise();
    }
}

// The column gives way in order: first the results area, whose room is what
// the other rows leave; then the status line, which wraps, keeps only the
// lines that still fit (its tooltip holds the whole text). Every other row
// keeps its height, and together they fit the smallest window, so no row is
// ever pushed onto the next.
void LumraSearchViewController::fitStatusLine() {
    if (!m_mainStack || !m_mainStackLayout || m_status->isHidden()) {
        return;
    }
    int others = 0;
    int shown = 0;
    for (int i = 0; i < m_mainStackLayout->count(); ++i) {
        QLayoutItem* item = m_mainStackLayout->itemAt(i);
        if (item->isEmpty()) {
            continue;
        }
        ++shown;
        if (item->widget() != m_status) {
            others += item->minimumSize().height();
        }
    }
    const int room = m_mainStack->height() - others - m_mainStackLayout->spacing() * (shown - 1);
    int height = m_status->heightForWidth(m_mainStack->width());
    if (height > room) {
        // Whole lines only: half a line would read as a mistake.
        const int line = std::max(1, m_status->fontMetrics().lineSpacing());
        height = std::max(0, room) / line * line;
    }
    if (m_status->maximumHeight() != height) {
        m_status->setMaximumHeight(height);
    }
}

// The compact layout and the connection label.

void LumraSearchViewController::viewDidLayout() {
    QWidget* root = loadedView();
    if (!root) {
        return;
    }
    const bool compact = SearchWindowLayout::isCompact(root->height());
    if (compact != m_compactLayout) {
        m_compactLayout = compact;
        m_timelineHeight->setConstant(compact ? 62 : 82);
        m_footerHeight->setConstant(compact ? 34 : 38);
        m_footerBottom->setConstant(compact ? -12 : -16);
        m_footerGap->setConstant(compact ? -8 : -14);
        m_mainStackSpacing = compact ? 6 : 8;
        m_spacingAfterDivider = compact ? 8 : 12;
        m_searchBodySpacing = compact ? 6 : 8;
        applyLayoutSpacing();
    }
    const bool hideLabel = SearchWindowLayout::hidesConnectionLabel(m_connectionReady, root->width());
    if (m_connectionLabel->isHidden() != hideLabel) {
        m_connectionLabel->setHidden(hideLabel);
    }
    updateResultRowHeight();
}

void LumraSearchViewController::applyLayoutSpacing() {
    m_mainStackLayout->setSpacing(m_mainStackSpacing);
    m_headerLayout->setContentsMargins(0, 0, 0, m_spacingAfterDivider - m_mainStackSpacing);
    m_searchBodyLayout->setSpacing(m_searchBodySpacing);
}

bool LumraSearchViewController::isNarrow() const {
    QWidget* root = loadedView();
    return root != nullptr && SearchWindowLayout::hidesConnectionLabel(false, root->width());
}

// Event routing.

bool LumraSearchViewController::eventFilter(QObject* watched, QEvent* event) {
    if (!m_life) {
        return false;
    }
    const QEvent::Type type = event->type();
    QWidget* root = loadedView();
    if (watched == root && root) {
        if (type == QEvent::Resize) {
            layoutRoot();
            viewDidLayout();
        } else if (type == QEvent::Show) {
            viewDidAppear();
        } else if (type == QEvent::Hide && !event->spontaneous()) {
            // A spontaneous hide is the window being minimised, which is
            // no disappearance.
            viewWillDisappear();
        }
    }
    if (watched == m_observedWindow && type == QEvent::WindowActivate) {
        windowBecameKey();
    } else if ((watched == m_searchPanel && (type == QEvent::Resize || type == QEvent::LayoutRequest)) ||
               (watched == m_navigationDivider && (type == QEvent::Move || type == QEvent::Resize))) {
        layoutSearchPanel();
    } else if (watched == m_footer && (type == QEvent::Resize || type == QEvent::LayoutRequest)) {
        layoutFooter();
    } else if (watched == m_mainStack && (type == QEvent::Resize || type == QEvent::LayoutRequest)) {
        fitStatusLine();
    } else if ((watched == m_resultsArea || watched == m_timelineArea) && type == QEvent::Resize) {
        layoutResultsArea();
    }
    return ViewController::eventFilter(watched, event);
}

} // namespace lumra
