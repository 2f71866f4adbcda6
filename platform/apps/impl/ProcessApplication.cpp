#include "apps/impl/ProcessApplication.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace lumra {

namespace {

struct ProcessStat {
    char state = '?';
    uint64_t startTime = 0;
};

// /proc/<pid>/stat: the command name in parentheses may itself hold spaces
// and parentheses, so fields are counted from the last ')'.
std::optional<ProcessStat> readStat(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    if (!file) {
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(close + 1));
    std::vector<std::string> values;
    for (std::string value; fields >> value;) {
        values.push_back(std::move(value));
    }
    // values[0] is field 3 (state); field 22 (start time) is values[19].
    if (values.size() < 20 || values[0].size() != 1) {
        return std::nullopt;
    }
    try {
        return ProcessStat{.state = values[0][0], .startTime = std::stoull(values[19])};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<uint64_t> ProcessApplication::startTime(pid_t pid) {
    const std::optional<ProcessStat> stat = readStat(pid);
    if (!stat) {
        return std::nullopt;
    }
    return stat->startTime;
}

ProcessApplication::ProcessApplication(pid_t pid, uint64_t startTime, ApplicationBundle bundle)
    : m_pid(pid), m_startTime(startTime), m_bundle(std::move(bundle)) {}

bool ProcessApplication::isTerminated() const {
    const std::optional<ProcessStat> stat = readStat(m_pid);
    // A zombie has ended; only its exit status waits to be collected.
    return !stat || stat->startTime != m_startTime || stat->state == 'Z' || stat->state == 'X' ||
           stat->state == 'x';
}

bool ProcessApplication::activate() {
    // Raising another program's windows is the desktop's business here; a
    // running application counts as activated.
    return !isTerminated();
}

} // namespace lumra
