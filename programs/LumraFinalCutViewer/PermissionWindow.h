#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

namespace lumra {

// The viewer's one window: asks the user to allow it in the accessibility
// settings while the reveal waits for that trust. Fixed at 440 by 230, with
// a title bar but no close, minimise or zoom button; Return opens the
// settings and Escape cancels.
class PermissionWindow : public QWidget {
    Q_OBJECT

public:
    explicit PermissionWindow(QWidget* parent = nullptr);

    // Centres the window on its screen and brings it to the front.
    void present();

    std::function<void()> onOpenSettings;
    std::function<void()> onCancel;

private:
    void openSettings();
    void cancel();

    QPushButton* m_settingsButton;
    QPushButton* m_cancelButton;
};

} // namespace lumra
