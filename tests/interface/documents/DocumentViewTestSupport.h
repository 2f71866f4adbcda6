#pragma once

#include "HangBound.h"

#include <QApplication>
#include <QByteArray>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QList>
#include <QMimeData>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumra::testing {

inline void settle() {
    for (int pass = 0; pass < 3; ++pass) {
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

// Runs the event loop until `condition` holds; false after `milliseconds`,
// by default the bound on a hang.
inline bool waitUntil(const std::function<bool()>& condition, int milliseconds = kHangBoundMilliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// What a drag carries: data under formats, in the order given, and URLs.
inline std::unique_ptr<QMimeData> pasteboard(const std::vector<std::pair<QString, QByteArray>>& formats,
                                             const QList<QUrl>& urls = {}) {
    auto data = std::make_unique<QMimeData>();
    for (const auto& [format, bytes] : formats) {
        data->setData(format, bytes);
    }
    if (!urls.isEmpty()) {
        data->setUrls(urls);
    }
    return data;
}

// A drag entering `widget` at its centre; whether it was accepted.
inline bool dragEnter(QWidget& widget, const QMimeData& data) {
    QDragEnterEvent event(widget.rect().center(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
    return event.isAccepted() && event.dropAction() == Qt::CopyAction;
}

inline void dragLeave(QWidget& widget) {
    QDragLeaveEvent event;
    QApplication::sendEvent(&widget, &event);
}

// A drag entering `widget` and dropped at its centre; whether the drop was
// accepted. As with a real drag, a drop follows only an accepted entry.
inline bool drop(QWidget& widget, const QMimeData& data) {
    if (!dragEnter(widget, data)) {
        dragLeave(widget);
        return false;
    }
    QDropEvent event(QPointF(widget.rect().center()), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
    return event.isAccepted();
}

// A Final Cut Pro project "name" whose sequence of 100 s shows `clips`
// stretches of 3 s of Interview.mov (100 s long) and, with `transitions`,
// as many cross dissolves, which cannot be checked.
inline std::string projectXML(const std::string& name, int clips, int transitions = 0) {
    std::string spine;
    for (int clip = 0; clip < clips; ++clip) {
        spine += "<asset-clip ref=\"a1\" name=\"Interview\" offset=\"" + std::to_string(clip * 3) + "s\" start=\"" +
                 std::to_string(10 + clip * 20) + "s\" duration=\"3s\"/>\n";
    }
    for (int transition = 0; transition < transitions; ++transition) {
        spine += "<transition name=\"Cross Dissolve\" offset=\"" + std::to_string(50 + transition * 2) +
                 "s\" duration=\"1s\"/>\n";
    }
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11">
    <resources>
        <format id="r1" frameDuration="1/25s" width="1920" height="1080"/>
        <asset id="a1" name="Interview" start="0s" duration="100s" hasVideo="1" hasAudio="1" format="r1">
            <media-rep kind="original-media" src="file:///Volumes/Rushes/Interview.mov"/>
        </asset>
    </resources>
    <library>
        <event name="Day 1">
            <project name=")" + name + R"(">
                <sequence format="r1" duration="100s">
                    <spine>
)" + spine + R"(                    </spine>
                </sequence>
            </project>
        </event>
    </library>
</fcpxml>
)";
}

} // namespace lumra::testing
