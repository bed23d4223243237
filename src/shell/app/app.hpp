// The application shell's spine: the one shared state, the windows as the commands see
// them, switching the assistant on and off, the command dispatcher and the engine-event
// sink. Nothing here knows GTK: the desktop host (src/shell/gtk/shell_gtk.*) implements
// `Janelas` and hands every page's command to `command_dispatch`.
//
//     app::App app{state, janelas, runtime};
//     app::command_dispatch(app, {"main", "power", {{"on", true}}}, reply);   // main thread
//     app::emit_ui_event(app, {{"type", "info"}, {"msg", "..."}});         // any thread
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/textos_fundos.hpp"
#include "foundation/net.hpp"
#include "foundation/rt.hpp"
#include "foundation/settings.hpp"
#include "listening/preview.hpp"
#include "session/controller.hpp"
#include "shell/atualizacao.hpp"

namespace app {

// The live session while the assistant is on.
struct RunningSession {
    rt::Sender<controller::Cmd> commands;  // dropping the last sender ends the session
    rt::Task<void> task;
    uint64_t id = 0;
};

struct SessionSlot {
    std::mutex mutex;
    std::optional<RunningSession> running;
};

// The update the last check found; read and written only while `mutex` is held. An
// install holds it for its whole download and install.
struct PendingUpdate {
    rt::AsyncMutex mutex;
    std::optional<atualizacao::Atualizacao> update;
};

// What the live page shows, as the events sent to the windows left it, so that a page
// that loads or reloads shows it at once (the bootstrap's `ao_vivo`). Kept by the
// main-thread job that sends each event: a bootstrap answered after an event includes
// it, one answered before does not, and the page then gets the event itself.
struct AoVivo {
    std::mutex mutex;
    nlohmann::json status;     // the last "status"
    nlohmann::json item;       // the last "song_start", until "song_stop" or power off
    nlohmann::json problema;   // the last "holyrics_problem", until the program answers
    nlohmann::json versao;     // the last "leitura_versao"
    nlohmann::json permissao;  // the last "holyrics_permissao"
    nlohmann::json projetado;  // the last "troca_musica", with "em" (steady ms)
    nlohmann::json falhas = nlohmann::json::object();  // name -> its "leitura_falhou", "em"
};

// The single shared state of the running program.
struct AppState {
    std::shared_ptr<settings::EventLog> event_log;
    net::HttpClient http;  // 15 s per whole request
    std::mutex settings_mutex;
    settings::Settings settings;
    SessionSlot session;
    std::shared_ptr<preview::PreviewSlot> preview = std::make_shared<preview::PreviewSlot>();
    PendingUpdate pending_update;
    AoVivo ao_vivo;

    // Process-wide values of the shell.
    std::atomic<uint64_t> session_counter{0};
    std::mutex last_citation_mutex;
    std::optional<nlohmann::json> last_citation;
    std::mutex download_progress_mutex;
    nlohmann::json download_progress = nlohmann::json::object();
    std::atomic<bool> download_started{false};  // a download run is under way
    // The lines the pages wrote to the log in the current window of time (`log_js`).
    struct LinhasDaPagina {
        std::mutex mutex;
        std::chrono::steady_clock::time_point desde{};
        unsigned linhas = 0;
    } linhas_da_pagina;

    // The service builder's stores, each locked only to copy a list out or in: the song
    // library last read from the presentation program, and the Holyrics themes and
    // backgrounds last read successfully (nothing until the first such read).
    std::mutex fundos_mutex;
    std::optional<std::vector<textos::Fundo>> fundos;
};

// The windows as the shell layer offers them. Every member is called on the main thread
// only, except `no_principal`, which may be called from any thread and runs its job on
// the main thread, jobs in the order they were posted.
class Janelas {
  public:
    virtual ~Janelas() = default;
    virtual void no_principal(std::function<void()> job) = 0;
    virtual bool existe(std::string_view label) const = 0;
    // Sends `payload` (one JSON text) as the event `evento` to one window, or to every
    // window when `label` is empty. Failures are ignored.
    virtual void emitir(std::string_view label, std::string_view evento,
                        const std::string& payload) = 0;
    // Shows the window without taking the focus; `acima` keeps it above the others.
    virtual void mostrar(std::string_view label, bool acima) = 0;
    virtual void esconder(std::string_view label) = 0;
    // Creates the citation pop-up "aviso" (visible or hidden); the error's text on failure.
    virtual std::expected<void, std::string> criar_aviso(bool visivel) = 0;
    // Ends the event loop (the exit event has been handled).
    virtual void sair() = 0;
};

// The application handle: cheap to copy, valid for the whole run.
struct App {
    std::shared_ptr<AppState> state;
    std::shared_ptr<Janelas> janelas;
    rt::Runtime* runtime = nullptr;
    // Starts one live session; tests put a scripted loop here.
    std::function<rt::asio::awaitable<void>(controller::Inputs, rt::Receiver<controller::Cmd>,
                                            controller::EventCallback)>
        session_loop;
    // The updater's configuration; empty: the program's own. Tests put theirs here.
    std::shared_ptr<const atualizacao::Config> atualizador = nullptr;
};

// A page's command as the shell hands it over.
struct Chamada {
    std::string janela;  // the calling window's label
    std::string nome;
    nlohmann::json args = nlohmann::json::object();
};

// Answers one call exactly once, from any thread.
struct Resposta {
    std::function<void(nlohmann::json)> ok;
    std::function<void(std::string)> erro;
};

// Runs one command by name (main thread). Returns false for a name that is not one of
// the program's commands, which the shell then answers itself.
bool command_dispatch(const App& app, Chamada chamada, Resposta resposta);

// The text of the answer to a name that no one handles.
std::string comando_desconhecido(std::string_view nome);

// ---- Power and session control (main thread) -----------------------------------------

bool power_on(const App& app);
void power_off(const App& app);
void send_control_action(const App& app, std::string_view action);
// The operator's key: "next", "previous" or "pause" on a press; releases do nothing.
void global_shortcut_handler(const App& app, std::string_view action, bool pressed);
// The inputs of a session, from a copy of the settings.
controller::Inputs session_inputs(const settings::Settings& s);

// ---- Events ----------------------------------------------------------------------------

// Sends a payload as "zentivalo" to every window; not logged. Any thread.
void emit_ui_event(const App& app, const nlohmann::json& payload);
// A change of presentation program: the Holyrics permissions the live page showed are not
// the new program's, nor, when Holyrics comes back, what it allows by then.
void programa_trocado(AoVivo& v);
// What the live page shows now: {status, item, problema, versao, permissao, projetado,
// falhas}, each null (falhas: empty) when there is none; "em" becomes "ha_ms", the age.
nlohmann::json ao_vivo_json(AoVivo& v);
// The callback handed to each session: masks the secrets it is given (the presentation
// token, the account token), logs, routes. Any thread.
controller::EventCallback engine_event_sink(const App& app, std::vector<std::string> segredos);
// Masks the secrets in every text of an event, at any depth.
void mascarar_evento(nlohmann::json& event, std::span<const std::string> segredos);
void citation_action(const App& app, std::string_view acao, uint32_t livro, uint32_t cap,
                     uint32_t verso);
// Creates the citation pop-up when it does not exist yet (any thread).
void ensure_citation_window(const App& app, bool visivel);
void report_download_progress(const App& app, std::string_view pacote, nlohmann::json progresso);

// ---- Start-up and exit -------------------------------------------------------------------

// The global shortcuts: description ("Ctrl+Shift+ArrowRight") and action name.
struct Atalho {
    std::string descricao;
    std::string acao;
};
const std::vector<Atalho>& tabela_atalhos();
using RegistrarAtalho = std::function<std::expected<void, std::string>(const Atalho&)>;

// The setup hook: registers the shortcuts (a failure is logged and the next one tried),
// logs the start, clears stale copies and starts the background tasks.
void setup_hook(const App& app, const RegistrarAtalho& registrar);
// The exit event: bounded upload of the day's events (when the upload lands), then the end.
void on_exit_upload(const App& app);
// The one orderly exit, whatever asked for it (the main window closed, SIGTERM, SIGINT):
// stops the session (waiting for it at most 2 s), runs the bounded upload, and logs the
// closing line "encerrado: " + `motivo`. Main thread; at most about 7 s.
void on_exit(const App& app, std::string_view motivo);
void stop_preview(const App& app);
// Starts the data-package download when Bible following is on and no download runs
// (one that ended, in failure or not, may be followed by another: "Tentar de novo").
void ensure_model_download(const App& app);
// Reports, as a download run would, the data packages that no run can fetch (a missing
// file without a known digest), so that no page promises their download. Run at start-up.
rt::asio::awaitable<void> announce_download_refusals(App app);
// Every hour (the first look 180 s after launch), one upload pass when due. `relogio` gives
// the Unix time in seconds (tests run the task in virtual time).
rt::asio::awaitable<void> daily_log_upload_task(App app, std::function<uint64_t()> relogio = {});
// Saves the settings (the caller holds the settings lock); a failure is logged by the
// save and shown to the operator as an error.
void salvar_e_avisar(const App& app, const settings::Settings& s);

}  // namespace app
