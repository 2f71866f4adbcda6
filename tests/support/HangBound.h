#pragma once

#include <chrono>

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

} // namespace lumra::testing
