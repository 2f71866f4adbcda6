#pragma once

#include <string>

namespace lumra {

// The folder filter of a scope. For a library source, `id` is the source's id
// and `path` its path; for a folder, `id` and `path` are the same text, the
// folder's path as the library service names it. `name` is only shown, never
// sent, yet it takes part in equality.
struct LumraSearchFolder {
    enum class Kind {
        Source,
        Folder,
    };

    std::string id;
    std::string name;
    std::string path;
    Kind kind = Kind::Source;

    bool operator==(const LumraSearchFolder&) const = default;
};

} // namespace lumra
