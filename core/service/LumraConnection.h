#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace lumra {

// Where the library service is: its port on 127.0.0.1 and its data folder,
// under which the service leaves the access token.
class LumraConnection {
public:
    using Environment = std::map<std::string, std::string>;

    LumraConnection(std::filesystem::path dataDirectory, uint16_t port);

    static constexpr uint16_t kDefaultPort = 59666;

    // From LUMRA_NLE_DAEMON_PORT (`defaultPort` when absent) and
    // LUMRA_NLE_DATA_DIR (a present, empty variable counts as present). Throws
    // "Invalid Lumra port." for a port that is not a whole decimal number from
    // 1 to 65535, and the account error of accountHome() even when the data
    // folder comes from the environment.
    static LumraConnection installed(const Environment& environment, const std::string& appBundleIdentifier,
                                     uint16_t defaultPort = kDefaultPort);
    // The same, with the whole environment of the running process.
    static LumraConnection installed(const std::string& appBundleIdentifier, uint16_t defaultPort = kDefaultPort);
    static Environment processEnvironment();

    // The account's home folder from the password database, never $HOME.
    static std::filesystem::path accountHome();

    const std::filesystem::path& dataDirectory() const { return m_dataDirectory; }
    uint16_t port() const { return m_port; }

    // "http://127.0.0.1:<port><path>".
    std::string endpoint(const std::string& path) const;
    // The token file: daemon/lumra-daemon-0x<hex port>.auth under the data folder.
    std::filesystem::path tokenFile() const;
    // Reads and checks the token anew on every call. authorizationRequired when
    // the file is not a readable regular file, is over 128 bytes or is not
    // UTF-8; invalidAuthentication when the trimmed text is not 64 hex digits;
    // serviceUnavailable when this process has no descriptor or memory left
    // to read it, which says nothing about the token.
    std::string authentication() const;

private:
    std::filesystem::path m_dataDirectory;
    uint16_t m_port;
};

} // namespace lumra
