#pragma once

#include <QPointer>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;

namespace lumra {

class CutContextCoordinator;
class CutContextView;
class DocumentChooser;
class LumraChromeButton;
class LumraPopover;
class TaskRuntime;

// How the search window embeds the project context: it owns the model, the
// project panel and a toolbar button with a popover ("Hide used moments",
// refresh, "Project context"), wires the panel's actions to the model, keeps
// panel, button and popover in step with the model after every change, and
// tells the window when to show the panel, when to go back to search and when
// to filter its results again.
//
// Made only through create(), so that the panel's callbacks, the model's
// change callback and the open sheet's completion can hold it weakly: once it
// is gone they do nothing.
class CutContextIntegration : public std::enable_shared_from_this<CutContextIntegration> {
    struct Private {
        explicit Private() = default;
    };

public:
    // Without a chooser the project file is asked for with Qt's file dialog.
    static std::shared_ptr<CutContextIntegration> create(TaskRuntime& runtime,
                                                         std::shared_ptr<DocumentChooser> chooser = nullptr);
    CutContextIntegration(Private, TaskRuntime& runtime, std::shared_ptr<DocumentChooser> chooser);
    // Deletes the panel and the button unless the window has taken them in.
    ~CutContextIntegration();
    CutContextIntegration(const CutContextIntegration&) = delete;
    CutContextIntegration& operator=(const CutContextIntegration&) = delete;

    const std::shared_ptr<CutContextCoordinator>& model() const { return m_model; }
    // For the window to place among its panels and in its navigation row;
    // null once the window has deleted them.
    CutContextView* panel() const;
    LumraChromeButton* button() const;
    // The popover of the toolbar button.
    LumraPopover& popover() const { return *m_popover; }

    // Show the project panel.
    std::function<void()> onShow;
    // Go back to the search panel.
    std::function<void()> onBack;
    // The model changed: apply the hide-used filter to the results again.
    std::function<void()> onChange;

private:
    void wire();
    // The toolbar button's action: toggles the popover.
    void open();
    // "Project context": closes the popover, then shows the panel.
    void manage();
    // The popover's checkbox.
    void hide();
    // "Refresh project": reads the file again, or asks for a new drop when the
    // snapshot came from one.
    void refresh();
    // The panel's "Open FCPXML…".
    void openFile();
    void update();
    void call(const std::function<void()>& callback) const;

    std::shared_ptr<DocumentChooser> m_chooser;
    std::shared_ptr<CutContextCoordinator> m_model;
    QPointer<CutContextView> m_panel;
    QPointer<LumraChromeButton> m_button;
    QCheckBox* m_hideButton;
    QPushButton* m_refreshButton;
    QPushButton* m_manageButton;
    QLabel* m_summary;
    std::unique_ptr<LumraPopover> m_popover;
};

} // namespace lumra
