#pragma once

#include "tasks/CancellationError.h"
#include "tasks/CancellationToken.h"
#include "tasks/Task.h"

#include <array>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumra {

// The value whenAll gives for one task: its result, or std::monostate for a
// Task<void>.
template <class T>
using WhenAllValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {

// What the children of one whenAll share. It lives in the whenAll frame, which
// outlives every child: the frame waits until the last child has finished.
struct WhenAllJoin {
    enum class State { Running, Succeeded, Failed };

    template <size_t Count>
    struct Children {
        std::array<State, Count> states{};
        std::array<std::exception_ptr, Count> errors{};
    };

    size_t remaining = 0;
    std::coroutine_handle<> parent;
    CancellationToken token;  // the children's, cancelled with the parent's
    State* states = nullptr;
    std::exception_ptr* errors = nullptr;
    size_t count = 0;

    // The error is certain once every earlier child has succeeded; the later
    // ones can then only be wasted work, so they are cancelled.
    void childFinished(size_t index, std::exception_ptr error) {
        states[index] = error ? State::Failed : State::Succeeded;
        errors[index] = std::move(error);
        for (size_t i = 0; i < count; ++i) {
            if (states[i] == State::Running) {
                break;
            }
            if (states[i] == State::Failed) {
                token.cancel();
                break;
            }
        }
    }

    // Returns the parent to resume when this was the last one to finish.
    std::coroutine_handle<> release() noexcept {
        return --remaining == 0 ? parent : std::noop_coroutine();
    }
};

// The frame that runs one child task and reports to the join.
class WhenAllChild {
public:
    struct promise_type : PromiseBase {
        WhenAllJoin* join = nullptr;
        size_t index = 0;

        WhenAllChild get_return_object() {
            return WhenAllChild(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        struct Finish {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept {
                promise_type& promise = self.promise();
                promise.join->childFinished(promise.index, promise.exception);
                return promise.join->release();
            }
            void await_resume() noexcept {}
        };
        Finish final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
    };
    using Handle = std::coroutine_handle<promise_type>;

    WhenAllChild() = default;
    explicit WhenAllChild(Handle handle) : m_handle(handle) {}
    WhenAllChild(WhenAllChild&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    WhenAllChild& operator=(WhenAllChild&& other) noexcept {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    WhenAllChild(const WhenAllChild&) = delete;
    WhenAllChild& operator=(const WhenAllChild&) = delete;
    ~WhenAllChild() { reset(); }

    void start(WhenAllJoin& join, size_t index, const TaskContext& context) {
        promise_type& promise = m_handle.promise();
        promise.join = &join;
        promise.index = index;
        promise.context = context;
        m_handle.resume();
    }

private:
    void reset() {
        if (m_handle) {
            m_handle.destroy();
            m_handle = {};
        }
    }
    Handle m_handle;
};

template <class T>
WhenAllChild runWhenAllChild(Task<T>& task, std::optional<WhenAllValue<T>>& slot) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        slot.emplace();
    } else {
        slot.emplace(co_await std::move(task));
    }
}

// Starts every child and suspends the whenAll frame until all have finished.
template <size_t Count>
struct WhenAllStart {
    WhenAllJoin* join;
    std::array<WhenAllChild, Count>* children;
    TaskContext childContext;

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> parent) {
        join->parent = parent;
        // One count for this starter, so that children finishing while they are
        // being started never resume the parent from inside this function.
        join->remaining = Count + 1;
        for (size_t i = 0; i < Count; ++i) {
            (*children)[i].start(*join, i, childContext);
        }
        return --join->remaining != 0;
    }
    void await_resume() const noexcept {}
};

} // namespace detail

// Runs the tasks concurrently on the awaiting task's executor, with a token
// that the awaiting task's cancellation reaches, and gives their results in
// argument order once every one has ended. Errors count in argument order, as
// if the tasks were awaited one after the other: the first task in the list
// that failed decides the error; as soon as a failure is certain (every
// earlier task succeeded), the tasks still running are cancelled, and the
// error is thrown only after they have ended. A cancelled awaiting task ends
// with CancellationError. Each task must be a fresh, unstarted Task.
template <class... Ts>
Task<std::tuple<WhenAllValue<Ts>...>> whenAll(Task<Ts>... tasks) {
    static_assert(sizeof...(Ts) >= 1, "whenAll needs at least one task");
    constexpr size_t count = sizeof...(Ts);

    const TaskContext parent = co_await currentContext();
    std::tuple<Task<Ts>...> owned(std::move(tasks)...);
    std::tuple<std::optional<WhenAllValue<Ts>>...> values;

    detail::WhenAllJoin::Children<count> children;
    detail::WhenAllJoin join;
    join.states = children.states.data();
    join.errors = children.errors.data();
    join.count = count;
    const CancellationToken childToken = join.token;
    const CancellationToken::Registration link = parent.token.onCancel([childToken] { childToken.cancel(); });

    std::array<detail::WhenAllChild, count> frames = [&]<size_t... I>(std::index_sequence<I...>) {
        return std::array<detail::WhenAllChild, count>{
            detail::runWhenAllChild(std::get<I>(owned), std::get<I>(values))...};
    }(std::make_index_sequence<count>());

    co_await detail::WhenAllStart<count>{&join, &frames, TaskContext{parent.runtime, childToken}};

    parent.token.throwIfCancelled();
    for (const std::exception_ptr& error : children.errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
    co_return [&]<size_t... I>(std::index_sequence<I...>) {
        return std::tuple<WhenAllValue<Ts>...>(std::move(*std::get<I>(values))...);
    }(std::make_index_sequence<count>());
}

} // namespace lumra
