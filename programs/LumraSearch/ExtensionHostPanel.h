#pragma once

#include "ExtensionContext.h"

#include "windowing/ViewControllerWindow.h"

#include <memory>

namespace lumra {

// The host's plain panel around an extension's principal view controller:
// titled with the extension's name and opened at the size that the
// controller prefers; the user may resize it.
class ExtensionHostPanel : public ViewControllerWindow {
    Q_OBJECT

public:
    ExtensionHostPanel(const ExtensionContext& context, std::unique_ptr<ViewController> principal);
};

} // namespace lumra
