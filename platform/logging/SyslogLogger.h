#pragma once

#include "logging/Logger.h"

#include <string>

namespace lumra {

// The system log: each line is sent with the program's identifier (a bundle
// identifier) and reads "[category] text". The system log is one per
// process, so a program makes one SyslogLogger.
class SyslogLogger : public Logger {
public:
    enum class Echo {
        None,
        // Each line also goes to standard error, where a parent process or
        // a test can read it.
        StandardError,
    };

    SyslogLogger(std::string identifier, Echo echo);
    ~SyslogLogger() override;

    void write(Level level, std::string_view category, std::string_view text) override;

    // The line as written: "[category] text", with control characters
    // replaced by spaces so that one call is one line.
    static std::string line(std::string_view category, std::string_view text);
};

} // namespace lumra
