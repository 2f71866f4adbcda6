#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>

namespace lumra {

// A dark transient popup of fixed width that shows one content widget with
// margins of 16 at the sides and 14 above and below. It closes by itself when
// the user clicks outside it or presses Escape, and measures its content again
// each time it opens, so content that grew shows at its new height.
class LumraPopover {
public:
    // Moves `content` into the popup's window. `owner` is the window's Qt
    // parent and so keeps it alive; without an owner the popover deletes the
    // window itself.
    LumraPopover(QWidget* content, int width, QWidget* owner);
    ~LumraPopover();
    LumraPopover(const LumraPopover&) = delete;
    LumraPopover& operator=(const LumraPopover&) = delete;

    // Closes the popover when it is shown; otherwise measures the content and
    // shows the popover above `button`, or below it when the screen has no
    // room above.
    void toggle(QWidget& button);
    // Closes as if the user had dismissed it; nothing when it is not shown.
    void close();
    bool isShown() const;

    int width() const { return m_width; }
    // The popup window, for owners that attach sheets to it.
    QWidget* window() const { return m_window; }

private:
    QSize measuredSize() const;

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_content;
    int m_width;
    bool m_ownsWindow;
};

} // namespace lumra
