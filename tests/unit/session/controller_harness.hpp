// The live session in virtual time for the controller tests: a runtime without threads
// on a manual clock, scripted recognisers, a fed audio hub and every event recorded.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/settings.hpp"
#include "session/controller.hpp"
#include "testkit.hpp"

namespace testkit {

using namespace std::chrono_literals;

inline const std::string kToken = "segredo-do-token-42";

struct Harness {
    std::shared_ptr<rt::ManualClock> clock = std::make_shared<rt::ManualClock>();
    rt::Runtime runtime{rt::Runtime::Options{.threads = 0, .blocking_threads = 4, .clock = clock}};
    rt::Clock::time_point t0 = clock->now();
    testkit::ScopedAppHome home;

    mutable std::mutex mutex;
    std::vector<nlohmann::json> events;
    std::shared_ptr<audio::AudioBus> bus;
    std::optional<rt::Sender<asr::AsrEvent>> recogniser;  // the latest started
    int cloud_starts = 0;
    int local_starts = 0;
    std::vector<controller::LocalStart> local_inputs;
    std::function<void(controller::LocalStart&)> on_local;
    // The preaching mode's start; empty: the real one.
    decltype(controller::Hooks::start_preaching) start_preaching;
    // Virtual time stands still while a request runs; a loaded machine can take more than
    // the program's one second to answer from the local fake.
    double client_timeout_s = 10.0;
    std::optional<rt::Sender<controller::Cmd>> commands;
    rt::Task<void> task;

    controller::Inputs holyrics_inputs(uint16_t port) {
        controller::Inputs in;
        in.projetor = "holyrics";
        in.port = port;
        in.token = kToken;
        in.modo_biblia = false;
        return in;
    }

    uint64_t virtual_ms() const {
        return 1'700'000'000'000ull +
               static_cast<uint64_t>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - t0)
                       .count());
    }

    void start(controller::Inputs in, bool audio_ok = true) {
        controller::Hooks hooks;
        hooks.seed = 7;
        hooks.client_timeout_s = client_timeout_s;
        hooks.bus_clock = [this] { return virtual_ms(); };
        hooks.open_audio =
            [this, audio_ok](
                std::shared_ptr<audio::AudioBus> b, std::optional<std::string>,
                std::optional<std::size_t>) -> std::expected<audio::Capture, std::string> {
            {
                std::lock_guard lock(mutex);
                bus = b;
            }
            if (!audio_ok) return std::unexpected(std::string("dispositivo sumiu"));
            return audio::Capture(std::make_shared<std::atomic<bool>>(false), std::thread([] {}));
        };
        hooks.start_cloud = [this](asr::AsrConfig, std::shared_ptr<audio::AudioBus>,
                                   rt::Sender<asr::AsrEvent> tx) {
            ++cloud_starts;
            recogniser.emplace(std::move(tx));
            return rt::Task<void>();
        };
        hooks.start_preaching = start_preaching;
        hooks.start_local = [this](controller::LocalStart s) {
            ++local_starts;
            recogniser.emplace(s.events);
            if (on_local) on_local(s);
            local_inputs.push_back(std::move(s));
            return rt::Task<void>();
        };
        auto [tx, rx] = rt::channel<controller::Cmd>(32);
        commands.emplace(std::move(tx));
        task = rt::spawn(runtime, controller::run(
                                      std::move(in), std::move(rx),
                                      [this](const nlohmann::json& e) {
                                          std::lock_guard lock(mutex);
                                          events.push_back(e);
                                      },
                                      std::move(hooks)));
        settle();
    }

    // Runs everything that is ready, waiting (in real time) for blocking calls.
    void settle() {
        auto& amb = rt::detail::ambient(runtime.executor());
        for (;;) {
            const std::size_t ran = runtime.poll();
            if (amb.blocking_jobs > 0) {
                std::this_thread::sleep_for(200us);
                continue;
            }
            if (ran == 0 && runtime.poll() == 0) return;
        }
    }

    // Moves virtual time forward deadline by deadline, settling after each.
    void run_for(rt::Clock::duration d) {
        const auto target = clock->now() + d;
        for (;;) {
            settle();
            auto next = clock->next_deadline();
            if (!next || *next > target) break;
            clock->advance_to(std::max(*next, clock->now()));
        }
        clock->advance_to(target);
        settle();
    }

    // Moves virtual time forward at once, as a machine back from sleep sees it: every
    // periodic tick in between is missed and comes once, then whatever is due runs.
    void jump(rt::Clock::duration d) {
        clock->advance(d);
        settle();
    }

    double session_time() const { return std::chrono::duration<double>(clock->now() - t0).count(); }

    void hear(asr::AsrEvent e) {
        ASSERT_TRUE(recogniser);
        ASSERT_TRUE(recogniser->try_send(std::move(e)));
        settle();
    }
    void send(controller::Cmd c) {
        ASSERT_TRUE(commands->try_send(std::move(c)));
        settle();
    }
    void stop() {
        commands.reset();
        run_for(1ms);
        EXPECT_TRUE(task.finished());
    }

    std::vector<nlohmann::json> of(std::string_view type) const {
        std::lock_guard lock(mutex);
        std::vector<nlohmann::json> out;
        for (const auto& e : events)
            if (e.at("type") == type) out.push_back(e);
        return out;
    }
    std::vector<std::string> types() const {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.at("type") != "status" && e.at("type") != "transcript")
                out.push_back(e.at("type"));
        return out;
    }
    std::string app_log() const {
        return testkit::read_file(settings::app_dir() / "sambriquel.log");
    }
};

}  // namespace testkit
