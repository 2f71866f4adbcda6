/*
 * Writes a shell script that records its arguments and then blocks until a status file appears.
 * arguments() reads what the running script recorded, and release() writes the status that ends
 * it.
 */
#include "HeldOpener.h"

#include <fstream>
#include <iterator>

namespace lumra::testing {

namespace fs = std::filesystem;

namespace {

// Written beside its place and renamed, so that the script never reads half.
void writeWhole(const fs::path& file, const std::string& text) {
    // The rename makes the status file appear in one step, so the script's loop never sees it
    // before its number is written.
    const fs::path partial = file.string() + ".part";
    std::ofstream(partial) << text;
    fs::rename(partial, file);
}

} // namespace

HeldOpener::HeldOpener(const fs::path& folder)
    : m_program(folder / "opener"), m_arguments(folder / "opener-arguments"), m_status(folder / "opener-status") {
    // The run takes the status file, so that the next run waits again.
    std::ofstream(m_program) << "#!/bin/sh\n"
                             << "printf '%s\\n' \"$@\" > '" << m_arguments.string() << ".part'\n"
                             << "mv '" << m_arguments.string() << ".part' '" << m_arguments.string() << "'\n"
                             << "while [ ! -e '" << m_status.string() << "' ]; do sleep 0.02; done\n"
                             << "status=$(cat '" << m_status.string() << "')\n"
                             << "rm -f '" << m_status.string() << "' '" << m_arguments.string() << "'\n"
                             << "exit \"$status\"\n";
    fs::permissions(m_program, fs::perms::owner_all);
}

std::optional<std::string> HeldOpener::arguments() const {
    // No file means that no run has written its arguments yet, or that the last run has already
    // removed them on its way out.
    std::ifstream stream(m_arguments);
    if (!stream) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void HeldOpener::release(int status) {
    writeWhole(m_status, std::to_string(status));
}

} // namespace lumra::testing
