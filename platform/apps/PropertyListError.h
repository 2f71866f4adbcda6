#pragma once

#include <stdexcept>
#include <string>

namespace lumra {

// A property list that cannot be read: what() says why, in a sentence that
// names the file when there is one.
class PropertyListError : public std::runtime_error {
public:
    explicit PropertyListError(const std::string& reason) : std::runtime_error(reason) {}
};

} // namespace lumra
