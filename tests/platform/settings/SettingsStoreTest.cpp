/*
 * Tests a settings store that keeps typed values in a JSON object in memory and writes the whole
 * object to its file after each change. Each test gets a fresh folder under the test temp
 * directory. Values are checked after reopening, under concurrent writers, with unreadable or
 * too-deep files, when a write fails and with text that is not UTF-8. The file-less in-memory
 * store and the XDG rules that place a program's file are covered too.
 */
#include "settings/SettingsStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumra {
namespace {

namespace fs = std::filesystem;

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::path(::testing::TempDir()) /
                   ("settings-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes what an earlier, interrupted run left, so each test starts with no file.
        fs::remove_all(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // The file sits in a subfolder that does not exist yet, so the first write has to create it.
    fs::path file() const { return m_folder / "program" / "settings.json"; }

    // Parses the file as it is on disk, apart from the store's own reading; it throws if the file
    // is not JSON.
    static nlohmann::json onDisk(const fs::path& path) {
        std::ifstream stream(path);
        return nlohmann::json::parse(stream);
    }

    fs::path m_folder;
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedVariable {
public:
    // An empty optional unsets the variable; any old value is kept for the destructor.
    ScopedVariable(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    // Only the name pointer is kept, so the name must outlive this object; the string literals
    // used here do.
    ~ScopedVariable() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST_F(SettingsStoreTest, TypedValuesSurviveReopeningAndStayApart) {
    SettingsStore::Data bytes;
    // Bytes 255 down to 0 cover every byte value, including zero and bytes that are never valid
    // UTF-8.
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<uint8_t>(255 - i));
    }
    {
        SettingsStore store(file());
        EXPECT_FALSE(fs::exists(file()));  // nothing written before the first change
        store.setString("text", "Final Cut selects ✓");
        store.setString("empty", "");
        store.setBoolean("flag", false);
        store.setNumber("number", 0.1);
        store.setData("bytes", bytes);
        store.setData("none", {});
        store.setData("two", {0xFF, 0x00});
        store.setString("gone", "x");
        store.remove("gone");
        // Removing a key that was never set is not an error.
        store.remove("never there");
    }
    const SettingsStore store(file());
    EXPECT_EQ(store.string("text"), "Final Cut selects ✓");
    EXPECT_EQ(store.string("empty"), "");
    EXPECT_EQ(store.boolean("flag"), false);
    // Exact equality: 0.1 must be written with enough digits to read back as the same double.
    EXPECT_EQ(store.number("number"), 0.1);
    EXPECT_EQ(store.data("bytes"), bytes);
    EXPECT_EQ(store.data("none"), SettingsStore::Data());
    EXPECT_EQ(store.data("two"), (SettingsStore::Data{0xFF, 0x00}));
    EXPECT_FALSE(store.contains("gone"));
    // The keys come back in sorted order; "gone" was removed and "never there" was never added.
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"bytes", "empty", "flag", "none", "number", "text", "two"}));

    // A value read as another type is absent, not converted.
    EXPECT_EQ(store.string("flag"), std::nullopt);
    EXPECT_EQ(store.boolean("number"), std::nullopt);
    EXPECT_EQ(store.number("text"), std::nullopt);
    EXPECT_EQ(store.data("text"), std::nullopt);
    EXPECT_EQ(store.string("bytes"), std::nullopt);
}

TEST_F(SettingsStoreTest, EveryChangeReplacesTheFileWhole) {
    SettingsStore store(file());
    for (int i = 0; i < 20; ++i) {
        store.setNumber("count", i);
        // A fresh parse after each setNumber shows that every change is on disk before the call
        // returns.
        EXPECT_EQ(onDisk(file())["count"], i);
    }
    // Infinity has no JSON form, so setting it leaves the key absent both in memory and on disk.
    store.setNumber("count", std::numeric_limits<double>::infinity());
    EXPECT_FALSE(store.contains("count"));
    EXPECT_FALSE(onDisk(file()).contains("count"));
    // Only the file itself is left: every temporary file was renamed or removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsStoreTest, ChangesFromManyThreadsAllArrive) {
    {
        SettingsStore store(file());
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            // Four threads each write 25 distinct keys, so a lost update would show as fewer than
            // 100 keys on reopening.
            writers.emplace_back([&store, t] {
                for (int i = 0; i < 25; ++i) {
                    store.setString("k" + std::to_string(t) + "-" + std::to_string(i), std::to_string(i));
                }
            });
        }
        for (std::thread& writer : writers) {
            writer.join();
        }
    }
    EXPECT_EQ(SettingsStore(file()).keys().size(), 100u);
}

TEST_F(SettingsStoreTest, AnUnreadableFileStartsEmptyAndIsReplacedByTheNextChange) {
    // Malformed text, an array, a string and an empty file are all read as empty, because only a
    // JSON object is taken as settings.
    const std::string contents[] = {"{not json", "[1, 2]", "\"text\"", ""};
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        fs::create_directories(file().parent_path());
        std::ofstream(file()) << content;
        SettingsStore store(file());
        EXPECT_TRUE(store.keys().empty());
        store.setBoolean("fresh", true);
        EXPECT_EQ(onDisk(file()), (nlohmann::json{{"fresh", true}}));
    }
}

TEST_F(SettingsStoreTest, ADamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
    // Ten thousand nested arrays, far past the depth bound, which the store refuses to read.
    const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
    const std::string contents[] = {
        "{not json",
        "[1, 2]",
        "",
        R"({"key": )" + deep + "}",
        // One level past the bound, counting the object that holds the settings.
        R"({"key": )" + std::string(64, '[') + std::string(64, ']') + "}",
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.substr(0, 40));
        fs::create_directories(file().parent_path());
        std::ofstream(file()) << content;
        SettingsStore store(file());
        EXPECT_TRUE(store.keys().empty());
        // Opening the store moved the damaged file aside, so nothing stands at the path until the
        // next write.
        EXPECT_FALSE(fs::exists(file()));
        std::ifstream aside(file().string() + ".damaged");
        // The copy, named with ".damaged" after the full file name, holds the original bytes
        // unchanged.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), content);
        store.setBoolean("fresh", true);
        EXPECT_EQ(onDisk(file()), (nlohmann::json{{"fresh", true}}));
    }
}

TEST_F(SettingsStoreTest, ADeepValueIsRewrittenWithoutGrowing) {
    // As deep as a file may be: the settings object and 63 levels below it.
    const std::string deep = std::string(63, '[') + std::string(63, ']');
    const std::string content = R"({"nested": )" + deep + R"(, "other": 1})";
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << content;
    SettingsStore store(file());
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"nested", "other"}));
    store.setBoolean("flag", true);
    EXPECT_FALSE(fs::exists(file().string() + ".damaged"));
    // Adding one flag grows the file by less than 64 bytes, which leaves no room for a line or
    // indent per nested level.
    EXPECT_LT(fs::file_size(file()), content.size() + 64);
    // The nested value reads back unchanged and reopening shows all three keys, so the rewritten
    // file stays within the depth bound.
    EXPECT_EQ(onDisk(file())["nested"], nlohmann::json::parse(deep));
    EXPECT_EQ(SettingsStore(file()).keys(), (std::vector<std::string>{"flag", "nested", "other"}));
}

TEST_F(SettingsStoreTest, AFailedWriteKeepsTheValueInMemory) {
    fs::create_directories(m_folder);
    // A regular file where a folder is expected makes creating the parent folders fail.
    std::ofstream(m_folder / "blocker") << "a file where the folder should be";
    SettingsStore store(m_folder / "blocker" / "program" / "settings.json");
    // The failed write is not thrown, and the value stays readable from memory.
    EXPECT_NO_THROW(store.setString("key", "value"));
    EXPECT_EQ(store.string("key"), "value");
}

TEST_F(SettingsStoreTest, TextThatIsNotUTF8DoesNotStopTheWrite) {
    SettingsStore store(file());
    store.setString("good", "kept");
    // 0xFF never appears in UTF-8.
    store.setString("bad", std::string("a\xFF" "b"));
    const SettingsStore reopened(file());
    EXPECT_EQ(reopened.string("good"), "kept");
    // The bad byte is replaced by U+FFFD (EF BF BD) rather than stopping the write, as the
    // surviving "good" value also shows.
    EXPECT_EQ(reopened.string("bad"), "a\xEF\xBF\xBD" "b");
}

TEST_F(SettingsStoreTest, InMemoryStoresWriteNothing) {
    const std::unique_ptr<SettingsStore> store = SettingsStore::inMemory();
    store->setString("key", "value");
    EXPECT_EQ(store->string("key"), "value");
    EXPECT_EQ(store->file(), std::nullopt);
}

TEST_F(SettingsStoreTest, ProgramFilesLiveUnderTheXDGConfigFolder) {
    // HOME is fixed so that the fallback path below is predictable.
    const ScopedVariable home("HOME", (m_folder / "home").string());
    {
        const ScopedVariable config("XDG_CONFIG_HOME", (m_folder / "config").string());
        // An absolute XDG_CONFIG_HOME is the root: config/LumraFinalCut/settings.json.
        EXPECT_EQ(SettingsStore::programFile("LumraFinalCut"), m_folder / "config" / "LumraFinalCut" / "settings.json");
        const std::unique_ptr<SettingsStore> store = SettingsStore::forProgram("LumraFinalCut");
        store->setBoolean("written", true);
        // forProgram writes to that same path and creates the program folder on its first change.
        EXPECT_TRUE(fs::is_regular_file(m_folder / "config" / "LumraFinalCut" / "settings.json"));
    }
    // An unset, empty or relative XDG_CONFIG_HOME is ignored and HOME/.config is used instead.
    for (const std::optional<std::string>& unusable : {std::optional<std::string>(), std::optional<std::string>(""),
                                                       std::optional<std::string>("relative/config")}) {
        SCOPED_TRACE(unusable.value_or("(unset)"));
        const ScopedVariable config("XDG_CONFIG_HOME", unusable);
        EXPECT_EQ(SettingsStore::programFile("LumraSearch"), m_folder / "home" / ".config" / "LumraSearch" / "settings.json");
    }
    // A name that is empty, "." or "..", or that contains a slash, is rejected with
    // std::invalid_argument.
    for (const char* name : {"", ".", "..", "a/b", "/abs"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(SettingsStore::programFile(name), std::invalid_argument);
    }
}

} // namespace
} // namespace lumra
