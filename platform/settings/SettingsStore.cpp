/*
 * Keeps a program's settings as one JSON object in memory. It is read from settings.json under the
 * user's configuration folder when the store is made, and the whole object is written back after
 * each change. Getters return a value only when the stored JSON has the expected type, and binary
 * values sit as base64 inside a one-key object. One mutex guards the object and is held while
 * saving, so writes reach the file in the order the changes were made. A store from inMemory() has
 * no file and never saves.
 */
#include "settings/SettingsStore.h"

#include "files/DescriptorIO.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace lumra {

namespace {

const char* const kFileName = "settings.json";
// Binary values are stored as {"base64": text}, so they stay apart from texts.
const char* const kDataKey = "base64";
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const SettingsStore::Data& bytes) {
    std::string text;
    // Four characters per started group of three bytes: 4 bytes take (4 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The missing bytes of a last, short group count as zero, and their characters become '='.
        // One leftover byte ends the text in "==", and two leftover bytes end it in a single "=".
        const uint32_t chunk = (uint32_t(bytes[i]) << 16) | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                               (i + 2 < bytes.size() ? uint32_t(bytes[i + 2]) : 0);
        text += kBase64Alphabet[(chunk >> 18) & 63];
        text += kBase64Alphabet[(chunk >> 12) & 63];
        text += i + 1 < bytes.size() ? kBase64Alphabet[(chunk >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? kBase64Alphabet[chunk & 63] : '=';
    }
    return text;
}

int base64Value(char c) {
    const char* found = std::strchr(kBase64Alphabet, c);
    // strchr also finds the alphabet's terminating '\0', which would give 64; the check on c
    // excludes it.
    return c != '\0' && found != nullptr ? static_cast<int>(found - kBase64Alphabet) : -1;
}

// Strict: padded to a multiple of four, padding only at the end.
std::optional<SettingsStore::Data> fromBase64(const std::string& text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    SettingsStore::Data bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Only the last group may hold padding: one ending in "==" has padding 2 and yields one
        // byte. A '=' anywhere else is not in the alphabet and fails the decode.
        const size_t padding = last ? (text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0) : 0;
        uint32_t chunk = 0;
        for (size_t j = 0; j < 4; ++j) {
            // Padding positions add zero bits, so the chunk is shifted as for a full group.
            const int value = j >= 4 - padding ? 0 : base64Value(text[i + j]);
            if (value < 0) {
                return std::nullopt;
            }
            chunk = (chunk << 6) | static_cast<uint32_t>(value);
        }
        bytes.push_back(static_cast<uint8_t>(chunk >> 16));
        if (padding < 2) {
            bytes.push_back(static_cast<uint8_t>(chunk >> 8));
        }
        if (padding < 1) {
            bytes.push_back(static_cast<uint8_t>(chunk));
        }
    }
    return bytes;
}

std::filesystem::path homeFolder() {
    // HOME is used when it is absolute; otherwise the password database is asked, with a fixed 16
    // KiB buffer for the entry.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    throw std::runtime_error("The account's home folder is unknown.");
}

std::filesystem::path configFolder() {
    // Relative values are invalid by the base-directory rules and are ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        return config;
    }
    // The base-directory default when XDG_CONFIG_HOME gives nothing usable.
    return homeFolder() / ".config";
}

// Levels of nesting, the settings object included: far more than the store
// ever writes, where a value sits two levels down.
constexpr int kMaximumDepth = 64;

// The file's settings. A damaged file (not JSON, not an object, nested
// deeper than the store ever writes) is renamed aside, where it can be looked
// at, and the store starts empty; a file that cannot be opened is left alone.
nlohmann::json readFile(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return nlohmann::json::object();
    }
    bool tooDeep = false;
    // The parser calls this for every parse event. Once the limit is passed, it keeps returning
    // false, so the rest is discarded and tooDeep rejects the whole document.
    const nlohmann::json::parser_callback_t measure = [&tooDeep](int depth, nlohmann::json::parse_event_t,
                                                                 nlohmann::json&) {
        // The settings object itself is at depth 0.
        tooDeep = tooDeep || depth + 1 > kMaximumDepth;
        return !tooDeep;
    };
    // Without exceptions, a syntax error yields a discarded value instead of throwing.
    nlohmann::json document = nlohmann::json::parse(stream, measure, false);
    if (!tooDeep && !document.is_discarded() && document.is_object()) {
        return document;
    }
    std::filesystem::path aside = file;
    aside += ".damaged";
    std::error_code error;
    // If the rename fails, the damaged file stays where it is, the message leaves out the kept
    // name, and the next save writes over it.
    std::filesystem::rename(file, aside, error);
    std::cerr << "Settings file " << file << " is damaged; starting with no settings"
              << (error ? "" : ", the file kept as " + aside.string()) << ".\n";
    return nlohmann::json::object();
}

// One setting a line with its value written compactly, so that indentation
// never grows with how deeply a value nests. Bytes that are not UTF-8 reach
// the file as U+FFFD rather than failing the whole write.
std::string fileText(const nlohmann::json& object) {
    const auto compact = [](const nlohmann::json& value) {
        // An indent of -1 dumps on one line; replace writes U+FFFD for invalid UTF-8 instead of
        // throwing.
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string text = "{";
    const char* separator = "\n";
    for (const auto& [key, value] : object.items()) {
        text += separator;
        // For example {"a":1,"b":[true]} becomes "{", then a line with "a": 1 and a comma, then a
        // line with "b": [true], then "}", each setting indented four spaces.
        text += "    " + compact(key) + ": " + compact(value);
        separator = ",\n";
    }
    // An empty object is written as "{}" on one line.
    text += object.empty() ? "}\n" : "\n}\n";
    return text;
}

// Writes a temporary file beside `file`, flushed to disk, and renames it over
// `file`. Throws std::system_error.
void replaceFile(const std::filesystem::path& file, const std::string& text) {
    // The process id and a per-process counter keep temporary names apart, and O_EXCL below
    // refuses a leftover file.
    static std::atomic<uint64_t> counter{0};
    std::filesystem::create_directories(file.parent_path());
    const std::filesystem::path temporary =
        file.parent_path() /
        ("." + file.filename().string() + "." + std::to_string(getpid()) + "." + std::to_string(++counter) + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create " + temporary.string());
    }
    // fsync before the rename, so the name never points at a file whose data has not reached the
    // disk.
    const bool written = DescriptorIO::writeAll(fd, text) && ::fsync(fd) == 0;
    // Saved before close, which may change errno; when the writing succeeded, the error reported
    // comes from rename.
    const int writeError = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = written ? errno : writeError;
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(), "cannot write " + file.string());
    }
}

} // namespace

struct SettingsStore::Values {
    // Starts as an empty object, so lookups and inserts work before any file is read.
    nlohmann::json object = nlohmann::json::object();

    const nlohmann::json* find(const std::string& key) const {
        const auto found = object.find(key);
        // The pointer is good only while the lock is held and the object is not changed.
        return found == object.end() ? nullptr : &*found;
    }
};

std::filesystem::path SettingsStore::programFile(const std::string& program) {
    // Rejects names that would leave the configuration folder or cut the path short, such as "..",
    // "a/b" or a name holding a NUL.
    if (program.empty() || program == "." || program == ".." || program.find('/') != std::string::npos ||
        program.find('\0') != std::string::npos) {
        throw std::invalid_argument("Not a program name for settings: " + program);
    }
    // For example "<config folder>/<program>/settings.json".
    return configFolder() / program / kFileName;
}

std::unique_ptr<SettingsStore> SettingsStore::forProgram(const std::string& program) {
    return std::make_unique<SettingsStore>(programFile(program));
}

// Delegates with an engaged optional; only inMemory() passes an empty one.
SettingsStore::SettingsStore(std::filesystem::path file) : SettingsStore(std::optional(std::move(file))) {}

SettingsStore::SettingsStore(std::optional<std::filesystem::path> file)
    : m_file(std::move(file)), m_values(std::make_unique<Values>()) {
    if (m_file) {
        // readFile sets a damaged file aside and gives an empty object, so the store starts with
        // no settings.
        m_values->object = readFile(*m_file);
    }
}

std::unique_ptr<SettingsStore> SettingsStore::inMemory() {
    return std::unique_ptr<SettingsStore>(new SettingsStore(std::optional<std::filesystem::path>()));
}

SettingsStore::~SettingsStore() = default;

std::optional<std::string> SettingsStore::string(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    const nlohmann::json* value = m_values->find(key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

std::optional<bool> SettingsStore::boolean(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    const nlohmann::json* value = m_values->find(key);
    if (value == nullptr || !value->is_boolean()) {
        return std::nullopt;
    }
    return value->get<bool>();
}

std::optional<double> SettingsStore::number(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    const nlohmann::json* value = m_values->find(key);
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    // Integer values are numbers too and come back converted to double.
    return value->get<double>();
}

std::optional<SettingsStore::Data> SettingsStore::data(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    const nlohmann::json* value = m_values->find(key);
    // Only the exact shape that setData writes is accepted: an object with one key holding a
    // string. A text that is not strictly valid base64 also gives nullopt.
    if (value == nullptr || !value->is_object() || value->size() != 1 || !value->contains(kDataKey) ||
        !(*value)[kDataKey].is_string()) {
        return std::nullopt;
    }
    return fromBase64((*value)[kDataKey].get<std::string>());
}

void SettingsStore::setString(const std::string& key, const std::string& value) {
    std::lock_guard lock(m_mutex);
    m_values->object[key] = value;
    saveLocked();
}

void SettingsStore::setBoolean(const std::string& key, bool value) {
    std::lock_guard lock(m_mutex);
    m_values->object[key] = value;
    saveLocked();
}

void SettingsStore::setNumber(const std::string& key, double value) {
    std::lock_guard lock(m_mutex);
    // JSON cannot hold NaN or infinity, so such a value removes the key instead of being stored.
    if (std::isfinite(value)) {
        m_values->object[key] = value;
    } else {
        m_values->object.erase(key);
    }
    saveLocked();
}

void SettingsStore::setData(const std::string& key, const Data& value) {
    std::lock_guard lock(m_mutex);
    // Wrapped in an object so that a data value never reads back through string().
    m_values->object[key] = {{kDataKey, base64(value)}};
    saveLocked();
}

void SettingsStore::remove(const std::string& key) {
    std::lock_guard lock(m_mutex);
    // Saving only when a key was erased means that removing an absent key leaves the file
    // untouched.
    if (m_values->object.erase(key) > 0) {
        saveLocked();
    }
}

bool SettingsStore::contains(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    return m_values->find(key) != nullptr;
}

std::vector<std::string> SettingsStore::keys() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> result;
    // nlohmann::json keeps object keys sorted by default, so the keys come back in that order.
    for (const auto& [key, value] : m_values->object.items()) {
        result.push_back(key);
    }
    return result;
}

// Every caller holds m_mutex, so the file is written from one consistent object.
void SettingsStore::saveLocked() {
    if (!m_file) {
        return;
    }
    try {
        replaceFile(*m_file, fileText(m_values->object));
    } catch (const std::exception& error) {
        std::cerr << "Settings not saved: " << error.what() << '\n';
    }
}

} // namespace lumra
