// Switching the assistant on and off, the operator's control actions and shortcuts.
#include "shell/app/app.hpp"

#include "clients/holyrics.hpp"
#include "listening/asr.hpp"

#include <chrono>

namespace app {

using Json = nlohmann::json;

controller::Inputs session_inputs(const settings::Settings& s) {
    controller::Inputs in;
    in.projetor = s.projetor;
    in.host = s.host;
    in.port = s.port;
    in.token = s.token;
    in.device = s.device;
    if (s.channel) in.channel = static_cast<std::size_t>(*s.channel);
    in.live = s.live;
    in.modo_musica = s.modo_musica;
    in.modo_biblia = s.modo_biblia;
    in.leitura_corte = s.leitura_corte.limite;
    in.tuning = s.matcher_config();
    in.asr = asr::AsrConfig::server(server_base_url(), s.account_token, s.device_id);
    in.asr.local = true;  // the local recogniser first; the cloud takes over when it cannot run
    return in;
}

namespace {

// One session from start to end; clears the slot only while it still holds this session.
rt::asio::awaitable<void> run_session_task(App app, controller::Inputs in,
                                           rt::Receiver<controller::Cmd> rx,
                                           controller::EventCallback sink, uint64_t id) {
    co_await app.session_loop(std::move(in), std::move(rx), std::move(sink));
    std::optional<RunningSession> ended;
    {
        std::lock_guard lock(app.state->session.mutex);
        auto& slot = app.state->session.running;
        if (!slot || slot->id != id) co_return;
        ended = std::move(slot);
        slot.reset();
    }
    ended.reset();
    emit_ui_event(app, Json{{"type", "power"}, {"on", false}});
}

rt::asio::awaitable<void> await_session_end(rt::Task<void> task) {
    auto wait = [task = std::move(task)]() mutable {
        (void)task.join_for(std::chrono::seconds(2));
    };
    co_await rt::blocking(std::move(wait));
}

// Takes the running session out of its slot and lets its command channel go, so that its
// loop ends by itself; gives the session's task to wait on, or nothing when none ran.
std::optional<rt::Task<void>> soltar_sessao(const App& app) {
    std::optional<RunningSession> running;
    {
        std::lock_guard lock(app.state->session.mutex);
        running = std::move(app.state->session.running);
        app.state->session.running.reset();
    }
    if (!running) return std::nullopt;
    rt::Task<void> task = std::move(running->task);
    running.reset();  // the only sender goes
    return task;
}

}  // namespace

bool power_on(const App& app) {
    {
        std::lock_guard lock(app.state->session.mutex);
        auto& slot = app.state->session.running;
        if (slot && !slot->task.finished()) return true;
        slot.reset();
    }
    settings::Settings copy;
    {
        std::lock_guard lock(app.state->settings_mutex);
        copy = app.state->settings;
    }
    if (holyrics::Projetor::from_setting(copy.projetor) == holyrics::Projetor::Holyrics &&
        copy.token.empty()) {
        emit_ui_event(app,
                      Json{{"type", "error"}, {"msg", "Configure o Holyrics antes de ligar."}});
        return false;
    }

    auto [tx, rx] = rt::channel<controller::Cmd>(32);
    auto sink = engine_event_sink(app, {copy.token, copy.account_token});
    const uint64_t id = app.state->session_counter.fetch_add(1) + 1;
    rt::Task<void> task =
        rt::spawn(*app.runtime,
                  run_session_task(app, session_inputs(copy), std::move(rx), std::move(sink), id));
    {
        std::lock_guard lock(app.state->session.mutex);
        app.state->session.running = RunningSession{std::move(tx), std::move(task), id};
    }
    // The audio test stops once the session is in its slot, so that a test starting
    // meanwhile sees the session and stays off the device.
    stop_preview(app);
    if (copy.modo_biblia) ensure_citation_window(app, false);
    emit_ui_event(app, Json{{"type", "power"}, {"on", true}});
    settings::app_log("ligado");
    return true;
}

void power_off(const App& app) {
    auto task = soltar_sessao(app);
    if (!task) return;
    rt::spawn(*app.runtime, await_session_end(std::move(*task)));
    emit_ui_event(app, Json{{"type", "power"}, {"on", false}});
    settings::app_log("desligado");
}

void on_exit(const App& app, std::string_view motivo) {
    if (auto task = soltar_sessao(app)) {
        (void)task->join_for(std::chrono::seconds(2));
        settings::app_log("desligado");
    }
    on_exit_upload(app);
    settings::app_log("encerrado: " + std::string(motivo));
}

void send_control_action(const App& app, std::string_view action) {
    std::optional<controller::Cmd> cmd;
    if (action == "next")
        cmd = controller::cmd::Next{};
    else if (action == "previous")
        cmd = controller::cmd::Previous{};
    else if (action == "pause")
        cmd = controller::cmd::PauseToggle{};
    else if (action == "retry_holyrics")
        cmd = controller::cmd::Retry{};
    else if (action.starts_with("versao:"))
        cmd = controller::cmd::BibleVersion{std::string(action.substr(7))};
    std::lock_guard lock(app.state->session.mutex);
    if (!app.state->session.running || !cmd) return;
    app.state->session.running->commands.try_send(std::move(*cmd));
}

void global_shortcut_handler(const App& app, std::string_view action, bool pressed) {
    if (pressed) send_control_action(app, action);
}

void stop_preview(const App& app) {
    preview::stop_preview(*app.state->preview);
}

}  // namespace app
