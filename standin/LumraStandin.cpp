#include "LumraStandin.h"

#include "FixtureLibrary.h"

#include "apps/ApplicationBundle.h"
#include "reveal/RevealBundleMarker.h"
#include "service/LumraConnection.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace lumra::standin {

namespace {

uint16_t parsePort(const std::string& text, const std::string& what) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || next != end || text.empty() || value > 65535) {
        throw std::invalid_argument(what + " is not a port number: \"" + text + "\"");
    }
    return static_cast<uint16_t>(value);
}

// SIGINT and SIGTERM, taken by a thread of their own from before the start
// on: preparing the library may take long (clips rendered, files read), and
// a stop asked for meanwhile must not wait for it. Until the service serves,
// a stop ends the program at once, as the signal ends any program that does
// not take it; from then on, in order, through waitForStop().
class StopSignals {
public:
    // Blocks the signals in the calling thread, before any other is made, so
    // that every thread made after it leaves them to the watcher.
    static std::shared_ptr<StopSignals> watch() {
        auto signals = std::make_shared<StopSignals>();
        sigemptyset(&signals->m_set);
        sigaddset(&signals->m_set, SIGINT);
        sigaddset(&signals->m_set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals->m_set, nullptr);
        // Detached and holding its own share: a start that fails returns
        // from the program while the watcher still waits.
        std::thread([signals] { signals->takeOne(); }).detach();
        return signals;
    }

    void serving() {
        std::lock_guard lock(m_mutex);
        m_serving = true;
    }

    void waitForStop() {
        std::unique_lock lock(m_mutex);
        m_stopAsked.wait(lock, [this] { return m_stopping; });
    }

private:
    void takeOne() {
        int received = 0;
        while (sigwait(&m_set, &received) != 0) {
        }
        std::lock_guard lock(m_mutex);
        if (!m_serving) {
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, received);
            ::signal(received, SIG_DFL);
            pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
            ::raise(received);
        }
        m_stopping = true;
        m_stopAsked.notify_all();
    }

    sigset_t m_set{};
    std::mutex m_mutex;
    std::condition_variable m_stopAsked;
    bool m_serving = false;
    bool m_stopping = false;
};

std::optional<std::string> variable(const LumraStandin::Environment& environment, const char* name) {
    const auto found = environment.find(name);
    if (found == environment.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace

FakeLibraryService::Options LumraStandin::options(const std::vector<std::string>& arguments,
                                                  const Environment& environment,
                                                  const std::optional<std::filesystem::path>& bundle) {
    FakeLibraryService::Options options;
    options.start = FakeLibraryService::Start::WhenStarted;
    // It runs for as long as the user likes: what arrives is not kept.
    options.record = FakeLibraryService::Record::Nothing;
    if (bundle) {
        if (const auto application = ApplicationBundle::read(*bundle);
            application && !application->bundleIdentifier().empty()) {
            // The panel tells the installed application's own service by
            // exactly these two, so an opened stand-in must use them.
            const LumraConnection installed = LumraConnection::installed({}, application->bundleIdentifier());
            options.port = installed.port();
            options.dataDirectory = installed.dataDirectory();
        }
    }
    if (const auto port = variable(environment, "LUMRA_DAEMON_PORT")) {
        options.port = parsePort(*port, "LUMRA_DAEMON_PORT");
    }
    if (const auto folder = variable(environment, "LUMRA_FAKE_DATA_DIR"); folder && !folder->empty()) {
        options.dataDirectory = *folder;
    }
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.rfind("--", 0) != 0) {
            continue; // a file to open
        }
        if (argument != "--port" && argument != "--data-dir") {
            throw std::invalid_argument("unknown option " + argument);
        }
        if (i + 1 >= arguments.size()) {
            throw std::invalid_argument(argument + " needs a value");
        }
        const std::string& value = arguments[++i];
        if (argument == "--port") {
            options.port = parsePort(value, "--port");
        } else if (value.empty()) {
            throw std::invalid_argument("--data-dir needs a folder");
        } else {
            options.dataDirectory = value;
        }
    }
    return options;
}

int LumraStandin::run(int argc, char** argv) {
    const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "Lumra";
    FakeLibraryService::Options chosen;
    try {
        chosen = options(std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
                         LumraConnection::processEnvironment(), RevealBundleMarker::bundleLocation());
    } catch (const std::exception& error) {
        std::cerr << program << ": " << error.what() << "\n"
                  << "usage: " << program << " [--port N] [--data-dir DIR] [FILE...]\n";
        return 2;
    }

    const std::shared_ptr<StopSignals> stop = StopSignals::watch();
    try {
        FakeLibraryService service(std::move(chosen));
        FixtureLibrary library(service);
        library.populate();
        service.start();
        stop->serving();
        std::cout << "port=" << service.port() << std::endl;
        stop->waitForStop();
    } catch (const std::exception& error) {
        std::cerr << program << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace lumra::standin
