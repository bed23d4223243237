#include "shell/app/atualizar.hpp"

#include "clients/holyrics.hpp"
#include "platform/processos.hpp"
#include "shell/app/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace app {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

using Falha = std::unexpected<std::string>;
using Atualizador = atualizacao::Atualizador;

constexpr auto kLimiteVerificacao = 10s;
constexpr auto kIntervalo = 21600s;
constexpr const char* kJaTentada = "Essa versão já foi tentada.";
constexpr const char* kTenteDeNovo = "Tente novamente ou reinstale pelo site do Sambriquel.";

void log(const std::string& linha) {
    settings::app_log(linha);
}

std::expected<std::shared_ptr<const Atualizador>, std::string> atualizador(const App& app) {
    auto a = Atualizador::construir(update_config(app));
    if (!a) return Falha(a.error());
    return std::make_shared<const Atualizador>(std::move(*a));
}

bool existe_marcador(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Creates the marker (and its folders) and flushes it; true when it was there already.
std::expected<bool, std::string> marcar(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) return Falha(ec.message());
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return true;
        return Falha(std::generic_category().message(errno));
    }
    const bool gravado = ::fsync(fd) == 0;
    const int erro = errno;
    ::close(fd);
    if (!gravado) return Falha(std::generic_category().message(erro));
    return false;
}

rt::asio::awaitable<std::expected<std::optional<atualizacao::Atualizacao>, std::string>>
verificar_com(std::shared_ptr<const Atualizador> a, net::Cancel cancel) {
    co_return co_await a->verificar(cancel);
}

// Sends each piece's progress while the total length is known.
atualizacao::Progresso progresso(const App& app) {
    auto recebido = std::make_shared<uint64_t>(0);
    return [app, recebido](std::size_t pedaco, std::optional<uint64_t> total) {
        *recebido += pedaco;
        if (!total || *total == 0) return;
        const double pct =
            std::round(static_cast<double>(*recebido) / static_cast<double>(*total) * 100.0);
        emit_ui_event(app, Json{{"type", "update_progress"},
                                {"pct", std::isfinite(pct) ? Json(static_cast<int64_t>(pct))
                                                           : Json(nullptr)}});
    };
}

// From the download to the installed executable; the failure text otherwise.
rt::asio::awaitable<std::expected<void, std::string>> baixar_e_instalar(
    App app, std::shared_ptr<const Atualizador> upd, atualizacao::Atualizacao a, bool automatic) {
    auto baixado = co_await upd->baixar(a, progresso(app));
    if (!baixado) co_return Falha(baixado.error());
    const auto pacote = std::make_shared<const std::string>(std::move(*baixado));
    if (auto ok = upd->conferir(a, *pacote); !ok) co_return Falha(ok.error());
    // Written only now: a failed download or a bad signature leaves no marker, and the
    // next launch tries again.
    const auto ja_havia = marcar(update_attempts_path(a));
    if (!ja_havia) co_return Falha("não consegui guardar a tentativa: " + ja_havia.error());
    if (*ja_havia && automatic) co_return Falha(kJaTentada);
    log("instalando atualização " + a.atual + " → " + a.nova);
    emit_ui_event(app, Json{{"type", "update_installing"}, {"version", a.nova}});
    auto instalar = [upd, a, pacote] { return upd->instalar(a, *pacote); };
    co_return co_await rt::blocking(std::move(instalar));
}

// Switches the assistant off and restarts, on the main thread; comes back only when the
// restart did not replace this process.
rt::asio::awaitable<void> desligar_e_reiniciar(App app, std::shared_ptr<const Atualizador> upd) {
    auto [tx, rx] = rt::channel<std::expected<void, std::string>>(1);
    app.janelas->no_principal([app, upd, tx]() mutable {
        power_off(app);
        tx.try_send(upd->reiniciar());
    });
    const auto reiniciado = co_await rx.recv();
    if (!reiniciado || *reiniciado) co_return;
    log("atualização: não consegui reiniciar: " + reiniciado->error());
    emit_ui_event(app, Json{{"type", "info"},
                            {"msg",
                             "A atualização foi instalada. Feche e abra o Sambriquel "
                             "para usar a versão nova."}});
}

}  // namespace

atualizacao::Config update_config(const App& app) {
    if (app.atualizador) return *app.atualizador;
    const config::Config c;
    atualizacao::Config u;
    u.manifesto = server_base_url() + std::string(c.manifesto);
    u.chave = c.chave_atualizacao;
    u.versao_atual = c.versao;
    // After an install whose restart failed, the running file's link names the old
    // copy as deleted; the install goes to the path itself.
    std::string exe = processos::executavel().string();
    if (constexpr std::string_view kApagado = " (deleted)"; exe.ends_with(kApagado))
        exe.resize(exe.size() - kApagado.size());
    u.executavel = exe;
    u.reiniciar = [exe = u.executavel]() -> std::expected<void, std::string> {
        return Falha(processos::reexecutar(exe));
    };
    return u;
}

fs::path update_attempts_path(const atualizacao::Atualizacao& a) {
    return settings::app_dir() / "update-attempts" / (a.atual + "_to_" + a.nova);
}

Json pending_update_json(const atualizacao::Atualizacao& a) {
    return Json{{"type", "update_available"},
                {"version", a.nova},
                {"notes", a.notas},
                {"retry", existe_marcador(update_attempts_path(a))}};
}

rt::asio::awaitable<std::optional<Json>> update_check_step(App app) {
    const auto upd = atualizador(app);
    if (!upd) {
        log("atualização: " + upd.error());
        co_return std::nullopt;
    }
    // The check runs as its own task so that the time-out does not wait for the request:
    // it cancels the request and leaves the task to end by itself.
    net::Cancel cancel;
    const auto ex = co_await rt::asio::this_coro::executor;
    auto tarefa = rt::spawn(ex, verificar_com(*upd, cancel));
    auto r = co_await rt::timeout(kLimiteVerificacao, tarefa.join());
    if (!r) {
        cancel.cancel();
        log("atualização: servidor demorou, fica pra depois");
        co_return std::nullopt;
    }
    if (!*r) {
        log("atualização: não consegui verificar: " + r->error().message);
        co_return std::nullopt;
    }
    auto& achado = **r;
    if (!achado) {
        log("atualização: não consegui verificar: " + achado.error());
        co_return std::nullopt;
    }
    if (!*achado) co_return std::nullopt;
    const atualizacao::Atualizacao a = std::move(**achado);
    Json obj = pending_update_json(a);
    if (obj["retry"] == true) {
        const fs::path& exe = (*upd)->config().executavel;
        log("atualização já tentada: " + a.atual + " → " + a.nova + "; executável em uso: " +
            (exe.empty() ? std::string("(desconhecido)") : "\"" + exe.string() + "\""));
    } else {
        log("atualização disponível: " + a.nova);
    }
    {
        auto guard = co_await app.state->pending_update.mutex.lock();
        app.state->pending_update.update = a;
    }
    emit_ui_event(app, obj);
    co_return obj;
}

rt::asio::awaitable<std::expected<void, std::string>> download_and_install_update(App app,
                                                                                  bool automatic) {
    auto guard = co_await app.state->pending_update.mutex.lock();
    auto& slot = app.state->pending_update.update;
    if (!slot) co_return Falha("nenhuma atualização pendente");
    const atualizacao::Atualizacao a = *slot;
    if (automatic && existe_marcador(update_attempts_path(a))) co_return Falha(kJaTentada);
    emit_ui_event(app, Json{{"type", "update_progress"}, {"pct", 0}});
    const auto upd = atualizador(app);
    std::expected<void, std::string> feito = Falha(upd ? "" : upd.error());
    if (upd) feito = co_await baixar_e_instalar(app, *upd, a, automatic);
    if (!feito) {
        log("atualização falhou: " + feito.error());
        emit_ui_event(app, Json{{"type", "update_failed"}, {"version", a.nova}});
        co_return Falha(kTenteDeNovo);
    }
    slot.reset();
    co_await desligar_e_reiniciar(app, *upd);
    co_return std::expected<void, std::string>{};
}

rt::asio::awaitable<void> startup_update_task(App app, settings::Settings s) {
    const auto achado = co_await update_check_step(app);
    if (s.auto_update && achado && achado->value("retry", true) == false)
        (void)co_await download_and_install_update(app, true);
    ensure_model_download(app);
    const bool propresenter =
        holyrics::Projetor::from_setting(s.projetor) == holyrics::Projetor::ProPresenter;
    if (s.auto_start && s.onboarded && (!s.token.empty() || propresenter))
        app.janelas->no_principal([app] { (void)power_on(app); });
    for (;;) {
        co_await rt::sleep(kIntervalo);
        bool pendente = false;
        {
            auto guard = co_await app.state->pending_update.mutex.lock();
            pendente = app.state->pending_update.update.has_value();
        }
        if (!pendente) (void)co_await update_check_step(app);
    }
}

rt::asio::awaitable<Json> cmd_check_update(App app, Json) {
    const auto obj = co_await update_check_step(app);
    co_return obj ? *obj : Json{{"type", "update_none"}};
}

rt::asio::awaitable<Json> cmd_install_update(App app, Json) {
    const auto feito = co_await download_and_install_update(app, false);
    if (!feito) throw std::runtime_error(feito.error());
    co_return nullptr;
}

}  // namespace app
