/*
 * Gives each reveal error case its English sentence and stores the translated text once, when the
 * error is built.
 */
#include "reveal/RevealError.h"

#include "reveal/RevealText.h"

namespace lumra {

// The translation runs once here, so what() and errorDescription() return the same stored string
// for the error's whole life.
RevealError::RevealError(Case errorCase) : m_case(errorCase), m_description(revealText(englishText(errorCase))) {}

const char* RevealError::englishText(Case errorCase) {
    switch (errorCase) {
    case Case::InvalidRequest:
        return "This range could not be verified. Select the result again.";
    case Case::MissingMedia:
        return "The source media is offline. Reconnect its drive and try again.";
    case Case::NoFinalCut:
        return "Open Final Cut Pro, then try again.";
    case Case::UnsupportedBrowser:
        return "Finish importing into Final Cut, then try again. Keep its browser visible.";
    case Case::RangeNotVerified:
        return "Final Cut did not confirm the selected range. You can still drag it from Lumra.";
    case Case::PermissionRequired:
        return "Allow Lumra Final Cut Viewer in Accessibility settings, then try again.";
    }
    return "";
}

} // namespace lumra
