#pragma once

#include "documents/DocumentChooser.h"

namespace lumra {

// The document chooser of the programs: Qt's own file dialog, modal to the
// given window only. It lists the requested extensions; a folder with one of
// them is a bundle, so opening it chooses it instead of browsing into it.
class QtDocumentChooser : public DocumentChooser {
public:
    void begin(QWidget& window, const Request& request, Completion completion) override;
};

} // namespace lumra
