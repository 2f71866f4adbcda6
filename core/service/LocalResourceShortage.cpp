#include "service/LocalResourceShortage.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lumra {

namespace {

std::atomic<bool> g_logged = false;

} // namespace

bool LocalResourceShortage::isShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

void LocalResourceShortage::noteFailure(std::string_view what, int error) noexcept {
    if (g_logged.exchange(true)) {
        return;
    }
    // stdio, not a stream: nothing here may throw, and it runs on the
    // transfer thread too.
    char reason[256];
    const char* text = strerror_r(error, reason, sizeof reason);
    std::fprintf(stderr, "Lumra service: %.*s failed: %s; the service counts as unavailable until it works again.\n",
                 static_cast<int>(what.size()), what.data(), text);
}

void LocalResourceShortage::ended() noexcept {
    if (g_logged.load(std::memory_order_relaxed)) {
        g_logged.store(false);
    }
}

} // namespace lumra
