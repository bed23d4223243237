// The shell's spine without a desktop: the dispatcher, power and control actions, and the
// engine-event sink, against a recording stand-in for the windows and a scripted session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "assembly/montar_analise.hpp"
#include "despacho.hpp"
#include "fakes/pulse_daemon.hpp"
#include "fakes/servidor_fake.hpp"
#include "foundation/ensaio.hpp"
#include "foundation/registros.hpp"
#include "platform/processos.hpp"
#include "shell/app/app.hpp"
#include "shell/app/assets.hpp"
#include "shell/app/config.hpp"
#include "testkit.hpp"

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Records what the shell asked of the windows; main-thread jobs run at once.
class FakeJanelas final : public app::Janelas {
  public:
    struct Envio {
        std::string label, evento;
        Json payload;
    };

    void no_principal(std::function<void()> job) override {
        std::lock_guard lock(mutex);
        job();
    }
    bool existe(std::string_view label) const override {
        return windows.contains(std::string(label));
    }
    void emitir(std::string_view label, std::string_view evento,
                const std::string& payload) override {
        sent.push_back({std::string(label), std::string(evento), Json::parse(payload)});
    }
    void mostrar(std::string_view label, bool acima) override {
        shown.push_back(std::string(label) + (acima ? "+acima" : ""));
    }
    void esconder(std::string_view label) override { hidden.push_back(std::string(label)); }
    std::expected<void, std::string> criar_aviso(bool visivel) override {
        ++created;
        created_visible = visivel;
        if (fail_creation) return std::unexpected(std::string("sem tela"));
        windows.insert("aviso");
        return {};
    }
    void sair() override {}

    // The "zentivalo" payloads sent to every window.
    std::vector<Json> ui() const {
        std::vector<Json> out;
        for (const auto& e : sent)
            if (e.label.empty() && e.evento == "zentivalo") out.push_back(e.payload);
        return out;
    }

    std::recursive_mutex mutex;
    std::set<std::string> windows{"main"};
    std::vector<Envio> sent;
    std::vector<std::string> shown, hidden;
    int created = 0;
    bool created_visible = false;
    bool fail_creation = false;
};

// A session loop that records the commands it gets and the inputs it was given; it
// ends when every sender is gone, or by itself when told to.
struct Scripted {
    std::mutex mutex;
    std::vector<controller::Cmd> commands;
    std::vector<controller::Inputs> inputs;
    std::atomic<bool> end_now{false};
    // How long the loop lingers after its channel closes (a slow session).
    std::chrono::milliseconds linger{0};
};

rt::asio::awaitable<void> scripted_loop(std::shared_ptr<Scripted> s, controller::Inputs in,
                                        rt::Receiver<controller::Cmd> rx,
                                        controller::EventCallback) {
    {
        std::lock_guard lock(s->mutex);
        s->inputs.push_back(std::move(in));
    }
    rt::Interval tick(20ms);
    for (;;) {
        auto got = co_await rt::select(rx, tick);
        if (s->end_now) co_return;
        if (got.index() != 0) continue;
        auto& cmd = std::get<0>(got);
        if (!cmd) break;
        std::lock_guard lock(s->mutex);
        s->commands.push_back(std::move(*cmd));
    }
    co_await rt::sleep(s->linger);
}

class AppTest : public ::testing::Test {
  protected:
    AppTest() {
        state->event_log = std::make_shared<settings::EventLog>();
        state->settings.token = "segredo-123";
        app = app::App{state, janelas, &runtime,
                       [s = scripted](controller::Inputs in, rt::Receiver<controller::Cmd> rx,
                                      controller::EventCallback cb) {
                           return scripted_loop(s, std::move(in), std::move(rx), std::move(cb));
                       }};
    }
    ~AppTest() override {
        app::power_off(app);
        scripted->end_now = true;
    }

    // Runs one call and returns {"ok": value} or {"erro": text}, waiting for async ones.
    Json call(std::string name, Json args = Json::object()) {
        return testkit::despachar(app, std::move(name), std::move(args), 5s);
    }

    std::vector<controller::Cmd> commands_seen(std::size_t n) {
        testkit::eventually(
            [&] {
                std::lock_guard lock(scripted->mutex);
                return scripted->commands.size() >= n;
            },
            3000ms);
        std::lock_guard lock(scripted->mutex);
        return scripted->commands;
    }

    std::string log_text() {
        std::ifstream in(settings::app_dir() / "sambriquel.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    testkit::ScopedAppHome home;
    rt::Runtime runtime{{.threads = 2, .blocking_threads = 2}};
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
    std::shared_ptr<FakeJanelas> janelas = std::make_shared<FakeJanelas>();
    std::shared_ptr<Scripted> scripted = std::make_shared<Scripted>();
    app::App app;
};

TEST_F(AppTest, ArgumentsAreReadStrictlyAndABadOneStopsTheBody) {
    struct Case {
        const char* name;
        Json args;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {"power", Json::object(), "falta o argumento 'on' do comando power"},
        {"power", {{"on", "true"}}, "argumento 'on' do comando power inválido"},
        {"command", {{"what", 3}}, "argumento 'what' do comando command inválido"},
        {"aviso_acao", {{"acao", "ignorar"}, {"livro", -1}, {"cap", 1}, {"verso", 1}}, "'livro'"},
        {"aviso_acao", {{"acao", "ignorar"}, {"livro", 1.5}, {"cap", 1}, {"verso", 1}}, "'livro'"},
        {"aviso_acao",
         {{"acao", "ignorar"}, {"livro", 4294967296}, {"cap", 1}, {"verso", 1}},
         "'livro'"},
        {"aviso_acao",
         {{"acao", "ignorar"}, {"livro", 43}, {"cap", 3}},
         "falta o argumento 'verso'"},
        {"aviso_acao",
         {{"acao", "projetar\n2026-01-01 falso"}, {"livro", 43}, {"cap", 3}, {"verso", 16}},
         "argumento 'acao' do comando aviso_acao inválido"},
        {"aviso_acao", {{"acao", ""}, {"livro", 43}, {"cap", 3}, {"verso", 16}}, "'acao'"},
        {"aviso_acao", {{"acao", "sumiu"}, {"livro", 43}, {"cap", 3}, {"verso", 16}}, nullptr},
        {"marca_culto", {{"desdeMs", 1.5}}, "'desdeMs'"},
        {"log_js", {{"msg", nullptr}}, "'msg'"},
        {"start_preview", {{"device", 7}}, "'device'"},
        {"aviso_acao", {{"acao", "ignorar"}, {"livro", 43}, {"cap", 3}, {"verso", 16}}, nullptr},
        {"command", {{"what", "next"}}, nullptr},
    };
    for (const auto& c : cases) {
        const Json r = call(c.name, c.args);
        if (c.error) {
            ASSERT_TRUE(r.contains("erro")) << c.name << " " << c.args;
            EXPECT_NE(r["erro"].get<std::string>().find(c.error), std::string::npos) << r;
        } else {
            EXPECT_TRUE(r.contains("ok")) << c.name << " " << r;
        }
    }
    EXPECT_FALSE(state->session.running);
    EXPECT_TRUE(call("Power", {{"on", true}}).contains("desconhecido"));
    EXPECT_FALSE(call("montar_analisar", {{"texto", ""}}).contains("desconhecido"));
    EXPECT_EQ(app::comando_desconhecido("x"), "comando desconhecido: x");
}

// A refused action is neither logged nor told to the windows.
TEST_F(AppTest, CitationActionOfAnotherKindLeavesNoTrace) {
    const std::size_t eventos = janelas->ui().size();
    call("aviso_acao", {{"acao", "projetar 43003016"}, {"livro", 1}, {"cap", 1}, {"verso", 1}});
    EXPECT_EQ(log_text().find("projetar 43003016"), std::string::npos);
    EXPECT_EQ(janelas->ui().size(), eventos);
}

// A page's log line is cut and marked; a page that logs too often is stopped for a while,
// every call still answered.
TEST_F(AppTest, PageLogLinesAreCutAndLimited) {
    const std::string longa = "início " + std::string(5000, 'x') + "ção";
    EXPECT_EQ(call("log_js", {{"msg", longa}}), Json({{"ok", nullptr}}));
    const std::string log = log_text();
    const auto at = log.find("[janela] início ");
    ASSERT_NE(at, std::string::npos);
    const std::string linha = log.substr(at, log.find('\n', at) - at);
    EXPECT_LT(linha.size(), 4200u);
    EXPECT_NE(linha.find(" […cortada: " + std::to_string(longa.size()) + " bytes]"),
              std::string::npos)
        << linha.substr(linha.size() - 60);
    EXPECT_EQ(linha.find("ção"), std::string::npos);

    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(call("log_js", {{"msg", "linha " + std::to_string(i)}}), Json({{"ok", nullptr}}));
    const std::string depois = log_text();
    std::size_t escritas = 0;
    for (std::size_t p = depois.find("[janela] linha "); p != std::string::npos;
         p = depois.find("[janela] linha ", p + 1))
        ++escritas;
    EXPECT_GE(escritas, 50u);
    EXPECT_LE(escritas, 60u);
    EXPECT_NE(depois.find("[janela] linhas demais da página"), std::string::npos);
    EXPECT_EQ(depois.find("[janela] linha 199"), std::string::npos);
}

TEST_F(AppTest, PowerStartsOneSessionWithTheSettings) {
    state->settings.port = 9000;
    state->settings.channel = 2;
    state->settings.account_token = "conta";
    EXPECT_EQ(call("power", {{"on", true}}), Json({{"ok", true}}));
    EXPECT_EQ(call("power", {{"on", true}}), Json({{"ok", true}}));
    EXPECT_EQ(state->session_counter, 1u);
    ASSERT_TRUE(testkit::eventually([&] {
        std::lock_guard lock(scripted->mutex);
        return scripted->inputs.size() == 1;
    }));
    {
        std::lock_guard lock(scripted->mutex);
        const auto& in = scripted->inputs[0];
        EXPECT_EQ(in.port, 9000);
        EXPECT_EQ(in.channel, 2u);
        EXPECT_EQ(in.token, "segredo-123");
        EXPECT_TRUE(in.asr.local);
        EXPECT_EQ(in.asr.bearer, "conta");
    }
    const auto ui = janelas->ui();
    EXPECT_EQ(std::count(ui.begin(), ui.end(), Json({{"type", "power"}, {"on", true}})), 1);
    EXPECT_EQ(call("power", {{"on", false}}), Json({{"ok", false}}));
    EXPECT_FALSE(state->session.running);
    EXPECT_EQ(janelas->ui().back(), Json({{"type", "power"}, {"on", false}}));
    const std::string log = log_text();
    EXPECT_NE(log.find(" ligado\n"), std::string::npos);
    EXPECT_NE(log.find(" desligado\n"), std::string::npos);
}

TEST_F(AppTest, PowerRefusesHolyricsWithoutTokenButNotProPresenter) {
    state->settings.token.clear();
    EXPECT_EQ(call("power", {{"on", true}}), Json({{"ok", false}}));
    EXPECT_EQ(
        janelas->ui(),
        std::vector<Json>({{{"type", "error"}, {"msg", "Configure o Holyrics antes de ligar."}}}));
    EXPECT_FALSE(state->session.running);

    state->settings.projetor = "ProPresenter";
    EXPECT_EQ(call("power", {{"on", true}}), Json({{"ok", true}}));
}

TEST_F(AppTest, PowerOffWithNothingRunningSaysNothing) {
    EXPECT_EQ(call("power", {{"on", false}}), Json({{"ok", false}}));
    EXPECT_TRUE(janelas->sent.empty());
}

TEST_F(AppTest, ASessionThatEndsByItselfClearsOnlyItsOwnSlot) {
    scripted->linger = 300ms;
    ASSERT_EQ(call("power", {{"on", true}}), Json({{"ok", true}}));
    // Off and on again at once: the slow first session must not clear the second.
    app::power_off(app);
    ASSERT_TRUE(app::power_on(app));
    EXPECT_EQ(state->session_counter, 2u);
    std::this_thread::sleep_for(600ms);
    {
        std::lock_guard lock(state->session.mutex);
        ASSERT_TRUE(state->session.running);
        EXPECT_EQ(state->session.running->id, 2u);
    }
    const auto offs = [&] {
        const auto ui = janelas->ui();
        return std::count(ui.begin(), ui.end(), Json({{"type", "power"}, {"on", false}}));
    };
    EXPECT_EQ(offs(), 1);  // only power_off's own

    scripted->end_now = true;  // the session ends by itself
    ASSERT_TRUE(testkit::eventually([&] { return offs() == 2; }));
    std::lock_guard lock(state->session.mutex);
    EXPECT_FALSE(state->session.running);
}

TEST_F(AppTest, ControlActionsBecomeSessionCommands) {
    app::send_control_action(app, "next");  // nothing runs: ignored
    ASSERT_TRUE(app::power_on(app));
    for (const char* what :
         {"next", "previous", "pause", "retry_holyrics", "versao:", "versao:NVI", "Next", "x"})
        call("command", {{"what", what}});
    app::global_shortcut_handler(app, "previous", false);  // a release sends nothing
    app::global_shortcut_handler(app, "next", true);
    const auto got = commands_seen(7);
    ASSERT_EQ(got.size(), 7u);
    EXPECT_TRUE(std::holds_alternative<controller::cmd::Next>(got[0]));
    EXPECT_TRUE(std::holds_alternative<controller::cmd::Previous>(got[1]));
    EXPECT_TRUE(std::holds_alternative<controller::cmd::PauseToggle>(got[2]));
    EXPECT_TRUE(std::holds_alternative<controller::cmd::Retry>(got[3]));
    EXPECT_EQ(std::get<controller::cmd::BibleVersion>(got[4]).nome, "");
    EXPECT_EQ(std::get<controller::cmd::BibleVersion>(got[5]).nome, "NVI");
    EXPECT_TRUE(std::holds_alternative<controller::cmd::Next>(got[6]));
}

TEST_F(AppTest, SinkMasksTheTokenEverywhereLogsAndRoutes) {
    auto sink = app::engine_event_sink(app, {"segredo-123", "conta-456"});
    sink(Json{{"type", "error"},
              {"msg", "falhou com segredo-123"},
              {"detalhe",
               {{"url", "http://h/api?token=segredo-123&x=1"}, {"lista", {"a segredo-123"}}}}});
    sink(Json{{"type", "transcript"}, {"text", "ouvi"}, {"final", true}});
    sink(Json{{"type", "status"}, {"holyrics", "ok"}});

    const auto ui = janelas->ui();
    ASSERT_EQ(ui.size(), 2u);
    const std::string shown = ui[0].dump();
    EXPECT_EQ(shown.find("segredo-123"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("conta-456"), std::string::npos) << shown;
    EXPECT_EQ(ui[0]["msg"], "falhou com ***");
    EXPECT_EQ(ui[1]["type"], "status");

    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char name[32];
    std::strftime(name, sizeof name, "%Y-%m-%d.jsonl", &tm);
    std::ifstream day(settings::app_dir() / "logs" / name);
    std::stringstream logged;
    logged << day.rdbuf();
    EXPECT_NE(logged.str().find("\"transcript\""), std::string::npos);  // logged, never forwarded
    EXPECT_EQ(logged.str().find("segredo-123"), std::string::npos);
    EXPECT_EQ(logged.str().find("\"status\""), std::string::npos);
}

TEST_F(AppTest, CitationsOpenOnePopUpAndReachEveryWindow) {
    auto sink = app::engine_event_sink(app, {});
    EXPECT_TRUE(call("aviso_atual").at("ok").is_null());
    const Json c1{{"type", "citacao"},
                  {"referencia", "João 3:16"},
                  {"n_livro", 43},
                  {"cap", 3},
                  {"verso", 16}};
    sink(c1);
    sink(c1);  // a second quick citation finds the window the first one made
    EXPECT_EQ(janelas->created, 1);
    EXPECT_TRUE(janelas->created_visible);
    EXPECT_EQ(call("aviso_atual").at("ok"), c1);

    const Json c2{{"type", "citacao"}, {"referencia", "Romanos 8"}, {"n_livro", 45}, {"cap", 8}};
    sink(c2);
    EXPECT_EQ(janelas->created, 1);
    EXPECT_EQ(janelas->sent.back().label, "");  // then to every window as well
    const auto to_popup = std::find_if(janelas->sent.rbegin(), janelas->sent.rend(),
                                       [](const auto& e) { return e.label == "aviso"; });
    ASSERT_NE(to_popup, janelas->sent.rend());
    EXPECT_EQ(to_popup->evento, "citacao");
    EXPECT_EQ(to_popup->payload, c2);
    EXPECT_EQ(janelas->shown.back(), "aviso+acima");
    EXPECT_EQ(janelas->ui().back(), c2);
}

TEST_F(AppTest, AFailedPopUpIsLoggedAndToldAndTriedAgainNextTime) {
    janelas->fail_creation = true;
    auto sink = app::engine_event_sink(app, {});
    sink(Json{{"type", "citacao"}, {"referencia", "Salmos 23"}});
    EXPECT_NE(log_text().find("aviso de citação: janela não abriu: sem tela"), std::string::npos);
    const auto ui = janelas->ui();
    EXPECT_NE(std::find(ui.begin(), ui.end(),
                        Json({{"type", "info"},
                              {"msg",
                               "A janelinha de citação não abriu (sem tela); use o botão Projetar "
                               "na Atividade."}})),
              ui.end());
    janelas->fail_creation = false;
    sink(Json{{"type", "citacao"}, {"referencia", "Salmos 23"}});
    EXPECT_EQ(janelas->created, 2);
}

TEST_F(AppTest, TheLearnedCutIsStoredFromItsEvent) {
    auto sink = app::engine_event_sink(app, {});
    for (const auto& [limite, stored] : std::vector<std::pair<Json, uint64_t>>{
             {42, 42}, {nullptr, 0}, {120, 120}, {-5, 0}, {7.5, 0}}) {
        sink(Json{{"type", "leitura_corte"}, {"limite", limite}});
        EXPECT_EQ(state->settings.leitura_corte.limite, stored) << limite;
        EXPECT_EQ(settings::Settings::load().leitura_corte.limite, stored) << limite;
    }
}

TEST_F(AppTest, CitationActionLogsTheVerseCodeProjectsAndHides) {
    janelas->windows.insert("aviso");
    EXPECT_TRUE(call("aviso_acao", {{"acao", "projetar"}, {"livro", 43}, {"cap", 3}, {"verso", 16}})
                    .contains("ok"));
    EXPECT_NE(log_text().find("aviso de citação: projetar 43003016"), std::string::npos);
    EXPECT_EQ(janelas->ui().back(), Json({{"type", "citacao_acao"},
                                          {"acao", "projetar"},
                                          {"livro", 43},
                                          {"cap", 3},
                                          {"verso", 16}}));
    EXPECT_EQ(janelas->hidden, std::vector<std::string>{"aviso"});

    ASSERT_TRUE(app::power_on(app));
    call("aviso_acao", {{"acao", "projetar"}, {"livro", 1}, {"cap", 2}, {"verso", 3}});
    call("aviso_acao", {{"acao", "ignorar"}, {"livro", 1}, {"cap", 2}, {"verso", 4}});
    const auto got = commands_seen(1);
    ASSERT_EQ(got.size(), 1u);
    const auto& p = std::get<controller::cmd::ProjectVerse>(got[0]);
    EXPECT_EQ(std::tuple(p.livro, p.capitulo, p.verso), std::tuple(1u, 2u, 3u));
}

// Numbers from the pop-up that name no verse are logged, told and hidden like any other,
// but never sent to the presentation program.
TEST_F(AppTest, CitationActionSendsOnlyVersesThatCanExist) {
    janelas->windows.insert("aviso");
    ASSERT_TRUE(app::power_on(app));
    for (const auto& [livro, cap, verso] : std::vector<std::tuple<int, int, int>>{
             {0, 3, 16}, {67, 1, 1}, {43, 0, 16}, {43, 3, 0}, {66, 22, 21}}) {
        call("aviso_acao",
             {{"acao", "projetar"}, {"livro", livro}, {"cap", cap}, {"verso", verso}});
        EXPECT_EQ(janelas->ui().back().at("livro"), livro);
    }
    EXPECT_NE(log_text().find("aviso de citação: projetar 67001001"), std::string::npos);
    EXPECT_EQ(janelas->hidden.size(), 5u);
    const auto got = commands_seen(1);
    ASSERT_EQ(got.size(), 1u);
    const auto& p = std::get<controller::cmd::ProjectVerse>(got[0]);
    EXPECT_EQ(std::tuple(p.livro, p.capitulo, p.verso), std::tuple(66u, 22u, 21u));
}

TEST_F(AppTest, RehearsalCommandsKeepTheirRecords) {
    // A service half a day from now, so that "now" is never near it.
    const auto when = std::chrono::system_clock::now() + std::chrono::hours(12);
    const int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const uint16_t minute = ensaio::minuto_da_semana(ensaio::momento_local(when));
    call("marca_culto", {{"desdeMs", ms}});
    EXPECT_EQ(state->settings.cultos, std::vector<uint16_t>{minute});
    call("marca_culto", {{"desdeMs", int64_t{1} << 60}});  // out of range: nothing
    state->settings.ensaio = true;
    call("marca_culto", {{"desdeMs", ms + 3 * 3600 * 1000}});  // rehearsal: nothing recorded
    EXPECT_EQ(settings::Settings::load().cultos, std::vector<uint16_t>{minute});

    EXPECT_TRUE(call("ensaio_continuar").at("ok").is_null());
    EXPECT_TRUE(ensaio::ler_data(state->settings.ensaio_desde).has_value());
    EXPECT_TRUE(call("ensaio_aviso").at("ok").is_null());  // on since just now, no service near
}

TEST_F(AppTest, DownloadProgressIsKeptAndSent) {
    app::report_download_progress(app, "leitura",
                                  {{"estado", "baixando"}, {"baixado", 10}, {"total", 100}});
    EXPECT_EQ(state->download_progress["leitura"]["baixado"], 10);
    EXPECT_EQ(janelas->ui().back(), Json({{"type", "modelos"},
                                          {"pacote", "leitura"},
                                          {"estado", "baixando"},
                                          {"baixado", 10},
                                          {"total", 100}}));
}

// With no digest list nothing can be checked: both packages fail at once, and a run that
// has ended may be started again ("Tentar de novo"), unlike one still under way.
TEST_F(AppTest, ADownloadRunThatEndedCanBeStartedAgain) {
    testkit::ScopedEnv server("SAMBRIQUEL_SERVER", "http://127.0.0.1:9");
    testkit::ScopedEnv no_list("SAMBRIQUEL_MODELOS_SHA256_FILE", std::nullopt);
    state->settings.modo_biblia = true;
    auto erros = [&] {
        std::lock_guard lock(janelas->mutex);
        std::vector<Json> out;
        for (const Json& e : janelas->ui())
            if (e["type"] == "modelos" && e["estado"] == "erro") out.push_back(e);
        return out;
    };
    call("baixar_modelos");
    ASSERT_TRUE(testkit::eventually([&] { return erros().size() == 2; }, 5000ms));
    for (const Json& e : erros())
        EXPECT_TRUE(e["erro"].get<std::string>().starts_with("sem como conferir ")) << e;
    EXPECT_TRUE(testkit::eventually([&] { return !state->download_started.load(); }, 2000ms));
    call("baixar_modelos");
    EXPECT_TRUE(testkit::eventually([&] { return erros().size() == 4; }, 5000ms));
}

// What no run can fetch is known from the start: a page that opens before any download
// run (or with Bible following off) already reads that the files cannot be checked.
TEST_F(AppTest, DownloadRefusalsAreKnownBeforeAnyRun) {
    testkit::ScopedEnv no_list("SAMBRIQUEL_MODELOS_SHA256_FILE", std::nullopt);
    state->settings.modo_biblia = false;
    ASSERT_TRUE(runtime.block_on(app::announce_download_refusals(app)));
    const Json modelos = call("bootstrap").at("ok").at("settings").at("modelos");
    for (const char* pacote : {"leitura", "citacao"}) {
        EXPECT_EQ(modelos[pacote]["estado"], "erro") << pacote;
        EXPECT_EQ(modelos[pacote]["motivo"], "sem_digesto") << pacote;
    }
    EXPECT_FALSE(state->download_started.load());
}

TEST_F(AppTest, SettingsPatchRules) {
    struct Case {
        Json patch;
        const char* key;  // in the settings view
        Json expected;
    };
    const Case cases[] = {
        {{{"port", " 8092 "}}, "port", 8092},
        {{{"port", "+8093"}}, "port", 8093},
        {{{"port", "80a1"}}, "port", 8093},
        {{{"port", "-8000"}}, "port", 8093},
        {{{"port", 8094}}, "port", 8094},
        {{{"port", 65536 + 8091}}, "port", 8094},  // not folded into 8091
        {{{"port", "99999999999999999999999"}}, "port", 8094},
        {{{"channel", "2"}}, "channel", 2},
        {{{"channel", " 2"}}, "channel", nullptr},
        {{{"channel", 3}}, "channel", 3},
        {{{"channel", ""}}, "channel", nullptr},
        {{{"device", "Mesa de som"}}, "device", "Mesa de som"},
        {{{"device", 7}}, "device", nullptr},
        {{{"advance_delay_s", 5}}, "advance_delay_s", 2.0},
        {{{"advance_delay_s", -3}}, "advance_delay_s", -1.3},
        {{{"advance_delay_s", 0.4}}, "advance_delay_s", 0.4},
        {{{"host", "  10.0.0.5 "}}, "host", "10.0.0.5"},
        {{{"token", " abc "}}, "token", "abc"},
        {{{"live", "no"}}, "live", true},
        {{{"live", false}}, "live", false},
        {Json::array({1, 2}), "live", false},  // not an object: nothing changes
    };
    for (const auto& c : cases) {
        const Json r = call("save_settings", {{"patch", c.patch}});
        ASSERT_TRUE(r.contains("ok")) << r;
        EXPECT_EQ(r["ok"][c.key], c.expected) << c.patch;
    }
    EXPECT_EQ(settings::Settings::load().port, 8094);
    EXPECT_TRUE(call("save_settings").contains("erro"));
}

TEST_F(AppTest, SwitchingProgramsKeepsEachOnesAddress) {
    call("save_settings", {{"patch", {{"host", "10.0.0.9"}, {"port", 8092}}}});
    Json view = call("save_settings", {{"patch", {{"projetor", " ProPresenter "}}}})["ok"];
    EXPECT_EQ(std::tuple(view["projetor"], view["host"], view["port"]),
              std::tuple("propresenter", "10.0.0.9", 0));
    view = call("save_settings", {{"patch", {{"port", 1025}}}})["ok"];
    view = call("save_settings", {{"patch", {{"projetor", "qualquer"}}}})["ok"];
    EXPECT_EQ(std::tuple(view["projetor"], view["host"], view["port"]),
              std::tuple("holyrics", "10.0.0.9", 8092));
    view =
        call("save_settings", {{"patch", {{"projetor", "propresenter"}, {"port", 50001}}}})["ok"];
    EXPECT_EQ(view["port"], 50001);  // the patch's own address wins over the recorded one
    EXPECT_EQ(state->settings.enderecos["propresenter"],
              Json({{"host", "10.0.0.9"}, {"port", 50001}}));
}

TEST_F(AppTest, RehearsalStartIsKeptAndPatchesReachARunningSession) {
    call("save_settings", {{"patch", {{"ensaio", true}}}});
    const std::string desde = state->settings.ensaio_desde;
    EXPECT_TRUE(ensaio::ler_data(desde));
    state->settings.ensaio_desde = "2020-01-01 10:00";
    call("save_settings", {{"patch", {{"ensaio", true}}}});
    EXPECT_EQ(state->settings.ensaio_desde, "2020-01-01 10:00");

    call("save_settings", {{"patch", {{"live", false}}}});  // no session: settings only
    ASSERT_TRUE(app::power_on(app));
    call("save_settings",
         {{"patch", {{"live", true}, {"versao_biblia", " NVI "}, {"advance_delay_s", 1}}}});
    const auto got = commands_seen(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(std::get<controller::cmd::Live>(got[0]).on);
    EXPECT_EQ(std::get<controller::cmd::BibleVersion>(got[1]).nome, "NVI");
    EXPECT_DOUBLE_EQ(std::get<controller::cmd::NewConfig>(got[2]).config.advance_delay_s, 1.0);
}

TEST_F(AppTest, BootstrapShowsReleaseNotesOnceAndTheStartUpObject) {
    state->settings.onboarded = true;
    state->settings.versao_vista = "3.8.8";
    const Json first = call("bootstrap")["ok"];
    EXPECT_EQ(first["version"], SAMBRIQUEL_VERSION);
    EXPECT_EQ(first["os"], "linux");
    EXPECT_EQ(first["mic"], "unknown");
    EXPECT_EQ(first["running"], false);
    EXPECT_EQ(first["frozen"], true);
    EXPECT_EQ(first["montar_max_caracteres"], montar::MAX_CARACTERES);
    EXPECT_EQ(first["permissions"].size(), 5u);
    EXPECT_EQ(first["settings"]["leitura_falta"],
              Json::array({"doduza_leitura.dat", "biblias.dat"}));
    EXPECT_EQ(settings::Settings::load().versao_vista, SAMBRIQUEL_VERSION);
    const Json again = call("bootstrap")["ok"];
    EXPECT_TRUE(again["novidades"].is_null());
}

// A page that loads while the assistant runs gets, with its bootstrap, what the events
// sent so far left on the live page.
TEST_F(AppTest, BootstrapCarriesTheLiveStateTheEventsLeft) {
    auto ao_vivo = [&] { return call("bootstrap")["ok"]["ao_vivo"]; };
    auto emit = [&](Json e) { app::emit_ui_event(app, e); };
    Json v = ao_vivo();
    for (const char* k : {"status", "item", "problema", "versao", "permissao", "projetado"})
        EXPECT_TRUE(v[k].is_null()) << k;
    EXPECT_EQ(v["falhas"], Json::object());

    emit({{"type", "holyrics_problem"}, {"kind", "offline"}, {"host", "127.0.0.1"}, {"port", 1}});
    emit({{"type", "status"}, {"holyrics", "sem conexão"}, {"song", ""}});
    EXPECT_EQ(ao_vivo()["problema"]["kind"], "offline");
    emit({{"type", "status"}, {"holyrics", "ok"}, {"song", ""}});
    EXPECT_TRUE(ao_vivo()["problema"].is_null());

    emit({{"type", "troca_musica"}, {"nome", "John 3:16"}});
    emit({{"type", "leitura_falhou"}, {"motivo", "permissao"}, {"pronto", true}});
    emit({{"type", "troca_musica"}, {"nome", "Santo"}});
    emit(
        {{"type", "song_start"}, {"name", "Santo"}, {"slides", Json::array()}, {"leitura", false}});
    emit({{"type", "status"}, {"holyrics", "ok"}, {"song", "Santo"}, {"slide", 2}});
    emit({{"type", "leitura_versao"}, {"versao", "ARA"}, {"aba", "ARA"}});
    v = ao_vivo();
    EXPECT_EQ(v["item"]["name"], "Santo");
    EXPECT_EQ(v["status"]["slide"], 2);
    EXPECT_EQ(v["versao"]["versao"], "ARA");
    EXPECT_EQ(v["projetado"]["nome"], "Santo");
    const Json falha = v["falhas"]["John 3:16"];
    EXPECT_EQ(falha["motivo"], "permissao");
    EXPECT_GE(falha["ha_ms"].get<int64_t>(), 0);
    EXPECT_FALSE(falha.contains("em"));

    emit({{"type", "song_stop"}, {"name", "Santo"}, {"reason", "saiu"}});
    EXPECT_TRUE(ao_vivo()["item"].is_null());
    emit({{"type", "song_start"}, {"name", "Outra"}, {"slides", Json::array()}});
    emit({{"type", "power"}, {"on", false}});
    v = ao_vivo();
    for (const char* k : {"status", "item", "projetado"}) EXPECT_TRUE(v[k].is_null()) << k;
    EXPECT_EQ(v["falhas"].size(), 1u);  // the session repeats a failure only after 10 min
}

// The Holyrics permission notice is Holyrics' own: a change of program lets it go, and a
// last report of the session that ends with the change neither stays nor reaches a window.
TEST_F(AppTest, HolyricsPermissionsAreForgottenWhenTheProgramChanges) {
    const Json falta = {{"type", "holyrics_permissao"},
                        {"faltam", Json::array({"SetBibleSettings"})},
                        {"pedido", "pending"}};
    auto permissao = [&] { return call("bootstrap")["ok"]["ao_vivo"]["permissao"]; };
    auto enviados = [&] {
        std::size_t n = 0;
        for (const Json& e : janelas->ui()) n += e["type"] == "holyrics_permissao";
        return n;
    };
    struct Passo {
        Json patch;
        bool mantida;  // the report sent before the patch is still in the live state
    };
    const Passo passos[] = {
        {{{"projetor", "holyrics"}, {"port", 8092}}, true},  // the same program
        {{{"live", false}}, true},
        {{{"projetor", "ProPresenter "}}, false},
    };
    for (const Passo& p : passos) {
        app::emit_ui_event(app, falta);
        ASSERT_EQ(permissao(), falta) << p.patch;
        call("save_settings", {{"patch", p.patch}});
        EXPECT_EQ(permissao().is_null(), !p.mantida) << p.patch;
    }
    const std::size_t antes = enviados();
    app::emit_ui_event(app, falta);  // the old session's last check
    EXPECT_TRUE(permissao().is_null());
    EXPECT_EQ(enviados(), antes);
    call("save_settings", {{"patch", {{"projetor", "holyrics"}}}});
    EXPECT_TRUE(permissao().is_null());  // Holyrics again: its session asks anew
    app::emit_ui_event(app, falta);
    EXPECT_EQ(permissao(), falta);
    EXPECT_EQ(enviados(), antes + 1);
}

TEST_F(AppTest, UploadCommandsAnswerWithThePassAndTheBookkeeping) {
    fakes::ServidorFake server;
    testkit::ScopedEnv base("SAMBRIQUEL_SERVER", server.base());
    const std::filesystem::path dia =
        registros::pasta() / (registros::dia_texto(registros::hoje()) + ".jsonl");
    std::filesystem::create_directories(dia.parent_path());
    testkit::write_file(dia, "{\"evento\":\"inicio\",\"token\":\"segredo-123\"}\n");

    // Without an account nothing is sent and the page is told why.
    EXPECT_EQ(call("send_logs_now")["ok"],
              (Json{{"ok", false},
                    {"enviados", 0},
                    {"erro", "Entre com a sua conta para enviar os registros."}}));
    EXPECT_EQ(call("logs_status")["ok"], (Json{{"ultimo_envio", 0}, {"erro", ""}}));

    state->settings.account_token = "tok-conta";
    state->settings.device_id = "pc-1";
    const uint64_t antes = registros::agora();
    const Json enviado = call("send_logs_now")["ok"];
    EXPECT_EQ(enviado["ok"], true);
    EXPECT_EQ(enviado["enviados"], 1);
    ASSERT_EQ(server.envios().size(), 1u);
    EXPECT_EQ(server.envios()[0].motivo, "agora");
    EXPECT_EQ(server.envios()[0].conteudo.find("segredo-123"), std::string::npos);
    const Json status = call("logs_status")["ok"];
    EXPECT_GE(status["ultimo_envio"].get<uint64_t>(), antes);
    EXPECT_EQ(status["erro"], "");

    // A refused pass: its text reaches both answers.
    state->settings.account_token = "outra-conta";
    testkit::write_file(dia, "{\"evento\":\"inicio\"}\n{\"evento\":\"mais\"}\n");
    const Json recusado = call("send_logs_now")["ok"];
    EXPECT_EQ(recusado["ok"], false);
    ASSERT_TRUE(recusado["erro"].is_string());
    EXPECT_FALSE(recusado["erro"].get<std::string>().empty());
    EXPECT_EQ(call("logs_status")["ok"]["erro"], recusado["erro"]);
}

TEST_F(AppTest, StartAtLoginIsAnAutostartEntry) {
    testkit::ScopedEnv config("XDG_CONFIG_HOME", (home.root() / "config").string());
    EXPECT_EQ(call("set_startup", {{"enabled", true}})["ok"], true);
    std::ifstream entry(home.root() / "config" / "autostart" / "sambriquel.desktop");
    std::stringstream text;
    text << entry.rdbuf();
    EXPECT_NE(text.str().find("Exec=\""), std::string::npos) << text.str();
    // The entry shows the program's own icon, installed where its absolute path says.
    const std::filesystem::path icone = processos::arquivo_icone();
    EXPECT_NE(text.str().find("\nIcon=" + icone.string() + "\n"), std::string::npos) << text.str();
    EXPECT_TRUE(icone.is_absolute());
    EXPECT_EQ(testkit::read_file(icone), app::assets::buscar("/img/sambriquel.svg")->bytes);
    EXPECT_EQ(call("bootstrap")["ok"]["startup"], true);
    EXPECT_EQ(call("set_startup", {{"enabled", false}})["ok"], false);
    EXPECT_EQ(processos::exec_da_entrada("/opt/a b/$x%y\\z\"q"),
              "\"/opt/a b/\\\\$x%%y\\\\\\\\z\\\\\"q\"");
}

// ---- The daily upload task, in virtual time ----

// One run of the task on a runtime of its own, whose clock stands still until a look is
// due; the Unix time the task reads moves with that clock from `base` (the real time at the
// test's start, since a pass records the real time of its end).
class DailyRun {
  public:
    DailyRun(app::App app, uint64_t base) {
        app.runtime = &runtime;
        const auto t0 = clock->now();
        auto relogio = [c = clock, t0, base] {
            const auto passed = std::chrono::duration_cast<std::chrono::seconds>(c->now() - t0);
            return base + static_cast<uint64_t>(passed.count());
        };
        rt::spawn(runtime, app::daily_log_upload_task(app, relogio));
        runtime.poll();
    }

    // Moves `d` past the last wait's start and runs until the task waits again.
    bool look_after(std::chrono::seconds d) {
        runtime.advance(d);
        return testkit::eventually(
            [&] {
                runtime.poll();
                const auto next = clock->next_deadline();
                return clock->sleepers() == 1 && next && *next > clock->now();
            },
            10000ms);
    }

  private:
    std::shared_ptr<rt::ManualClock> clock = std::make_shared<rt::ManualClock>();
    rt::Runtime runtime{{.threads = 0, .blocking_threads = 2, .clock = clock}};
};

class DailyUploadTest : public ::testing::Test {
  protected:
    DailyUploadTest() {
        state->event_log = std::make_shared<settings::EventLog>();
        state->settings.send_logs = true;
        state->settings.account_token = "conta-secreta";
        state->settings.device_id = "pc-1";
        app = app::App{state, std::make_shared<FakeJanelas>(), nullptr, {}};
    }

    // Passes so far: after the first look at 180 s, then after each hourly look.
    std::vector<int> passes_per_look(DailyRun& run, int hours) {
        std::vector<int> seen;
        EXPECT_TRUE(run.look_after(179s));
        EXPECT_EQ(passes(), 0) << "a look before the first 180 s";
        EXPECT_TRUE(run.look_after(1s));
        seen.push_back(passes());
        for (int i = 0; i < hours; ++i) {
            EXPECT_TRUE(run.look_after(3600s)) << "the task did not wait again after look " << i;
            seen.push_back(passes());
        }
        return seen;
    }

    static int passes() {
        std::ifstream in(settings::app_dir() / "sambriquel.log");
        std::string line;
        int n = 0;
        while (std::getline(in, line))
            if (line.find("registro (diario)") != std::string::npos) ++n;
        return n;
    }

    const uint64_t base = registros::agora();
    testkit::ScopedAppHome home;
    // Nothing listens there: a pass that has a day to send fails.
    testkit::ScopedEnv server{"SAMBRIQUEL_SERVER", "http://127.0.0.1:9"};
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
    app::App app;
};

TEST_F(DailyUploadTest, WhenThePassesRunFromTheLastDailyTime) {
    constexpr uint64_t h = 3600;
    struct Caso {
        const char* nome;
        uint64_t ultimo;            // 0: never uploaded
        std::vector<int> esperado;  // passes so far after 180 s, then after each hour
    };
    const std::vector<Caso> casos = {
        {"nunca enviou", 0, {1, 1, 1, 1}},
        // Skipped at 19 h 3 min; the look an hour later is past the 20 h mark.
        {"19 h atrás", base - 19 * h, {0, 1, 1, 1}},
        {"20 h atrás", base - 20 * h, {1, 1, 1, 1}},
        // A clock set back: a last time in the future is due at once.
        {"uma hora no futuro", base + h, {1, 1, 1, 1}},
        {"agora mesmo", base, {0, 0, 0, 0}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::filesystem::remove(settings::app_dir() / "sambriquel.log");
        registros::salvar(registros::Estado{{}, c.ultimo, c.ultimo, ""});
        DailyRun run(app, base);
        EXPECT_EQ(passes_per_look(run, 3), c.esperado);
    }
}

TEST_F(DailyUploadTest, NoPassWhileOffOrWithoutTokenAndTheSwitchCountsAtTheNextLook) {
    state->settings.send_logs = false;
    DailyRun run(app, base);
    EXPECT_EQ(passes_per_look(run, 2), (std::vector<int>{0, 0, 0}));
    {
        std::lock_guard lock(state->settings_mutex);
        state->settings.send_logs = true;
        state->settings.account_token.clear();
    }
    ASSERT_TRUE(run.look_after(3600s));
    EXPECT_EQ(passes(), 0);
    {
        std::lock_guard lock(state->settings_mutex);
        state->settings.account_token = "conta-secreta";
    }
    ASSERT_TRUE(run.look_after(3600s));
    EXPECT_EQ(passes(), 1);
}

TEST_F(DailyUploadTest, AFailedPassIsTriedAgainEveryHour) {
    // A day to send and nobody at the server's address: every pass fails and records nothing.
    const std::filesystem::path dia =
        registros::pasta() / (registros::dia_texto(registros::hoje()) + ".jsonl");
    std::filesystem::create_directories(dia.parent_path());
    testkit::write_file(dia, "{\"evento\":\"x\"}\n");
    DailyRun run(app, base);
    EXPECT_EQ(passes_per_look(run, 2), (std::vector<int>{1, 2, 3}));
    EXPECT_NE(testkit::read_file(settings::app_dir() / "sambriquel.log").find("; erro: "),
              std::string::npos);
    EXPECT_EQ(registros::carregar().ultimo_diario, 0u);
}

TEST(AppConfig, WindowsAndPopUpPlacement) {
    const auto c = app::config::construir();
    EXPECT_EQ(std::tuple(c.principal.largura, c.principal.altura, c.principal.min_largura,
                         c.principal.min_altura),
              std::tuple(1180, 780, 980, 660));
    EXPECT_TRUE(app::config::tem_acesso(c, "aviso"));
    EXPECT_FALSE(app::config::tem_acesso(c, "Main"));
    const auto p = app::config::posicao_aviso(1920, 0, 1280, 1024);  // a second monitor
    EXPECT_EQ(std::pair(p.x, p.y), std::pair(1920 + 1280 - 444, 1024 - 242));
}

TEST(AppAssets, ExactPathsOnlyAndTheirTypes) {
    for (const char* miss :
         {"/nao-existe.html", "/INDEX.HTML", "index.html", "/img/holyrics/9-extra.png", ""})
        EXPECT_FALSE(app::assets::buscar(miss)) << miss;
    EXPECT_EQ(app::assets::content_type("/vendor/pdf.min.mjs"), "text/javascript; charset=utf-8");
    EXPECT_EQ(app::assets::content_type("/img/holyrics/1-menu.png"), "image/png");
    for (std::size_t i = 0; i < app::assets::gerado::tamanho; ++i) {
        const auto a = app::assets::buscar(app::assets::gerado::tabela[i].path);
        ASSERT_TRUE(a) << app::assets::gerado::tabela[i].path;
        EXPECT_FALSE(a->bytes.empty());
    }
}

// The service builder loads PDF.js and its worker from the program's own scheme.
TEST(AppAssets, PdfReaderAndItsWorkerAreEmbedded) {
    const auto lib = app::assets::buscar("/vendor/pdf.min.mjs");
    const auto worker = app::assets::buscar("/vendor/pdf.worker.min.mjs");
    const auto licence = app::assets::buscar("/vendor/LICENSE-pdfjs.txt");
    ASSERT_TRUE(lib && worker && licence);
    EXPECT_NE(lib->bytes.find("getDocument"), std::string::npos);
    EXPECT_NE(worker->bytes.find("WorkerMessageHandler"), std::string::npos);
    EXPECT_NE(licence->bytes.find("Apache License"), std::string::npos);
    EXPECT_EQ(worker->content_type, "text/javascript; charset=utf-8");
    EXPECT_TRUE(app::assets::buscar("/montar.js"));
    EXPECT_TRUE(app::assets::buscar("/montar-pdf.js"));
}

}  // namespace
