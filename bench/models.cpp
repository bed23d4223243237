// The hot paths of the local models: the log-mel front end on 30 s of audio and the
// subsequence scorer on a 500-row window, each beside the numpy reference of the tests
// (counter "numpy_ms" and "vs_numpy", how many times faster than numpy).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <random>

#include "local_ctc.hpp"

namespace {

// Timings of tests/models/reference.py, measured once per process.
const nlohmann::json& numpy_timings() {
    static const nlohmann::json timings = [] {
        const std::string cmd =
            "/usr/bin/python3 " SAMBRIQUEL_SOURCE_DIR "/tests/models/reference.py bench";
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p)) out += buf;
            ::pclose(p);
        }
        return nlohmann::json::parse(out, nullptr, false);
    }();
    return timings;
}

template <typename Fn>
void run_against_numpy(benchmark::State& state, const char* key, Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) fn();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count() /
        static_cast<double>(state.iterations());
    const auto& numpy = numpy_timings();
    if (numpy.is_object() && numpy.contains(key) && ms > 0) {
        const double numpy_ms = numpy[key].get<double>();
        state.counters["numpy_ms"] = numpy_ms;
        state.counters["vs_numpy"] = numpy_ms / ms;
    }
}

void BM_LogMel30s(benchmark::State& state) {
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> audio(16000 * 30);
    for (float& x : audio) x = noise(rng);
    const local_ctc::WhisperMelFrontend frontend;
    run_against_numpy(state, "logmel_30s_ms",
                      [&] { benchmark::DoNotOptimize(frontend.compute(audio)); });
}
BENCHMARK(BM_LogMel30s)->Unit(benchmark::kMillisecond);

void BM_Scorer500Rows(benchmark::State& state) {
    std::mt19937 rng(2);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> rows(500 * 29);
    for (float& x : rows) x = g(rng);
    std::uniform_int_distribution<int> letter(2, 27);
    local_ctc::Symbols target(20);
    for (auto& id : target) id = static_cast<std::uint8_t>(letter(rng));
    run_against_numpy(state, "scorer_500_ms", [&] {
        benchmark::DoNotOptimize(local_ctc::ctc_subseq_llr_29(rows, 500, target));
    });
}
BENCHMARK(BM_Scorer500Rows)->Unit(benchmark::kMillisecond);

}  // namespace
