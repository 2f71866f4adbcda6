#include "assets/MediaApplication.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace lumra {

void MediaApplication::ensure(const char* programName) {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Qt keeps argc and argv for the application's lifetime.
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(programName), nullptr};
    new QGuiApplication(argc, argv);
}

} // namespace lumra
