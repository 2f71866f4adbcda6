/*
 * Gives assistive technology one interface class for both the source timeline and its trim
 * handles, chosen by which object it wraps. The timeline exposes a fixed name, usage help, the
 * playhead time as its value, and previous and next frame actions that step the playhead. Each
 * handle exposes In or Out as its name, its own accessibility value, and increase and decrease
 * actions that step it a frame. Actions map to Left and Right keys.
 */
#include "ranges/TimelineAccessible.h"

#include "ranges/ClipTimelineView.h"
#include "ranges/PreviewText.h"
#include "ranges/TimelineHandle.h"

#include <mutex>

namespace lumra {

namespace {

// The class name is ignored; the object's own type decides between a timeline group and a handle
// slider.
QAccessibleInterface* makeInterface(const QString&, QObject* object) {
    if (auto* timeline = qobject_cast<ClipTimelineView*>(object)) {
        return new TimelineAccessible(timeline);
    }
    if (auto* handle = qobject_cast<TimelineHandle*>(object)) {
        return new TimelineAccessible(handle);
    }
    return nullptr;
}

// The frame action names are translated text, and perform and keyBindingsForAction compare against
// the same strings.
QString previousFrameAction() {
    return previewText("Previous source frame");
}

QString nextFrameAction() {
    return previewText("Next source frame");
}

} // namespace

void TimelineAccessible::install() {
    static std::once_flag installed;
    // Both views call install, and call_once registers the factory only once per process.
    std::call_once(installed, [] { QAccessible::installFactory(makeInterface); });
}

TimelineAccessible::TimelineAccessible(ClipTimelineView* timeline)
    : QAccessibleWidget(timeline, QAccessible::Grouping) {}

TimelineAccessible::TimelineAccessible(TimelineHandle* handle) : QAccessibleWidget(handle, QAccessible::Slider) {}

ClipTimelineView* TimelineAccessible::timeline() const {
    return qobject_cast<ClipTimelineView*>(object());
}

TimelineHandle* TimelineAccessible::handle() const {
    return qobject_cast<TimelineHandle*>(object());
}

QString TimelineAccessible::text(QAccessible::Text t) const {
    if (const ClipTimelineView* view = timeline()) {
        switch (t) {
        case QAccessible::Name:
            return QStringLiteral("Source clip timeline");
        case QAccessible::Description:
        case QAccessible::Help:
            return previewText("Use the left and right arrow keys to move the playhead one frame.");
        case QAccessible::Value:
            // With no clip loaded the value is an empty string.
            return view->accessibilityValue().value_or(QString());
        default:
            break;
        }
    } else if (const TimelineHandle* edge = handle()) {
        switch (t) {
        case QAccessible::Name:
            return edge->isOut() ? QStringLiteral("Out point, exclusive") : QStringLiteral("In point");
        case QAccessible::Description:
        case QAccessible::Help:
            return QStringLiteral("Use the left and right arrow keys to adjust by one source frame.");
        case QAccessible::Value:
            return edge->accessibilityValue();
        default:
            break;
        }
    }
    return QAccessibleWidget::text(t);
}

QStringList TimelineAccessible::actionNames() const {
    if (timeline()) {
        return {previousFrameAction(), nextFrameAction()};
    }
    if (handle()) {
        return {increaseAction(), decreaseAction()};
    }
    return {};
}

void TimelineAccessible::doAction(const QString& actionName) {
    perform(actionName);
}

QStringList TimelineAccessible::keyBindingsForAction(const QString& actionName) const {
    // Decreasing a handle and stepping the playhead back both map to Left.
    if (actionName == previousFrameAction() || actionName == decreaseAction()) {
        return {QStringLiteral("Left")};
    }
    if (actionName == nextFrameAction() || actionName == increaseAction()) {
        return {QStringLiteral("Right")};
    }
    return {};
}

// The object is checked as a timeline first, then as a handle. If neither cast succeeds, for
// example because the widget is gone, the result is false.
bool TimelineAccessible::perform(const QString& actionName) {
    if (ClipTimelineView* view = timeline()) {
        if (actionName == previousFrameAction()) {
            return view->stepPlayhead(-1);
        }
        if (actionName == nextFrameAction()) {
            return view->stepPlayhead(+1);
        }
        // An unknown action on the timeline returns false without trying the handle branch.
        return false;
    }
    if (TimelineHandle* edge = handle()) {
        if (actionName == increaseAction()) {
            // The handle's result is not consulted, so these actions report true even when the
            // handle cannot move.
            edge->step(+1);
            return true;
        }
        if (actionName == decreaseAction()) {
            edge->step(-1);
            return true;
        }
    }
    return false;
}

} // namespace lumra
