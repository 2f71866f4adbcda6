#pragma once

#include "tasks/CancellationError.h"
#include "tasks/CancellationToken.h"

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace lumra {

class TaskRuntime;

// What every coroutine of a task shares: where it resumes and its token.
struct TaskContext {
    TaskRuntime* runtime = nullptr;
    CancellationToken token;
};

namespace detail {

class PromiseBase {
public:
    TaskContext context;
    std::coroutine_handle<> continuation;
    std::exception_ptr exception;

    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> done) noexcept {
            auto next = done.promise().continuation;
            return next ? next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { exception = std::current_exception(); }
};

template <class T>
class Promise;

} // namespace detail

// A lazy coroutine that runs on its task's main-thread executor. It starts when
// awaited from another task (inheriting its context and token) or when spawned
// through TaskRuntime::spawn. Owning: destroying an unstarted Task drops it.
template <class T = void>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle handle) : m_handle(handle) {}
    Task(Task&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (m_handle) {
                m_handle.destroy();
            }
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (m_handle) {
            m_handle.destroy();
        }
    }

    // Holds only a handle: g++ 12 destroys an awaiter twice when its
    // await_resume throws, which must stay harmless.
    struct Awaiter {
        Handle child;
        bool await_ready() const noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
            child.promise().context = parent.promise().context;
            child.promise().continuation = parent;
            return child;
        }
        T await_resume() {
            auto& promise = child.promise();
            if (promise.exception) {
                std::rethrow_exception(promise.exception);
            }
            if constexpr (!std::is_void_v<T>) {
                return std::move(*promise.value);
            }
        }
    };
    static_assert(std::is_trivially_destructible_v<Awaiter>);
    Awaiter operator co_await() && noexcept { return Awaiter{m_handle}; }

private:
    Handle m_handle;
};

namespace detail {

template <class T>
class Promise : public PromiseBase {
public:
    std::optional<T> value;
    Task<T> get_return_object() { return Task<T>(std::coroutine_handle<Promise>::from_promise(*this)); }
    template <class U>
    void return_value(U&& result) { value.emplace(std::forward<U>(result)); }
};

template <>
class Promise<void> : public PromiseBase {
public:
    Task<void> get_return_object() { return Task<void>(std::coroutine_handle<Promise>::from_promise(*this)); }
    void return_void() noexcept {}
};

// Reads the awaiting coroutine's context without suspending.
struct ContextAwaiter {
    TaskContext context;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> self) noexcept {
        context = self.promise().context;
        return false;
    }
    TaskContext await_resume() { return context; }
};

} // namespace detail

// `co_await currentContext()` gives the running task's context.
inline detail::ContextAwaiter currentContext() { return {}; }

} // namespace lumra
