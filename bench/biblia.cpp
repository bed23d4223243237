#include <benchmark/benchmark.h>

#include <string>

#include "biblia.hpp"
#include "fakes/biblias.hpp"
#include "testkit.hpp"

namespace {

namespace fx = testkit::biblias;

// A full-size synthetic Bible in a private application folder.
struct Loja {
    testkit::ScopedAppHome home;
    std::string bytes = fx::container({{"SIN", fx::versao_sintetica(1)}});
    bool maior = false;

    Loja() { grava(); }
    // Rewrites the file with another size (one more, empty, record or not), so
    // that the next look-up reloads it.
    void grava() {
        maior = !maior;
        const std::string extra = maior ? fx::registro("ZZZ", "") : "";
        testkit::write_file(home.app_dir() / "biblias.dat", bytes + extra);
    }
};

Loja& loja() {
    static Loja l;
    return l;
}

// Reading the container, opening the version (inflate and parse) and building
// its running slide index for one limit.
void BM_CarregarEIndexar(benchmark::State& state) {
    Loja& l = loja();
    for (auto _ : state) {
        state.PauseTiming();
        l.grava();
        state.ResumeTiming();
        if (!biblia::posicao_holyrics("SIN", 66, 22, 21, 100)) state.SkipWithError("no index");
    }
    state.counters["MB"] = static_cast<double>(l.bytes.size()) / 1e6;
}
BENCHMARK(BM_CarregarEIndexar)->Unit(benchmark::kMillisecond);

// One verse from the opened version, with the store's file check.
void BM_Verso(benchmark::State& state) {
    loja();
    if (!biblia::verso("SIN", 43, 3, 16)) state.SkipWithError("no verse");
    for (auto _ : state) benchmark::DoNotOptimize(biblia::verso("SIN", 43, 3, 16));
}
BENCHMARK(BM_Verso);

// One running position from a built index.
void BM_PosicaoHolyrics(benchmark::State& state) {
    loja();
    benchmark::DoNotOptimize(biblia::posicao_holyrics("SIN", 43, 3, 16, 100));
    for (auto _ : state) benchmark::DoNotOptimize(biblia::posicao_holyrics("SIN", 43, 3, 16, 100));
}
BENCHMARK(BM_PosicaoHolyrics);

}  // namespace
