#pragma once

#include <string>

namespace lumra {

// The file name proposed for an assembly titled `title`: every control or
// format character (Unicode Cc and Cf) becomes one space, "/" and ":" become
// "-", the result is cut to its first 120 user-perceived characters and
// ".fcpxml" is appended. An empty title gives "Assembly.fcpxml", not a name
// that would hide the file; bytes that are not UTF-8 are read as U+FFFD.
std::string assemblyFileName(const std::string& title);

} // namespace lumra
