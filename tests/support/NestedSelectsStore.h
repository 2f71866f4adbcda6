#pragma once

#include <cstddef>
#include <string>

namespace lumra::testing {

// The text of a kept selects store of one list ("selects-1" in
// "workspace-1") whose one moment ("item-2") carries an attribute of
// `levels` arrays, each inside the one before; the whole text nests six
// levels more.
inline std::string nestedSelectsStore(size_t levels) {
    return R"({"version":1,"nextID":3,"nextStamp":9,"workspaces":{"workspace-1":[{"id":"selects-1","name":"Deep",)"
           R"("status":"draft","updatedAt":"2025-01-01T00:00:00.000001Z","changeOrder":2,"items":[{"id":"item-2",)"
           R"("startSeconds":0,"endSeconds":1,"attributes":)" +
           std::string(levels, '[') + std::string(levels, ']') + "}]}]}}";
}

} // namespace lumra::testing
