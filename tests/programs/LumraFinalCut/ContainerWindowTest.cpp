// The container application's delegate and its window, in this process.
#include "LumraFinalCutContainer.h"

#include "FakeLibraryService.h"
#include "ScratchFolder.h"
#include "search/LumraSearchEnvironment.h"
#include "search/LumraSearchViewController.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/TaskRuntime.h"
#include "windowing/ViewControllerWindow.h"
#include "HangBound.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <memory>

namespace lumra {
namespace {

class ContainerWindow : public ::testing::Test {
protected:
    // The variables are set before any window opens, and setenv overwrites whatever an earlier
    // test left, so each window connects to this fixture's own service; quitting on the last
    // closed window follows the delegate's answer, as in the real application.
    ContainerWindow() {
        // The window connects as it opens: to a service of this test's own.
        ::setenv("LUMRA_NLE_DAEMON_PORT", std::to_string(service.port()).c_str(), 1);
        ::setenv("LUMRA_NLE_DATA_DIR", service.dataDirectory().c_str(), 1);
        QApplication::setQuitOnLastWindowClosed(delegate->applicationShouldTerminateAfterLastWindowClosed());
    }
    // The delegate goes before the wait and the service only after the destructor body, so its
    // tasks can end while the service still runs, and the shared standard runtime is left with no
    // unfinished task for the next test.
    ~ContainerWindow() override {
        delegate.reset();
        // The window's cancelled tasks end at their next turn.
        const TaskRuntime& runtime = LumraSearchEnvironment::standard().runtime;
        EXPECT_TRUE(
            QtMainExecutor::runUntil([&runtime] { return runtime.unfinishedTasks() == 0; }, testing::kHangBound));
    }

    standin::FakeLibraryService service;
    // The delegate creates no window until applicationDidFinishLaunching is called, which the
    // first check below relies on.
    std::unique_ptr<LumraFinalCutContainer> delegate = std::make_unique<LumraFinalCutContainer>();
};

TEST_F(ContainerWindow, OpensTheSearchWindowAtTheApplicationsOwnSize) {
    EXPECT_EQ(delegate->window(), nullptr);
    delegate->applicationDidFinishLaunching();
    ViewControllerWindow* window = delegate->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Lumra for Final Cut Pro");
    auto* search = dynamic_cast<LumraSearchViewController*>(&window->contentViewController());
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->nibName(), std::nullopt);
    EXPECT_EQ(search->bundle(), std::nullopt);
    // It asks for more than the application gives it.
    EXPECT_EQ(search->preferredContentSize(), QSize(782, 471));
    // The window takes the application's size and minimum, not the 782 by 471 the content asks
    // for.
    EXPECT_EQ(window->size(), QSize(640, 380));
    EXPECT_EQ(window->minimumSize(), QSize(440, 320));
    EXPECT_EQ(search->view()->window(), window);
    EXPECT_TRUE(window->isVisible());
    // qWaitFor keeps processing events while it polls, so activation can arrive during the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isActiveWindow(); }, testing::kHangBoundMilliseconds));
    // The allowance of 2 in Manhattan length covers rounding, so an offset of (1, 1) still counts
    // as centred.
    const QPoint offCentre = window->frameGeometry().center() - window->screen()->availableGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 2);
}

TEST_F(ContainerWindow, CannotBeMadeSmallerThanItsMinimum) {
    delegate->applicationDidFinishLaunching();
    ViewControllerWindow* window = delegate->window();
    // Each axis is held at its minimum on its own: 439 by 500 becomes 440 by 500, while 500 by 330
    // is above both minimums and stays.
    window->resize(300, 200);
    EXPECT_EQ(window->size(), QSize(440, 320));
    window->resize(439, 500);
    EXPECT_EQ(window->size(), QSize(440, 500));
    window->resize(500, 330);
    EXPECT_EQ(window->size(), QSize(500, 330));
}

TEST_F(ContainerWindow, MinimisingKeepsTheApplicationClosingQuitsIt) {
    delegate->applicationDidFinishLaunching();
    ViewControllerWindow* window = delegate->window();
    bool runningWhileMinimised = false;
    bool wasMinimised = false;
    // The zero-delay timer minimises the window only once the event loop below has started.
    QTimer::singleShot(0, window, [window] { window->showMinimized(); });
    // At 500 ms the window should still be minimised and the application still running; closing it
    // must then make exec return 0, while the 10-second timer would return 2 instead of letting
    // the test hang.
    QTimer::singleShot(500, window, [&] {
        runningWhileMinimised = true;
        wasMinimised = window->isMinimized();
        window->close();
    });
    // Only if closing did not quit.
    QTimer::singleShot(10000, [] { QApplication::exit(2); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(runningWhileMinimised);
    EXPECT_TRUE(wasMinimised);
    EXPECT_FALSE(window->isVisible());
}

} // namespace
} // namespace lumra
