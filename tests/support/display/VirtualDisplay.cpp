/*
 * Runs a private Xvfb server and opens an Xlib connection to it. Through that connection, tests
 * find a process's visible, titled windows, ask them to close, and drive the pointer with XTEST.
 * The atoms for the window properties and the close protocol are looked up once and kept in
 * Connection. The destructor closes the connection before stopping the server.
 */
#include "VirtualDisplay.h"

#include "HangBound.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sys/stat.h>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace lumra::testing {

namespace {

// Windows come and go while the test looks at them; a window that has gone
// is simply not found.
int ignoreErrors(Display*, XErrorEvent*) {
    // Returning 0 makes Xlib ignore the error, instead of its default of exiting the process.
    return 0;
}

std::optional<std::vector<unsigned char>> property(Display* display, ::Window window, Atom name, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so 1 << 16 reads up to 256 KiB of a property.
    if (XGetWindowProperty(display, window, name, 0, 1 << 16, False, type, &actualType, &format, &count, &remaining,
                           &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    // Format-32 items arrive as longs, so where long is 8 bytes, 2 items take 16 bytes, not 8.
    const size_t bytes = count * (format == 32 ? sizeof(long) : static_cast<size_t>(format / 8));
    std::vector<unsigned char> value(data, data + bytes);
    XFree(data);
    if (actualType == None) {
        return std::nullopt;
    }
    return value;
}

} // namespace

struct VirtualDisplay::Connection {
    Display* display = nullptr;
    Atom pid = None;
    Atom name = None;
    Atom utf8 = None;
    Atom protocols = None;
    Atom deleteWindow = None;
};

VirtualDisplay::VirtualDisplay() {
    const std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    m_server = std::make_unique<ChildProcess>(ChildProcess::Options{
        .arguments = {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
    });
    const std::optional<std::string> number = m_server->readLine(kHangBound);
    if (!number || number->empty()) {
        throw std::runtime_error("Xvfb did not start");
    }
    m_name = ":" + *number;
    m_connection = std::make_unique<Connection>();
    m_connection->display = XOpenDisplay(m_name.c_str());
    if (m_connection->display == nullptr) {
        throw std::runtime_error("cannot open display " + m_name);
    }
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // XTEST supplies the fake pointer and button events used below.
    if (!XTestQueryExtension(m_connection->display, &eventBase, &errorBase, &major, &minor)) {
        throw std::runtime_error("the X server on " + m_name + " has no XTEST extension");
    }
    // This handler applies to the whole process, not just this connection.
    XSetErrorHandler(ignoreErrors);
    Display* display = m_connection->display;
    m_connection->pid = XInternAtom(display, "_NET_WM_PID", False);
    m_connection->name = XInternAtom(display, "_NET_WM_NAME", False);
    m_connection->utf8 = XInternAtom(display, "UTF8_STRING", False);
    m_connection->protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    m_connection->deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
}

VirtualDisplay::~VirtualDisplay() {
    if (m_connection && m_connection->display != nullptr) {
        XCloseDisplay(m_connection->display);
    }
    if (m_server) {
        m_server->stop();
    }
}

std::vector<VirtualDisplay::Window> VirtualDisplay::windowsOf(pid_t pid) const {
    Display* display = m_connection->display;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> found;
    // Only direct children of the root window are searched.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return found;
    }
    for (unsigned int i = 0; i < count; ++i) {
        const ::Window id = children[i];
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, id, &attributes) == 0 || attributes.map_state != IsViewable) {
            continue;
        }
        // Xlib hands 32-bit properties over as longs.
        const auto owner = property(display, id, m_connection->pid, XA_CARDINAL);
        long ownerId = 0;
        if (!owner || owner->size() < sizeof ownerId) {
            continue;
        }
        // The value is copied out with memcpy because the byte vector gives no alignment for a
        // long.
        std::memcpy(&ownerId, owner->data(), sizeof ownerId);
        // A window is kept only if its _NET_WM_PID names the given process, so windows that do not
        // set it are never found.
        if (ownerId != pid) {
            continue;
        }
        const auto title = property(display, id, m_connection->name, m_connection->utf8);
        if (!title || title->empty()) {
            continue;
        }
        Window window{.id = id, .title = std::string(title->begin(), title->end())};
        ::Window child = 0;
        // Converts the window's origin to root coordinates, which gives its place on the screen.
        XTranslateCoordinates(display, id, root, 0, 0, &window.x, &window.y, &child);
        window.width = attributes.width;
        window.height = attributes.height;
        XSizeHints hints{};
        long supplied = 0;
        // The minimum size is filled in only when the hints set PMinSize.
        if (XGetWMNormalHints(display, id, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0) {
            window.minimumWidth = hints.min_width;
            window.minimumHeight = hints.min_height;
        }
        found.push_back(window);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

std::optional<VirtualDisplay::Window> VirtualDisplay::waitForWindow(pid_t pid, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (const std::vector<Window> windows = windowsOf(pid); !windows.empty()) {
            // XQueryTree lists children in stacking order from the bottom, so the lowest matching
            // window is returned.
            return windows.front();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void VirtualDisplay::close(const Window& window) const {
    Display* display = m_connection->display;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.id;
    event.xclient.message_type = m_connection->protocols;
    event.xclient.format = 32;
    // A WM_PROTOCOLS message carrying WM_DELETE_WINDOW asks the client to close the window, rather
    // than destroying it outright.
    event.xclient.data.l[0] = static_cast<long>(m_connection->deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window.id, False, NoEventMask, &event);
    // Xlib buffers requests, so the flush sends this one at once.
    XFlush(display);
}

void VirtualDisplay::movePointer(int x, int y) const {
    XTestFakeMotionEvent(m_connection->display, 0, x, y, CurrentTime);
    XFlush(m_connection->display);
}

void VirtualDisplay::pressButton() const {
    // Press and release are separate calls, so a test can move the pointer between them.
    XTestFakeButtonEvent(m_connection->display, Button1, True, CurrentTime);
    XFlush(m_connection->display);
}

void VirtualDisplay::releaseButton() const {
    XTestFakeButtonEvent(m_connection->display, Button1, False, CurrentTime);
    XFlush(m_connection->display);
}

std::map<std::string, std::optional<std::string>> VirtualDisplay::programEnvironment(
    const std::filesystem::path& scratch) const {
    const std::filesystem::path runtime = scratch / "runtime";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // QT_QPA_PLATFORM=xcb makes a Qt program use X11 and therefore DISPLAY. Both bus addresses
    // name sockets in the scratch folder that nothing here creates, so no D-Bus bus is reached.
    return {
        {"DISPLAY", m_name},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"QT_QPA_PLATFORM", "xcb"},
        {"XDG_CONFIG_HOME", (scratch / "config").string()},
        {"XDG_CACHE_HOME", (scratch / "cache").string()},
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (scratch / "no-session-bus").string()},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (scratch / "no-system-bus").string()},
    };
}

} // namespace lumra::testing
