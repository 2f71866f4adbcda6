#pragma once

#include "windowing/ViewController.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

// The program's table of view controller classes by plain name, so that a
// host can create the class that a bundle's property list names. Programs
// fill it at start; nothing is registered behind their back.
class ViewControllerRegistry {
public:
    // Made with a nib name (none: the controller builds its view in code)
    // and the bundle that holds its resources (none: the program's own).
    using Factory = std::function<std::unique_ptr<ViewController>(std::optional<std::string> nibName,
                                                                  std::optional<std::filesystem::path> bundle)>;

    // A second registration under a name replaces the first.
    void add(const std::string& name, Factory factory);
    bool contains(const std::string& name) const;
    std::vector<std::string> names() const;
    // Nothing for a name that is not registered; an empty name never is.
    std::unique_ptr<ViewController> make(const std::string& name, std::optional<std::string> nibName,
                                         std::optional<std::filesystem::path> bundle) const;

private:
    std::map<std::string, Factory> m_factories;
};

} // namespace lumra
