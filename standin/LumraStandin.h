#pragma once

#include "FakeLibraryService.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumra::standin {

// The program of the Lumra application's stand-in: the library service with
// its fixture library, until SIGINT or SIGTERM, which end it at any moment,
// while it prepares the library too.
//   Lumra [--port N] [--data-dir DIR] [FILE...]
// Other arguments are files it was asked to open; it ignores them. Prints
// "port=<n>" once it answers.
class LumraStandin {
public:
    using Environment = std::map<std::string, std::string>;

    LumraStandin() = delete;

    // Where the service listens and keeps its data, most specific first:
    // - the options --port and --data-dir;
    // - LUMRA_DAEMON_PORT, the port that an application is opened with, and
    //   LUMRA_FAKE_DATA_DIR (ignored when empty);
    // - run from a bundle whose property list carries an identifier, the
    //   installed application's defaults that the panel looks for: port 59666
    //   and "Library/Application Support/<identifier>" under the account home;
    // - otherwise an ephemeral port and a temporary folder.
    // It keeps no record of the requests that arrive.
    // `bundle` is the bundle that holds the program, if any. Throws
    // std::invalid_argument with a sentence for an option without its value,
    // an unknown option, an empty folder or a port that is not a whole number
    // up to 65535.
    static FakeLibraryService::Options options(const std::vector<std::string>& arguments,
                                               const Environment& environment,
                                               const std::optional<std::filesystem::path>& bundle);

    static int run(int argc, char** argv);
};

} // namespace lumra::standin
