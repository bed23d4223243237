// The async runtime: tasks, a blocking pool, channels, timers, select and locks on Asio
// coroutines, with an injectable clock so that tests run in virtual time.
//
// clang-format off
//
// Spawning, blocking work and joining:
//
//     rt::Runtime runtime;                        // 4 task threads, 16 blocking threads
//     rt::Task<int> task = rt::spawn(runtime, compute());  // asio::awaitable<int> compute();
//     auto result = task.join_for(2s);            // nullopt while still running
//     if (result && *result) use(**result);       // TaskResult<int> = expected<int, TaskError>
//     task.cancel();                              // it sees operation_aborted at its next await
//
//     asio::awaitable<void> work() {
//         auto body = co_await rt::blocking([] { return fetch(); });  // on the blocking pool
//         auto r = co_await rt::timeout(500ms, other());  // std::expected<T, rt::Elapsed>
//         co_await rt::sleep(100ms);
//     }
//
// Channels and select (no value is lost: a value that lost the race is kept for the next call):
//
//     auto [tx, rx] = rt::Channel<Command>(32);   // Sender copyable, Receiver move-only
//     co_await tx.send(cmd);                      // waits while full; false once rx is gone
//     tx.try_send(cmd);                           // false when full or rx is gone
//     rt::Interval fast(150ms), slow(300ms, rt::MissedTick::Skip);
//     for (;;) {
//         auto got = co_await rt::select(rx, events, fast, slow);
//         switch (got.index()) {
//             case 0:                             // std::optional<Command>
//                 if (auto cmd = std::get<0>(std::move(got))) handle(*cmd);
//                 else co_return;                 // nullopt: every sender is gone
//                 break;
//             case 2: ...                         // Clock::time_point the tick was due
//         }
//     }
//
// Virtual time in tests: a runtime without threads is driven by the test itself.
//
//     auto clock = std::make_shared<rt::ManualClock>();
//     rt::Runtime runtime({.threads = 0, .clock = clock});
//     auto task = rt::spawn(runtime, session());
//     runtime.advance(300ms);                     // steps through each due sleeper in turn
//     clock->advance(1s); runtime.poll();         // or jump at once (ticks are missed), then run
//     auto r = runtime.block_on(op());            // runs op; jumps to the next deadline when idle
//
// clang-format on
//
// Cancellation reaches coroutines as boost::system::system_error(operation_aborted) at their
// next co_await; a task that ends that way reports TaskError::Kind::Cancelled.
//
// Rules: start coroutines with rt::spawn (each task runs on its own strand, which is what makes
// cancellation safe); pass a coroutine its data as parameters, by value, since a lambda
// coroutine's captures die with the lambda object; time comes from the runtime's clock, so
// code under a ManualClock runs in virtual time without knowing it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace rt {

namespace asio = boost::asio;
using boost::system::error_code;

// ---------------------------------------------------------------------------------------------
// Parking: the one waiting mechanism behind channels, locks and the virtual clock.

namespace detail {

using Wake = asio::any_completion_handler<void(error_code)>;

// Whether an execution context still takes handlers: closed when it shuts down, so that a
// waiter woken afterwards is dropped instead of posted to a dead context.
struct Gate {
    std::mutex mutex;
    bool open = true;
};

// What a parked operation shares with whoever wakes it: one mutex guards the whole core.
struct WaitCore : std::enable_shared_from_this<WaitCore> {
    std::mutex mutex;
};

// Waiting operations in (rank, arrival) order. Used under its core's mutex.
class ParkingLot {
  public:
    using Key = std::pair<std::int64_t, std::uint64_t>;
    struct Waiter {
        Wake wake;
        asio::any_io_executor ex;    // where the waiter resumes
        std::shared_ptr<Gate> gate;  // of that executor's context
        void* item = nullptr;        // what a waiting sender offers, taken by whoever wakes it
    };

    Key next_key(std::int64_t rank) { return {rank, arrivals_++}; }
    void insert(Key key, Waiter w) { waiters_.emplace(key, std::move(w)); }
    bool empty() const { return waiters_.empty(); }
    std::size_t size() const { return waiters_.size(); }
    std::int64_t first_rank() const { return waiters_.begin()->first.first; }
    Waiter take_first();
    std::optional<Waiter> take(const Key& key);
    std::vector<Waiter> take_all();

  private:
    std::map<Key, Waiter> waiters_;
    std::uint64_t arrivals_ = 0;
};

// Waiters to resume once the lock that found them is released: declare it before the lock.
// Resuming posts to the waiter's executor, never runs it inline.
class Wakeups {
  public:
    Wakeups() = default;
    Wakeups(const Wakeups&) = delete;
    Wakeups& operator=(const Wakeups&) = delete;
    ~Wakeups();
    void add(ParkingLot::Waiter&& w, error_code ec = {}) { list_.emplace_back(std::move(w), ec); }

  private:
    std::vector<std::pair<ParkingLot::Waiter, error_code>> list_;
};

// The resumption side of a parked waiter, filled in when it parks.
ParkingLot::Waiter make_waiter(Wake wake, asio::any_io_executor ex, void* item);

// Cancellation handler of a parked operation: unparks it with operation_aborted. It is
// harmless when it fires after the operation was woken.
struct Unpark {
    std::weak_ptr<WaitCore> core;
    ParkingLot* lot;
    ParkingLot::Key key;
    void operator()(asio::cancellation_type_t type);
};

// Waits on `lot` unless `ready(wakeups)` (called under the core's mutex, first before
// suspending and again when parking) gives a result. Returns that result, or how the waiter
// was woken. The caller keeps `core` (owned by a shared_ptr) alive until this completes;
// a parked waiter holds no reference to it, so dropping the core drops its waiters.
template <class Ready>
asio::awaitable<error_code> park_unless(WaitCore& core, ParkingLot& lot, std::int64_t rank,
                                        void* item, Ready ready) {
    {
        Wakeups wakeups;
        std::lock_guard lock(core.mutex);
        if (std::optional<error_code> r = ready(wakeups)) co_return *r;
    }
    auto [ec] = co_await asio::async_initiate<const asio::as_tuple_t<asio::use_awaitable_t<>>&,
                                              void(error_code)>(
        [&](auto handler) {
            asio::any_io_executor ex = asio::get_associated_executor(handler);
            // The type-erased handler puts its own cancellation state into the slot, so the
            // unparking hook goes into the slot that the erased handler gives.
            Wake wake(std::move(handler));
            Wakeups wakeups;
            std::lock_guard lock(core.mutex);
            if (std::optional<error_code> r = ready(wakeups)) {
                wakeups.add(make_waiter(std::move(wake), ex, nullptr), *r);
                return;
            }
            ParkingLot::Key key = lot.next_key(rank);
            auto slot = wake.get_cancellation_slot();
            if (slot.is_connected())
                slot.template emplace<Unpark>(core.weak_from_this(), &lot, key);
            lot.insert(key, make_waiter(std::move(wake), ex, item));
        },
        asio::as_tuple(asio::use_awaitable));
    co_return ec;
}

// Raises the error that ends a cancelled operation.
[[noreturn]] void throw_aborted();

// A result slot for any awaitable's value: default-constructible, and void becomes monostate.
template <class T>
using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
asio::awaitable<std::optional<Value<T>>> as_value(asio::awaitable<T> op) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(op);
        co_return std::monostate{};
    } else {
        co_return co_await std::move(op);
    }
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Clocks

class Clock {
  public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Completes at `deadline` (at once when it has passed); cancellable.
    virtual asio::awaitable<void> sleep_until(time_point deadline) = 0;
};

// The steady clock, with Asio timers. One per process.
Clock& real_clock();

// Virtual time for tests: stands still until advanced. Thread-safe.
class ManualClock final : public Clock {
  public:
    ManualClock();
    time_point now() const override;
    asio::awaitable<void> sleep_until(time_point deadline) override;

    // Moves time forward at once and wakes every sleeper now due, in deadline order; each one
    // sees the new time (so an interval misses its ticks in between). Run the runtime after.
    void advance(duration d);
    void advance_to(time_point t);
    // The earliest deadline of a waiting sleeper.
    std::optional<time_point> next_deadline() const;
    std::size_t sleepers() const;

  private:
    struct Core : detail::WaitCore {
        time_point now{};
        detail::ParkingLot sleepers;
    };
    std::shared_ptr<Core> core_;
};

// ---------------------------------------------------------------------------------------------
// Runtime

class Runtime;

namespace detail {
struct TaskBase;
// Per execution context: the clock and blocking pool of the runtime that owns it.
class Ambient : public asio::execution_context::service {
  public:
    using key_type = Ambient;
    static asio::execution_context::id id;
    explicit Ambient(asio::execution_context& ctx);

    Clock* clock;
    Runtime* runtime = nullptr;  // null outside a Runtime: the default runtime's pool serves
    std::atomic<int> blocking_jobs = 0;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  private:
    void shutdown() override;
};
Ambient& ambient(const asio::any_io_executor& ex);
asio::thread_pool& blocking_pool(const asio::any_io_executor& ex);
}  // namespace detail

struct TaskError {
    enum class Kind { Cancelled, Failed };
    Kind kind;
    std::string message;
};
template <class T>
using TaskResult = std::expected<T, TaskError>;

template <class T>
class Task;

class Runtime {
  public:
    struct Options {
        // Threads running tasks. 0: nothing runs until the owner calls poll, advance or
        // block_on on its own thread (tests).
        unsigned threads = 4;
        unsigned blocking_threads = 16;
        std::shared_ptr<Clock> clock = nullptr;  // null: the real clock
    };

    Runtime() : Runtime(Options{}) {}
    explicit Runtime(Options options);
    // Cancels the tasks still running and lets them unwind (up to 2 s with threads), stops the
    // threads and waits for running blocking work. Parked operations of coroutines not
    // started by rt::spawn, or of tasks that ignore cancellation, must not outlive it.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() { return ioc_.get_executor(); }
    Clock& clock() { return *clock_; }
    asio::thread_pool& blocking_pool() { return pool_; }

    // For runtimes without threads, on the owner's thread.
    // Runs handlers until none is ready; returns how many ran.
    std::size_t poll();
    // Virtual time (a ManualClock): steps to each due deadline in turn, running after each.
    void advance(Clock::duration d);
    // Runs `op` to its end. Without threads: runs here, and when nothing is ready jumps the
    // ManualClock to the next deadline; reports a deadlock as a failure.
    template <class T>
    TaskResult<T> block_on(asio::awaitable<T> op);

    // Cancels this runtime's tasks at its end (internal: used by spawn).
    void track(std::shared_ptr<detail::TaskBase> task);

  private:
    bool wait_for_progress();
    void wind_down();

    std::shared_ptr<Clock> clock_;
    ManualClock* manual_;
    asio::io_context ioc_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::thread_pool pool_;  // torn down before the io_context its results go to
    std::vector<std::thread> threads_;
    std::mutex tasks_mutex_;
    std::vector<std::weak_ptr<detail::TaskBase>> tasks_;
};

// The process-wide runtime (real clock), created on first use and never torn down.
Runtime& default_runtime();

// The clock of the runtime running the current coroutine.
Clock& clock_of(const asio::any_io_executor& ex);
asio::awaitable<Clock*> current_clock();

asio::awaitable<void> sleep(Clock::duration d);
asio::awaitable<void> sleep_until(Clock::time_point t);

// ---------------------------------------------------------------------------------------------
// Tasks

namespace detail {
// What a task's handle and its runtime share, whatever the result type.
struct TaskBase : WaitCore {
    explicit TaskBase(asio::any_io_executor ex) : strand(asio::make_strand(std::move(ex))) {}
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;  // used on the strand only
    std::condition_variable done_cv;
    bool done = false;
    ParkingLot joiners;

    void cancel();
    bool finished();
    // Marks the end (after `store` put the result in, under the mutex) and wakes the joiners.
    template <class Store>
    void finish(Store store) {
        {
            Wakeups wakeups;
            std::lock_guard lock(mutex);
            store();
            done = true;
            for (auto& w : joiners.take_all()) wakeups.add(std::move(w));
        }
        done_cv.notify_all();
    }
};

// How a task that raised `e` ended; failures other than cancellation are logged.
TaskError task_error(std::exception_ptr e);

// Now plus `limit`, saturating instead of overflowing.
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::duration limit);

template <class T>
struct TaskState : TaskBase {
    using TaskBase::TaskBase;
    std::optional<TaskResult<T>> result;

    void complete(std::exception_ptr e, std::optional<Value<T>> v) {
        TaskResult<T> r = e ? TaskResult<T>(std::unexpected(task_error(e))) : success(std::move(v));
        finish([&] { result = std::move(r); });
    }

    static TaskResult<T> success(std::optional<Value<T>> v) {
        if constexpr (std::is_void_v<T>)
            return {};
        else
            return std::move(*v);
    }
};
}  // namespace detail

// Handle of a spawned task. Dropping it detaches the task (it keeps running).
template <class T>
class Task {
  public:
    Task() = default;

    // Asks the task to stop: it sees operation_aborted at its next await.
    void cancel() {
        if (state_) state_->cancel();
    }

    bool finished() const { return !state_ || state_->finished(); }

    // Waits up to `limit` (real time, blocking this thread) for the end; nullopt if it has
    // not ended. The result is handed out once; later calls report a failure. Never call it
    // on a runtime thread, nor for a runtime without threads (use its block_on or poll).
    std::optional<TaskResult<T>> join_for(std::chrono::steady_clock::duration limit) {
        if (!state_) return TaskResult<T>(std::unexpected(empty_task()));
        std::unique_lock lock(state_->mutex);
        if (!state_->done_cv.wait_until(lock, detail::deadline_after(limit),
                                        [&] { return state_->done; }))
            return std::nullopt;
        return take_locked();
    }

    // Waits for the end without blocking a thread; combine with rt::timeout for a limit.
    asio::awaitable<TaskResult<T>> join() {
        if (!state_) co_return std::unexpected(empty_task());
        auto ec = co_await detail::park_unless(*state_, state_->joiners, 0, nullptr,
                                               [&](detail::Wakeups&) -> std::optional<error_code> {
                                                   if (state_->done) return error_code{};
                                                   return std::nullopt;
                                               });
        if (ec) detail::throw_aborted();
        std::lock_guard lock(state_->mutex);
        co_return take_locked();
    }

  private:
    template <class U>
    friend Task<U> spawn(const asio::any_io_executor& ex, asio::awaitable<U> op);

    static TaskError empty_task() { return {TaskError::Kind::Failed, "tarefa vazia"}; }

    TaskResult<T> take_locked() {
        if (!state_->result)
            return std::unexpected(TaskError{TaskError::Kind::Failed, "resultado já entregue"});
        TaskResult<T> r = std::move(*state_->result);
        state_->result.reset();
        return r;
    }

    std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts `op` on its own strand of the runtime that owns `ex` (or of `ex` itself).
template <class T>
Task<T> spawn(const asio::any_io_executor& ex, asio::awaitable<T> op) {
    Task<T> task;
    detail::Ambient& amb = detail::ambient(ex);
    auto state = std::make_shared<detail::TaskState<T>>(amb.runtime ? amb.runtime->executor() : ex);
    task.state_ = state;
    asio::co_spawn(
        state->strand, detail::as_value(std::move(op)),
        asio::bind_cancellation_slot(
            state->signal.slot(), [state](std::exception_ptr e, std::optional<detail::Value<T>> v) {
                state->complete(e, std::move(v));
            }));
    if (amb.runtime) amb.runtime->track(state);
    return task;
}

template <class T>
Task<T> spawn(Runtime& runtime, asio::awaitable<T> op) {
    return spawn(runtime.executor(), std::move(op));
}

template <class T>
TaskResult<T> Runtime::block_on(asio::awaitable<T> op) {
    Task<T> task = spawn(*this, std::move(op));
    if (!threads_.empty()) return *task.join_for(Clock::duration::max());
    while (!task.finished()) {
        if (!wait_for_progress()) {
            task.cancel();
            poll();
            return std::unexpected(
                TaskError{TaskError::Kind::Failed, "impasse: nada pode acordar a tarefa"});
        }
    }
    return *task.join_for({});
}

// Runs `fn` on the blocking pool and resumes with its result; an exception from `fn` is
// rethrown here. Cancellation waits for `fn` to finish.
// g++ 12 destroys a lambda or aggregate temporary created inside a co_await expression
// twice: name a function object that owns captures before awaiting it (a lint test checks).
template <class F>
asio::awaitable<std::invoke_result_t<F&>> blocking(F fn) {
    using R = std::invoke_result_t<F&>;
    auto ex = co_await asio::this_coro::executor;
    detail::Ambient& amb = detail::ambient(ex);
    struct Count {
        std::atomic<int>& n;
        explicit Count(std::atomic<int>& c) : n(c) { ++n; }
        ~Count() { --n; }
    } count(amb.blocking_jobs);
    auto job = [f = std::move(fn)]() mutable -> asio::awaitable<R> { co_return f(); };
    // The pool job must not see the caller's cancellation: Asio would pass it on and, once
    // `fn` returned, rethrow it on the pool thread, which ends the process.
    co_return co_await asio::co_spawn(
        detail::blocking_pool(ex), std::move(job),
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

// ---------------------------------------------------------------------------------------------
// Time-outs

struct Elapsed {};

// Runs `op` for at most `d`; on expiry `op` is cancelled and waited for. A value that `op`
// produced is returned even when the time ran out at the same moment. Exceptions from `op`
// (other than the cancellation caused here) are rethrown.
template <class T>
asio::awaitable<std::expected<T, Elapsed>> timeout(Clock::duration d, asio::awaitable<T> op) {
    auto ex = co_await asio::this_coro::executor;
    auto [order, op_error, value, timer_error, fired] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, detail::as_value(std::move(op)), asio::deferred),
            asio::co_spawn(ex, detail::as_value(sleep(d)), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)order;
    if (value) {
        if constexpr (std::is_void_v<T>)
            co_return std::expected<T, Elapsed>{};
        else
            co_return std::move(*value);
    }
    if (fired && !timer_error) {
        try {
            std::rethrow_exception(op_error);
        } catch (const boost::system::system_error& err) {
            if (err.code() != asio::error::operation_aborted) throw;
        }
        co_return std::unexpected(Elapsed{});
    }
    std::rethrow_exception(op_error);
}

// ---------------------------------------------------------------------------------------------
// Channels

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {
template <class T>
struct ChannelCore : WaitCore {
    explicit ChannelCore(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    std::size_t capacity;
    std::deque<T> buffer;
    std::size_t senders = 1;
    bool receiver_alive = true;
    ParkingLot receiving;  // at most one: the receiver
    ParkingLot sending;    // senders waiting for room; item points at their value

    // Under the mutex.
    void push(T&& v, Wakeups& wakeups) {
        buffer.push_back(std::move(v));
        wake_receiver(wakeups);
    }
    void wake_receiver(Wakeups& wakeups) {
        if (!receiving.empty()) wakeups.add(receiving.take_first());
    }
};
}  // namespace detail

template <class T>
struct Channel;

// Sending end; copies share the channel. The receiver sees the end once every copy is gone.
template <class T>
class Sender {
  public:
    Sender(const Sender& o) : core_(o.core_) {
        if (core_) {
            std::lock_guard lock(core_->mutex);
            ++core_->senders;
        }
    }
    Sender(Sender&& o) noexcept = default;
    Sender& operator=(Sender o) noexcept {
        std::swap(core_, o.core_);
        return *this;
    }
    ~Sender() { release(); }

    // Waits while the buffer is full. False when the receiver is gone (the value is dropped).
    asio::awaitable<bool> send(T value) {
        auto& core = *core_;
        auto ec = co_await detail::park_unless(
            core, core.sending, 0, &value, [&](detail::Wakeups& w) -> std::optional<error_code> {
                if (!core.receiver_alive) return asio::error::broken_pipe;
                if (core.buffer.size() >= core.capacity) return std::nullopt;
                core.push(std::move(value), w);
                return error_code{};
            });
        if (ec == asio::error::operation_aborted) detail::throw_aborted();
        co_return !ec;
    }

    // Does not wait: false when the buffer is full or the receiver is gone.
    bool try_send(T value) {
        detail::Wakeups wakeups;
        std::lock_guard lock(core_->mutex);
        if (!core_->receiver_alive || core_->buffer.size() >= core_->capacity) return false;
        core_->push(std::move(value), wakeups);
        return true;
    }

    // True once the receiver is gone.
    bool closed() const {
        std::lock_guard lock(core_->mutex);
        return !core_->receiver_alive;
    }

  private:
    friend struct Channel<T>;
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    void release() {
        if (!core_) return;
        detail::Wakeups wakeups;
        std::lock_guard lock(core_->mutex);
        if (--core_->senders == 0) core_->wake_receiver(wakeups);
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

// Receiving end. Also a select source (value_type std::optional<T>).
template <class T>
class Receiver {
  public:
    using value_type = std::optional<T>;

    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            release();
            core_ = std::move(o.core_);
            kept_ = std::move(o.kept_);
        }
        return *this;
    }
    ~Receiver() { release(); }

    // The next value, in sending order; nullopt once every sender is gone and the buffer is
    // drained.
    asio::awaitable<std::optional<T>> recv() {
        if (kept_) co_return take_kept_value();
        auto& core = *core_;
        for (;;) {
            {
                detail::Wakeups wakeups;
                std::lock_guard lock(core.mutex);
                if (!core.buffer.empty()) {
                    std::optional<T> v(std::move(core.buffer.front()));
                    core.buffer.pop_front();
                    refill_locked(wakeups);
                    co_return v;
                }
                if (core.senders == 0) co_return std::nullopt;
            }
            auto ec =
                co_await detail::park_unless(core, core.receiving, 0, nullptr,
                                             [&](detail::Wakeups&) -> std::optional<error_code> {
                                                 if (!core.buffer.empty() || core.senders == 0)
                                                     return error_code{};
                                                 return std::nullopt;
                                             });
            if (ec) detail::throw_aborted();
        }
    }

    // Select source.
    asio::awaitable<value_type> next() { return recv(); }
    void keep(value_type v) {
        if (v) kept_ = std::move(v);
    }
    std::optional<value_type> take_kept() {
        if (!kept_) return std::nullopt;
        return take_kept_value();
    }

  private:
    friend struct Channel<T>;
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    std::optional<T> take_kept_value() {
        std::optional<T> v = std::move(kept_);
        kept_.reset();
        return v;
    }

    // A slot just freed: the longest-waiting sender's value moves in.
    void refill_locked(detail::Wakeups& wakeups) {
        if (core_->sending.empty()) return;
        auto w = core_->sending.take_first();
        core_->buffer.push_back(std::move(*static_cast<T*>(w.item)));
        wakeups.add(std::move(w));
    }

    void release() {
        if (!core_) return;
        std::deque<T> dropped;
        {
            detail::Wakeups wakeups;
            std::lock_guard lock(core_->mutex);
            core_->receiver_alive = false;
            dropped.swap(core_->buffer);
            for (auto& w : core_->sending.take_all())
                wakeups.add(std::move(w), asio::error::broken_pipe);
        }
        core_.reset();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
    std::optional<T> kept_;
};

// A bounded channel's two ends: `auto [tx, rx] = rt::Channel<T>(capacity);`. A capacity of
// 0 counts as 1.
template <class T>
struct Channel {
    explicit Channel(std::size_t capacity)
        : Channel(std::make_shared<detail::ChannelCore<T>>(capacity)) {}
    Sender<T> tx;
    Receiver<T> rx;

  private:
    explicit Channel(std::shared_ptr<detail::ChannelCore<T>> core) : tx(core), rx(core) {}
};

template <class T>
Channel<T> channel(std::size_t capacity) {
    return Channel<T>(capacity);
}

// ---------------------------------------------------------------------------------------------
// Intervals and deadlines

enum class MissedTick {
    Delay,  // after a late tick, the next one comes one period later
    Skip,   // after a late tick, the next one comes at the next multiple of the period
};

// Periodic ticks on the current runtime's clock. The first tick completes at once and anchors
// the schedule. A tick less than 5 ms late counts as on time. Also a select source.
class Interval {
  public:
    using value_type = Clock::time_point;

    explicit Interval(Clock::duration period, MissedTick policy = MissedTick::Delay);

    // Waits for the next tick; returns the instant it was due.
    asio::awaitable<Clock::time_point> tick();

    asio::awaitable<value_type> next() { return tick(); }
    void keep(value_type t) { kept_ = t; }
    std::optional<value_type> take_kept() { return std::exchange(kept_, std::nullopt); }

  private:
    Clock::duration period_;
    MissedTick policy_;
    Clock* clock_ = nullptr;
    Clock::time_point due_{};
    std::optional<Clock::time_point> kept_;
};

// A select source that completes once its instant has come, and every time after.
class Deadline {
  public:
    using value_type = Clock::time_point;
    explicit Deadline(Clock::time_point at) : at_(at) {}
    asio::awaitable<value_type> next();
    void keep(value_type) {}
    std::optional<value_type> take_kept() { return std::nullopt; }

  private:
    Clock::time_point at_;
};

// ---------------------------------------------------------------------------------------------
// Select

// A source waits for and takes its next value (`next`), takes back a value taken by an arm
// that lost (`keep`; the next `next` returns it first) and hands a kept value over at once
// (`take_kept`).
template <class S>
concept SelectSource = requires(S& s, typename S::value_type v) {
    { s.next() } -> std::same_as<asio::awaitable<typename S::value_type>>;
    s.keep(std::move(v));
    { s.take_kept() } -> std::same_as<std::optional<typename S::value_type>>;
};

namespace detail {
template <class S>
asio::awaitable<std::optional<typename S::value_type>> select_arm(S& s) {
    co_return co_await s.next();
}
}  // namespace detail

// Waits until one source gives a value; the result's index says which. Values other sources
// took in the same moment are kept by them for later calls, so nothing is lost; a value kept
// from an earlier call is delivered first (lowest index first). On cancellation every taken
// value is kept and operation_aborted is thrown. Duplicate value types are allowed: use
// result.index() and std::get<I>.
template <SelectSource... S>
asio::awaitable<std::variant<typename S::value_type...>> select(S&... sources) {
    using Result = std::variant<typename S::value_type...>;
    constexpr std::size_t N = sizeof...(S);
    auto refs = std::tie(sources...);

    std::optional<Result> result;
    std::exception_ptr error;
    auto from_kept = [&]<std::size_t I>() {
        auto v = std::get<I>(refs).take_kept();
        if (v) result.emplace(std::in_place_index<I>, std::move(*v));
        return v.has_value();
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(from_kept.template operator()<I>() || ...);
    }
    (std::make_index_sequence<N>{});
    if (result) co_return std::move(*result);

    auto ex = co_await asio::this_coro::executor;
    auto outcome = co_await asio::experimental::make_parallel_group(
                       asio::co_spawn(ex, detail::select_arm(sources), asio::deferred)...)
                       .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    const std::size_t winner = std::get<0>(outcome)[0];
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                auto& value = std::get<2 + 2 * I>(outcome);
                if (I == winner) {
                    if (value)
                        result.emplace(std::in_place_index<I>, std::move(*value));
                    else
                        error = std::get<1 + 2 * I>(outcome);
                } else if (value) {
                    std::get<I>(refs).keep(std::move(*value));
                }
            }(),
            ...);
    }
    (std::make_index_sequence<N>{});
    if (!result) std::rethrow_exception(error);
    co_return std::move(*result);
}

// ---------------------------------------------------------------------------------------------
// Locks

// Counting semaphore with first-come first-served waiters.
class Semaphore {
  public:
    // Holds one permit; gives it back when destroyed.
    class Permit {
      public:
        Permit() = default;
        Permit(Permit&& o) noexcept : core_(std::move(o.core_)) {}
        Permit& operator=(Permit&& o) noexcept;
        ~Permit() { release(); }
        explicit operator bool() const { return core_ != nullptr; }
        void release();

      private:
        friend class Semaphore;
        struct Core;
        explicit Permit(std::shared_ptr<Core> core) : core_(std::move(core)) {}
        std::shared_ptr<Core> core_;
    };

    explicit Semaphore(std::size_t permits);
    asio::awaitable<Permit> acquire();
    std::optional<Permit> try_acquire();
    std::size_t available() const;

  private:
    std::shared_ptr<Permit::Core> core_;
};

// Mutual exclusion across awaits; waiters are served in arrival order.
class AsyncMutex {
  public:
    using Guard = Semaphore::Permit;
    AsyncMutex() : sem_(1) {}
    asio::awaitable<Guard> lock() { return sem_.acquire(); }
    std::optional<Guard> try_lock() { return sem_.try_acquire(); }

  private:
    Semaphore sem_;
};

}  // namespace rt
