// Events to the windows: the engine's sink, the shell's own reports and the citation pop-up.
#include "app/app.hpp"

#include "json.hpp"
#include "segredos.hpp"

#include <cstdio>

namespace app {

using Json = nlohmann::json;

void emit_ui_event(const App& app, const Json& payload) {
    app.janelas->no_principal(
        [j = app.janelas, text = json::compact(payload)] { j->emitir("", "zentivalo", text); });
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
