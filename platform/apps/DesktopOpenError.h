#pragma once

#include <stdexcept>
#include <string>

namespace lumra {

// The desktop's opener could not open a folder or a web address: it could not
// be started, or it said that nothing on this machine opens what it was
// given. what() is for the log; callers show their own sentence.
class DesktopOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace lumra
