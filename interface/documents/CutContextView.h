#pragma once

#include <QColor>
#include <QWidget>

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QMimeData;
class QPushButton;

namespace lumra {

class ClampedLabel;
class CutContextCoordinator;
class CutDropCard;

// The project-context panel: a drop target for one Final Cut Pro project
// (FCPXML from a drag, or one .fcpxml file or .fcpxmld bundle), the card of
// the project snapshot in force, and the actions that open, refresh and
// remove it and switch "Hide used moments". It keeps no model state: show()
// rewrites it from the coordinator, and every user action goes to the owner
// through the on… callbacks.
class CutContextView : public QWidget {
    Q_OBJECT

public:
    explicit CutContextView(QWidget* parent = nullptr);

    std::function<void()> onBack;
    std::function<void()> onOpen;
    std::function<void()> onRefresh;
    std::function<void()> onRemove;
    // The checkbox changed, with its new state.
    std::function<void(bool)> onHide;
    // Dropped FCPXML bytes, at most FCPXMLReferenceClip::sizeLimit.
    std::function<void(std::string)> onData;
    // One dropped project file or bundle; its size is not checked here.
    std::function<void(std::filesystem::path)> onFile;
    // A refused drop.
    std::function<void(const std::exception&)> onError;

    using QWidget::show;
    // Rewrites every label and control from the model's snapshot, source
    // file, loading state, message and hide-used switch.
    void show(const CutContextCoordinator& model);

    // Whether a drag that the view accepts is over it.
    bool isHighlighted() const;
    // Whether the card shows a project (a solid edge) or waits for one (dashed).
    bool cardHasProject() const;
    // The colour of the film symbol on the card.
    QColor iconTint() const;

    // The buttons' actions.
    void backAction();
    void openAction();
    void refreshAction();
    void removeAction();
    void hideAction();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool receive(const QMimeData& data);
    void refuse();

    CutDropCard* m_card;
    ClampedLabel* m_title;
    ClampedLabel* m_detail;
    ClampedLabel* m_notice;
    QCheckBox* m_hide;
    QPushButton* m_refresh;
    QPushButton* m_remove;
};

} // namespace lumra
