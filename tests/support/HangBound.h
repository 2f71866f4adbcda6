#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace lumra::testing {

// The one bound on a test's wait that only guards against a hang. It never
// sets the pace a machine must keep: the sanitizer build runs ten to twenty
// times slower than the optimised one, and a developer's or CI's machine is
// often shared several times over, so it is minutes long. A wait whose time
// is what the test is about (a rule the product keeps in time, something
// that must not happen) is not a hang bound and names its own time. ctest's
// timeout of each test is set above this (tests/support/CMakeLists.txt), so
// that a hang the waits miss still names its test.
inline constexpr std::chrono::seconds kHangBound{LUMRA_TEST_HANG_BOUND_SECONDS};
// The same bound for Qt's waits, which count in whole milliseconds.
inline constexpr int kHangBoundMilliseconds = LUMRA_TEST_HANG_BOUND_SECONDS * 1000;

// Looks at `condition` every millisecond or so, on a thread that runs no
// event loop, until it holds; false once the bound on a hang has passed.
inline bool pollUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace lumra::testing
