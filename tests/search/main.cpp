#include "PlayerLeakSuppressions.h"
#include "chrome/LumraAppearance.h"

#include <QApplication>

#include <gtest/gtest.h>

// Widgets need an application object; the window runs in the programs' own
// style and palette.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    lumra::LumraAppearance::install(application);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The preview drives the real player.
extern "C" const char* __lsan_default_suppressions() {
    return lumra::testing::playerLeakSuppressions();
}
