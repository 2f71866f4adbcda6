/*
 * Retries a connection check until it passes, the attempts run out, or it fails with an error that
 * cannot be retried.
 */
#include "service/LumraConnectionReadiness.h"

#include "service/LumraError.h"
#include "tasks/TaskAwaiters.h"

namespace lumra {

Task<void> LumraConnectionReadiness::wait(int attempts, Step pause, Step check) {
    const int total = attempts < 1 ? 1 : attempts;
    for (int attempt = 0; attempt < total; ++attempt) {
        co_await checkCancellation();
        try {
            co_await check();
            co_return;
        } catch (const LumraError& error) {
            // A non-retryable error, or the last attempt's, is rethrown. With 3 attempts, the
            // failure at attempt 2 propagates at once and skips the pause.
            if (!error.canRetryConnection() || attempt + 1 >= total) {
                throw;
            }
        }
        co_await pause();
    }
}

Task<void> LumraConnectionReadiness::wait(Step check) {
    return wait(kDefaultAttempts, []() -> Task<void> { co_await sleepFor(kDefaultPause); }, std::move(check));
}

} // namespace lumra
