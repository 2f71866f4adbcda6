#pragma once

#include "accessibility/AccessibilityTrust.h"

#include <filesystem>

namespace lumra {

class Logger;

// Accessibility trust as a setting: the JSON settings file of the program
// holds {"accessibilityTrusted": true} once the user allows it. A missing or
// unreadable file, or any other value, means not trusted. There is no
// settings page to open: asking the user and opening the settings write a
// line to the log that says where the setting lives.
class SettingAccessibilityTrust : public AccessibilityTrust {
public:
    static constexpr const char* kSettingKey = "accessibilityTrusted";

    // `log` must outlive this object.
    SettingAccessibilityTrust(std::filesystem::path settingsFile, Logger& log);

    bool isProcessTrusted(Prompt prompt) override;
    void openSettings() override;

private:
    std::filesystem::path m_settingsFile;
    Logger& m_log;
};

} // namespace lumra
