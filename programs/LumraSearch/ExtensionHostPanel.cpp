#include "ExtensionHostPanel.h"

namespace lumra {

ExtensionHostPanel::ExtensionHostPanel(const ExtensionContext& context, std::unique_ptr<ViewController> principal)
    : ViewControllerWindow(std::move(principal)) {
    setWindowTitle(QString::fromStdString(context.displayName));
    // A controller that prefers no size gets what its view asks for.
    const QSize preferred = contentViewController().preferredContentSize();
    setContentSize(preferred.isValid() && !preferred.isEmpty() ? preferred : sizeHint());
    center();
}

} // namespace lumra
