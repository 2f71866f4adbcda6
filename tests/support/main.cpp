// Runs the fake library service until SIGINT or SIGTERM, for end-to-end runs:
//   lumra-fake-service [--port N] [--data-dir DIR]
// Prints "port=<n>" once it listens.

#include "FakeLibraryService.h"

#include <pthread.h>
#include <signal.h>

#include <charconv>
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
    std::cerr << "usage: " << program << " [--port N] [--data-dir DIR]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    lumra::testing::FakeLibraryService::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (i + 1 >= argc) {
            return usage(argv[0]);
        }
        if (argument == "--port") {
            const std::optional<uint16_t> port = parsePort(argv[++i]);
            if (!port) {
                return usage(argv[0]);
            }
            options.port = *port;
        } else if (argument == "--data-dir") {
            options.dataDirectory = argv[++i];
            if (options.dataDirectory.empty()) {
                return usage(argv[0]);
            }
        } else {
            return usage(argv[0]);
        }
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
        std::cout << "port=" << service.port() << std::endl;
        int received = 0;
        sigwait(&stopSignals, &received);
    } catch (const std::exception& error) {
        std::cerr << "lumra-fake-service: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
