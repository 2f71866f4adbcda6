#pragma once

#include <stdexcept>
#include <string>

namespace lumra {

// A reveal request or status file that does not have the exact layout both
// sides agree on. The text names the problem, never the file's path.
class RevealDecodingError : public std::runtime_error {
public:
    explicit RevealDecodingError(const std::string& problem)
        : std::runtime_error("The reveal file could not be read (" + problem + ").") {}
};

} // namespace lumra
