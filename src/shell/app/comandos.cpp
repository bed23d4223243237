// The command dispatcher: every page call by name, its arguments read strictly, the body
// run at once on the main thread or as a task of the async runtime.
#include "shell/app/atualizar.hpp"
#include "shell/app/comandos_internos.hpp"
#include "shell/app/montar_culto.hpp"

#include "clients/descoberta.hpp"
#include "foundation/ensaio.hpp"
#include "foundation/json.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>

namespace app {

namespace {

// ---- Synchronous bodies --------------------------------------------------------------

Json cmd_power(const App& app, const Args& a) {
    if (a.boolean("on")) return power_on(app);
    power_off(app);
    return false;
}

Json cmd_command(const App& app, const Args& a) {
    send_control_action(app, a.text("what"));
    return nullptr;
}

Json cmd_stop_preview(const App& app, const Args&) {
    stop_preview(app);
    return nullptr;
}

Json cmd_aviso_atual(const App& app, const Args&) {
    std::lock_guard lock(app.state->last_citation_mutex);
    return app.state->last_citation.value_or(nullptr);
}

// The actions of the citation pop-up and of the live page.
bool acao_do_aviso(std::string_view acao) {
    return acao == "projetar" || acao == "ignorar" || acao == "sumiu";
}

Json cmd_aviso_acao(const App& app, const Args& a) {
    const std::string acao = a.text("acao");
    if (!acao_do_aviso(acao))
        throw ArgumentoRuim(
            "argumento 'acao' do comando aviso_acao inválido: esperava \"projetar\", "
            "\"ignorar\" ou \"sumiu\"");
    const uint32_t livro = a.u32("livro"), cap = a.u32("cap"), verso = a.u32("verso");
    citation_action(app, acao, livro, cap, verso);
    return nullptr;
}

// A page's line is cut to LOG_JS_MAX bytes; the pages write at most LOG_JS_LINHAS lines in
// each window of LOG_JS_JANELA from the first line, and the first line refused says so.
constexpr std::size_t LOG_JS_MAX = 4096;
constexpr unsigned LOG_JS_LINHAS = 60;
constexpr auto LOG_JS_JANELA = std::chrono::seconds(10);

// The text cut to at most `max` bytes without splitting a character, marked when cut.
std::string linha_cortada(std::string msg, std::size_t max) {
    if (msg.size() <= max) return msg;
    const std::size_t total = msg.size();
    std::size_t fim = max;
    while (fim > 0 && (static_cast<unsigned char>(msg[fim]) & 0xC0) == 0x80) --fim;
    msg.resize(fim);
    return msg + " […cortada: " + std::to_string(total) + " bytes]";
}

// Whether one more line may be written now; the first refused one of a window is noted.
bool pode_escrever(const App& app) {
    auto& conta = app.state->linhas_da_pagina;
    std::lock_guard lock(conta.mutex);
    const auto agora = std::chrono::steady_clock::now();
    if (agora - conta.desde >= LOG_JS_JANELA) {
        conta.desde = agora;
        conta.linhas = 0;
    }
    if (conta.linhas > LOG_JS_LINHAS) return false;
    if (++conta.linhas > LOG_JS_LINHAS) {
        settings::app_log("[janela] linhas demais da página; as próximas de " +
                          std::to_string(LOG_JS_JANELA.count()) + " segundos não são escritas");
        return false;
    }
    return true;
}

Json cmd_log_js(const App& app, const Args& a) {
    std::string msg = a.text("msg");
    if (pode_escrever(app))
        settings::app_log("[janela] " + linha_cortada(std::move(msg), LOG_JS_MAX));
    return nullptr;
}

ensaio::Momento agora_local() {
    return ensaio::momento_local(std::chrono::system_clock::now());
}

Json cmd_ensaio_aviso(const App& app, const Args&) {
    std::lock_guard lock(app.state->settings_mutex);
    const settings::Settings& s = app.state->settings;
    const auto motivo =
        ensaio::motivo(s.ensaio, ensaio::ler_data(s.ensaio_desde), agora_local(), s.cultos);
    if (!motivo) return nullptr;
    return Json{{"motivo", motivo->nome()}, {"texto", motivo->texto()}};
}

Json cmd_ensaio_continuar(const App& app, const Args&) {
    std::lock_guard lock(app.state->settings_mutex);
    app.state->settings.ensaio_desde = ensaio::escrever_data(agora_local());
    salvar_e_avisar(app, app.state->settings);
    return nullptr;
}

Json cmd_marca_culto(const App& app, const Args& a) {
    const int64_t ms = a.i64("desdeMs");
    // Years 1900 to 2199: beyond them the instant is not a date this program records.
    constexpr int64_t kMin = -2208988800000, kMax = 7258118400000;
    if (ms < kMin || ms >= kMax) return nullptr;
    const auto when =
        ensaio::momento_local(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
    std::lock_guard lock(app.state->settings_mutex);
    if (!app.state->settings.ensaio) {
        ensaio::registrar_culto(app.state->settings.cultos, ensaio::minuto_da_semana(when));
        salvar_e_avisar(app, app.state->settings);
    }
    return nullptr;
}

// ---- Asynchronous bodies --------------------------------------------------------------

rt::asio::awaitable<Json> cmd_list_devices(App, Json) {
    co_return Json(co_await preview::list_devices());
}

rt::asio::awaitable<Json> cmd_start_preview(App app, Json args) {
    const Args a("start_preview", args);
    auto device = a.text_or_null("device");
    auto channel = a.text_or_null("channel");
    preview::SessionRuns session_runs = [state = app.state] {
        std::lock_guard lock(state->session.mutex);
        return state->session.running.has_value();
    };
    preview::Emit emit = [app](const Json& e) { emit_ui_event(app, e); };
    co_return co_await preview::start_preview(app.state->preview, std::move(session_runs),
                                              std::move(emit), std::move(device),
                                              std::move(channel));
}

// Checks an asynchronous command's arguments before its task starts.
void check_start_preview(const Args& a) {
    (void)a.text_or_null("device");
    (void)a.text_or_null("channel");
}

rt::asio::awaitable<Json> cmd_test_connection(App, Json args) {
    const Args a("test_connection", args);
    std::string host = a.text("host"), token = a.text("token");
    Json port = a.value("port");
    auto projetor = a.text_or_null("projetor");
    co_return co_await descoberta::test_connection(std::move(host), std::move(port),
                                                   std::move(token), std::move(projetor));
}

void check_test_connection(const Args& a) {
    (void)a.text("host");
    (void)a.value("port");
    (void)a.text("token");
    (void)a.text_or_null("projetor");
}

rt::asio::awaitable<Json> cmd_holyrics_probe(App, Json args) {
    const Args a("holyrics_probe", args);
    std::string host = a.text("host"), token = a.text("token");
    Json port = a.value("port");
    co_return co_await descoberta::holyrics_probe(std::move(host), std::move(port),
                                                  std::move(token));
}

void check_holyrics_probe(const Args& a) {
    (void)a.text("host");
    (void)a.value("port");
    (void)a.text("token");
}

rt::asio::awaitable<Json> cmd_holyrics_discover(App, Json args) {
    Json port = Args("holyrics_discover", args).value("port");
    co_return co_await descoberta::holyrics_discover(std::move(port));
}

void check_holyrics_discover(const Args& a) {
    (void)a.value("port");
}

rt::asio::awaitable<Json> cmd_propresenter_discover(App, Json args) {
    std::string host = Args("propresenter_discover", args).text("host");
    co_return co_await descoberta::propresenter_discover(std::move(host));
}

void check_propresenter_discover(const Args& a) {
    (void)a.text("host");
}

Json cmd_montar_procurar(const App&, const Args& a) {
    return montar_procurar(a.text("q"));
}

void check_montar_analisar(const Args& a) {
    (void)texto_de_montar(a, "texto");
}

void check_montar_enviar(const Args& a) {
    (void)itens_enviados(a);
    (void)a.text_or_null("nome");
}

struct Entrada {
    Sync sync = nullptr;
    Async async = nullptr;
    void (*check)(const Args&) = nullptr;  // asynchronous: the arguments, read before starting
};

const std::map<std::string, Entrada, std::less<>>& tabela() {
    static const std::map<std::string, Entrada, std::less<>> t = {
        {"bootstrap", {.sync = cmd_bootstrap}},
        {"save_settings", {.sync = cmd_save_settings}},
        {"set_startup", {.sync = cmd_set_startup}},
        {"open_logs", {.sync = cmd_open_logs}},
        {"open_holyrics", {.sync = cmd_open_holyrics}},
        {"mic_permission", {.sync = cmd_mic_permission}},
        {"open_mic_settings", {.sync = cmd_open_mic_settings}},
        {"request_mic_permission", {.async = cmd_request_mic_permission}},
        {"logs_status", {.sync = cmd_logs_status}},
        {"send_logs_now", {.async = cmd_send_logs_now}},
        {"baixar_modelos", {.sync = cmd_baixar_modelos}},
        {"power", {.sync = cmd_power}},
        {"command", {.sync = cmd_command}},
        {"stop_preview", {.sync = cmd_stop_preview}},
        {"aviso_atual", {.sync = cmd_aviso_atual}},
        {"aviso_acao", {.sync = cmd_aviso_acao}},
        {"log_js", {.sync = cmd_log_js}},
        {"ensaio_aviso", {.sync = cmd_ensaio_aviso}},
        {"ensaio_continuar", {.sync = cmd_ensaio_continuar}},
        {"marca_culto", {.sync = cmd_marca_culto}},
        {"list_devices", {.async = cmd_list_devices}},
        {"start_preview", {.async = cmd_start_preview, .check = check_start_preview}},
        {"test_connection", {.async = cmd_test_connection, .check = check_test_connection}},
        {"holyrics_probe", {.async = cmd_holyrics_probe, .check = check_holyrics_probe}},
        {"holyrics_discover", {.async = cmd_holyrics_discover, .check = check_holyrics_discover}},
        {"check_update", {.async = cmd_check_update}},
        {"install_update", {.async = cmd_install_update}},
        {"propresenter_discover",
         {.async = cmd_propresenter_discover, .check = check_propresenter_discover}},
        {"montar_biblioteca", {.async = cmd_montar_biblioteca}},
        {"montar_procurar", {.sync = cmd_montar_procurar}},
        {"montar_analisar", {.async = cmd_montar_analisar, .check = check_montar_analisar}},
        {"montar_enviar", {.async = cmd_montar_enviar, .check = check_montar_enviar}},
        {"montar_separar", {.async = cmd_montar_separar, .check = check_montar_separar}},
        {"montar_textos", {.async = cmd_montar_textos, .check = check_montar_textos}},
        {"montar_fundos", {.async = cmd_montar_fundos}},
    };
    return t;
}

rt::asio::awaitable<void> run_async(Async body, App app, Json args, Resposta resposta) {
    std::optional<Json> result;
    std::string failure;
    try {
        result = co_await body(app, std::move(args));
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "falha desconhecida";
    }
    if (result)
        resposta.ok(std::move(*result));
    else
        resposta.erro(failure);
}

}  // namespace

std::string comando_desconhecido(std::string_view nome) {
    return "comando desconhecido: " + std::string(nome);
}

bool command_dispatch(const App& app, Chamada chamada, Resposta resposta) {
    const auto it = tabela().find(chamada.nome);
    if (it == tabela().end()) return false;
    const Entrada& e = it->second;
    if (!chamada.args.is_object()) chamada.args = Json::object();
    try {
        const Args args(chamada.nome, chamada.args);
        if (e.sync) {
            Json result = e.sync(app, args);
            resposta.ok(std::move(result));
            return true;
        }
        if (e.check) e.check(args);
    } catch (const ArgumentoRuim& bad) {
        resposta.erro(bad.what());
        return true;
    } catch (const std::exception& e) {
        settings::app_log("comando " + chamada.nome + " falhou: " + e.what());
        resposta.erro("o comando " + chamada.nome + " falhou: " + e.what());
        return true;
    } catch (...) {
        // Whatever a body throws, the page's call is answered.
        settings::app_log("comando " + chamada.nome + " falhou");
        resposta.erro("o comando " + chamada.nome + " falhou");
        return true;
    }
    rt::spawn(*app.runtime, run_async(e.async, app, std::move(chamada.args), std::move(resposta)));
    return true;
}

}  // namespace app
