// Qt takes the thread that makes its first object for the main thread. The
// media tests encode JPEGs on worker threads (which loads Qt's image plugins)
// and drive Qt Multimedia on the test thread, so the application object is
// made on the test thread before any test runs, without a display.
#include "PlayerLeakSuppressions.h"
#include "assets/MediaApplication.h"

#include <gtest/gtest.h>

namespace {

class QtTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override { lumra::MediaApplication::ensure("lumra_media_tests"); }
};

[[maybe_unused]] const ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

} // namespace

// Qt Multimedia's GStreamer backend and its probe for a PulseAudio server
// keep process-wide caches in GLib, GStreamer and libpulse that they never
// free; the leak checker of the sanitizer build is told to ignore those
// libraries only.
extern "C" const char* __lsan_default_suppressions() {
    return lumra::testing::playerLeakSuppressions();
}
