#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumra {

// The viewer program's entry: builds the platform's services, hands the
// command line to FinalCutViewer and runs the event loop until the reveal
// ends. Started as "LumraFinalCutViewer <request file>" when the workspace
// opens a request with it, or "LumraFinalCutViewer --request <path>".
class FinalCutViewerMain {
public:
    FinalCutViewerMain() = delete;

    static int run(int argc, char** argv);

    // The documents that the command line opens: every argument, unless the
    // "--request" option is used, which opens none.
    static std::vector<std::filesystem::path> documents(const std::vector<std::string>& arguments);
    // $XDG_CACHE_HOME when absolute, else the home folder's ".cache".
    static std::filesystem::path cachesFolder();
};

} // namespace lumra
