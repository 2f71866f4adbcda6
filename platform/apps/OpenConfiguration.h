#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lumra {

// How the workspace opens an application, and with which documents.
struct OpenConfiguration {
    enum class Instance {
        // A new process even when the application already runs.
        New,
        // Use a running process of the application when there is one and no
        // documents are given; otherwise start one.
        Existing,
    };
    enum class Activation {
        Activate,
        Background,
    };

    // Each document is given to the application as one argument.
    std::vector<std::filesystem::path> documents;
    Instance instance = Instance::Existing;
    Activation activation = Activation::Activate;
    // Added to (or replacing in) the caller's environment.
    std::map<std::string, std::string> environment;
};

} // namespace lumra
