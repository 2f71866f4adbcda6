#pragma once

#include <QCursor>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace lumra::testing {

// What a program that drags tells its test, one line each on its standard
// output: "started" when a drag of `source` begins; while it runs, "drag
// <offer> <x> <y>" whenever what the program under the pointer offers to do
// with it ("copy", "move", "link" or "nothing"), or where the pointer is on
// the screen, has changed; "ended" once `dragging` says the drag is over.
// The offer is read from the cursor that Qt's drag shows for it. The drag
// runs in Qt's own loop, where timers still fire.
inline void reportDrags(QWidget& source, std::function<bool()> dragging) {
    struct State {
        bool running = false;
        std::optional<std::string> last;
    };
    auto state = std::make_shared<State>();
    auto* watch = new QTimer(&source);
    QObject::connect(watch, &QTimer::timeout, &source, [dragging = std::move(dragging), state] {
        const bool now = dragging();
        if (now != state->running) {
            state->running = now;
            state->last.reset();
            std::cout << (now ? "started" : "ended") << std::endl;
        }
        if (!now) {
            return;
        }
        const QCursor* cursor = QGuiApplication::overrideCursor();
        const Qt::CursorShape shape = cursor ? cursor->shape() : Qt::ArrowCursor;
        const char* offer = shape == Qt::DragCopyCursor   ? "copy"
                            : shape == Qt::DragMoveCursor ? "move"
                            : shape == Qt::DragLinkCursor ? "link"
                                                          : "nothing";
        const QPoint at = QCursor::pos();
        const std::string line =
            std::string("drag ") + offer + " " + std::to_string(at.x()) + " " + std::to_string(at.y());
        if (line != state->last) {
            state->last = line;
            std::cout << line << std::endl;
        }
    });
    watch->start(5);
}

} // namespace lumra::testing
