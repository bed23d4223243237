#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/rt.hpp"
#include "testkit.hpp"

namespace {
using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::awaitable;

// A runtime without threads on virtual time: the test drives it.
struct Virtual : ::testing::Test {
    std::shared_ptr<rt::ManualClock> clock = std::make_shared<rt::ManualClock>();
    rt::Runtime runtime{{.threads = 0, .clock = clock}};
    rt::Clock::time_point t0 = clock->now();

    std::chrono::milliseconds since_start(rt::Clock::time_point t) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - t0);
    }
};

awaitable<void> yield() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// ----- tasks

TEST(RtTask, JoinForGivesTheValue) {
    rt::Runtime runtime({.threads = 2, .blocking_threads = 1});
    auto body = []() -> awaitable<int> {
        co_await rt::sleep(1ms);
        co_return 42;
    };
    auto task = rt::spawn(runtime, body());
    auto r = task.join_for(10s);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, 42);
    EXPECT_TRUE(task.finished());
    auto again = task.join_for(0s);  // the result is handed out once
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->has_value());
}

TEST(RtTask, BlockOnWithThreadsWaitsWithoutALimit) {
    rt::Runtime runtime({.threads = 2, .blocking_threads = 1});
    auto body = []() -> awaitable<int> {
        co_await rt::sleep(20ms);
        co_return 6;
    };
    auto r = runtime.block_on(body());  // a "forever" limit must not overflow into "now"
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 6);
}

TEST(RtTask, JoinForTimesOutThenCancelStopsTheTask) {
    rt::Runtime runtime({.threads = 2, .blocking_threads = 1});
    std::atomic<bool> saw_cancel = false;
    auto body = [&]() -> awaitable<void> {
        try {
            co_await rt::sleep(1h);
        } catch (const boost::system::system_error& e) {
            saw_cancel = e.code() == asio::error::operation_aborted;
            throw;
        }
    };
    auto task = rt::spawn(runtime, body());
    EXPECT_FALSE(task.join_for(30ms).has_value());
    EXPECT_FALSE(task.finished());
    task.cancel();
    auto r = task.join_for(10s);
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->has_value());
    EXPECT_EQ(r->error().kind, rt::TaskError::Kind::Cancelled);
    EXPECT_TRUE(saw_cancel);
}

TEST_F(Virtual, CancelReachesATaskBusyBetweenAwaits) {
    // Cancelled before its first await: the next await raises operation_aborted.
    int steps = 0;
    auto body = [&]() -> awaitable<void> {
        ++steps;
        co_await rt::sleep(10ms);
        ++steps;
    };
    auto task = rt::spawn(runtime, body());
    task.cancel();
    runtime.advance(1s);
    ASSERT_TRUE(task.finished());
    auto r = task.join_for(0s);
    EXPECT_EQ(r->error().kind, rt::TaskError::Kind::Cancelled);
    EXPECT_LE(steps, 1);
}

TEST_F(Virtual, DroppingTheHandleDoesNotCancel) {
    auto [tx, rx] = rt::Channel<int>(1);
    auto sender = [](rt::Sender<int> tx) -> awaitable<void> {
        co_await rt::sleep(50ms);
        co_await tx.send(7);
    };
    { rt::spawn(runtime, sender(std::move(tx))); }
    auto r = runtime.block_on(rx.recv());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, std::optional<int>(7));
    EXPECT_EQ(since_start(clock->now()), 50ms);
}

TEST_F(Virtual, ExceptionBecomesAFailedResult) {
    testkit::ScopedAppHome home;  // the failure is logged
    auto body = []() -> awaitable<int> {
        co_await rt::sleep(1ms);
        throw std::runtime_error("falhou aqui");
    };
    auto r = runtime.block_on(body());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, rt::TaskError::Kind::Failed);
    EXPECT_EQ(r.error().message, "falhou aqui");
}

TEST_F(Virtual, BlockOnReportsADeadlock) {
    auto [tx, rx] = rt::Channel<int>(1);
    auto r = runtime.block_on(rx.recv());  // a sender is alive, but nothing will ever send
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, rt::TaskError::Kind::Failed);
}

TEST_F(Virtual, AwaitableJoinWithTimeout) {
    auto slow = []() -> awaitable<int> {
        co_await rt::sleep(5s);
        co_return 3;
    };
    auto task = rt::spawn(runtime, slow());
    auto waiter = [&]() -> awaitable<std::pair<bool, int>> {
        auto first = co_await rt::timeout(1s, task.join());  // gives up waiting, task goes on
        auto second = co_await task.join();
        co_return std::pair{first.has_value(), second.value_or(-1)};
    };
    auto r = runtime.block_on(waiter());
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->first);
    EXPECT_EQ(r->second, 3);
    EXPECT_EQ(since_start(clock->now()), 5s);
}

// ----- blocking pool

TEST(RtBlocking, RunsOffTheRuntimeAndPassesValuesAndErrors) {
    rt::Runtime runtime({.threads = 1, .blocking_threads = 2});
    auto body = []() -> awaitable<std::string> {
        auto runtime_thread = std::this_thread::get_id();
        auto pool_thread = co_await rt::blocking([] { return std::this_thread::get_id(); });
        if (pool_thread == runtime_thread) co_return "mesma thread";
        co_await rt::blocking([] {});  // void works too
        try {
            co_await rt::blocking([]() -> int { throw std::runtime_error("disco"); });
        } catch (const std::runtime_error& e) {
            co_return std::string("erro: ") + e.what();
        }
        co_return "sem erro";
    };
    auto r = rt::spawn(runtime, body()).join_for(10s);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, "erro: disco");
}

TEST(RtBlocking, NamedFunctionWithOwningCapturesIsDestroyedOnce) {
    // Owning captures travel to the pool and back intact (g++ 12 needs them named first).
    rt::Runtime runtime({.threads = 1, .blocking_threads = 1});
    auto body = [](std::string word) -> awaitable<std::string> {
        auto shared = std::make_shared<std::string>(word + " compartilhado");
        auto first = [word] { return word + " na fila"; };
        std::string a = co_await rt::blocking(std::move(first));
        auto second = [shared, word]() { return *shared + "/" + word; };
        std::string b = co_await rt::blocking(std::move(second));
        co_return a + "|" + b;
    };
    auto r = rt::spawn(runtime, body(std::string(40, 'x'))).join_for(10s);
    ASSERT_TRUE(r && *r);
    const std::string x(40, 'x');
    EXPECT_EQ(**r, x + " na fila|" + x + " compartilhado/" + x);
}

TEST(RtBlocking, CancellationWaitsForTheJobAndEndsTheTask) {
    // Cancelling the task, or a time-out over the call, lets the job finish and ends
    // the awaiting task; the process goes on.
    rt::Runtime runtime({.threads = 1, .blocking_threads = 2});
    auto finished = std::make_shared<std::atomic<int>>(0);
    auto slow = [finished] {
        std::this_thread::sleep_for(100ms);
        ++*finished;
        return 1;
    };
    auto body = [](decltype(slow) job) -> awaitable<int> {
        co_await rt::blocking(std::move(job));
        co_await rt::sleep(10ms);  // the cancellation shows here
        co_return 2;
    };
    auto task = rt::spawn(runtime, body(slow));
    std::this_thread::sleep_for(20ms);
    task.cancel();
    auto r = task.join_for(5s);
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().kind, rt::TaskError::Kind::Cancelled);
    EXPECT_EQ(finished->load(), 1);

    auto timed = [](decltype(slow) job) -> awaitable<bool> {
        auto out = co_await rt::timeout(20ms, rt::blocking(std::move(job)));
        co_return out.has_value();
    };
    auto t = rt::spawn(runtime, timed(slow)).join_for(5s);
    ASSERT_TRUE(t && *t);
    EXPECT_EQ(finished->load(), 2);  // waited for
}

TEST_F(Virtual, BlockOnWaitsForBlockingWork) {
    auto body = []() -> awaitable<int> {
        co_return co_await rt::blocking([] {
            std::this_thread::sleep_for(20ms);
            return 5;
        });
    };
    auto r = runtime.block_on(body());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 5);
}

// ----- channels

TEST_F(Virtual, ReceiverGetsBufferedItemsThenTheEndWhenTheLastSenderGoes) {
    auto [tx, rx] = rt::Channel<std::string>(4);
    {
        auto tx2 = tx;
        EXPECT_TRUE(tx.try_send("a"));
        EXPECT_TRUE(tx2.try_send("b"));
        { auto moved = std::move(tx); }
        EXPECT_TRUE(tx2.try_send("c"));
    }
    auto drain = [&]() -> awaitable<std::vector<std::string>> {
        std::vector<std::string> got;
        while (auto v = co_await rx.recv()) got.push_back(*v);
        auto after = co_await rx.recv();  // the end stays the end
        if (after) got.push_back("?");
        co_return got;
    };
    auto r = runtime.block_on(drain());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Virtual, WaitingReceiverWakesAtTheEnd) {
    auto [tx, rx] = rt::Channel<int>(4);
    auto wait = [&]() -> awaitable<std::optional<int>> { co_return co_await rx.recv(); };
    auto task = rt::spawn(runtime, wait());
    runtime.poll();
    EXPECT_FALSE(task.finished());
    { auto gone = std::move(tx); }
    runtime.poll();
    ASSERT_TRUE(task.finished());
    auto r = task.join_for(0s);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, std::nullopt);
}

TEST_F(Virtual, SendWaitsWhileFullAndKeepsOrder) {
    auto [tx, rx] = rt::Channel<int>(2);
    auto producer = [](rt::Sender<int> tx, int from) -> awaitable<void> {
        for (int i = from; i < from + 5; ++i) co_await tx.send(i);
    };
    auto a = rt::spawn(runtime, producer(tx, 0));
    runtime.poll();
    EXPECT_FALSE(a.finished());  // two in the buffer, the third send waits
    EXPECT_FALSE(tx.try_send(99));
    { auto gone = std::move(tx); }
    auto drain = [&]() -> awaitable<std::vector<int>> {
        std::vector<int> got;
        while (auto v = co_await rx.recv()) got.push_back(*v);
        co_return got;
    };
    auto r = runtime.block_on(drain());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(a.finished());
}

TEST_F(Virtual, SendToAGoneReceiverFails) {
    auto [tx, rx] = rt::Channel<int>(1);
    EXPECT_FALSE(tx.closed());
    auto send_two = [](rt::Sender<int> tx) -> awaitable<std::vector<bool>> {
        std::vector<bool> results;
        results.push_back(co_await tx.send(1));
        results.push_back(co_await tx.send(2));  // waits: buffer full
        results.push_back(co_await tx.send(3));  // receiver gone by now
        co_return results;
    };
    auto task = rt::spawn(runtime, send_two(tx));
    runtime.poll();
    EXPECT_FALSE(task.finished());
    { auto gone = std::move(rx); }
    runtime.poll();
    ASSERT_TRUE(task.finished());
    auto r = task.join_for(0s);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(tx.closed());
    EXPECT_FALSE(tx.try_send(4));
}

TEST_F(Virtual, CancelledSendLeavesTheChannelUsable) {
    auto [tx, rx] = rt::Channel<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    auto blocked = [](rt::Sender<int> tx) -> awaitable<bool> { co_return co_await tx.send(2); };
    auto task = rt::spawn(runtime, blocked(tx));
    runtime.poll();
    task.cancel();
    runtime.poll();
    ASSERT_TRUE(task.finished());
    EXPECT_EQ(task.join_for(0s)->error().kind, rt::TaskError::Kind::Cancelled);
    auto next = [&]() -> awaitable<std::vector<int>> {
        std::vector<int> got;
        got.push_back(*co_await rx.recv());
        co_await tx.send(3);
        got.push_back(*co_await rx.recv());
        co_return got;
    };
    auto r = runtime.block_on(next());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<int>{1, 3}));  // the cancelled value was never delivered
}

TEST(RtChannel, ManyThreadsLoseNothing) {
    rt::Runtime runtime({.threads = 4, .blocking_threads = 1});
    constexpr int kProducers = 4, kEach = 2000;
    auto [tx, rx] = rt::Channel<int>(8);
    auto producer = [](rt::Sender<int> tx, int base) -> awaitable<void> {
        for (int i = 0; i < kEach; ++i) co_await tx.send(base + i);
    };
    for (int p = 0; p < kProducers; ++p) rt::spawn(runtime, producer(tx, p * kEach));
    { auto gone = std::move(tx); }
    auto consumer = [&]() -> awaitable<std::set<int>> {
        std::set<int> got;
        while (auto v = co_await rx.recv()) got.insert(*v);
        co_return got;
    };
    auto r = rt::spawn(runtime, consumer()).join_for(30s);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->size(), std::size_t(kProducers * kEach));
}

// ----- select

TEST_F(Virtual, SelectLosesNoValueWhenTwoSourcesFireTogether) {
    auto [tx1, rx1] = rt::Channel<int>(4);
    auto [tx2, rx2] = rt::Channel<std::string>(4);
    std::vector<std::string> seen;
    auto loop = [&]() -> awaitable<void> {
        for (int i = 0; i < 2; ++i) {
            auto got = co_await rt::select(rx1, rx2);
            if (got.index() == 0)
                seen.push_back(std::to_string(**std::get_if<0>(&got)));
            else
                seen.push_back(**std::get_if<1>(&got));
        }
    };
    auto task = rt::spawn(runtime, loop());
    runtime.poll();  // both receivers are waiting inside the select
    ASSERT_TRUE(tx1.try_send(1));
    ASSERT_TRUE(tx2.try_send("dois"));  // both arms complete before the select resumes
    runtime.poll();
    ASSERT_TRUE(task.finished());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(std::multiset<std::string>(seen.begin(), seen.end()),
              (std::multiset<std::string>{"1", "dois"}));
}

TEST_F(Virtual, SelectKeepsATickThatLostToAChannelValue) {
    auto [tx, rx] = rt::Channel<int>(4);
    rt::Interval tick(100ms);
    std::vector<std::string> seen;
    auto loop = [&]() -> awaitable<void> {
        co_await tick.tick();  // the immediate first tick
        for (int i = 0; i < 3; ++i) {
            auto got = co_await rt::select(rx, tick);
            if (got.index() == 0)
                seen.push_back("valor " + std::to_string(**std::get_if<0>(&got)));
            else
                seen.push_back("tique " + std::to_string(since_start(std::get<1>(got)).count()));
        }
    };
    auto task = rt::spawn(runtime, loop());
    runtime.poll();
    ASSERT_TRUE(tx.try_send(5));
    clock->advance(100ms);  // value and tick ready at the same moment
    runtime.poll();
    runtime.advance(100ms);
    ASSERT_TRUE(task.finished());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(std::multiset<std::string>(seen.begin(), seen.begin() + 2),
              (std::multiset<std::string>{"valor 5", "tique 100"}));
    EXPECT_EQ(seen[2], "tique 200");
}

TEST(RtSelect, ManyThreadsLoseNothing) {
    rt::Runtime runtime({.threads = 4, .blocking_threads = 1});
    constexpr int kEach = 3000;
    auto [tx1, rx1] = rt::Channel<int>(4);
    auto [tx2, rx2] = rt::Channel<int>(4);
    auto producer = [](rt::Sender<int> tx, int base) -> awaitable<void> {
        for (int i = 0; i < kEach; ++i) co_await tx.send(base + i);
    };
    rt::spawn(runtime, producer(std::move(tx1), 0));
    rt::spawn(runtime, producer(std::move(tx2), kEach));
    rt::Interval idle(1ms);
    auto consumer = [&]() -> awaitable<std::pair<std::set<int>, int>> {
        std::set<int> got;
        int duplicates = 0;
        auto record = [&](int v) {
            if (!got.insert(v).second) ++duplicates;
        };
        for (;;) {
            auto r = co_await rt::select(rx1, rx2, idle);
            if (r.index() == 2) continue;
            auto v = r.index() == 0 ? std::get<0>(r) : std::get<1>(r);
            if (v) {
                record(*v);
                continue;
            }
            auto& other = r.index() == 0 ? rx2 : rx1;  // one has ended: drain the other
            while (auto rest = co_await other.recv()) record(*rest);
            co_return std::pair{got, duplicates};
        }
    };
    auto r = rt::spawn(runtime, consumer()).join_for(60s);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->first.size(), std::size_t(2 * kEach));
    EXPECT_EQ((*r)->second, 0);
}

TEST_F(Virtual, CancelledSelectLosesNoValue) {
    // A value and a cancellation arrive together, in either order: the value ends up either in
    // the select's result or still in the channel, never nowhere.
    for (bool cancel_first : {true, false}) {
        auto [tx, rx] = rt::Channel<int>(4);
        rt::Deadline never(t0 + 1h);
        std::optional<int> selected;
        auto waiting = [&]() -> awaitable<void> {
            auto got = co_await rt::select(rx, never);
            if (got.index() == 0) selected = std::get<0>(got);
        };
        auto task = rt::spawn(runtime, waiting());
        runtime.poll();
        if (cancel_first) task.cancel();
        ASSERT_TRUE(tx.try_send(9));
        if (!cancel_first) task.cancel();
        runtime.poll();
        ASSERT_TRUE(task.finished());
        ASSERT_TRUE(tx.try_send(10));
        { auto gone = std::move(tx); }
        auto rest = [&]() -> awaitable<std::vector<int>> {
            std::vector<int> got;
            while (auto v = co_await rx.recv()) got.push_back(*v);
            co_return got;
        };
        auto r = runtime.block_on(rest());
        ASSERT_TRUE(r);
        std::vector<int> all;
        if (selected) all.push_back(*selected);
        all.insert(all.end(), r->begin(), r->end());
        EXPECT_EQ(all, (std::vector<int>{9, 10})) << "cancel first: " << cancel_first;
    }
}

TEST_F(Virtual, SelectReturnsAtOnceWhenOneSourceIsReady) {
    auto [tx1, rx1] = rt::Channel<int>(2);
    auto [tx2, rx2] = rt::Channel<int>(2);
    ASSERT_TRUE(tx2.try_send(4));
    auto body = [&]() -> awaitable<std::pair<std::size_t, int>> {
        auto got = co_await rt::select(rx1, rx2);  // the waiting arm must be called off
        co_return std::pair{got.index(), got.index() == 1 ? **std::get_if<1>(&got) : -1};
    };
    auto r = runtime.block_on(body());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::pair<std::size_t, int>{1, 4}));
    EXPECT_EQ(since_start(clock->now()), 0ms);
}

TEST_F(Virtual, SelectWithADeadline) {
    auto [tx, rx] = rt::Channel<int>(1);
    rt::Deadline at(t0 + 250ms);
    auto body = [&]() -> awaitable<std::size_t> {
        co_return (co_await rt::select(rx, at)).index();
    };
    auto r = runtime.block_on(body());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 1u);
    EXPECT_EQ(since_start(clock->now()), 250ms);
}

// ----- intervals

struct TickCase {
    rt::MissedTick policy;
    std::vector<int> expected_due;  // ms of the ticks' due instants
    std::vector<int> expected_at;   // ms at which they completed
};

TEST_F(Virtual, IntervalMissedTickPolicies) {
    const TickCase cases[] = {
        // 0 at once; 100 on time; jump to 350: the late tick (due 200) fires at 350; Delay
        // puts the next at 450, Skip at the next multiple, 400.
        {rt::MissedTick::Delay, {0, 100, 200, 450}, {0, 100, 350, 450}},
        {rt::MissedTick::Skip, {0, 100, 200, 400}, {0, 100, 350, 400}},
    };
    for (const auto& c : cases) {
        auto local_clock = std::make_shared<rt::ManualClock>();
        rt::Runtime rt_({.threads = 0, .clock = local_clock});
        const auto start = local_clock->now();
        std::vector<int> due, at;
        auto ms = [&](rt::Clock::time_point t) {
            return int(std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count());
        };
        rt::Interval interval(100ms, c.policy);
        auto loop = [&]() -> awaitable<void> {
            for (int i = 0; i < 4; ++i) {
                auto t = co_await interval.tick();
                due.push_back(ms(t));
                at.push_back(ms(local_clock->now()));
            }
        };
        auto task = rt::spawn(rt_, loop());
        rt_.poll();
        EXPECT_EQ(due.size(), 1u) << "first tick is immediate";
        rt_.advance(100ms);
        local_clock->advance(250ms);
        rt_.poll();
        rt_.advance(49ms);
        EXPECT_EQ(due.size(), 3u);
        rt_.advance(51ms);
        rt_.advance(50ms);
        EXPECT_TRUE(task.finished());
        EXPECT_EQ(due, c.expected_due);
        EXPECT_EQ(at, c.expected_at);
    }
}

TEST_F(Virtual, AdvanceStepsThroughEveryDeadline) {
    std::vector<int> woke;
    auto loop = [&]() -> awaitable<void> {
        for (;;) {
            co_await rt::sleep(100ms);
            woke.push_back(int(since_start(clock->now()).count()));
        }
    };
    auto task = rt::spawn(runtime, loop());
    runtime.advance(350ms);
    EXPECT_EQ(woke, (std::vector<int>{100, 200, 300}));
    EXPECT_EQ(since_start(clock->now()), 350ms);
    task.cancel();
    runtime.poll();
    EXPECT_TRUE(task.finished());
}

// ----- time-outs

TEST_F(Virtual, TimeoutExpiresAndCancelsTheOperation) {
    bool inner_cancelled = false;
    auto slow = [&]() -> awaitable<int> {
        try {
            co_await rt::sleep(10s);
        } catch (const boost::system::system_error&) {
            inner_cancelled = true;
            throw;
        }
        co_return 1;
    };
    auto body = [&]() -> awaitable<bool> {
        co_return (co_await rt::timeout(2s, slow())).has_value();
    };
    auto r = runtime.block_on(body());
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_TRUE(inner_cancelled);
    EXPECT_EQ(since_start(clock->now()), 2s);
    EXPECT_EQ(clock->sleepers(), 0u);
}

TEST_F(Virtual, TimeoutPassesTheValueAndErrors) {
    auto quick = []() -> awaitable<int> {
        co_await rt::sleep(1s);
        co_return 11;
    };
    auto failing = []() -> awaitable<void> {
        co_await rt::sleep(1s);
        throw std::runtime_error("ruim");
    };
    auto body = [&]() -> awaitable<std::string> {
        auto v = co_await rt::timeout(2s, quick());
        if (!v || *v != 11) co_return "valor perdido";
        try {
            co_await rt::timeout(2s, failing());
        } catch (const std::runtime_error& e) {
            co_return e.what();
        }
        co_return "sem erro";
    };
    auto r = runtime.block_on(body());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "ruim");
    EXPECT_EQ(since_start(clock->now()), 2s);
}

TEST_F(Virtual, TimeoutKeepsAValueThatArrivesWithTheDeadline) {
    auto late = []() -> awaitable<int> {
        co_await yield();  // parks after the time-out's own timer: the timer wakes first
        co_await rt::sleep(1s);
        co_return 8;
    };
    auto body = [&]() -> awaitable<std::optional<int>> {
        auto r = co_await rt::timeout(1s, late());
        if (!r) co_return std::nullopt;
        co_return *r;
    };
    auto r = runtime.block_on(body());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::optional<int>(8));
}

// ----- locks

TEST_F(Virtual, AsyncMutexTryLockAndArrivalOrder) {
    rt::AsyncMutex mutex;
    std::vector<int> order;
    auto worker = [&](int id) -> awaitable<void> {
        auto guard = co_await mutex.lock();
        order.push_back(id);
        co_await rt::sleep(10ms);
    };
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    EXPECT_FALSE(mutex.try_lock());
    std::vector<rt::Task<void>> tasks;
    for (int id : {1, 2, 3}) {
        tasks.push_back(rt::spawn(runtime, worker(id)));
        runtime.poll();
    }
    held.reset();
    EXPECT_FALSE(mutex.try_lock()) << "a freed lock goes to the first waiter, not a newcomer";
    runtime.advance(1s);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(mutex.try_lock());
}

TEST_F(Virtual, CancelledLockWaiterPassesTheTurn) {
    rt::AsyncMutex mutex;
    std::vector<int> order;
    auto worker = [&](int id) -> awaitable<void> {
        auto guard = co_await mutex.lock();
        order.push_back(id);
    };
    auto held = mutex.try_lock();
    auto a = rt::spawn(runtime, worker(1));
    runtime.poll();
    auto b = rt::spawn(runtime, worker(2));
    runtime.poll();
    a.cancel();
    runtime.poll();
    held.reset();
    runtime.poll();
    EXPECT_EQ(order, (std::vector<int>{2}));
    EXPECT_TRUE(a.finished() && b.finished());
    EXPECT_TRUE(mutex.try_lock());
}

TEST_F(Virtual, SemaphoreLimitsConcurrency) {
    rt::Semaphore sem(2);
    int inside = 0, most = 0;
    auto worker = [&]() -> awaitable<void> {
        auto permit = co_await sem.acquire();
        most = std::max(most, ++inside);
        co_await rt::sleep(100ms);
        --inside;
    };
    std::vector<rt::Task<void>> tasks;
    for (int i = 0; i < 5; ++i) tasks.push_back(rt::spawn(runtime, worker()));
    runtime.poll();
    EXPECT_EQ(inside, 2);
    EXPECT_EQ(sem.available(), 0u);
    EXPECT_FALSE(sem.try_acquire());
    runtime.advance(300ms);
    for (auto& t : tasks) EXPECT_TRUE(t.finished());
    EXPECT_EQ(most, 2);
    EXPECT_EQ(since_start(clock->now()), 300ms);
    EXPECT_EQ(sem.available(), 2u);
    auto p = sem.try_acquire();
    EXPECT_TRUE(p);
    EXPECT_EQ(sem.available(), 1u);
}

// ----- teardown

TEST(RtRuntime, TeardownWithParkedTasks) {
    auto clock = std::make_shared<rt::ManualClock>();
    auto [tx, rx] = rt::Channel<int>(1);
    rt::AsyncMutex mutex;
    auto held = mutex.try_lock();
    {
        rt::Runtime runtime({.threads = 0, .clock = clock});
        auto sleeper = []() -> awaitable<void> { co_await rt::sleep(1h); };
        auto receiver = [&]() -> awaitable<void> { co_await rx.recv(); };
        auto locker = [&]() -> awaitable<void> { co_await mutex.lock(); };
        rt::spawn(runtime, sleeper());
        rt::spawn(runtime, receiver());
        rt::spawn(runtime, locker());
        runtime.poll();
    }
    // Waking what was parked on a runtime that is gone must not touch it.
    EXPECT_TRUE(tx.try_send(1));
    held.reset();
    clock->advance(2h);
    EXPECT_EQ(clock->sleepers(), 0u);
}

}  // namespace
