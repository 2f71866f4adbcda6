/*
 * Connects a CutContextCoordinator model to two widgets: a navigation-row button that toggles a
 * popover, and a CutContextView panel. The popover holds a summary, a hide-used checkbox, and
 * Refresh and Manage buttons. create builds the object, then wires it and paints the first state;
 * wiring has to wait for construction, because weak_from_this needs the shared_ptr that owns the
 * object. Model changes come back through the model's onChange into update. update rewrites every
 * text, visibility and enabled state from the snapshot, the hide-used flag and the loading state,
 * then passes onChange on to the owner.
 */
#include "documents/CutContextIntegration.h"

#include "chrome/LumraChromeButton.h"
#include "chrome/LumraFont.h"
#include "chrome/LumraPalette.h"
#include "chrome/LumraPopover.h"
#include "documents/CutContextCoordinator.h"
#include "documents/CutContextView.h"
#include "documents/CutText.h"
#include "documents/impl/DocumentControls.h"
#include "documents/QtDocumentChooser.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumra {

namespace controls = document_controls;

namespace {

constexpr int popoverWidth = 320;

// Turns the std::string that cutText gives for `key` into a QString.
QString text(const char* key) {
    return QString::fromStdString(cutText(key));
}

} // namespace

std::shared_ptr<CutContextIntegration> CutContextIntegration::create(TaskRuntime& runtime,
                                                                     std::shared_ptr<DocumentChooser> chooser) {
    // The Private tag lets make_shared reach the constructor while keeping construction to create.
    auto integration = std::make_shared<CutContextIntegration>(Private(), runtime, std::move(chooser));
    integration->wire();
    integration->update();
    return integration;
}

CutContextIntegration::CutContextIntegration(Private, TaskRuntime& runtime, std::shared_ptr<DocumentChooser> chooser)
    : m_chooser(chooser ? std::move(chooser) : std::make_shared<QtDocumentChooser>()),
      m_model(CutContextCoordinator::create(runtime)),
      m_panel(new CutContextView()),
      m_button(new LumraChromeButton()) {
    m_panel->setObjectName("cutContextPanel");
    m_button->setObjectName("cutContextButton");
    m_button->setSymbol(QStringLiteral("film"));
    m_button->setShowsChevron(true);
    // A long project name keeps its start and its end.
    m_button->setElideMode(Qt::ElideMiddle);
    // Gives way to the other controls of the navigation row, down to 96 wide.
    m_button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_button->setMinimumWidth(96);
    m_button->setMaximumWidth(230);

    auto* content = new QWidget();
    m_summary = new QLabel(content);
    m_summary->setObjectName("summary");
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    m_summary->setFont(LumraFont::system(m_summary->font(), 11));
    LumraPalette::setTextColor(m_summary, LumraPalette::muted());
    m_hideButton = new QCheckBox(text("Hide used moments"), content);
    m_hideButton->setObjectName("hideUsed");
    m_hideButton->setFont(LumraFont::system(m_hideButton->font(), 11));
    m_refreshButton = controls::button(text("Refresh project"), "arrow.clockwise", LumraPalette::raised(), 12, content);
    m_refreshButton->setObjectName("refresh");
    m_refreshButton->setToolTip(text("Refresh project"));
    m_manageButton = controls::button(text("Project context"), "", LumraPalette::raised(), 12, content);
    m_manageButton->setObjectName("manage");

    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(m_summary);
    stack->addWidget(m_hideButton, 0, Qt::AlignLeft);
    stack->addWidget(m_refreshButton, 0, Qt::AlignLeft);
    stack->addWidget(m_manageButton, 0, Qt::AlignLeft);
    m_popover = std::make_unique<LumraPopover>(content, popoverWidth, nullptr);
}

CutContextIntegration::~CutContextIntegration() {
    // Whatever the window placed in its own tree is its to delete.
    if (m_panel && !m_panel->parent()) {
        // The pointer reads null once the window has deleted the widget, so a widget deleted
        // elsewhere is not deleted twice.
        delete m_panel.data();
    }
    if (m_button && !m_button->parent()) {
        delete m_button.data();
    }
}

CutContextView* CutContextIntegration::panel() const {
    return m_panel;
}

LumraChromeButton* CutContextIntegration::button() const {
    return m_button;
}

void CutContextIntegration::wire() {
    // Every callback captures a weak pointer, because the widgets and the model that hold the
    // callbacks are owned by this object, and a strong capture would keep it alive through a
    // cycle.
    const std::weak_ptr<CutContextIntegration> weak = weak_from_this();
    // Runs `action` on the integration while it exists, and keeps it alive
    // for the action's length.
    const auto guarded = [weak](void (CutContextIntegration::*action)()) {
        return [weak, action] {
            if (const auto self = weak.lock()) {
                (self.get()->*action)();
            }
        };
    };

    // The sender is also the context object, so each connection ends when its widget is destroyed.
    QObject::connect(m_button, &QPushButton::clicked, m_button, guarded(&CutContextIntegration::open));
    QObject::connect(m_hideButton, &QCheckBox::clicked, m_hideButton, guarded(&CutContextIntegration::hide));
    QObject::connect(m_refreshButton, &QPushButton::clicked, m_refreshButton,
                     guarded(&CutContextIntegration::refresh));
    QObject::connect(m_manageButton, &QPushButton::clicked, m_manageButton, guarded(&CutContextIntegration::manage));

    m_panel->onBack = [weak] {
        if (const auto self = weak.lock()) {
            // Goes through call, so an owner that sets no onBack is simply skipped.
            self->call(self->onBack);
        }
    };
    m_panel->onOpen = guarded(&CutContextIntegration::openFile);
    m_panel->onData = [weak](std::string data) {
        if (const auto self = weak.lock()) {
            self->m_model->attach(std::move(data));
        }
    };
    m_panel->onFile = [weak](std::filesystem::path file) {
        if (const auto self = weak.lock()) {
            self->m_model->open(std::move(file));
        }
    };
    m_panel->onError = [weak](const std::exception& error) {
        if (const auto self = weak.lock()) {
            self->m_model->report(error);
        }
    };
    m_panel->onRefresh = guarded(&CutContextIntegration::refresh);
    m_panel->onRemove = [weak] {
        if (const auto self = weak.lock()) {
            self->m_model->remove();
        }
    };
    m_panel->onHide = [weak](bool hideUsed) {
        if (const auto self = weak.lock()) {
            self->m_model->setHideUsed(hideUsed);
        }
    };

    // Panel and popover are refreshed first, then the owner is told.
    m_model->onChange = [weak] {
        if (const auto self = weak.lock()) {
            self->update();
            self->call(self->onChange);
        }
    };
}

void CutContextIntegration::call(const std::function<void()>& callback) const {
    // A copy: the callback may replace itself.
    const std::function<void()> copy = callback;
    if (copy) {
        copy();
    }
}

void CutContextIntegration::open() {
    // The button can already be gone if its window deleted it.
    if (m_popover && m_button) {
        m_popover->toggle(*m_button);
    }
}

void CutContextIntegration::manage() {
    // Manage closes the popover and asks the owner, through onShow, to show the panel.
    m_popover->close();
    call(onShow);
}

void CutContextIntegration::hide() {
    // clicked fires after the box toggles, so isChecked holds the new state.
    m_model->setHideUsed(m_hideButton->isChecked());
}

// Refresh reopens the known source file; without one, it asks the model for a new drop.
void CutContextIntegration::refresh() {
    m_popover->close();
    call(onShow);
    if (const auto file = m_model->sourceFile()) {
        m_model->open(*file);
    } else {
        m_model->requestNewDrop();
    }
}

void CutContextIntegration::openFile() {
    // The chooser is anchored to the panel's window, so nothing opens while that window is hidden.
    if (!m_panel || !m_panel->window()->isVisible()) {
        return;
    }
    const DocumentChooser::Request request{
        .title = text("Open a Final Cut project snapshot"),
        .extensions = {QStringLiteral("fcpxml"), QStringLiteral("fcpxmld")},
    };
    // A model reset while the sheet is up (Remove project, another library)
    // makes the choice stale.
    const auto identity = m_model->identity();
    const std::weak_ptr<CutContextIntegration> weak = weak_from_this();
    m_chooser->begin(*m_panel->window(), request, [weak, identity](std::optional<std::filesystem::path> file) {
        const auto self = weak.lock();
        // A cancelled choice, a destroyed integration or a changed model identity all drop the
        // file.
        if (!file || !self || self->m_model->identity() != identity) {
            return;
        }
        self->m_model->open(std::move(*file));
    });
}

void CutContextIntegration::update() {
    if (m_panel) {
        m_panel->show(*m_model);
    }
    const auto& snapshot = m_model->snapshot();
    // With no snapshot the name is empty.
    const QString name = snapshot ? QString::fromStdString(snapshot->name()) : QString();
    const bool hideUsed = m_model->hideUsed();

    QString summary = text("Add a project to check usage. Search still covers your whole library.");
    if (snapshot) {
        summary = text("Project snapshot: %@. Open context and refresh options.");
        // Only the first "%@" is replaced, and a text without one stays as it is.
        if (const qsizetype at = summary.indexOf(QStringLiteral("%@")); at >= 0) {
            summary.replace(at, 2, name);
        }
    }
    m_summary->setText(summary);

    if (m_button) {
        QString title = snapshot ? name : text("Project context");
        if (hideUsed) {
            title = text("Hide used moments") + QStringLiteral(" \u00B7 ") + name;
        }
        m_button->setText(title);
        m_button->setActive(hideUsed);
        // The hide-used state also shows as the filter symbol and as the button's active look.
        m_button->setSymbol(hideUsed ? QStringLiteral("line.3.horizontal.decrease.circle") : QStringLiteral("film"));
        m_button->setToolTip(summary);
        m_button->setAccessibleName(summary);
        // updateGeometry asks the layout to recompute the size for the new title, within the 96 to
        // 230 limits.
        m_button->update();
        m_button->updateGeometry();
    }

    // Hide and Refresh appear only when there is a project snapshot, and both are disabled while
    // the model is loading.
    m_hideButton->setVisible(snapshot != nullptr);
    m_refreshButton->setVisible(snapshot != nullptr);
    m_hideButton->setChecked(hideUsed);
    m_hideButton->setEnabled(!m_model->isLoading());
    m_refreshButton->setEnabled(!m_model->isLoading());
    m_refreshButton->setToolTip(m_model->sourceFile()
                                    ? text("Re-export from Final Cut to this file, then refresh the project.")
                                    : text("Refresh project"));
    m_hideButton->setToolTip(m_model->isChecking()
                                 ? text("Checking usage…")
                                 : text("Only verified used moments are hidden. Unverified moments stay visible."));
}

} // namespace lumra
