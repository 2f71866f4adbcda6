// Runs the fake library service until SIGINT or SIGTERM, for end-to-end runs:
//   lumra-fake-service [--port N] [--data-dir DIR] [FILE...]
// Without --port it listens on $LUMRA_DAEMON_PORT, the port an application is
// launched with, and without --data-dir it uses $LUMRA_FAKE_DATA_DIR, so that a
// test bundle whose program this is starts as the Lumra application would.
// Other arguments are files it was asked to open; it ignores them. It answers
// the library and selects methods from a small fixture library that it
// prepares in the data folder's "library" folder before it writes its token
// and accepts connections (the clips are rendered once per machine, then
// copied). Prints "port=<n>" once it listens.

#include "FakeLibraryService.h"
#include "FixtureLibrary.h"

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

namespace {

std::optional<uint16_t> parsePort(const char* text) {
    unsigned value = 0;
    const char* end = text + std::strlen(text);
    const auto [next, error] = std::from_chars(text, end, value);
    if (error != std::errc() || next != end || next == text || value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

int usage(const char* program) {
    std::cerr << "usage: " << program << " [--port N] [--data-dir DIR] [FILE...]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    lumra::testing::FakeLibraryService::Options options;
    options.start = lumra::testing::FakeLibraryService::Start::WhenStarted;
    bool portGiven = false;
    bool dataDirectoryGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--", 0) != 0) {
            continue; // a file to open
        }
        if (i + 1 >= argc) {
            return usage(argv[0]);
        }
        if (argument == "--port") {
            const std::optional<uint16_t> port = parsePort(argv[++i]);
            if (!port) {
                return usage(argv[0]);
            }
            options.port = *port;
            portGiven = true;
        } else if (argument == "--data-dir") {
            options.dataDirectory = argv[++i];
            if (options.dataDirectory.empty()) {
                return usage(argv[0]);
            }
            dataDirectoryGiven = true;
        } else {
            return usage(argv[0]);
        }
    }
    if (const char* port = std::getenv("LUMRA_DAEMON_PORT"); !portGiven && port != nullptr) {
        const std::optional<uint16_t> parsed = parsePort(port);
        if (!parsed) {
            std::cerr << "lumra-fake-service: invalid LUMRA_DAEMON_PORT\n";
            return 2;
        }
        options.port = *parsed;
    }
    if (const char* folder = std::getenv("LUMRA_FAKE_DATA_DIR"); !dataDirectoryGiven && folder != nullptr && *folder) {
        options.dataDirectory = folder;
    }

    // Blocked before the server starts its threads, so that only sigwait below
    // receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        lumra::testing::FakeLibraryService service(options);
        lumra::testing::FixtureLibrary library(service);
        library.populate();
        service.start();
        std::cout << "port=" << service.port() << std::endl;
        int received = 0;
        sigwait(&stopSignals, &received);
    } catch (const std::exception& error) {
        std::cerr << "lumra-fake-service: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
