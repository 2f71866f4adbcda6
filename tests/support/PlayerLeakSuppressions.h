#pragma once

namespace lumra::testing {

// What the leak checker of the sanitizer build ignores in a test program
// that drives the real player: Qt Multimedia's GStreamer backend and its probe
// for a PulseAudio server keep process-wide caches in GLib, GStreamer and
// libpulse that they never free. Each such program returns it from its own
// __lsan_default_suppressions().
inline const char* playerLeakSuppressions() {
    return "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgstreamer-1.0.so\n"
           "leak:libpulse.so\n"
           "leak:libpulsecommon\n"
           "leak:__vasprintf_internal\n";
}

} // namespace lumra::testing
