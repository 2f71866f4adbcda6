/*
 * Sends lines to the system log. The constructor opens it with the program's identifier, write
 * formats each line with line() and passes it to syslog, and the destructor closes the log. One
 * mutex covers the openlog, syslog and closelog calls.
 */
#include "logging/SyslogLogger.h"

#include <syslog.h>

#include <mutex>

namespace lumra {

namespace {

// openlog keeps the pointer it is given, so the identifier must outlive every
// later syslog call of the process.
std::string& identifierStorage() {
    // Static, so the text stays valid after the constructor's argument is gone.
    static std::string identifier;
    return identifier;
}

std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

int priorityOf(Logger::Level level) {
    switch (level) {
    case Logger::Level::Debug:
        return LOG_DEBUG;
    case Logger::Level::Info:
        return LOG_INFO;
    case Logger::Level::Notice:
        return LOG_NOTICE;
    case Logger::Level::Error:
        return LOG_ERR;
    case Logger::Level::Fault:
        return LOG_CRIT;
    }
    // Reached only for a value outside the enumeration.
    return LOG_ERR;
}

} // namespace

SyslogLogger::SyslogLogger(std::string identifier, Echo echo) {
    std::lock_guard lock(logMutex());
    identifierStorage() = std::move(identifier);
    int options = LOG_PID;
    if (echo == Echo::StandardError) {
        options |= LOG_PERROR;
    }
    openlog(identifierStorage().c_str(), options, LOG_USER);
}

SyslogLogger::~SyslogLogger() {
    std::lock_guard lock(logMutex());
    closelog();
}

void SyslogLogger::write(Level level, std::string_view category, std::string_view text) {
    const std::string formatted = line(category, text);
    std::lock_guard lock(logMutex());
    // The line goes in as the argument of "%s", so a '%' in the text is printed as it is.
    syslog(priorityOf(level), "%s", formatted.c_str());
}

std::string SyslogLogger::line(std::string_view category, std::string_view text) {
    std::string result;
    // The extra three characters are '[' and "] ".
    result.reserve(category.size() + text.size() + 3);
    result += '[';
    result += category;
    result += "] ";
    result += text;
    for (char& c : result) {
        // Control characters and DEL become spaces: "[ui] a\nb" is written as "[ui] a b".
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return result;
}

} // namespace lumra
