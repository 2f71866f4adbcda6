#pragma once

#include <stdexcept>
#include <string>

namespace lumra {

// Why the extension kit cannot serve a request: what() is the sentence that
// the program prints before it exits with status 1.
class ExtensionKitError : public std::runtime_error {
public:
    explicit ExtensionKitError(const std::string& reason) : std::runtime_error(reason) {}
};

} // namespace lumra
