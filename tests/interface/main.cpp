#include "chrome/LumraAppearance.h"

#include <QApplication>

#include <gtest/gtest.h>

// Widgets need an application object; tests run with the offscreen platform
// in the programs' own style and palette.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    lumra::LumraAppearance::install(application);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
