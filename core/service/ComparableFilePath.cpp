/*
 * Builds the path form the video lookup compares and matches candidates against it, resolving a
 * path before composing it.
 */
#include "service/ComparableFilePath.h"

#include "service/CanonicalComposition.h"
#include "service/ResolvedStandardPath.h"

namespace lumra {

std::optional<std::string> comparableFilePath(std::string_view path) {
    if (path.empty()) {
        return std::nullopt;
    }
    return streamSafeComposed(resolvedStandardPathText(path));
}

bool namesSameFile(std::string_view candidate, std::string_view asked, const std::optional<std::string>& wanted) {
    // The cheap text comparisons run first, so only a differing candidate is resolved and
    // composed.
    return wanted && (candidate == asked || candidate == *wanted || comparableFilePath(candidate) == wanted);
}

} // namespace lumra
