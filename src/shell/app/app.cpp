// Start-up and exit steps of the shell that do not depend on the desktop layer, and
// its background tasks.
#include "shell/app/app.hpp"

#include "bible/biblia.hpp"
#include "foundation/registros.hpp"
#include "listening/modelos.hpp"
#include "shell/app/atualizar.hpp"

#include <chrono>

namespace app {

using Json = nlohmann::json;
using namespace std::chrono_literals;

const std::vector<Atalho>& tabela_atalhos() {
    static const std::vector<Atalho> t = {
        {"Ctrl+Shift+ArrowRight", "next"},
        {"Ctrl+Shift+ArrowLeft", "previous"},
        {"Ctrl+Shift+Space", "pause"},
    };
    return t;
}

void salvar_e_avisar(const App& app, const settings::Settings& s) {
    if (auto saved = s.save(); !saved)
        emit_ui_event(app, Json{{"type", "error"},
                                {"msg", "As configurações não foram salvas: " + saved.error()}});
}

namespace {

settings::Settings copia(const App& app) {
    std::lock_guard lock(app.state->settings_mutex);
    return app.state->settings;
}

std::string juntar(const std::vector<std::string>& nomes) {
    std::string out;
    for (const auto& n : nomes) out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

void setup_hook(const App& app, const RegistrarAtalho& registrar) {
    for (const Atalho& atalho : tabela_atalhos()) {
        auto done = registrar(atalho);
        if (!done)
            settings::app_log("atalho " + atalho.descricao + " indisponível: " + done.error());
    }
    settings::app_log("iniciado v" SAMBRIQUEL_VERSION " | servidor " + server_base_url());
    if (const auto apagados = modelos::apagar_antigos(settings::app_dir()); !apagados.empty())
        settings::app_log("arquivos antigos apagados: " + juntar(apagados));
    biblia::apagar_copias_antigas();
    rt::spawn(*app.runtime, announce_download_refusals(app));
    const settings::Settings no_inicio = copia(app);
    rt::spawn(*app.runtime, daily_log_upload_task(app));
    rt::spawn(*app.runtime, startup_update_task(app, no_inicio));
}

void on_exit_upload(const App& app) {
    const settings::Settings s = copia(app);
    if (!s.send_logs) return;
    auto ctx = registros::upload_context(s);
    if (!ctx) return;
    (void)registros::rodada_limitada(app.state->http, std::move(*ctx), "fechar", 5s, *app.runtime);
}

rt::asio::awaitable<void> daily_log_upload_task(App app, std::function<uint64_t()> relogio) {
    if (!relogio) relogio = [] { return registros::agora(); };
    co_await rt::sleep(180s);
    for (;;) {
        const settings::Settings s = copia(app);
        const uint64_t now = relogio();
        if (s.send_logs) {
            const uint64_t last = registros::carregar().ultimo_diario;
            // Unsigned on purpose: a last pass in the future (a clock set back) is due.
            const bool recent = last - 1 < now + 300 && now - last < 72000;
            if (!recent) {
                if (auto ctx = registros::upload_context(s))
                    (void)co_await registros::rodada(app.state->http, std::move(*ctx), "diario");
            }
        }
        co_await rt::sleep(3600s);
    }
}

}  // namespace app
