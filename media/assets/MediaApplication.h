#pragma once

namespace lumra {

// Qt takes the thread that makes its first object for its main thread, and
// the image plugins that encoding loads stay tied to it until the process
// ends. A program that encodes pictures (MediaJPEGEncoder) on worker threads
// without an application object of its own, a benchmark or a test program,
// calls ensure() on its main thread before the first encoding; otherwise a
// worker becomes Qt's main thread, and Qt's cleanup at exit writes into that
// thread's freed data.
class MediaApplication {
public:
    MediaApplication() = delete;

    // Makes a QGuiApplication on the calling thread, named `programName`, when
    // the process has no application object yet, drawing offscreen unless
    // QT_QPA_PLATFORM names a platform; does nothing otherwise. The object
    // lives until the process ends: Qt's plugins may still reach it while
    // static objects are destroyed.
    static void ensure(const char* programName);
};

} // namespace lumra
