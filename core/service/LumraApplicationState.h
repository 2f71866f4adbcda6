#pragma once

namespace lumra {

// The Lumra application of the current connection, as the connection
// coordinator sees it.
enum class LumraApplicationState {
    Closed,          // installed, not running
    Open,            // running
    NotInstalled,    // cannot be found
    ExternalProfile, // the service is not the installed application's own profile
};

} // namespace lumra
