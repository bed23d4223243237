// The live session in real time against the in-process fakes (see tests/fakes/live_session.hpp).
// Each benchmark runs once; its figures are counters.
//
// BM_MoveLatency: the six-slide song sung through by the fake recognition service (at
// `pace` times its 12.5 s, the matcher's debounce scaled alike). For each move: from the
// service's write of the transcript that decided it to the move request's arrival at the
// fake Holyrics, less the configured advance delay of an end-of-slide decision.
// BM_IdleCpu: a song followed in a silent room (quiet audio streamed, no transcript) over
// `seconds` of real time, as % of one core (thread times from /proc/self/task):
// session_pct counts the threads started with the session (its runtime, which runs the
// loop and the cloud recogniser, its blocking pool doing the polls, the resolver, and the
// feeder standing in for the capture); fakes_pct the in-process fakes answering the polls
// and the audio (and the idle benchmark thread); cpu_pct both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fakes/live_session.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using sys_time = std::chrono::system_clock::time_point;

double ms_between(sys_time a, sys_time b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

void BM_MoveLatency(benchmark::State& state) {
    const double pace = static_cast<double>(state.range(0)) / 100.0;
    for (auto _ : state) {
        matcher::MatcherConfig tuning;
        tuning.debounce_s *= pace;
        // Shorter than the closest transcripts (0.5 s x pace), so that the transcript before
        // a decision fired by time is the one that armed it.
        tuning.advance_delay_s = 0.1;
        testkit::LiveSession live({.slides = testkit::repeated_chorus_song(), .tuning = tuning});
        live.asr.push(testkit::repeated_chorus_sung(pace));
        live.start();
        const bool walked = testkit::LiveSession::wait_until(
            [&] { return live.holyrics.requests_to("/api/ActionGoToIndex").size() >= 5; },
            std::chrono::milliseconds(static_cast<int>(15000 * pace) + 5000));
        std::this_thread::sleep_for(300ms);
        live.stop();
        if (!walked) {
            state.SkipWithError("the song was not walked through");
            return;
        }

        // The k-th transcript event is the k-th transcript the service wrote.
        const auto connections = live.asr.connections();
        std::vector<sys_time> written;
        for (const auto& [at, text] : connections.at(0).sent)
            if (text.find("_transcript") != std::string::npos) written.push_back(at);
        const auto moves = live.holyrics.requests_to("/api/ActionGoToIndex");
        const double advance_delay_ms = tuning.advance_delay_s * 1000.0;

        std::vector<double> total, hop;
        std::size_t transcripts = 0;
        std::size_t decisions = 0;
        sys_time written_at{};
        sys_time heard_at{};
        for (const auto& e : live.events()) {
            const std::string type = e.body.at("type");
            if (type == "transcript") {
                if (transcripts < written.size()) written_at = written[transcripts];
                hop.push_back(ms_between(written_at, e.at));
                heard_at = e.at;
                ++transcripts;
            } else if (type == "decision" && decisions < moves.size()) {
                // Decided in the turn of the transcript just heard, or by time once the
                // advance that transcript armed came due.
                const auto& req = moves[decisions++];
                const bool by_time = ms_between(heard_at, e.at) > advance_delay_ms / 2;
                const double t =
                    ms_between(written_at, req.time) - (by_time ? advance_delay_ms : 0);
                total.push_back(t);
                std::printf("  move %s -> %s (%s, %s): %.1f ms\n", e.body.at("from").dump().c_str(),
                            e.body.at("to").dump().c_str(), std::string(e.body.at("rule")).c_str(),
                            by_time ? "when due, less the advance delay" : "at the transcript", t);
            }
        }
        state.counters["moves"] = static_cast<double>(total.size());
        state.counters["median_ms"] = median(total);
        state.counters["max_ms"] =
            total.empty() ? 0.0 : *std::max_element(total.begin(), total.end());
        state.counters["service_to_session_ms"] = median(hop);
    }
}
BENCHMARK(BM_MoveLatency)->Arg(30)->Iterations(1)->Unit(benchmark::kMillisecond);

// CPU time of each thread of this process in ns, by thread id.
std::map<std::string, double> thread_cpu() {
    std::map<std::string, double> out;
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(t.path() / "schedstat");
        double ns = 0;
        if (in >> ns) out[t.path().filename().string()] = ns;
    }
    return out;
}

void BM_IdleCpu(benchmark::State& state) {
    const auto seconds = std::chrono::seconds(state.range(0));
    for (auto _ : state) {
        testkit::LiveSession live({.slides = testkit::repeated_chorus_song(), .level = 0.002f});
        const auto before_start = thread_cpu();  // this thread and the fakes'
        live.start();                            // the service stays silent
        if (!testkit::LiveSession::wait_until(
                [&] { return live.asr.connection_count() == 1 && !live.of("status").empty(); },
                5s)) {
            state.SkipWithError("the session did not start");
            return;
        }
        std::this_thread::sleep_for(500ms);
        const auto cpu0 = thread_cpu();
        const auto polls0 = live.holyrics.requests_to("/api/GetCurrentPresentation").size();
        const auto status0 = live.of("status").size();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(seconds);
        const auto cpu1 = thread_cpu();
        const double wall_ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        const auto polls = live.holyrics.requests_to("/api/GetCurrentPresentation").size() - polls0;
        const auto statuses = live.of("status").size() - status0;
        live.stop();

        double session = 0;
        double others = 0;
        for (const auto& [tid, ns] : cpu1) {
            const auto was = cpu0.find(tid);
            const double used = ns - (was == cpu0.end() ? 0.0 : was->second);
            (before_start.contains(tid) ? others : session) += used;
        }
        state.counters["cpu_pct"] = 100.0 * (session + others) / wall_ns;
        state.counters["session_pct"] = 100.0 * session / wall_ns;
        state.counters["fakes_pct"] = 100.0 * others / wall_ns;
        state.counters["polls_per_s"] = static_cast<double>(polls) / (wall_ns / 1e9);
        state.counters["status_per_s"] = static_cast<double>(statuses) / (wall_ns / 1e9);
    }
}
BENCHMARK(BM_IdleCpu)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
