/*
 * A Logger that keeps each written line, with its level and category, under a mutex, so that tests
 * can read a snapshot of what was logged from any thread.
 */
#pragma once

#include "logging/Logger.h"

#include <mutex>
#include <string>
#include <vector>

namespace lumra::testing {

// Keeps every line it is given.
class RecordingLogger : public Logger {
public:
    struct Line {
        Level level;
        std::string category;
        std::string text;
    };

    void write(Level level, std::string_view category, std::string_view text) override {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(Line{level, std::string(category), std::string(text)});
    }

    std::vector<Line> lines() const {
        std::lock_guard lock(m_mutex);
        // Returns a copy taken under the lock, which later writes leave unchanged.
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

} // namespace lumra::testing
