#pragma once

#include <exception>
#include <string>

namespace lumra {

// How a failure is named in the log and shown in a status: a stable domain
// naming the error's type, a number within it, and the user's description.
struct ErrorIdentity {
    std::string domain;
    long code = 0;
    std::string description;

    // RevealError and LumraError: "lumra.RevealError" / "lumra.LumraError"
    // with the case's position; system and file errors: their category's
    // name and their error number; RevealDecodingError: its own domain, 1;
    // anything else: "std.exception" or "unknown", 0.
    static ErrorIdentity of(std::exception_ptr error);

    bool operator==(const ErrorIdentity&) const = default;
};

} // namespace lumra
