#include <benchmark/benchmark.h>

#include "foundation/text.hpp"

static void BM_RatioWindow(benchmark::State& state) {
    const std::string a = "santo santo santo e o senhor";
    const std::string b = "santo santo e o senhor deus";
    for (auto _ : state) benchmark::DoNotOptimize(text::ratio(a, b));
}
BENCHMARK(BM_RatioWindow);

static void BM_Normalize(benchmark::State& state) {
    const std::string s = "Glória, glória, aleluia! Coração quebrantado (2x)";
    for (auto _ : state) benchmark::DoNotOptimize(text::normalize(s));
}
BENCHMARK(BM_Normalize);
