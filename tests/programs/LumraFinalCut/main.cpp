#include "ScratchFolder.h"
#include "chrome/LumraAppearance.h"
#include "search/LumraSearchEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <stdlib.h>

// The window tests run the container in this process, with settings of their
// own; the program tests start the container as a process of its own.
int main(int argc, char** argv) {
    const lumra::testing::ScratchFolder settings;
    ::setenv("XDG_CONFIG_HOME", settings.path().c_str(), 1);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    lumra::LumraSearchEnvironment::configureStandard({
        .programName = "LumraFinalCut",
        .bundleIdentifier = LUMRA_CONTAINER_BUNDLE_IDENTIFIER,
        .arguments = {},
    });
    QApplication application(argc, argv);
    lumra::LumraAppearance::install(application);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
