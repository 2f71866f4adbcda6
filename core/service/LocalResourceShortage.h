#pragma once

#include <string_view>

namespace lumra {

// A process that has run out of descriptors or memory can open neither the
// token file nor a socket. That is no missing token and no free port: the
// client counts the service as unavailable and says why once on standard
// error, not once for every call that fails the same way.
class LocalResourceShortage {
public:
    LocalResourceShortage() = delete;

    // Whether `error` (an errno value) says that this process or the system
    // has no descriptor or memory left.
    static bool isShortage(int error);
    // Logs the first failure of a shortage, naming what failed and the cause;
    // later ones stay quiet until ended() is called.
    static void noteFailure(std::string_view what, int error) noexcept;
    // A file or socket opened again: the next shortage is logged anew.
    static void ended() noexcept;
};

} // namespace lumra
