#include "apps/impl/ProcessApplication.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
    // Read with the system's calls: a process that ends between the open and
    // the read makes the read fail with ESRCH, which a stream buffer throws
    // from deep inside an iterator instead of reporting.
    const int descriptor = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[1024];
    ssize_t count = 0;
    while ((count = ::read(descriptor, buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR)) {
        if (count > 0) {
            text.append(buffer, static_cast<size_t>(count));
        }
    }
    ::close(descriptor);
    if (count < 0) {
        return std::nullopt;
    }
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
