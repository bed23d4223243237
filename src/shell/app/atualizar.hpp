// The shell's update flow: one bounded check, the pending update, the update events for
// the windows, the attempt markers that let an automatic install run once per pair of
// versions, the install with its messages, and the start-up task.
#pragma once

#include "shell/app/app.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace app {

// The updater's configuration: the application's own unless the handle carries one.
atualizacao::Config update_config(const App& app);

// {"type": "update_available", "version", "notes", "retry"}: `retry` when the attempt
// marker of the update's pair of versions is there.
nlohmann::json pending_update_json(const atualizacao::Atualizacao& a);
// application folder / "update-attempts" / "<current>_to_<new>".
std::filesystem::path update_attempts_path(const atualizacao::Atualizacao& a);

// One check under 10 s: keeps what it finds as the pending update and tells the windows.
rt::asio::awaitable<std::optional<nlohmann::json>> update_check_step(App app);
// Downloads, verifies, marks and installs the pending update, switches the assistant off
// and restarts; the failure text otherwise. `automatic` refuses a pair already tried.
rt::asio::awaitable<std::expected<void, std::string>> download_and_install_update(App app,
                                                                                  bool automatic);
// Checks at launch, may install by itself, starts the data download, may switch the
// assistant on, then checks every 6 h while nothing is pending. `s`: the settings at launch.
rt::asio::awaitable<void> startup_update_task(App app, settings::Settings s);

// The commands.
rt::asio::awaitable<nlohmann::json> cmd_check_update(App app, nlohmann::json);
rt::asio::awaitable<nlohmann::json> cmd_install_update(App app, nlohmann::json);

}  // namespace app
