#pragma once

#include <string>
#include <system_error>

namespace lumra {

// The platform's failure to start an application: the bundle cannot be read
// or its program cannot be run. what() names the application, never a path.
class ApplicationLaunchError : public std::system_error {
public:
    ApplicationLaunchError(std::error_code code, const std::string& applicationName)
        : std::system_error(code, applicationName + " could not be launched") {}
};

} // namespace lumra
