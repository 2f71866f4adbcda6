/*
 * Tests LumraConnection. installed() picks the port and data folder from an environment map or
 * from the process environment, endpoint() and tokenFile() derive addresses from the port, and
 * authentication() reads and validates the token file. ScopedVariable sets process variables and
 * puts the old state back, and TemporaryFolder gives each token test its own folder, removed with
 * its contents. authenticate() turns a token or a thrown LumraError kind into one Outcome value,
 * so each table case is a single EXPECT_EQ. The token tests also cover size limits, Unicode white
 * space, invalid UTF-8, links, unreadable files and FIFOs.
 */
#include "service/LumraConnection.h"

#include "service/LumraError.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumra {
namespace {

namespace fs = std::filesystem;

// Only shapes the default data folder, which sits under Application Support in a folder named
// after it.
const std::string kBundleIdentifier = "com.example.LumraTest";
// Mixed case on purpose: the token must come back exactly as written.
const std::string kToken = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

// Sets a process environment variable for the length of a test and puts the
// previous state back.
class ScopedVariable {
public:
    // Records whether the variable existed and its old value, then sets it. A null value unsets it
    // instead.
    ScopedVariable(const char* name, const char* value) : m_name(name) {
        if (const char* previous = std::getenv(name)) {
            m_previous = previous;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Puts back the old value, or unsets the variable if it was absent. A variable that existed
    // with an empty value counts as present, since getenv returns non-null for it.
    ~ScopedVariable() {
        if (m_previous) {
            ::setenv(m_name.c_str(), m_previous->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }
    // Copying is disabled so that exactly one destructor restores each variable.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string m_name;
    // nullopt means the variable was absent before this object set it.
    std::optional<std::string> m_previous;
};

// A unique folder made by mkdtemp, deleted with everything in it when the object is destroyed.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "lumra-connection-XXXXXX").string();
        // mkdtemp replaces XXXXXX in the string in place, so pattern holds the real name
        // afterwards. A failure throws instead of leaving an empty path.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~TemporaryFolder() {
        // Errors go into this error_code, so cleanup never throws from the destructor.
        std::error_code ignored;
        // Owner permissions on the folder itself are added back before removal, so that its
        // entries can be deleted.
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Replaces the whole file, creating parent folders first. A failed ASSERT here ends only this
// helper, not the calling test.
void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// The token, or the kind of LumraError thrown.
struct Outcome {
    // Exactly one of the two is set, depending on which helper below built the Outcome.
    std::optional<std::string> token;
    std::optional<LumraError::Kind> error;
    // The defaulted comparison lets EXPECT_EQ compare whole outcomes.
    bool operator==(const Outcome&) const = default;
};

Outcome accepted(const std::string& token) { return {token, std::nullopt}; }
Outcome refused(LumraError::Kind kind) { return {std::nullopt, kind}; }

// Any LumraError becomes its kind. Other exception types propagate and fail the test.
Outcome authenticate(const LumraConnection& connection) {
    try {
        return accepted(connection.authentication());
    } catch (const LumraError& error) {
        return refused(error.kind());
    }
}

// Found by GoogleTest through argument-dependent lookup, so failures show the token in quotes or
// the error kind as a number.
void PrintTo(const Outcome& outcome, std::ostream* out) {
    if (outcome.token) {
        *out << "token \"" << *outcome.token << "\"";
    } else if (outcome.error) {
        *out << "error kind " << static_cast<int>(*outcome.error);
    }
}

// In these tests, AuthorizationRequired covers a file that cannot be read, is not a regular file,
// is over 128 bytes, or is not valid UTF-8. InvalidAuthentication covers text that reads but is
// not 64 hex digits after trimming.
const Outcome kAuthorizationRequired = refused(LumraError::Kind::AuthorizationRequired);
const Outcome kInvalidAuthentication = refused(LumraError::Kind::InvalidAuthentication);

// --- installed() ---------------------------------------------------------------

TEST(LumraConnectionInstalled, PortTexts) {
    struct Case {
        std::optional<std::string> text; // nullopt: the variable is absent
        std::optional<uint16_t> port;    // nullopt: "Invalid Lumra port."
    };
    // Accepted forms are one optional leading "+" and any number of leading zeros. Anything else
    // is rejected: white space, hex, a minus sign, 0, values above 65535, non-ASCII digits, and an
    // embedded NUL.
    const std::vector<Case> cases = {
        {std::nullopt, 59666},
        {"59666", 59666},
        {"+59666", 59666},
        {"059666", 59666},
        {"0000000000000000000000059666", 59666},
        {"65535", 65535},
        {"1", 1},
        {"", std::nullopt},
        {" 59666", std::nullopt},
        {"59666 ", std::nullopt},
        {"59666\n", std::nullopt},
        {"0x1F", std::nullopt},
        {"1F", std::nullopt},
        {"65536", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"0", std::nullopt},
        {"-0", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"++1", std::nullopt},
        {"+-1", std::nullopt},
        {"1.0", std::nullopt},
        {"5 9666", std::nullopt},
        {"\xD9\xA5", std::nullopt}, // ARABIC-INDIC DIGIT FIVE
        {std::string("1\0", 2), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? "\"" + *c.text + "\"" : "absent");
        // The data folder is always present here, so only the port text varies between cases.
        LumraConnection::Environment environment = {{"LUMRA_NLE_DATA_DIR", "/srv/lumra"}};
        if (c.text) {
            environment["LUMRA_NLE_DAEMON_PORT"] = *c.text;
        }
        if (c.port) {
            const LumraConnection connection = LumraConnection::installed(environment, kBundleIdentifier);
            EXPECT_EQ(connection.port(), *c.port);
            EXPECT_EQ(connection.dataDirectory(), fs::path("/srv/lumra"));
        } else {
            // A valid port must not throw, and an invalid one must throw exactly this message. Any
            // other exception type escapes and fails the test.
            try {
                LumraConnection::installed(environment, kBundleIdentifier);
                ADD_FAILURE() << "accepted";
            } catch (const LumraError& error) {
                EXPECT_TRUE(error.isMessage("Invalid Lumra port.")) << error.what();
            }
        }
    }
}

// With an empty environment: port 59666, and a folder under the account's Application Support. The
// token file name uses the port in lowercase hex with 0x, so 59666 gives 0xe912.
TEST(LumraConnectionInstalled, DefaultsToApplicationSupportFolderOfTheBundle) {
    const LumraConnection connection = LumraConnection::installed(LumraConnection::Environment{}, kBundleIdentifier);
    const fs::path expected = LumraConnection::accountHome() / "Library/Application Support" / kBundleIdentifier;
    EXPECT_EQ(connection.port(), 59666);
    EXPECT_EQ(connection.dataDirectory(), expected);
    EXPECT_EQ(connection.tokenFile(), expected / "daemon/lumra-daemon-0xe912.auth");
}

// The third argument replaces 59666 only when the variable is absent. A default of 0 is rejected
// just like the text "0".
TEST(LumraConnectionInstalled, AConfiguredDefaultPortStandsOnlyForAnAbsentVariable) {
    EXPECT_EQ(LumraConnection::installed({}, kBundleIdentifier, 21347).port(), 21347);
    EXPECT_EQ(LumraConnection::installed({{"LUMRA_NLE_DAEMON_PORT", "59666"}}, kBundleIdentifier, 21347).port(), 59666);
    EXPECT_THROW(LumraConnection::installed({}, kBundleIdentifier, 0), LumraError);
}

TEST(LumraConnectionInstalled, DataFolderFromEnvironmentIsTakenAsGiven) {
    const fs::path workingDirectory = fs::current_path();
    struct Case {
        std::string value;
        std::string expected;
    };
    // Relative values are joined to the working directory. No value is normalised, so trailing
    // slashes, "..", and "." stay as written.
    const std::vector<Case> cases = {
        // No "~" expansion: a folder named "~" under the working directory.
        {"~/lumra", (workingDirectory / "~/lumra").string()},
        {"relative/lumra", (workingDirectory / "relative/lumra").string()},
        {"/srv/lumra/", "/srv/lumra/"},
        {"/srv/a/../lumra", "/srv/a/../lumra"},
        {"/srv/./lumra", "/srv/./lumra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const LumraConnection connection =
            LumraConnection::installed({{"LUMRA_NLE_DATA_DIR", c.value}}, kBundleIdentifier);
        EXPECT_EQ(connection.dataDirectory().string(), c.expected);
        EXPECT_EQ(connection.port(), 59666);
    }

    // Present but empty still counts as present: the working directory.
    const LumraConnection empty = LumraConnection::installed({{"LUMRA_NLE_DATA_DIR", ""}}, kBundleIdentifier);
    // fs::equivalent compares the folder itself, so the exact spelling of the returned path does
    // not matter.
    EXPECT_TRUE(fs::equivalent(empty.dataDirectory(), workingDirectory)) << empty.dataDirectory();
}

// processEnvironment copies every variable. "a=b=c" shows that each entry splits at its first "=",
// and empty values are kept rather than dropped.
TEST(LumraConnectionInstalled, ReadsTheWholeProcessEnvironment) {
    const ScopedVariable port("LUMRA_NLE_DAEMON_PORT", "+01234");
    const ScopedVariable folder("LUMRA_NLE_DATA_DIR", "/srv/from-environment");
    const ScopedVariable withEquals("LUMRA_CONNECTION_TEST_VALUE", "a=b=c");
    const ScopedVariable empty("LUMRA_CONNECTION_TEST_EMPTY", "");

    const LumraConnection::Environment environment = LumraConnection::processEnvironment();
    EXPECT_EQ(environment.at("LUMRA_CONNECTION_TEST_VALUE"), "a=b=c");
    EXPECT_EQ(environment.at("LUMRA_CONNECTION_TEST_EMPTY"), "");

    // This overload reads the process environment: "+01234" parses to 1234.
    const LumraConnection connection = LumraConnection::installed(kBundleIdentifier);
    EXPECT_EQ(connection.port(), 1234);
    EXPECT_EQ(connection.dataDirectory(), fs::path("/srv/from-environment"));
}

// An empty port variable in the real environment is invalid, not treated as absent.
TEST(LumraConnectionInstalled, EmptyPortVariableInProcessEnvironmentIsInvalid) {
    const ScopedVariable port("LUMRA_NLE_DAEMON_PORT", "");
    try {
        LumraConnection::installed(kBundleIdentifier);
        ADD_FAILURE() << "accepted";
    } catch (const LumraError& error) {
        EXPECT_TRUE(error.isMessage("Invalid Lumra port.")) << error.what();
    }
}

// accountHome comes from the password database entry for the real uid and ignores HOME. Accounts
// without a home folder there are skipped.
TEST(LumraConnectionAccountHome, ComesFromPasswordDatabaseNotHome) {
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') {
        GTEST_SKIP() << "this account has no home folder in the password database";
    }
    const std::string expected = entry->pw_dir;
    // HOME points somewhere else, so a result built from HOME would differ from the expected one.
    const ScopedVariable home("HOME", "/nonexistent/lumra-home");
    EXPECT_EQ(LumraConnection::accountHome(), fs::path(expected));
    const LumraConnection connection = LumraConnection::installed(LumraConnection::Environment{}, kBundleIdentifier);
    EXPECT_EQ(connection.dataDirectory(), fs::path(expected) / "Library/Application Support" / kBundleIdentifier);
}

// --- endpoint() and tokenFile() ------------------------------------------------

TEST(LumraConnectionAddresses, EndpointAndTokenFileName) {
    struct Case {
        uint16_t port;
        std::string path;
        std::string endpoint;
        std::string tokenName;
    };
    const std::vector<Case> cases = {
        {59666, "/v1/health", "http://127.0.0.1:59666/v1/health", "lumra-daemon-0xe912.auth"},
        {1, "/v1/rpc-json", "http://127.0.0.1:1/v1/rpc-json", "lumra-daemon-0x1.auth"},
        {65535, "/v1/health", "http://127.0.0.1:65535/v1/health", "lumra-daemon-0xffff.auth"},
        {80, "/v1/health", "http://127.0.0.1:80/v1/health", "lumra-daemon-0x50.auth"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const LumraConnection connection("/srv/lumra", c.port);
        EXPECT_EQ(connection.endpoint(c.path), c.endpoint);
        EXPECT_EQ(connection.tokenFile(), fs::path("/srv/lumra/daemon") / c.tokenName);
    }
}

// --- authentication() ----------------------------------------------------------

class LumraConnectionToken : public ::testing::Test {
protected:
    // Declared before m_connection, which uses its path, so it is constructed first.
    TemporaryFolder m_folder;
    LumraConnection m_connection{m_folder.path(), 59666};
};

TEST_F(LumraConnectionToken, FileContents) {
    std::string upper = kToken;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::string withG = kToken;
    // A non-hex letter inside the token. The space at index 32 below likewise splits the 64 digits
    // in the middle.
    withG[10] = 'g';
    std::string withSpace = kToken;
    withSpace[32] = ' ';

    struct Case {
        const char* name;
        std::string contents;
        Outcome expected;
    };
    // White space is trimmed from both ends, including Unicode white space. The 128-byte limit
    // counts the whole file in bytes, trimmed characters included: 64 digits plus 64 spaces pass,
    // while 65 spaces fail even though the token is valid.
    const std::vector<Case> cases = {
        {"bare", kToken, accepted(kToken)},
        {"line feed", kToken + "\n", accepted(kToken)},
        {"CR LF", kToken + "\r\n", accepted(kToken)},
        {"spaces and tabs", " \t " + kToken + "\t  \n", accepted(kToken)},
        {"VT and FF", "\v\f" + kToken + "\f\v", accepted(kToken)},
        {"next line U+0085", "\xC2\x85" + kToken + "\xC2\x85", accepted(kToken)},
        {"no-break and ideographic space", "\xC2\xA0" + kToken + "\xE3\x80\x80", accepted(kToken)},
        {"line and paragraph separators", "\xE2\x80\xA8" + kToken + "\xE2\x80\xA9", accepted(kToken)},
        {"upper case kept", upper + "\n", accepted(upper)},
        {"exactly 128 bytes", kToken + std::string(64, ' '), accepted(kToken)},
        {"exactly 128 bytes ending in a two-byte space", kToken + std::string(62, ' ') + "\xC2\xA0",
         accepted(kToken)},
        {"129 bytes", kToken + std::string(65, ' '), kAuthorizationRequired},
        {"129 bytes ending in a two-byte space", kToken + std::string(63, ' ') + "\xC2\xA0",
         kAuthorizationRequired},
        {"one mebibyte", kToken + std::string(1 << 20, '\n'), kAuthorizationRequired},
        {"empty", "", kInvalidAuthentication},
        {"only white space", " \n\t", kInvalidAuthentication},
        {"63 digits", kToken.substr(0, 63), kInvalidAuthentication},
        {"65 digits", kToken + "0", kInvalidAuthentication},
        {"a g inside", withG, kInvalidAuthentication},
        {"a space inside", withSpace, kInvalidAuthentication},
        {"zero-width space is not white space", "\xE2\x80\x8B" + kToken, kInvalidAuthentication},
        {"byte order mark is not white space", "\xEF\xBB\xBF" + kToken, kInvalidAuthentication},
        {"trailing NUL", kToken + std::string(1, '\0'), kInvalidAuthentication},
        {"invalid byte", kToken + "\xFF", kAuthorizationRequired},
        {"overlong space", "\xC0\xA0" + kToken, kAuthorizationRequired},
        {"surrogate", kToken + "\xED\xA0\x80", kAuthorizationRequired},
        {"truncated sequence", kToken + "\xE2\x80", kAuthorizationRequired},
        {"beyond U+10FFFF", kToken + "\xF4\x90\x80\x80", kAuthorizationRequired},
        {"lone continuation byte", "\x80" + kToken, kAuthorizationRequired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // writeFile truncates, so each case fully replaces the file left by the one before.
        writeFile(m_connection.tokenFile(), c.contents);
        EXPECT_EQ(authenticate(m_connection), c.expected);
    }
}

// authentication() reads the file again on every call, so a rewritten token is seen at once.
TEST_F(LumraConnectionToken, ReadAgainOnEveryCall) {
    writeFile(m_connection.tokenFile(), kToken);
    EXPECT_EQ(m_connection.authentication(), kToken);
    const std::string replacement(64, 'e');
    writeFile(m_connection.tokenFile(), replacement + "\n");
    EXPECT_EQ(m_connection.authentication(), replacement);
}

// A token written for port 1 goes to another file name, so the connection on 59666 still finds no
// file.
TEST_F(LumraConnectionToken, UsesTheFileOfItsOwnPort) {
    writeFile(LumraConnection(m_folder.path(), 1).tokenFile(), kToken);
    EXPECT_EQ(authenticate(m_connection), kAuthorizationRequired);
    EXPECT_EQ(authenticate(LumraConnection(m_folder.path(), 1)), accepted(kToken));
}

TEST_F(LumraConnectionToken, WhatLiesAtThePath) {
    const fs::path tokenFile = m_connection.tokenFile();
    const fs::path elsewhere = m_folder.path() / "elsewhere.auth";
    writeFile(elsewhere, kToken + "\n");

    struct Case {
        const char* name;
        std::function<void()> arrange;
        Outcome expected;
    };
    // Symbolic links are followed: a link to a regular token file is accepted, but a dangling link
    // or a link to a device is not.
    const std::vector<Case> cases = {
        {"missing", [] {}, kAuthorizationRequired},
        {"a folder", [&] { fs::create_directories(tokenFile); }, kAuthorizationRequired},
        {"symbolic link to a token file", [&] { fs::create_symlink(elsewhere, tokenFile); }, accepted(kToken)},
        {"dangling symbolic link", [&] { fs::create_symlink(m_folder.path() / "none", tokenFile); },
         kAuthorizationRequired},
        // Reads as empty, which would pass for a short file without the
        // regular-file check.
        {"symbolic link to /dev/null", [&] { fs::create_symlink("/dev/null", tokenFile); }, kAuthorizationRequired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The daemon folder is recreated empty, removing the folder or link the previous case left
        // at the token path.
        fs::remove_all(tokenFile.parent_path());
        fs::create_directories(tokenFile.parent_path());
        c.arrange();
        EXPECT_EQ(authenticate(m_connection), c.expected);
    }
}

TEST_F(LumraConnectionToken, UnreadableFile) {
    // Permission bits do not stop the superuser from reading, so the test would not be meaningful
    // as root.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    writeFile(m_connection.tokenFile(), kToken);
    fs::permissions(m_connection.tokenFile(), fs::perms::none);
    EXPECT_EQ(authenticate(m_connection), kAuthorizationRequired);
}

TEST_F(LumraConnectionToken, FifoDoesNotBlock) {
    const fs::path tokenFile = m_connection.tokenFile();
    fs::create_directories(tokenFile.parent_path());
    ASSERT_EQ(::mkfifo(tokenFile.c_str(), 0600), 0);

    // Runs on its own thread so that a blocking open or read on the FIFO cannot stall the wait
    // below.
    std::future<Outcome> outcome = std::async(std::launch::async, [this] { return authenticate(m_connection); });
    if (outcome.wait_for(testing::kHangBound) != std::future_status::ready) {
        ADD_FAILURE() << "authentication() blocked on a FIFO";
        // Give the blocked reader a writer that hangs up, so the test ends.
        const int writer = ::open(tokenFile.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
    }
    // get() waits for the thread. Without the writer above, a reader still blocked would hang the
    // test here.
    EXPECT_EQ(outcome.get(), kAuthorizationRequired);
}

} // namespace
} // namespace lumra
