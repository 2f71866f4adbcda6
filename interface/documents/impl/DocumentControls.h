#pragma once

#include <QColor>
#include <QString>

class QPushButton;
class QWidget;

namespace lumra {

// The push buttons and type of the two document panels, which share one look.
namespace document_controls {

// A push button with `symbol` drawn before its title, on a `bezel` fill, in
// the system font at `fontSize`: the panels' small control size.
QPushButton* button(const QString& title, const QString& symbol, const QColor& bezel, int fontSize,
                    QWidget* parent);

} // namespace document_controls

} // namespace lumra
