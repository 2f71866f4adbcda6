#pragma once

#include <string_view>

namespace lumra {

// Where a program's diagnostic lines go. Callers write only what may be
// read by anyone with access to the system log: never a path or a user's
// text, which they replace with "<private>".
class Logger {
public:
    enum class Level {
        Debug,
        Info,
        Notice,
        Error,
        Fault,
    };

    Logger() = default;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    virtual ~Logger() = default;

    // `category` names the part of the program that writes the line.
    virtual void write(Level level, std::string_view category, std::string_view text) = 0;
};

} // namespace lumra
