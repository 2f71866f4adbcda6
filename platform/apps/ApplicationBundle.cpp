#include "apps/ApplicationBundle.h"

#include <pugixml.hpp>

#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <utility>

namespace lumra {

namespace {

constexpr std::uintmax_t kMaximumPropertyListBytes = 1 << 20;

// The string values of the top-level dictionary; other value types are
// skipped. The parser never loads a document type's external parts.
std::optional<std::map<std::string, std::string>> topLevelStrings(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size > kMaximumPropertyListBytes) {
        return std::nullopt;
    }
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) {
        return std::nullopt;
    }
    const pugi::xml_node plist = document.document_element();
    const pugi::xml_node dictionary = plist.child("dict");
    if (std::string_view(plist.name()) != "plist" || !dictionary) {
        return std::nullopt;
    }
    std::map<std::string, std::string> strings;
    for (pugi::xml_node key = dictionary.child("key"); key; key = key.next_sibling("key")) {
        const pugi::xml_node value = key.next_sibling();
        if (value && std::string_view(value.name()) == "string") {
            strings.emplace(key.text().get(), value.text().get());
        }
    }
    return strings;
}

bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

ApplicationBundle::ApplicationBundle(std::filesystem::path path, std::string bundleIdentifier,
                                     std::string executableName)
    : m_path(std::move(path)),
      m_bundleIdentifier(std::move(bundleIdentifier)),
      m_executableName(std::move(executableName)) {}

std::optional<ApplicationBundle> ApplicationBundle::read(const std::filesystem::path& bundlePath) {
    std::error_code error;
    if (bundlePath.empty() || !std::filesystem::is_directory(bundlePath, error)) {
        return std::nullopt;
    }
    const auto strings = topLevelStrings(bundlePath / "Contents" / "Info.plist");
    if (!strings) {
        return std::nullopt;
    }
    const auto executable = strings->find("CFBundleExecutable");
    if (executable == strings->end() || !isPlainFileName(executable->second)) {
        return std::nullopt;
    }
    const auto identifier = strings->find("CFBundleIdentifier");
    return ApplicationBundle(bundlePath, identifier == strings->end() ? std::string() : identifier->second,
                             executable->second);
}

std::string ApplicationBundle::displayName() const {
    std::filesystem::path name = m_path.filename();
    if (name.empty()) {
        name = m_path.parent_path().filename();
    }
    return name.extension() == ".app" ? name.stem().string() : name.string();
}

} // namespace lumra
