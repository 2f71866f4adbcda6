#include "chrome/LumraAppearance.h"

#include <QApplication>

#include <gtest/gtest.h>

// The window tests need an application object; the program tests start the
// viewer as a process of its own.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    lumra::LumraAppearance::install(application);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
