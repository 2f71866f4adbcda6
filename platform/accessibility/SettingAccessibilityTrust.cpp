/*
 * Reads the trust flag afresh from the JSON settings file on each call; with no settings page on
 * this system, both asking and opening settings only write a line to the log.
 */
#include "accessibility/SettingAccessibilityTrust.h"

#include "logging/Logger.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <system_error>
#include <utility>

namespace lumra {

namespace {

// A file over 1 MiB is not parsed and counts as not trusted.
constexpr std::uintmax_t kMaximumSettingsBytes = 1 << 20;
const char* const kCategory = "accessibility";

} // namespace

SettingAccessibilityTrust::SettingAccessibilityTrust(std::filesystem::path settingsFile, Logger& log)
    : m_settingsFile(std::move(settingsFile)), m_log(log) {}

bool SettingAccessibilityTrust::isProcessTrusted(Prompt prompt) {
    bool trusted = false;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(m_settingsFile, error);
    // A missing file or a failed size query leaves trusted false.
    if (!error && size <= kMaximumSettingsBytes) {
        std::ifstream file(m_settingsFile, std::ios::binary);
        // Parses without exceptions; malformed JSON gives a discarded value, which is not an
        // object.
        const nlohmann::json settings = nlohmann::json::parse(file, nullptr, false);
        if (settings.is_object()) {
            const auto value = settings.find(kSettingKey);
            // Only a JSON true counts; the string "true" or the number 1 does not.
            trusted = value != settings.end() && value->is_boolean() && value->get<bool>();
        }
    }
    // Silent calls log nothing.
    if (!trusted && prompt == Prompt::AskUser) {
        m_log.write(Logger::Level::Notice, kCategory,
                    "Accessibility trust is a setting here: set \"accessibilityTrusted\" to true in the "
                    "program's settings file to allow it.");
    }
    return trusted;
}

void SettingAccessibilityTrust::openSettings() {
    m_log.write(Logger::Level::Notice, kCategory,
                "This system has no accessibility settings page to open; nothing was opened.");
}

} // namespace lumra
