#pragma once

#include <string>
#include <vector>

namespace lumra::standin {

// Runs a program found on PATH with these arguments (the first is the
// program), without a shell, and returns what it wrote to standard output.
// Throws std::runtime_error with its standard error when it cannot be started
// or ends with another status than 0.
std::string runExternalProgram(const std::vector<std::string>& arguments);

} // namespace lumra::standin
