// The Bible store: opening a version, looking a verse up, building the running
// slide indexes, and the first verse of a fresh process from the enciphered
// store of 14 full-size versions (time and memory, measured in a child process).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bible/biblia.hpp"
#include "bible/biblia/interno.hpp"
#include "fakes/biblias.hpp"
#include "testkit.hpp"

extern char** environ;

namespace {

namespace fx = testkit::biblias;

// A full-size synthetic Bible in a private application folder.
struct Loja {
    testkit::ScopedAppHome home;
    std::string bytes = fx::container({{"SIN", fx::versao_sintetica(1)}});
    bool maior = false;

    Loja() { grava(); }
    // Rewrites the file with another size (one more, empty, record or not), so
    // that the next look-up reloads it and drops what was opened.
    void grava() {
        maior = !maior;
        const std::string extra = maior ? fx::registro("ZZZ", "") : "";
        testkit::write_file(home.app_dir() / "biblias.dat", bytes + extra);
        biblia::interno::vigia_em_dia();  // the next look-up sees it at once
    }
    // A fresh load of the container, nothing opened yet.
    void recarrega() {
        grava();
        if (biblia::versoes().empty()) std::abort();
    }
};

Loja& loja() {
    static Loja l;
    return l;
}

// Opening one plain version: inflating and reading its JSON (the container is
// loaded beforehand, outside the measure). Warm page cache.
void BM_AbrirVersao(benchmark::State& state) {
    Loja& l = loja();
    for (auto _ : state) {
        state.PauseTiming();
        l.recarrega();
        state.ResumeTiming();
        if (!biblia::versao_em_cache("SIN")) state.SkipWithError("no version");
    }
    state.counters["MB"] = static_cast<double>(l.bytes.size()) / 1e6;
}
BENCHMARK(BM_AbrirVersao)->Unit(benchmark::kMillisecond);

// The running slide indexes of an opened version for all 17 candidate limits,
// as the first limit discovery on a version builds them.
void BM_IndicesDosLimites(benchmark::State& state) {
    Loja& l = loja();
    for (auto _ : state) {
        state.PauseTiming();
        l.recarrega();
        if (!biblia::versao_em_cache("SIN")) state.SkipWithError("no version");
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            biblia::descobrir_em(biblia::LIMITES.size(), "SIN", 66, 22, 21, 1'000'000));
    }
}
BENCHMARK(BM_IndicesDosLimites)->Unit(benchmark::kMillisecond);

// One verse from the opened version, with the store's check of the file.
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

// ---------------------------------------------------------------------------
// A fresh process: the benchmark runs itself again with FILHO set, and the child
// measures, before the benchmark library starts, the time to its first verse and
// its memory: resident before, at the peak and settled after.

constexpr const char* FILHO = "SAMBRIQUEL_BENCH_BIBLIA_FILHO";

// kB of one field of /proc/self/status.
double status_kb(const char* campo) {
    std::ifstream in("/proc/self/status");
    std::string linha;
    while (std::getline(in, linha)) {
        if (linha.rfind(campo, 0) == 0)
            return std::strtod(linha.c_str() + std::strlen(campo), nullptr);
    }
    return 0;
}

[[maybe_unused]] const bool filho = [] {
    if (!std::getenv(FILHO)) return false;
    const double base = status_kb("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = biblia::verso("ARA", 43, 3, 16).has_value();
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("%d %.3f %.0f %.0f %.0f\n", ok ? 1 : 0,
                std::chrono::duration<double, std::milli>(t1 - t0).count(), base,
                status_kb("VmHWM:"), status_kb("VmRSS:"));
    std::fflush(stdout);
    std::_Exit(0);
}();

// 14 full-size versions, enciphered with a key made here.
struct LojaCifrada {
    testkit::TempDir dir;
    std::string chave = (dir.path() / "chave").string();
    LojaCifrada() {
        const auto k = fx::chave_de_teste();
        testkit::write_file(chave, std::string(k.begin(), k.end()));
        std::vector<std::pair<std::string, fx::Texto>> versoes;
        std::uint32_t semente = 1;
        for (const auto& v : biblia::VERSOES) {
            versoes.emplace_back(std::string(v.codigo), fx::versao_sintetica(semente++));
        }
        const auto pasta = dir.path() / "Sambriquel";
        std::filesystem::create_directories(pasta);
        testkit::write_file(pasta / "biblias.dat", fx::selar(fx::container(versoes), k));
    }
};

// One child: ok, ms to the first verse, kB resident before, peak and after.
std::vector<double> rodar_filho(const LojaCifrada& loja) {
    std::vector<std::string> env = {
        std::string(FILHO).append("=1"),
        "XDG_DATA_HOME=" + loja.dir.path().string(),
        "SAMBRIQUEL_DODUZA_KEY_FILE=" + loja.chave,
    };
    const auto nome_de = [](std::string_view e) { return e.substr(0, e.find('=') + 1); };
    for (char** e = environ; *e; ++e) {
        const bool trocado = std::any_of(env.begin(), env.begin() + 3, [&](const std::string& n) {
            return nome_de(n) == nome_de(*e);
        });
        if (!trocado) env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int tubo[2];
    if (::pipe(tubo) != 0) return {};
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, tubo[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&acoes, tubo[0]);
    char nome[] = "bench_biblia";
    char* argv[] = {nome, nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &acoes, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&acoes);
    ::close(tubo[1]);
    std::string saida;
    char buf[256];
    for (ssize_t n; (n = ::read(tubo[0], buf, sizeof buf)) > 0;) saida.append(buf, n);
    ::close(tubo[0]);
    if (rc != 0) return {};
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::istringstream in(saida);
    std::vector<double> v(5);
    for (double& x : v) in >> x;
    if (!in || v[0] != 1) return {};
    return v;
}

void BM_PrimeiroVersoProcessoNovo(benchmark::State& state) {
    static const LojaCifrada loja;
    double pico = 0, assentado = 0, base = 0;
    for (auto _ : state) {
        const auto v = rodar_filho(loja);
        if (v.empty()) {
            state.SkipWithError("child failed");
            break;
        }
        state.SetIterationTime(v[1] / 1000.0);
        base = v[2];
        pico = v[3];
        assentado = v[4];
    }
    state.counters["base_MB"] = base / 1024;
    state.counters["pico_MB"] = pico / 1024;
    state.counters["assentado_MB"] = assentado / 1024;
    state.counters["pico/assentado"] = assentado > 0 ? pico / assentado : 0;
    state.counters["pico/assentado_loja"] =
        assentado > base ? (pico - base) / (assentado - base) : 0;
}
BENCHMARK(BM_PrimeiroVersoProcessoNovo)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
