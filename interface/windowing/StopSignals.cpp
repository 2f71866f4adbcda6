/*
 * A socket pair made by the constructor carries each SIGTERM or SIGINT as one byte from the
 * handler to a notifier on the main thread, which drains the bytes and calls onStop; the
 * destructor restores the earlier handlers before it closes both ends.
 */
#include "windowing/StopSignals.h"

#include <QSocketNotifier>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace lumra {

namespace {

// The handler may only write to a descriptor: the main thread reads it.
int s_readEnd = -1;
int s_writeEnd = -1;
struct sigaction s_previousTerminate {};
struct sigaction s_previousInterrupt {};

void noteSignal(int) {
    // errno is restored because the handler may interrupt code that is about to read it.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(s_writeEnd, &byte, 1);
    errno = saved;
}

} // namespace

StopSignals::StopSignals(std::function<void()> onStop) : m_onStop(std::move(onStop)) {
    if (s_readEnd >= 0) {
        throw std::logic_error("StopSignals already catches the stop signals");
    }
    int ends[2];
    // Non-blocking ends keep the handler from stalling when the buffer is full, and let the drain
    // loop stop once it is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
        throw std::system_error(errno, std::generic_category(), "socketpair");
    }
    s_readEnd = ends[0];
    s_writeEnd = ends[1];
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART, calls interrupted by the signal would fail with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &s_previousTerminate);
    ::sigaction(SIGINT, &action, &s_previousInterrupt);

    m_notifier = std::make_unique<QSocketNotifier>(s_readEnd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        char bytes[16];
        // Several signals before one notification yield a single onStop call.
        while (::read(s_readEnd, bytes, sizeof bytes) > 0) {
        }
        if (m_onStop) {
            m_onStop();
        }
    });
}

StopSignals::~StopSignals() {
    ::sigaction(SIGTERM, &s_previousTerminate, nullptr);
    ::sigaction(SIGINT, &s_previousInterrupt, nullptr);
    m_notifier.reset();
    ::close(s_readEnd);
    ::close(s_writeEnd);
    s_readEnd = -1;
    s_writeEnd = -1;
}

} // namespace lumra
