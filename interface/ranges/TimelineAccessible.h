#pragma once

#include <QAccessibleWidget>
#include <QString>
#include <QStringList>

namespace lumra {

class ClipTimelineView;
class TimelineHandle;

// What assistive technology sees of the source timeline and its handles: the
// timeline as a group whose value is the playhead's time, with "Previous
// source frame" and "Next source frame" actions; each handle as a slider
// whose value is its boundary's time, with increment and decrement actions.
class TimelineAccessible : public QAccessibleWidget {
public:
    // Registers the factory that gives both views this interface; once per
    // process, from the views' constructors.
    static void install();

    explicit TimelineAccessible(ClipTimelineView* timeline);
    explicit TimelineAccessible(TimelineHandle* handle);

    QString text(QAccessible::Text t) const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    // Runs one of actionNames() and tells whether it did anything: a playhead
    // step that moved the playhead; a handle's actions always succeed. False
    // for an unknown action and when the view is gone.
    bool perform(const QString& actionName);

private:
    ClipTimelineView* timeline() const;
    TimelineHandle* handle() const;
};

} // namespace lumra
