#pragma once

#include "FakeLibraryMethods.h"
#include "FakeLibraryService.h"
#include "TaskTestSupport.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "tasks/CancellationError.h"
#include "tasks/ManualExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumra::testing {

// A client talking over HTTP to the fake service with the fake library
// installed: two workspaces, "w1" active, each empty until a test fills it.
class LibraryClientFixture : public ::testing::Test {
protected:
    LibraryClientFixture() {
        library.install(service);
        library.addWorkspace("w1");
        library.addWorkspace("w2");
    }

    template <class T>
    T run(Task<T> task) {
        return runToEnd(runtime, executor, std::move(task));
    }
    void run(Task<void> task) { runToEnd(runtime, executor, std::move(task)); }

    // The LumraError that `call` ends with; a test failure when it ends
    // otherwise.
    template <class F>
    std::optional<LumraError> failure(F call) {
        try {
            call();
        } catch (const LumraError& error) {
            return error;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "expected a LumraError, got: " << other.what();
            return std::nullopt;
        }
        ADD_FAILURE() << "expected a LumraError";
        return std::nullopt;
    }

    // Whether `call` fails with LumraError.message(text).
    template <class F>
    bool failsWith(F call, const std::string& text) {
        const std::optional<LumraError> error = failure(call);
        if (error && !error->isMessage(text)) {
            ADD_FAILURE() << "failed with: " << error->what();
        }
        return error && error->isMessage(text);
    }

    size_t healthChecks() const { return service.requestCount("/v1/health"); }

    // Methods that reached the library, in order of arrival; health checks
    // are counted apart.
    std::vector<std::string> methodsCalled() const { return library.calledMethods(); }

    standin::FakeLibraryService service;
    standin::FakeLibraryMethods library;
    ManualExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
    LumraDaemonClient client{LumraConnection(service.dataDirectory(), service.port())};
};

// The two lists hold the same names, whatever their order.
inline std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace lumra::testing
