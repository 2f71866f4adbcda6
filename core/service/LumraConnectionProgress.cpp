/*
 * Maps each connection step to the text shown while that step runs.
 */
#include "service/LumraConnectionProgress.h"

namespace lumra {

std::string connectionProgressTitle(LumraConnectionProgress progress) {
    switch (progress) {
    case LumraConnectionProgress::Checking:
        return "Checking Lumra\u2026";
    case LumraConnectionProgress::Opening:
        return "Opening Lumra\u2026";
    case LumraConnectionProgress::Waiting:
        return "Waiting for Lumra\u2026";
    case LumraConnectionProgress::Authorizing:
        return "Allow library access";
    }
    // An enum value outside the four steps falls out of the switch and gets an empty title.
    return {};
}

} // namespace lumra
