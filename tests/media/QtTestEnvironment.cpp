// Qt takes the thread that makes its first object for the main thread. The
// media tests encode JPEGs on worker threads (which loads Qt's image plugins)
// and drive Qt Multimedia on the test thread, so the application object is
// made on the test thread before any test runs, without a display.
#include "PlayerLeakSuppressions.h"
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

namespace {

class QtTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (QCoreApplication::instance() != nullptr) {
            return;
        }
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        static int argc = 1;
        static char name[] = "lumra_media_tests";
        static char* argv[] = {name, nullptr};
        m_application = new QGuiApplication(argc, argv);
    }

private:
    // Never deleted: Qt's plugins may still hold on to it while statics end.
    QGuiApplication* m_application = nullptr;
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
