/*
 * Maps each error case to its fixed user text, a string literal.
 */
#include "preview/LumraPreviewError.h"

namespace lumra {

const char* LumraPreviewError::what() const noexcept {
    switch (m_case) {
    case Case::NoVideo:
        return "No playable video preview is available for this source.";
    case Case::Timeout:
        return "The video preview took too long to load.";
    case Case::SeekFailed:
        return "The preview could not reach the selected source range.";
    }
    // Reached only by a value outside the enum's three cases.
    return "";
}

} // namespace lumra
