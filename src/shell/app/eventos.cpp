// Events to the windows: the engine's sink, the shell's own reports and the citation pop-up.
#include "shell/app/app.hpp"

#include "clients/holyrics.hpp"
#include "foundation/json.hpp"
#include "foundation/segredos.hpp"

#include <chrono>
#include <cstdio>

namespace app {

using Json = nlohmann::json;

namespace {

int64_t agora_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A reading that failed is repeated by the session at most every 10 minutes.
constexpr int64_t kFalhaLembrada = 600'000;

void lembrar(AoVivo& v, const Json& p) {
    const Json* type = p.is_object() ? json::member(p, "type") : nullptr;
    if (!type || !type->is_string()) return;
    const std::string& t = type->get_ref<const std::string&>();
    std::lock_guard lock(v.mutex);
    if (t == "status") {
        v.status = p;
        if (const Json* h = json::member(p, "holyrics"); h && *h == "ok") v.problema = nullptr;
    } else if (t == "song_start") {
        v.item = p;
    } else if (t == "song_stop") {
        v.item = nullptr;
    } else if (t == "holyrics_problem") {
        v.problema = p;
    } else if (t == "leitura_versao") {
        v.versao = p;
    } else if (t == "holyrics_permissao") {
        v.permissao = p;
    } else if (t == "troca_musica") {
        v.projetado = p;
        v.projetado["em"] = agora_ms();
    } else if (t == "leitura_falhou") {
        const int64_t agora = agora_ms();
        for (auto it = v.falhas.begin(); it != v.falhas.end();)
            it = agora - (*it)["em"].get<int64_t>() >= kFalhaLembrada ? v.falhas.erase(it)
                                                                      : std::next(it);
        const Json* nome = v.projetado.is_object() ? json::member(v.projetado, "nome") : nullptr;
        Json falha = p;
        falha["em"] = agora;
        v.falhas[nome && nome->is_string() ? nome->get<std::string>() : std::string()] = falha;
    } else if (t == "power" && p.value("on", false) == false) {
        v.status = v.item = v.problema = v.projetado = nullptr;
    }
}

Json com_idade(Json p, int64_t agora) {
    if (!p.is_object() || !p.contains("em")) return p;
    p["ha_ms"] = agora - p["em"].get<int64_t>();
    p.erase("em");
    return p;
}

bool do_tipo(const Json& p, std::string_view tipo) {
    const Json* type = p.is_object() ? json::member(p, "type") : nullptr;
    return type && type->is_string() && type->get_ref<const std::string&>() == tipo;
}

bool holyrics_escolhido(AppState& state) {
    std::lock_guard lock(state.settings_mutex);
    return holyrics::Projetor::from_setting(state.settings.projetor) ==
           holyrics::Projetor::Holyrics;
}

}  // namespace

void programa_trocado(AoVivo& v) {
    std::lock_guard lock(v.mutex);
    v.permissao = nullptr;
}

void emit_ui_event(const App& app, const Json& payload) {
    app.janelas->no_principal([j = app.janelas, state = app.state, payload] {
        // A session ending as the program changes may finish one last Holyrics permission
        // check after the change: what it found is not the chosen program's.
        if (do_tipo(payload, "holyrics_permissao") && !holyrics_escolhido(*state)) return;
        lembrar(state->ao_vivo, payload);
        j->emitir("", "zentivalo", json::compact(payload));
    });
}

Json ao_vivo_json(AoVivo& v) {
    const int64_t agora = agora_ms();
    std::lock_guard lock(v.mutex);
    Json falhas = Json::object();
    for (const auto& [nome, falha] : v.falhas.items()) falhas[nome] = com_idade(falha, agora);
    return Json{{"status", v.status},       {"item", v.item},
                {"problema", v.problema},   {"versao", v.versao},
                {"permissao", v.permissao}, {"projetado", com_idade(v.projetado, agora)},
                {"falhas", falhas}};
}

void mascarar_evento(Json& event, std::span<const std::string> segredos) {
    if (event.is_string()) {
        std::string masked = segredos::mascarar(event.get_ref<const std::string&>(), segredos);
        if (masked != event.get_ref<const std::string&>()) event = std::move(masked);
        return;
    }
    if (event.is_object() || event.is_array())
        for (auto& item : event) mascarar_evento(item, segredos);
}

namespace {

void open_citation_window(const App& app, bool visivel) {
    if (app.janelas->existe("aviso")) return;
    auto made = app.janelas->criar_aviso(visivel);
    if (made) return;
    settings::app_log("aviso de citação: janela não abriu: " + made.error());
    emit_ui_event(app, Json{{"type", "info"},
                            {"msg", "A janelinha de citação não abriu (" + made.error() +
                                        "); use o botão Projetar na Atividade."}});
}

// The learned verse cut: a non-negative integer, anything else resets it.
void store_cut(const App& app, const Json& event) {
    uint64_t limite = 0;
    if (const Json* v = json::member(event, "limite"))
        limite = json::as_unsigned<uint64_t>(*v).value_or(0);
    std::lock_guard lock(app.state->settings_mutex);
    app.state->settings.leitura_corte.limite = limite;
    salvar_e_avisar(app, app.state->settings);
}

}  // namespace

void ensure_citation_window(const App& app, bool visivel) {
    // Created on the main thread, where a second request finds the first's window: two
    // quick citations never make two pop-ups.
    app.janelas->no_principal([app, visivel] { open_citation_window(app, visivel); });
}

controller::EventCallback engine_event_sink(const App& app, std::vector<std::string> segredos) {
    return [app, segredos = std::move(segredos)](const Json& incoming) {
        Json event = incoming;
        mascarar_evento(event, segredos);
        app.state->event_log->write(event);

        const Json* type = event.is_object() ? json::member(event, "type") : nullptr;
        const std::string kind = type && type->is_string() ? type->get<std::string>() : "";
        if (kind == "citacao") {
            {
                std::lock_guard lock(app.state->last_citation_mutex);
                app.state->last_citation = event;
            }
            app.janelas->no_principal([app, text = json::compact(event)] {
                if (app.janelas->existe("aviso")) {
                    app.janelas->emitir("aviso", "citacao", text);
                    app.janelas->mostrar("aviso", true);
                } else {
                    open_citation_window(app, true);
                }
            });
        } else if (kind == "leitura_corte") {
            store_cut(app, event);
        } else if (kind == "transcript") {
            return;
        }
        emit_ui_event(app, event);
    };
}

void citation_action(const App& app, std::string_view acao, uint32_t livro, uint32_t cap,
                     uint32_t verso) {
    char code[32];
    std::snprintf(code, sizeof code, "%02u%03u%03u", livro, cap, verso);
    settings::app_log("aviso de citação: " + std::string(acao) + " " + code);
    // The numbers come from a page: a verse that cannot exist is not sent to the program.
    const bool existe = livro >= 1 && livro <= 66 && cap > 0 && verso > 0;
    if (acao == "projetar" && existe) {
        std::optional<rt::Sender<controller::Cmd>> tx;
        {
            std::lock_guard lock(app.state->session.mutex);
            if (app.state->session.running) tx = app.state->session.running->commands;
        }
        if (tx) tx->try_send(controller::cmd::ProjectVerse{livro, cap, verso});
    }
    emit_ui_event(app, Json{{"type", "citacao_acao"},
                            {"acao", acao},
                            {"livro", livro},
                            {"cap", cap},
                            {"verso", verso}});
    app.janelas->no_principal([j = app.janelas] {
        if (j->existe("aviso")) j->esconder("aviso");
    });
}

void report_download_progress(const App& app, std::string_view pacote, Json progresso) {
    {
        std::lock_guard lock(app.state->download_progress_mutex);
        app.state->download_progress[std::string(pacote)] = progresso;
    }
    if (!progresso.is_object()) progresso = Json::object();
    progresso["type"] = "modelos";
    progresso["pacote"] = pacote;
    emit_ui_event(app, progresso);
}

}  // namespace app
