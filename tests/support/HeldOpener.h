#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumra::testing {

// A program in the place of the desktop's opener: a shell script that
// writes its arguments, one a line, to a file beside it, then waits until
// the test releases it and ends with the status given then. Each run waits
// for a release of its own.
class HeldOpener {
public:
    // Writes the program into `folder`, which must exist.
    explicit HeldOpener(const std::filesystem::path& folder);

    const std::filesystem::path& program() const { return m_program; }
    // The arguments of the run under way, once it has written them.
    std::optional<std::string> arguments() const;
    // Lets the run under way end with `status`; the next run waits again.
    void release(int status);

private:
    std::filesystem::path m_program;
    std::filesystem::path m_arguments;
    std::filesystem::path m_status;
};

} // namespace lumra::testing
