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

} // namespace lumra
