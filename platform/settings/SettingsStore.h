#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

// A program's small persistent settings, in place of user defaults: typed
// values under text keys, kept in one JSON file that every change rewrites
// atomically (a temporary file renamed over it), so a crash leaves either the
// old or the new file, never a torn one. Thread-safe. A value read under the
// wrong type counts as absent. Writes never throw: a change that cannot reach
// the disk stays in memory for this process and goes out with the next change
// that can.
class SettingsStore {
public:
    using Data = std::vector<uint8_t>;

    // The store of `program`: settings.json in the folder named after it
    // under $XDG_CONFIG_HOME, or ~/.config when that variable is unset, empty
    // or relative. Throws std::invalid_argument for a program name that is not
    // one plain path component.
    static std::unique_ptr<SettingsStore> forProgram(const std::string& program);
    static std::filesystem::path programFile(const std::string& program);

    // Reads `file` when it exists; a missing or unreadable file starts empty.
    // A damaged one (not a JSON object, or nested deeper than 64 levels,
    // which no setting is) is renamed to "<file>.damaged" and logged, and
    // the store starts empty. The first change writes the file anew, making
    // the folder when needed.
    explicit SettingsStore(std::filesystem::path file);
    // A store that lives in memory only, for tests.
    static std::unique_ptr<SettingsStore> inMemory();

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;
    ~SettingsStore();

    std::optional<std::string> string(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;
    std::optional<Data> data(const std::string& key) const;

    void setString(const std::string& key, const std::string& value);
    void setBoolean(const std::string& key, bool value);
    // Infinity and not-a-number cannot be stored: the key is removed instead.
    void setNumber(const std::string& key, double value);
    void setData(const std::string& key, const Data& value);
    void remove(const std::string& key);

    bool contains(const std::string& key) const;
    // Every key, sorted.
    std::vector<std::string> keys() const;
    // The file, or nullopt for a store in memory.
    const std::optional<std::filesystem::path>& file() const { return m_file; }

private:
    struct Values;
    explicit SettingsStore(std::optional<std::filesystem::path> file);
    // Writes the file; called with m_mutex held, so that files reach the
    // disk in the order of the changes.
    void saveLocked();

    const std::optional<std::filesystem::path> m_file;
    mutable std::mutex m_mutex;
    std::unique_ptr<Values> m_values;
};

} // namespace lumra
