/*
 * Builds the permission window: a heading, a wrapped body text and a row of buttons with Cancel on
 * the left and the settings button on the right. All texts pass through revealText. Both buttons,
 * plus the Return, Enter and Escape shortcuts, lead to the private openSettings and cancel. These
 * call onOpenSettings or onCancel when one is set and do nothing otherwise. present centres the
 * window on the primary screen and brings it forward.
 */
#include "PermissionWindow.h"

#include "chrome/LumraPalette.h"
#include "chrome/LumraStyle.h"
#include "reveal/RevealText.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

namespace lumra {

namespace {

// Looks up the text shown for a key through revealText.
QString text(const char* key) {
    return QString::fromStdString(revealText(key));
}

QLabel* label(const QString& content, double pointSize, QFont::Weight weight, const QColor& color, QWidget* parent) {
    auto* result = new QLabel(content, parent);
    QFont font = result->font();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    result->setFont(font);
    LumraPalette::setTextColor(result, color);
    // The labels are plain text that can't be selected or clicked.
    result->setTextInteractionFlags(Qt::NoTextInteraction);
    return result;
}

} // namespace

PermissionWindow::PermissionWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint) {
    setWindowTitle(text("Show in Final Cut"));
    setFixedSize(440, 230);
    // The whole palette is set first. Then a copy with only the Window colour changed is applied,
    // so that colour is the last one set.
    setPalette(LumraPalette::qtPalette());
    QPalette background = palette();
    background.setColor(QPalette::Window, LumraPalette::background());
    setPalette(background);
    // Without auto-fill the Window colour would not be painted behind the widgets.
    setAutoFillBackground(true);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 20);
    stack->setSpacing(16);

    QLabel* heading = label(text("Show your range in Final Cut"), 19, QFont::DemiBold, LumraPalette::foreground(), this);
    // Object names let code find these widgets by name, for example with findChild.
    heading->setObjectName("heading");
    stack->addWidget(heading);

    QLabel* body = label(text("Allow Lumra Final Cut Viewer in Accessibility settings to select your clip and its In "
                              "and Out points. This action may import the source into a Lumra Search event. Your "
                              "timeline stays unchanged."),
                         13, QFont::Normal, LumraPalette::muted(), this);
    body->setObjectName("body");
    body->setWordWrap(true);
    stack->addWidget(body);
    // The stretch takes the spare height, so the buttons sit at the bottom.
    stack->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_cancelButton = new QPushButton(text("Cancel"), this);
    m_cancelButton->setObjectName("cancel");
    // Without this, focus on Cancel could make it the button that Return presses.
    m_cancelButton->setAutoDefault(false);
    m_settingsButton = new QPushButton(text("Open Accessibility Settings"), this);
    m_settingsButton->setObjectName("openSettings");
    m_settingsButton->setDefault(true);
    LumraStyle::setBezel(*m_settingsButton, LumraPalette::action());
    buttons->addWidget(m_cancelButton);
    buttons->addStretch(1);
    buttons->addWidget(m_settingsButton);
    stack->addLayout(buttons);

    connect(m_settingsButton, &QPushButton::clicked, this, &PermissionWindow::openSettings);
    connect(m_cancelButton, &QPushButton::clicked, this, &PermissionWindow::cancel);
    // Return on the main keys and Enter on the keypad are separate keys, so both get a shortcut.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, &PermissionWindow::openSettings);
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &PermissionWindow::cancel);
}

void PermissionWindow::present() {
    // With no primary screen the window is shown wherever Qt places it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // For example, an available area of 1920 × 1080 at 0,0 has its centre at (959, 539).
        // Subtracting half of 440 × 230 puts the top-left corner at (739, 424).
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    // Raising and activating brings the window in front of others and gives it keyboard focus, so
    // the shortcuts work at once.
    raise();
    activateWindow();
}

void PermissionWindow::openSettings() {
    if (onOpenSettings) {
        onOpenSettings();
    }
}

void PermissionWindow::cancel() {
    if (onCancel) {
        onCancel();
    }
}

} // namespace lumra
