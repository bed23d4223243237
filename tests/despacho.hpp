// The shell's dispatcher as a page meets it, for tests that run commands without a desktop.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "shell/app/app.hpp"

namespace testkit {

// No windows at all; main-thread jobs run at once.
class SemJanelas final : public app::Janelas {
  public:
    void no_principal(std::function<void()> job) override { job(); }
    bool existe(std::string_view) const override { return false; }
    void emitir(std::string_view, std::string_view, const std::string&) override {}
    void mostrar(std::string_view, bool) override {}
    void esconder(std::string_view) override {}
    std::expected<void, std::string> criar_aviso(bool) override { return {}; }
    void sair() override {}
};

// Runs one call from the main window and waits up to `limite` for its answer:
// {"ok": value} or {"erro": text}, or {"desconhecido": true} for a name that is no command.
inline nlohmann::json despachar(const app::App& app, std::string nome, nlohmann::json args,
                                std::chrono::milliseconds limite) {
    auto done = std::make_shared<std::promise<nlohmann::json>>();
    auto future = done->get_future();
    app::Resposta r{[done](nlohmann::json v) {
                        done->set_value({{"ok", std::move(v)}});
                    },
                    [done](std::string e) {
                        done->set_value({{"erro", std::move(e)}});
                    }};
    if (!app::command_dispatch(app, {"main", std::move(nome), std::move(args)}, r))
        return {{"desconhecido", true}};
    if (future.wait_for(limite) != std::future_status::ready)
        return {{"erro", "sem resposta a tempo"}};
    return future.get();
}

}  // namespace testkit
