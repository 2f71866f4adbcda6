#pragma once

#include <stdexcept>
#include <string>

namespace lumra {

// A reply of the library service that does not have the layout this version
// reads. The text is a readable sentence naming the field, never a parser's
// own message.
class LumraDecodingError : public std::runtime_error {
public:
    explicit LumraDecodingError(const std::string& problem)
        : std::runtime_error("Lumra sent a reply this version cannot read (" + problem + ").") {}
};

} // namespace lumra
