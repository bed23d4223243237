// A full ProPresenter port scan of this computer: every port from 1024 to 65535 tried,
// then the version question to each open one, with ProPresenter near the top of the
// range. The program runs itself again inside a network namespace of its own, so the
// scan meets only its own fake and the loopback device's refusals.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "clients/descoberta.hpp"
#include "fakes/netns.hpp"
#include "fakes/propresenter_fake.hpp"
#include "foundation/rt.hpp"

namespace {

const bool kInside = [] {
    testkit::netns::become_inside();
    return true;
}();

void BM_PropresenterDiscoverLocal(benchmark::State& state) {
    fakes::ProPresenterFake pro;
    pro.start_at("127.0.0.1", 64000);
    rt::Runtime runtime;
    for (auto _ : state) {
        auto r = runtime.block_on(descoberta::propresenter_discover(""));
        if (!r || (*r)["port"] != 64000) state.SkipWithError("ProPresenter not found");
    }
}
BENCHMARK(BM_PropresenterDiscoverLocal)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

void BM_PropresenterProcurarLocalhost(benchmark::State& state) {
    rt::Runtime runtime;
    for (auto _ : state) {
        auto r = runtime.block_on(
            descoberta::propresenter_procurar("localhost", descoberta::limites_para("localhost")));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_PropresenterProcurarLocalhost)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
