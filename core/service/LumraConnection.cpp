#include "service/LumraConnection.h"

#include "service/LocalResourceShortage.h"
#include "service/LumraError.h"

#include <utf8proc.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace lumra {

namespace {

constexpr const char* kPortVariable = "LUMRA_NLE_DAEMON_PORT";
constexpr const char* kDataDirectoryVariable = "LUMRA_NLE_DATA_DIR";
constexpr size_t kMaximumTokenFileSize = 128;
constexpr size_t kTokenLength = 64;

// A whole decimal number: one optional sign, then ASCII digits only. Parsed by
// hand so that neither the locale nor white space skipping can widen what is
// accepted. A minus sign only ever yields 0 ("-0").
std::optional<uint16_t> parsePort(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535) {
            return std::nullopt; // stops before a long digit string can overflow
        }
    }
    if (negative && value != 0) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
// Each decoded code point comes with the byte offset where it starts.
struct CodePoint {
    size_t offset;
    char32_t value;
};

std::optional<std::vector<CodePoint>> decodeUtf8(std::string_view bytes) {
    std::vector<CodePoint> points;
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        size_t length = 0;
        char32_t value = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1F;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0F;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07;
            minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        if (bytes.size() - i < length) {
            return std::nullopt;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            value = (value << 6) | (next & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return std::nullopt;
        }
        points.push_back({i, value});
        i += length;
    }
    return points;
}

bool isWhiteSpaceOrLineBreak(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) {
        return true;
    }
    const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
           category == UTF8PROC_CATEGORY_ZP;
}

// The text between leading and trailing white space; nullopt when the bytes are
// not UTF-8.
std::optional<std::string> trimmedUtf8(const std::string& bytes) {
    const std::optional<std::vector<CodePoint>> points = decodeUtf8(bytes);
    if (!points) {
        return std::nullopt;
    }
    size_t first = 0;
    while (first < points->size() && isWhiteSpaceOrLineBreak((*points)[first].value)) {
        ++first;
    }
    size_t last = points->size();
    while (last > first && isWhiteSpaceOrLineBreak((*points)[last - 1].value)) {
        --last;
    }
    if (first == last) {
        return std::string();
    }
    const size_t begin = (*points)[first].offset;
    const size_t end = last < points->size() ? (*points)[last].offset : bytes.size();
    return bytes.substr(begin, end - begin);
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// A read of the token file that failed because this process has no
// descriptor or memory left: the token may well be there.
[[noreturn]] void failForShortage(int error) {
    LocalResourceShortage::noteFailure("reading the access token file", error);
    throw LumraError::serviceUnavailable();
}

// At most limit + 1 bytes of a regular file, so that an oversized file is
// recognised without reading it whole; nothing when it cannot be read.
// Non-blocking open and the regular-file check keep a FIFO or a device at the
// token's path from stalling the caller.
std::optional<std::string> readSmallRegularFile(const std::filesystem::path& path, size_t limit) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (LocalResourceShortage::isShortage(errno)) {
            failForShortage(errno);
        }
        return std::nullopt;
    }
    LocalResourceShortage::ended();
    const FileDescriptor file(fd);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    std::string bytes(limit + 1, '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (LocalResourceShortage::isShortage(errno)) {
                failForShortage(errno);
            }
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<size_t>(count);
    }
    bytes.resize(filled);
    return bytes;
}

std::filesystem::path directoryFromEnvironment(const std::string& value) {
    std::filesystem::path path(value);
    if (path.is_absolute()) {
        return path;
    }
    // Relative to the working directory of the moment, as given: no "~"
    // expansion and no normalisation.
    std::error_code error;
    const std::filesystem::path workingDirectory = std::filesystem::current_path(error);
    if (error) {
        return path;
    }
    return workingDirectory / path;
}

} // namespace

LumraConnection::LumraConnection(std::filesystem::path dataDirectory, uint16_t port)
    : m_dataDirectory(std::move(dataDirectory)), m_port(port) {}

LumraConnection LumraConnection::installed(const Environment& environment, const std::string& appBundleIdentifier,
                                           uint16_t defaultPort) {
    const auto portEntry = environment.find(kPortVariable);
    const std::string portText = portEntry != environment.end() ? portEntry->second : std::to_string(defaultPort);
    const std::optional<uint16_t> port = parsePort(portText);
    if (!port || *port == 0) {
        throw LumraError::message("Invalid Lumra port.");
    }

    // Looked up even when the environment names the folder, so that a broken
    // account fails the same way whichever folder is used.
    const std::filesystem::path defaultDirectory =
        accountHome() / "Library" / "Application Support" / appBundleIdentifier;

    const auto directoryEntry = environment.find(kDataDirectoryVariable);
    if (directoryEntry != environment.end()) {
        return LumraConnection(directoryFromEnvironment(directoryEntry->second), *port);
    }
    return LumraConnection(defaultDirectory, *port);
}

LumraConnection LumraConnection::installed(const std::string& appBundleIdentifier, uint16_t defaultPort) {
    return installed(processEnvironment(), appBundleIdentifier, defaultPort);
}

LumraConnection::Environment LumraConnection::processEnvironment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const size_t separator = text.find('=');
        if (separator == std::string_view::npos) {
            continue;
        }
        // The first of duplicate entries wins, as with getenv().
        environment.emplace(std::string(text.substr(0, separator)), std::string(text.substr(separator + 1)));
    }
    return environment;
}

std::filesystem::path LumraConnection::accountHome() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
    struct passwd entry {};
    struct passwd* result = nullptr;
    int status = 0;
    while ((status = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (status != 0 || result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] == '\0') {
        throw LumraError::message("The local account directory is unavailable.");
    }
    return std::filesystem::path(result->pw_dir);
}

std::string LumraConnection::endpoint(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::filesystem::path LumraConnection::tokenFile() const {
    char name[32];
    std::snprintf(name, sizeof name, "lumra-daemon-%#x.auth", static_cast<unsigned>(m_port));
    return m_dataDirectory / "daemon" / name;
}

std::string LumraConnection::authentication() const {
    const std::optional<std::string> bytes = readSmallRegularFile(tokenFile(), kMaximumTokenFileSize);
    if (!bytes || bytes->size() > kMaximumTokenFileSize) {
        throw LumraError::authorizationRequired();
    }
    const std::optional<std::string> token = trimmedUtf8(*bytes);
    if (!token) {
        throw LumraError::authorizationRequired();
    }
    if (token->size() != kTokenLength) {
        throw LumraError::invalidAuthentication();
    }
    for (const char c : *token) {
        if (!isHexDigit(c)) {
            throw LumraError::invalidAuthentication();
        }
    }
    return *token;
}

} // namespace lumra
