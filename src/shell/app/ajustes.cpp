// The pages' start-up object, the settings view and patch, start at login, the two
// openers and the microphone permission.
#include "shell/app/assets.hpp"
#include "shell/app/atualizar.hpp"
#include "shell/app/comandos_internos.hpp"

#include "assembly/montar_analise.hpp"
#include "bible/biblia.hpp"
#include "foundation/ensaio.hpp"
#include "foundation/novidades.hpp"
#include "foundation/registros.hpp"
#include "foundation/text.hpp"
#include "listening/local_ctc.hpp"
#include "listening/modelos.hpp"
#include "listening/whisper_pt.hpp"
#include "platform/processos.hpp"

#include <charconv>
#include <cmath>

namespace app {

namespace {

const char* const kPermissoes[] = {"GetCurrentPresentation", "ActionNext", "ActionPrevious",
                                   "ActionGoToIndex", "GetLyrics"};

std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n\f\v");
    return std::string(s.substr(b, e - b + 1));
}

// Digits with at most one leading "+", fitting 64 bits; anything else is no number.
std::optional<uint64_t> digits(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    uint64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// A port from the patch; a value that is not a port leaves the setting as it is.
std::optional<uint16_t> porta(const Json& v) {
    std::optional<uint64_t> n;
    if (v.is_string())
        n = digits(trim(v.get_ref<const std::string&>()));
    else
        n = json::as_unsigned<uint64_t>(v);
    // Above 65,535 it is no port of ours: taking its low bits would point elsewhere.
    if (!n || *n > 65535) return std::nullopt;
    return static_cast<uint16_t>(*n);
}

std::optional<uint64_t> canal(const Json& v) {
    if (v.is_string()) return digits(v.get_ref<const std::string&>());
    return json::as_unsigned<uint64_t>(v);
}

std::string agora_texto() {
    return ensaio::escrever_data(ensaio::momento_local(std::chrono::system_clock::now()));
}

// A copy of the settings taken under the lock.
settings::Settings copia(const App& app) {
    std::lock_guard lock(app.state->settings_mutex);
    return app.state->settings;
}

std::string estado_do_microfone() {
    return "unknown";
}

// The patch applied in place, in the documented order. A string `versao_biblia` leaves
// its trimmed text in `versao`, for a running session.
void aplicar(settings::Settings& s, const Json& patch, std::optional<std::string>& versao) {
    if (!patch.is_object()) return;
    const auto get = [&](const char* k) { return json::member(patch, k); };

    if (const Json* p = get("projetor"); p && p->is_string()) {
        const std::string novo =
            text::lower(trim(p->get_ref<const std::string&>())) == "propresenter" ? "propresenter"
                                                                                  : "holyrics";
        if (novo != s.projetor) {
            if (!s.enderecos.is_object()) s.enderecos = Json::object();
            s.enderecos[s.projetor] = Json{{"host", s.host}, {"port", s.port}};
            if (!get("host") && !get("port")) {
                if (const Json* e = json::member(s.enderecos, novo)) {
                    const Json* h = json::member(*e, "host");
                    const Json* pt = json::member(*e, "port");
                    s.host = h && h->is_string() ? h->get<std::string>() : "127.0.0.1";
                    const auto n = pt ? json::as_unsigned<uint16_t>(*pt) : std::nullopt;
                    s.port = n.value_or(0);
                } else if (novo == "holyrics") {
                    s.host = "127.0.0.1";
                    s.port = 8091;
                } else {
                    s.port = 0;
                }
            }
            s.projetor = novo;
        }
    }
    if (const Json* h = get("host"); h && h->is_string())
        s.host = trim(h->get_ref<const std::string&>());
    if (const Json* p = get("port")) {
        if (auto n = porta(*p)) s.port = *n;
    }
    if (const Json* t = get("token"); t && t->is_string())
        s.token = trim(t->get_ref<const std::string&>());
    if (const Json* d = get("device")) {
        if (d->is_string() && !d->get_ref<const std::string&>().empty())
            s.device = d->get<std::string>();
        else
            s.device.reset();
    }
    if (const Json* c = get("channel")) s.channel = canal(*c);
    if (const Json* e = get("ensaio"); e && e->is_boolean() && e->get<bool>() && !s.ensaio)
        s.ensaio_desde = agora_texto();
    if (const Json* m = get("modo_musica"); m && m->is_boolean()) s.modo_musica = m->get<bool>();
    if (const Json* r = get("leitura_corte_reset"); r && r->is_boolean() && r->get<bool>())
        s.leitura_corte.limite = 0;
    if (const Json* v = get("versao_biblia"); v && v->is_string()) {
        s.versao_biblia = trim(v->get_ref<const std::string&>());
        versao = s.versao_biblia;
    }
    if (const Json* b = get("modo_biblia"); b && b->is_boolean()) s.modo_biblia = b->get<bool>();
    const std::pair<const char*, bool settings::Settings::*> booleanos[] = {
        {"live", &settings::Settings::live},
        {"auto_start", &settings::Settings::auto_start},
        {"onboarded", &settings::Settings::onboarded},
        {"auto_update", &settings::Settings::auto_update},
        {"ensaio", &settings::Settings::ensaio},
        {"use_cloud", &settings::Settings::use_cloud},
        {"send_logs", &settings::Settings::send_logs},
    };
    for (const auto& [nome, campo] : booleanos)
        if (const Json* v = get(nome); v && v->is_boolean()) s.*campo = v->get<bool>();
    if (const Json* a = get("advance_delay_s"); a && a->is_number()) {
        const double v = std::clamp(a->get<double>(), -1.3, 2.0);
        if (!s.matcher.is_object()) s.matcher = Json::object();
        s.matcher["advance_delay_s"] = std::isfinite(v) ? Json(v) : Json(nullptr);
    }
    if (!s.enderecos.is_object()) s.enderecos = Json::object();
    s.enderecos[s.projetor] = Json{{"host", s.host}, {"port", s.port}};
}

}  // namespace

Json settings_view_json(const App& app, const settings::Settings& s) {
    const double delay = s.matcher_config().advance_delay_s;
    const std::vector<std::string> versoes = biblia::versoes();
    const bool modelo = local_ctc::find_reading_model().has_value();
    Json falta = Json::array();
    if (!modelo) falta.push_back("doduza_leitura.dat");
    if (versoes.empty()) falta.push_back("biblias.dat");
    Json biblias = Json::array();
    for (const auto& v : versoes)
        biblias.push_back(Json{{"v", v}, {"nome", biblia::nome_da_versao(v)}});
    Json modelos;
    {
        std::lock_guard lock(app.state->download_progress_mutex);
        modelos = app.state->download_progress;
    }
    return Json{
        {"projetor", s.projetor},
        {"host", s.host},
        {"port", s.port},
        {"token", s.token},
        {"device", s.device ? Json(*s.device) : Json(nullptr)},
        {"channel", s.channel ? Json(*s.channel) : Json(nullptr)},
        {"live", s.live},
        {"auto_start", s.auto_start},
        {"onboarded", s.onboarded},
        {"advance_delay_s", std::isfinite(delay) ? Json(delay) : Json(nullptr)},
        {"auto_update", s.auto_update},
        {"ensaio", s.ensaio},
        {"use_cloud", s.use_cloud},
        {"send_logs", s.send_logs},
        {"modo_musica", s.modo_musica},
        {"modo_biblia", s.modo_biblia},
        {"leitura_pronta", modelo && !versoes.empty()},
        {"leitura_falta", falta},
        {"citacao_pronta", whisper_pt::achar_arquivos().has_value()},
        {"versao_biblia", s.versao_biblia},
        {"leitura_corte", Json{{"limite", s.leitura_corte.limite}}},
        {"biblias", biblias},
        {"modelos", modelos},
    };
}

Json cmd_bootstrap(const App& app, const Args&) {
    const settings::Settings s = copia(app);
    Json novidades = nullptr;
    {
        std::lock_guard lock(app.state->settings_mutex);
        auto& atual = app.state->settings;
        if (atual.versao_vista != SAMBRIQUEL_VERSION) {
            auto linhas =
                novidades::para_mostrar(atual.versao_vista, SAMBRIQUEL_VERSION, atual.onboarded);
            atual.versao_vista = SAMBRIQUEL_VERSION;
            salvar_e_avisar(app, atual);
            if (linhas) novidades = Json{{"version", SAMBRIQUEL_VERSION}, {"linhas", *linhas}};
        }
    }
    bool running = false;
    {
        std::lock_guard lock(app.state->session.mutex);
        running = app.state->session.running.has_value();
    }
    // An install under way holds the pending update: the page then shows none.
    Json pendente = nullptr;
    if (auto guard = app.state->pending_update.mutex.try_lock();
        guard && app.state->pending_update.update)
        pendente = pending_update_json(*app.state->pending_update.update);
    return Json{
        {"version", SAMBRIQUEL_VERSION},
        {"os", "linux"},
        {"server", server_base_url()},
        {"mic", estado_do_microfone()},
        {"startup", processos::autostart_ligado()},
        {"running", running},
        {"permissions", kPermissoes},
        {"pending_update", pendente},
        {"settings", settings_view_json(app, s)},
        {"novidades", novidades},
        {"demo", false},
        {"frozen", true},
        {"logo", nullptr},
        {"ao_vivo", ao_vivo_json(app.state->ao_vivo)},
        {"montar_max_caracteres", montar::MAX_CARACTERES},
    };
}

namespace {

modelos::Publicar download_publisher(const App& app) {
    return [app](std::string_view pacote, const Json& payload) {
        report_download_progress(app, pacote, payload);
    };
}

// One download run; once it has ended, "Tentar de novo" may start another.
rt::asio::awaitable<void> download_run(App app) {
    co_await modelos::baixar(download_publisher(app));
    app.state->download_started.store(false);
}

// Lets the save that turned Bible following on finish before the download looks at it.
rt::asio::awaitable<void> delayed_model_download(App app) {
    co_await rt::sleep(std::chrono::milliseconds(300));
    ensure_model_download(app);
}

}  // namespace

Json cmd_save_settings(const App& app, const Args& a) {
    const Json& patch = a.value("patch");
    if (const Json* b = json::member(patch, "modo_biblia"); b && b->is_boolean() && b->get<bool>())
        rt::spawn(*app.runtime, delayed_model_download(app));
    std::lock_guard lock(app.state->settings_mutex);
    settings::Settings& s = app.state->settings;
    std::optional<std::string> versao;
    const std::string programa = s.projetor;
    aplicar(s, patch, versao);
    if (s.projetor != programa) programa_trocado(app.state->ao_vivo);
    salvar_e_avisar(app, s);
    {
        std::lock_guard slot(app.state->session.mutex);
        if (auto& running = app.state->session.running; running && patch.is_object()) {
            if (patch.contains("live")) running->commands.try_send(controller::cmd::Live{s.live});
            if (versao) running->commands.try_send(controller::cmd::BibleVersion{*versao});
            if (patch.contains("advance_delay_s") || patch.contains("ensaio"))
                running->commands.try_send(controller::cmd::NewConfig{s.matcher_config()});
        }
    }
    return settings_view_json(app, s);
}

Json cmd_set_startup(const App&, const Args& a) {
    const auto icone = assets::buscar("/img/sambriquel.svg");
    (void)processos::definir_autostart(a.boolean("enabled"), processos::executavel(),
                                       icone ? std::string_view(icone->bytes) : std::string_view());
    return processos::autostart_ligado();
}

Json cmd_open_logs(const App&, const Args&) {
    const auto logs = settings::app_dir() / "logs";
    std::error_code ec;
    std::filesystem::create_directories(logs, ec);
    (void)processos::iniciar({"xdg-open", logs.string()});
    return nullptr;
}

Json cmd_open_holyrics(const App&, const Args&) {
    // The program by its desktop entry's name, as a launcher would open it.
    const bool ok = processos::executar({"gtk-launch", "holyrics"});
    settings::app_log(std::string("abrir Holyrics (Linux): ") + (ok ? "ok" : "não encontrado"));
    return Json{{"ok", ok}};
}

// Linux asks no per-application consent to record: the state is always "unknown",
// which the pages take as allowed.
Json cmd_mic_permission(const App&, const Args&) {
    return estado_do_microfone();
}

Json cmd_open_mic_settings(const App&, const Args&) {
    // The sound settings of whichever desktop is installed; none is fine.
    const std::vector<std::vector<std::string>> abridores = {{"pavucontrol", "--tab=4"},
                                                             {"gnome-control-center", "sound"},
                                                             {"systemsettings", "kcm_pulseaudio"}};
    for (const auto& argv : abridores)
        if (processos::no_path(argv[0])) {
            (void)processos::iniciar(argv);
            break;
        }
    return nullptr;
}

rt::asio::awaitable<Json> cmd_request_mic_permission(App, Json) {
    const std::string estado = estado_do_microfone();
    settings::app_log("permissão do microfone: " + estado);
    co_return estado;
}

Json cmd_logs_status(const App&, const Args&) {
    const registros::Estado e = registros::carregar();
    return Json{{"ultimo_envio", e.ultimo_envio}, {"erro", e.ultimo_erro}};
}

rt::asio::awaitable<Json> cmd_send_logs_now(App app, Json) {
    auto ctx = registros::upload_context(copia(app));
    if (!ctx)
        co_return Json{{"ok", false},
                       {"enviados", 0},
                       {"erro", "Entre com a sua conta para enviar os registros."}};
    co_return co_await registros::rodada(app.state->http, std::move(*ctx), "agora");
}

void ensure_model_download(const App& app) {
    {
        std::lock_guard lock(app.state->settings_mutex);
        if (!app.state->settings.modo_biblia) return;
    }
    if (app.state->download_started.exchange(true)) return;
    rt::spawn(*app.runtime, download_run(app));
}

rt::asio::awaitable<void> announce_download_refusals(App app) {
    co_await modelos::anunciar_recusas(download_publisher(app));
}

Json cmd_baixar_modelos(const App& app, const Args&) {
    ensure_model_download(app);
    return nullptr;
}

}  // namespace app
