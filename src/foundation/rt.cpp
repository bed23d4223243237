#include "foundation/rt.hpp"

#include <algorithm>
#include <stdexcept>

#include <boost/asio/steady_timer.hpp>

#include "foundation/settings.hpp"

namespace rt {

namespace detail {

// ----- parking

ParkingLot::Waiter ParkingLot::take_first() {
    auto node = waiters_.extract(waiters_.begin());
    return std::move(node.mapped());
}

std::optional<ParkingLot::Waiter> ParkingLot::take(const Key& key) {
    auto it = waiters_.find(key);
    if (it == waiters_.end()) return std::nullopt;
    auto node = waiters_.extract(it);
    return std::move(node.mapped());
}

std::vector<ParkingLot::Waiter> ParkingLot::take_all() {
    std::vector<Waiter> all;
    all.reserve(waiters_.size());
    for (auto& [key, w] : waiters_) all.push_back(std::move(w));
    waiters_.clear();
    return all;
}

ParkingLot::Waiter make_waiter(Wake wake, asio::any_io_executor ex, void* item) {
    std::shared_ptr<Gate> gate = ambient(ex).gate;
    return {std::move(wake), std::move(ex), std::move(gate), item};
}

Wakeups::~Wakeups() {
    for (auto& [w, ec] : list_) {
        std::unique_lock lock(w.gate->mutex);
        if (!w.gate->open) continue;  // the handler (and the coroutine it holds) is dropped below
        asio::post(w.ex, [wake = std::move(w.wake), ec = ec]() mutable { std::move(wake)(ec); });
    }
}

void Unpark::operator()(asio::cancellation_type_t type) {
    using asio::cancellation_type;
    if ((type & (cancellation_type::terminal | cancellation_type::partial |
                 cancellation_type::total)) == cancellation_type::none)
        return;
    std::shared_ptr<WaitCore> owner = core.lock();
    if (!owner) return;
    Wakeups wakeups;
    std::lock_guard lock(owner->mutex);
    if (auto w = lot->take(key)) wakeups.add(std::move(*w), asio::error::operation_aborted);
}

void throw_aborted() {
    throw boost::system::system_error(asio::error::operation_aborted, "cancelado");
}

// ----- tasks

void TaskBase::cancel() {
    auto self = std::static_pointer_cast<TaskBase>(shared_from_this());
    asio::post(strand, [self] {
        if (!self->finished()) self->signal.emit(asio::cancellation_type::terminal);
    });
}

bool TaskBase::finished() {
    std::lock_guard lock(mutex);
    return done;
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::duration limit) {
    using steady = std::chrono::steady_clock;
    const steady::time_point now = steady::now();
    if (limit <= steady::duration::zero()) return now;
    if (limit > steady::time_point::max() - now) return steady::time_point::max();
    return now + limit;
}

TaskError task_error(std::exception_ptr e) {
    std::string message = "exceção desconhecida";
    try {
        std::rethrow_exception(e);
    } catch (const boost::system::system_error& err) {
        if (err.code() == asio::error::operation_aborted)
            return {TaskError::Kind::Cancelled, err.what()};
        message = err.what();
    } catch (const std::exception& err) {
        message = err.what();
    } catch (...) {
    }
    settings::app_log("tarefa terminou com erro: " + message);
    return {TaskError::Kind::Failed, message};
}

// ----- ambient runtime of an execution context

asio::execution_context::id Ambient::id;

Ambient::Ambient(asio::execution_context& ctx)
    : asio::execution_context::service(ctx), clock(&real_clock()) {}

void Ambient::shutdown() {
    std::lock_guard lock(gate->mutex);
    gate->open = false;
}

Ambient& ambient(const asio::any_io_executor& ex) {
    return asio::use_service<Ambient>(asio::query(ex, asio::execution::context));
}

asio::thread_pool& blocking_pool(const asio::any_io_executor& ex) {
    Ambient& amb = ambient(ex);
    return amb.runtime ? amb.runtime->blocking_pool() : default_runtime().blocking_pool();
}

}  // namespace detail

// ----- clocks

namespace {

class RealClock final : public Clock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now(); }

    asio::awaitable<void> sleep_until(time_point deadline) override {
        asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
        co_await timer.async_wait(asio::use_awaitable);
    }
};

}  // namespace

Clock& real_clock() {
    static RealClock clock;
    return clock;
}

ManualClock::ManualClock() : core_(std::make_shared<Core>()) {}

Clock::time_point ManualClock::now() const {
    std::lock_guard lock(core_->mutex);
    return core_->now;
}

asio::awaitable<void> ManualClock::sleep_until(time_point deadline) {
    Core& core = *core_;
    auto ec =
        co_await detail::park_unless(core, core.sleepers, deadline.time_since_epoch().count(),
                                     nullptr, [&](detail::Wakeups&) -> std::optional<error_code> {
                                         if (core.now >= deadline) return error_code{};
                                         return std::nullopt;
                                     });
    if (ec) detail::throw_aborted();
}

void ManualClock::advance(duration d) {
    detail::Wakeups wakeups;
    std::lock_guard lock(core_->mutex);
    core_->now += d;
    const auto now = core_->now.time_since_epoch().count();
    while (!core_->sleepers.empty() && core_->sleepers.first_rank() <= now)
        wakeups.add(core_->sleepers.take_first());
}

void ManualClock::advance_to(time_point t) {
    duration d{};
    {
        std::lock_guard lock(core_->mutex);
        d = std::max(t - core_->now, duration::zero());
    }
    advance(d);
}

std::optional<Clock::time_point> ManualClock::next_deadline() const {
    std::lock_guard lock(core_->mutex);
    if (core_->sleepers.empty()) return std::nullopt;
    return time_point(duration(core_->sleepers.first_rank()));
}

std::size_t ManualClock::sleepers() const {
    std::lock_guard lock(core_->mutex);
    return core_->sleepers.size();
}

// ----- runtime

Runtime::Runtime(Options options)
    : clock_(options.clock ? options.clock : std::shared_ptr<Clock>(&real_clock(), [](Clock*) {})),
      manual_(dynamic_cast<ManualClock*>(clock_.get())),
      work_(ioc_.get_executor()),
      pool_(std::max(1u, options.blocking_threads)) {
    detail::Ambient& amb = asio::use_service<detail::Ambient>(ioc_);
    amb.clock = clock_.get();
    amb.runtime = this;
    for (unsigned i = 0; i < options.threads; ++i) {
        threads_.emplace_back([this] {
            for (;;) {
                try {
                    ioc_.run();
                    return;
                } catch (const std::exception& e) {
                    settings::app_log(std::string("erro numa tarefa: ") + e.what());
                }
            }
        });
    }
}

Runtime::~Runtime() {
    wind_down();
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
    pool_.stop();
    pool_.join();
}

void Runtime::track(std::shared_ptr<detail::TaskBase> task) {
    std::lock_guard lock(tasks_mutex_);
    std::erase_if(tasks_, [](const auto& t) { return t.expired(); });
    tasks_.push_back(task);
}

// Cancelled tasks unwind while the io_context is alive, so that what they had parked on
// channels, locks or the clock is released here rather than after the context is gone.
void Runtime::wind_down() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int round = 0; round < 100; ++round) {
        std::vector<std::shared_ptr<detail::TaskBase>> live;
        {
            std::lock_guard lock(tasks_mutex_);
            for (auto& weak : tasks_)
                if (auto t = weak.lock(); t && !t->finished()) live.push_back(std::move(t));
        }
        if (live.empty()) return;
        for (auto& t : live) t->cancel();
        if (threads_.empty()) {
            while (std::chrono::steady_clock::now() < give_up) {
                if (poll() > 0) continue;
                if (asio::use_service<detail::Ambient>(ioc_).blocking_jobs == 0) break;
                ioc_.run_one_for(std::chrono::milliseconds(10));
            }
        } else {
            for (auto& t : live) {
                std::unique_lock lock(t->mutex);
                t->done_cv.wait_until(lock, give_up, [&] { return t->done; });
            }
        }
        if (std::chrono::steady_clock::now() >= give_up) return;
    }
}

std::size_t Runtime::poll() {
    std::size_t total = 0;
    while (std::size_t n = ioc_.poll()) total += n;
    return total;
}

void Runtime::advance(Clock::duration d) {
    if (!manual_) throw std::logic_error("Runtime::advance precisa de um ManualClock");
    const Clock::time_point target = manual_->now() + d;
    poll();
    for (auto next = manual_->next_deadline(); next && *next <= target;
         next = manual_->next_deadline()) {
        manual_->advance_to(*next);
        poll();
    }
    manual_->advance_to(target);
    poll();
}

bool Runtime::wait_for_progress() {
    if (poll() > 0) return true;
    if (asio::use_service<detail::Ambient>(ioc_).blocking_jobs > 0) {
        ioc_.run_one_for(std::chrono::milliseconds(10));
        return true;
    }
    if (!manual_) return ioc_.run_one() > 0;
    if (auto next = manual_->next_deadline()) {
        manual_->advance_to(*next);
        return true;
    }
    return false;
}

Runtime& default_runtime() {
    static Runtime* runtime = new Runtime(Runtime::Options{
        .threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()))});
    return *runtime;
}

Clock& clock_of(const asio::any_io_executor& ex) {
    return *detail::ambient(ex).clock;
}

asio::awaitable<Clock*> current_clock() {
    co_return &clock_of(co_await asio::this_coro::executor);
}

asio::awaitable<void> sleep(Clock::duration d) {
    Clock& clock = clock_of(co_await asio::this_coro::executor);
    co_await clock.sleep_until(clock.now() + d);
}

asio::awaitable<void> sleep_until(Clock::time_point t) {
    co_await clock_of(co_await asio::this_coro::executor).sleep_until(t);
}

// ----- intervals and deadlines

namespace {
constexpr Clock::duration kLateTolerance = std::chrono::milliseconds(5);
}

Interval::Interval(Clock::duration period, MissedTick policy)
    : period_(std::max(period, Clock::duration(1))), policy_(policy) {}

asio::awaitable<Clock::time_point> Interval::tick() {
    if (kept_) co_return *std::exchange(kept_, std::nullopt);
    if (!clock_) {
        clock_ = co_await current_clock();
        due_ = clock_->now();
    }
    co_await clock_->sleep_until(due_);
    const Clock::time_point tick = due_;
    const Clock::time_point now = clock_->now();
    if (policy_ == MissedTick::Skip) {
        due_ = tick + period_ * ((now - tick) / period_ + 1);
    } else {
        due_ = (now - tick > kLateTolerance ? now : tick) + period_;
    }
    co_return tick;
}

asio::awaitable<Deadline::value_type> Deadline::next() {
    co_await sleep_until(at_);
    co_return at_;
}

// ----- semaphore

struct Semaphore::Permit::Core : detail::WaitCore {
    std::size_t available = 0;
    detail::ParkingLot waiting;
};

Semaphore::Semaphore(std::size_t permits) : core_(std::make_shared<Permit::Core>()) {
    core_->available = permits;
}

asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
    Permit::Core& core = *core_;
    auto ec = co_await detail::park_unless(core, core.waiting, 0, nullptr,
                                           [&](detail::Wakeups&) -> std::optional<error_code> {
                                               if (core.available == 0) return std::nullopt;
                                               --core.available;
                                               return error_code{};
                                           });
    if (ec) detail::throw_aborted();
    co_return Permit(core_);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
    std::lock_guard lock(core_->mutex);
    if (core_->available == 0) return std::nullopt;
    --core_->available;
    return Permit(core_);
}

std::size_t Semaphore::available() const {
    std::lock_guard lock(core_->mutex);
    return core_->available;
}

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& o) noexcept {
    if (this != &o) {
        release();
        core_ = std::move(o.core_);
    }
    return *this;
}

// A freed permit goes straight to the longest waiter, so newcomers cannot overtake it.
void Semaphore::Permit::release() {
    if (!core_) return;
    {
        detail::Wakeups wakeups;
        std::lock_guard lock(core_->mutex);
        if (core_->waiting.empty())
            ++core_->available;
        else
            wakeups.add(core_->waiting.take_first());
    }
    core_.reset();
}

}  // namespace rt
