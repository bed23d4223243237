// Other programs and the desktop session: starting a program by name with an argument
// list (never through a shell), the folder opener, and start at login as an XDG
// autostart entry.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace processos {

// Starts `argv[0]`, looked up on PATH, with the rest as its arguments, and does not wait
// (the child is reaped in the background). The reason on failure.
std::expected<void, std::string> iniciar(const std::vector<std::string>& argv);
// Starts and waits: true when it ran and ended with status 0.
bool executar(const std::vector<std::string>& argv);
// Whether a program of this name is on PATH.
bool no_path(std::string_view programa);
// The running program's own executable.
std::filesystem::path executavel();

// Start at login: "$XDG_CONFIG_HOME/autostart/sambriquel.desktop" (default ~/.config).
std::filesystem::path arquivo_autostart();
// The entry's Exec value: `exe` quoted by the desktop-entry rules.
std::string exec_da_entrada(const std::filesystem::path& exe);
// Writes the entry for `exe` atomically, or removes it.
std::expected<void, std::string> definir_autostart(bool ligar, const std::filesystem::path& exe);
// On when the entry exists, can be read and is not marked Hidden=true.
bool autostart_ligado();

}  // namespace processos
