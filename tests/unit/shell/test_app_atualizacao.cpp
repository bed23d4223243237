// The shell's update flow through its commands and its start-up task, against a local
// HTTPS release server, packages signed by a minisign key pair of the test's own, and an
// executable file of the test's own that the install replaces.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <sstream>

#include "fakes/atualizacao_fake.hpp"
#include "fakes/chaves_minisign.hpp"
#include "fakes/pulse_daemon.hpp"
#include "shell/app/app.hpp"
#include "shell/app/atualizar.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kManifesto = "/sambriquel/releases/latest.json";
constexpr const char* kTenteDeNovo = "Tente novamente ou reinstale pelo site do Sambriquel.";

// Records the events sent to every window; main-thread jobs run at once.
class Janelas final : public app::Janelas {
  public:
    void no_principal(std::function<void()> job) override {
        std::lock_guard lock(mutex);
        job();
    }
    bool existe(std::string_view) const override { return false; }
    void emitir(std::string_view label, std::string_view evento,
                const std::string& payload) override {
        std::lock_guard lock(mutex);
        if (label.empty() && evento == "zentivalo") sent.push_back(Json::parse(payload));
    }
    void mostrar(std::string_view, bool) override {}
    void esconder(std::string_view) override {}
    std::expected<void, std::string> criar_aviso(bool) override { return {}; }
    void sair() override {}

    std::vector<Json> ui() const {
        std::lock_guard lock(mutex);
        return sent;
    }
    // The events of one type.
    std::vector<Json> ui(std::string_view type) const {
        std::vector<Json> out;
        for (const auto& e : ui())
            if (e["type"] == type) out.push_back(e);
        return out;
    }

    mutable std::recursive_mutex mutex;
    std::vector<Json> sent;
};

rt::asio::awaitable<void> ate_fechar(controller::Inputs, rt::Receiver<controller::Cmd> rx,
                                     controller::EventCallback) {
    for (;;) {
        auto cmd = co_await rx.recv();
        if (!cmd) co_return;
    }
}

class AtualizarTest : public ::testing::Test {
  protected:
    AtualizarTest() {
        state->event_log = std::make_shared<settings::EventLog>();
        state->settings.token = "tok";
        state->settings.modo_biblia = false;  // no data download from the start-up task
        testkit::write_file(exe, "programa velho");
        ::chmod(exe.c_str(), 0755);
        config->manifesto = fake.base() + kManifesto;
        config->chave = chaves.publica_base64();
        config->versao_atual = "3.8.9";
        config->executavel = exe;
        config->reiniciar = [n = reinicios]() -> std::expected<void, std::string> {
            ++*n;
            return {};
        };
        app = app::App{state, janelas, &runtime, ate_fechar, config};
    }
    ~AtualizarTest() override { app::power_off(app); }

    // A release of `versao` whose signature's trusted comment names `assinada`.
    void publicar(const std::string& versao = "3.9.0", const std::string& pacote = "programa novo",
                  std::optional<std::string> assinada = std::nullopt, bool com_tamanho = true) {
        const std::string sig = chaves.assinar(
            pacote, atualizacao::comentario_confiavel("linux-x86_64", assinada.value_or(versao)));
        fake.servir(
            kManifesto,
            Json{{"version", versao},
                 {"notes", "Melhorias"},
                 {"platforms",
                  {{"linux-x86_64", {{"url", fake.base() + "/pacote"}, {"signature", sig}}}}}}
                .dump());
        if (com_tamanho)
            fake.servir("/pacote", pacote);
        else
            fake.servir_sem_tamanho("/pacote", pacote);
    }

    Json call(std::string name) {
        auto done = std::make_shared<std::promise<Json>>();
        auto future = done->get_future();
        app::Resposta r{[done](Json v) {
                            done->set_value(Json{{"ok", v}});
                        },
                        [done](std::string e) {
                            done->set_value(Json{{"erro", e}});
                        }};
        EXPECT_TRUE(app::command_dispatch(app, {"main", std::move(name), Json::object()}, r));
        EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
        return future.get();
    }

    std::string log_text() const {
        std::ifstream in(settings::app_dir() / "sambriquel.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::size_t no_log(std::string_view linha) const {
        const std::string log = log_text();
        std::size_t n = 0;
        for (auto p = log.find(linha); p != std::string::npos; p = log.find(linha, p + 1)) ++n;
        return n;
    }
    std::size_t pedidos_de(std::string_view caminho) const {
        const auto p = fake.pedidos();
        return static_cast<std::size_t>(std::count(p.begin(), p.end(), caminho));
    }
    std::optional<atualizacao::Atualizacao> pendente() {
        auto guard = state->pending_update.mutex.try_lock();
        EXPECT_TRUE(guard);
        return state->pending_update.update;
    }
    fs::path marcador() const {
        return app::update_attempts_path({.atual = "3.8.9", .nova = "3.9.0"});
    }

    testkit::ScopedAppHome home;
    testkit::TempDir pasta;
    fs::path exe = pasta.path() / "sambriquel";
    fakes::AtualizacaoFake fake;
    testkit::ScopedEnv cert{"SSL_CERT_FILE", fake.certificado().string()};
    fakes::ChavesMinisign chaves;
    std::shared_ptr<int> reinicios = std::make_shared<int>(0);
    std::shared_ptr<atualizacao::Config> config = std::make_shared<atualizacao::Config>();
    rt::Runtime runtime{{.threads = 2, .blocking_threads = 2}};
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
    std::shared_ptr<Janelas> janelas = std::make_shared<Janelas>();
    app::App app;
};

TEST_F(AtualizarTest, AGoodUpdateInstallsSwitchesOffAndRestarts) {
    publicar();
    const Json oferta{{"type", "update_available"},
                      {"version", "3.9.0"},
                      {"notes", "Melhorias"},
                      {"retry", false}};
    EXPECT_EQ(call("check_update"), Json({{"ok", oferta}}));
    EXPECT_EQ(janelas->ui(), std::vector<Json>{oferta});
    EXPECT_EQ(no_log("atualização disponível: 3.9.0\n"), 1u);
    EXPECT_EQ(call("bootstrap")["ok"]["pending_update"], oferta);
    {
        // An install holding the update: the page is told of none, without waiting.
        auto ocupado = state->pending_update.mutex.try_lock();
        ASSERT_TRUE(ocupado);
        EXPECT_TRUE(call("bootstrap")["ok"]["pending_update"].is_null());
    }

    ASSERT_TRUE(app::power_on(app));
    EXPECT_EQ(call("install_update"), Json({{"ok", nullptr}}));
    EXPECT_EQ(testkit::read_file(exe), "programa novo");
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(*reinicios, 1);
    EXPECT_TRUE(fs::is_regular_file(marcador()));
    EXPECT_FALSE(pendente());
    EXPECT_FALSE(state->session.running);
    EXPECT_EQ(no_log("instalando atualização 3.8.9 → 3.9.0\n"), 1u);

    const auto ui = janelas->ui();
    const auto progresso = janelas->ui("update_progress");
    ASSERT_GE(progresso.size(), 2u);
    EXPECT_EQ(progresso.front()["pct"], 0);
    EXPECT_EQ(progresso.back()["pct"], 100);
    const auto instalando = std::find(ui.begin(), ui.end(),
                                      Json({{"type", "update_installing"}, {"version", "3.9.0"}}));
    ASSERT_NE(instalando, ui.end());
    EXPECT_EQ(*std::prev(instalando), progresso.back());
    EXPECT_EQ(*std::next(instalando), Json({{"type", "power"}, {"on", false}}));
    EXPECT_TRUE(janelas->ui("update_failed").empty());
    EXPECT_TRUE(call("bootstrap")["ok"]["pending_update"].is_null());
}

TEST_F(AtualizarTest, AFailedInstallChangesNothingAndSaysSo) {
    struct Caso {
        const char* nome;
        std::function<void()> preparar;
        const char* linha;  // after "atualização falhou: "
        bool marca;         // the marker is left
    };
    const Caso casos[] = {
        {"bad signature",
         [&] {
             publicar();
             fake.servir("/pacote", "programa trocado");
         },
         "assinatura não confere com o pacote", false},
        {"an older signed release offered as new",
         [&] { publicar("3.9.0", "programa novo", "3.8.5"); },
         "o pacote assinado não é o desta versão e plataforma", false},
        {"package redirected to plain http",
         [&] {
             publicar();
             fake.redirecionar("/pacote", "http://127.0.0.1:1/pacote");
         },
         "o servidor redirecionou para um endereço sem https", false},
        {"marker cannot be written",
         [&] {
             publicar();
             testkit::write_file(settings::app_dir() / "update-attempts", "um arquivo");
         },
         "não consegui guardar a tentativa: ", false},
        {"install itself fails",
         [&] {
             publicar();
             config->executavel = pasta.path() / "sumiu" / "sambriquel";
         },
         "não consegui gravar ao lado do programa: No such file or directory", true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        c.preparar();
        janelas->sent.clear();
        ASSERT_EQ(call("check_update")["ok"]["type"], "update_available");
        EXPECT_EQ(call("install_update"), Json({{"erro", kTenteDeNovo}}));
        EXPECT_EQ(testkit::read_file(exe), "programa velho");
        EXPECT_EQ(*reinicios, 0);
        EXPECT_EQ(fs::is_regular_file(marcador()), c.marca);
        EXPECT_TRUE(pendente());  // the button can try again
        EXPECT_EQ(janelas->ui("update_failed"),
                  std::vector<Json>({{{"type", "update_failed"}, {"version", "3.9.0"}}}));
        EXPECT_EQ(janelas->ui("update_installing").size(), c.marca ? 1u : 0u);
        EXPECT_EQ(no_log(std::string("atualização falhou: ") + c.linha), 1u) << log_text();
        std::error_code ec;
        fs::remove_all(settings::app_dir() / "update-attempts", ec);
        config->executavel = exe;
    }
}

TEST_F(AtualizarTest, NothingPendingOrNothingNewerSendsNothing) {
    EXPECT_EQ(call("install_update"), Json({{"erro", "nenhuma atualização pendente"}}));
    for (const char* versao : {"3.8.9", "3.8.0", "3.9.0-rc.1+x"}) {
        publicar(versao);
        const Json r = call("check_update");
        if (std::string_view(versao) == "3.9.0-rc.1+x") {
            EXPECT_EQ(r["ok"]["version"], versao);  // a pre-release above the running one
            continue;
        }
        EXPECT_EQ(r, Json({{"ok", {{"type", "update_none"}}}})) << versao;
    }
    EXPECT_EQ(janelas->ui().size(), 1u);
    EXPECT_EQ(no_log("atualização: "), 0u);
}

TEST_F(AtualizarTest, ChecksThatFailAreLoggedAndGiveNone) {
    const Json none{{"ok", {{"type", "update_none"}}}};
    EXPECT_EQ(call("check_update"), none);  // nothing published: 404
    EXPECT_EQ(no_log("atualização: não consegui verificar: o servidor respondeu 404 Not Found\n"),
              1u);
    fake.servir(kManifesto, R"({"version":"../../../x","platforms":{}})");
    EXPECT_EQ(call("check_update"), none);
    EXPECT_EQ(no_log("atualização: não consegui verificar: versão inválida no manifesto\n"), 1u);
    config->chave = "x";
    EXPECT_EQ(call("check_update"), none);
    EXPECT_EQ(no_log("atualização: chave pública inválida: não é Base64\n"), 1u);
    EXPECT_TRUE(janelas->ui().empty());
    EXPECT_FALSE(pendente());
}

TEST_F(AtualizarTest, ADownloadWithoutALengthReportsOnlyTheStart) {
    publicar("3.9.0", std::string(100000, 'p'), std::nullopt, false);
    ASSERT_EQ(call("check_update")["ok"]["type"], "update_available");
    EXPECT_EQ(call("install_update"), Json({{"ok", nullptr}}));
    EXPECT_EQ(janelas->ui("update_progress"),
              std::vector<Json>({{{"type", "update_progress"}, {"pct", 0}}}));
    EXPECT_EQ(testkit::read_file(exe), std::string(100000, 'p'));
}

TEST_F(AtualizarTest, ATriedPairIsNotRetriedByItselfButTheButtonInstalls) {
    publicar();
    fs::create_directories(marcador().parent_path());
    testkit::write_file(marcador(), "");
    auto clock = std::make_shared<rt::ManualClock>();
    rt::Runtime manual({.threads = 0, .blocking_threads = 2, .clock = clock});
    app::App a = app;
    a.runtime = &manual;
    settings::Settings s;
    s.auto_update = true;
    s.auto_start = false;
    auto tarefa = rt::spawn(manual, app::startup_update_task(a, s));
    ASSERT_TRUE(testkit::eventually([&] {
        manual.poll();
        return !janelas->ui("update_available").empty();
    }));
    for (int i = 0; i < 20; ++i) manual.advance(100ms);
    EXPECT_EQ(janelas->ui(), std::vector<Json>({{{"type", "update_available"},
                                                 {"version", "3.9.0"},
                                                 {"notes", "Melhorias"},
                                                 {"retry", true}}}));
    EXPECT_EQ(pedidos_de("/pacote"), 0u);
    EXPECT_EQ(no_log("atualização já tentada: 3.8.9 → 3.9.0; executável em uso: \"" + exe.string() +
                     "\"\n"),
              1u);
    tarefa.cancel();

    const auto automatica = runtime.block_on(app::download_and_install_update(app, true));
    ASSERT_TRUE(automatica);
    EXPECT_EQ(*automatica, std::unexpected(std::string("Essa versão já foi tentada.")));
    EXPECT_EQ(janelas->ui().size(), 1u);
    EXPECT_EQ(call("install_update"), Json({{"ok", nullptr}}));
    EXPECT_EQ(testkit::read_file(exe), "programa novo");
}

TEST_F(AtualizarTest, AMarkerThatAppearsDuringTheDownloadStopsAnAutomaticInstall) {
    publicar();
    fake.ao_pedir("/pacote", [&] {
        fs::create_directories(marcador().parent_path());
        testkit::write_file(marcador(), "");
    });
    ASSERT_EQ(call("check_update")["ok"]["retry"], false);
    const auto r = runtime.block_on(app::download_and_install_update(app, true));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::unexpected(std::string(kTenteDeNovo)));
    EXPECT_EQ(no_log("atualização falhou: Essa versão já foi tentada.\n"), 1u);
    EXPECT_EQ(janelas->ui("update_failed").size(), 1u);
    EXPECT_EQ(testkit::read_file(exe), "programa velho");
}

// The start-up task in virtual time: a silent server costs one line after exactly 10 s,
// the assistant still switches on, and the six-hourly checks stop while one is pending.
TEST_F(AtualizarTest, StartUpTaskInVirtualTime) {
    fake.calar(kManifesto);
    auto clock = std::make_shared<rt::ManualClock>();
    rt::Runtime manual({.threads = 0, .blocking_threads = 2, .clock = clock});
    app::App a = app;
    a.runtime = &manual;
    settings::Settings s;
    s.auto_update = true;
    s.auto_start = true;
    s.onboarded = true;
    s.token = "tok";
    auto tarefa = rt::spawn(manual, app::startup_update_task(a, s));
    ASSERT_TRUE(testkit::eventually([&] {
        manual.poll();
        return pedidos_de(kManifesto) == 1;
    }));
    manual.advance(9999ms);
    EXPECT_EQ(no_log("atualização: servidor demorou, fica pra depois\n"), 0u);
    EXPECT_FALSE(state->session.running);
    manual.advance(1ms);
    EXPECT_EQ(no_log("atualização: servidor demorou, fica pra depois\n"), 1u);
    EXPECT_TRUE(state->session.running);
    EXPECT_EQ(janelas->ui(), std::vector<Json>({{{"type", "power"}, {"on", true}}}));

    // Six hours on the server answers: one check, no install by itself from the loop.
    publicar();
    manual.advance(21599s);
    EXPECT_EQ(pedidos_de(kManifesto), 1u);
    manual.advance(1s);
    ASSERT_TRUE(testkit::eventually([&] {
        manual.poll();
        return !janelas->ui("update_available").empty();
    }));
    EXPECT_EQ(pedidos_de("/pacote"), 0u);
    EXPECT_TRUE(pendente());
    for (int i = 0; i < 3; ++i) manual.advance(21600s);
    manual.poll();
    EXPECT_EQ(pedidos_de(kManifesto), 2u);  // pending: no more checks
    EXPECT_EQ(no_log("atualização: servidor demorou, fica pra depois\n"), 1u);
    tarefa.cancel();
    app::power_off(a);
    manual.poll();
}

TEST_F(AtualizarTest, AutomaticInstallAtStartUpOnlyWhenAllowed) {
    for (const bool permitido : {false, true}) {
        SCOPED_TRACE(permitido);
        publicar();
        auto clock = std::make_shared<rt::ManualClock>();
        rt::Runtime manual({.threads = 0, .blocking_threads = 2, .clock = clock});
        app::App a = app;
        a.runtime = &manual;
        settings::Settings s;
        s.auto_update = permitido;
        s.auto_start = false;
        auto tarefa = rt::spawn(manual, app::startup_update_task(a, s));
        ASSERT_TRUE(testkit::eventually([&] {
            manual.poll();
            return !janelas->ui("update_available").empty() && (!permitido || *reinicios == 1);
        }));
        EXPECT_EQ(testkit::read_file(exe), permitido ? "programa novo" : "programa velho");
        EXPECT_EQ(pedidos_de("/pacote"), permitido ? 1u : 0u);
        tarefa.cancel();
        manual.poll();
    }
}

}  // namespace
