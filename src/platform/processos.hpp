// Other programs and the desktop session: starting a program by name with an argument
// list (never through a shell), the folder opener, start at login as an XDG autostart
// entry, the running processes and their arguments, this process's own limit on open
// files and its allocator's heaps.
#pragma once

#include <cstddef>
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
// Replaces this process with `exe`, given this process's own arguments and environment
// (less what `so_neste_processo` named). Returns only when that failed, with the reason.
std::string reexecutar(const std::filesystem::path& exe);
// Names an environment variable this process set for itself alone: the programs it starts
// (`iniciar`, `executar`) and this program started again (`reexecutar`) get the environment
// without it. Called at start-up, before any thread.
void so_neste_processo(std::string nome);

// Start at login: "$XDG_CONFIG_HOME/autostart/sambriquel.desktop" (default ~/.config).
std::filesystem::path arquivo_autostart();
// The entry's Exec value: `exe` quoted by the desktop-entry rules.
std::string exec_da_entrada(const std::filesystem::path& exe);
// Writes the entry for `exe` atomically, or removes it. With the program's icon (SVG
// text) the icon file is written to `arquivo_icone()` and the entry names it in Icon=.
std::expected<void, std::string> definir_autostart(bool ligar, const std::filesystem::path& exe,
                                                   std::string_view icone_svg = {});
// Where the autostart entry's icon is installed: "sambriquel.svg" in the program's folder.
std::filesystem::path arquivo_icone();
// On when the entry exists, can be read and is not marked Hidden=true.
bool autostart_ligado();

// A running process: the name the system keeps for its executable (at most 15
// characters) and its arguments, the program's own name first.
struct Processo {
    std::string nome;
    std::vector<std::string> argumentos;
    friend bool operator==(const Processo&, const Processo&) = default;
};
// Every running process that has arguments (kernel threads and zombies have none).
// Processes that end while the list is read are left out. Reads `proc`, the process
// file system; an unreadable one gives an empty list.
std::vector<Processo> em_execucao(const std::filesystem::path& proc = "/proc");

// Raises this process's soft limit on open files to its hard limit. Called once at
// start-up: a port scan keeps many connections open at once, and the usual soft
// limit of 1,024 would make ports read as closed. Returns the soft limit in force.
std::size_t raise_open_file_limit();

// How many more files this process may open now under its soft limit, less `reserva`
// kept free for the rest of the program; at least 1.
std::size_t open_file_headroom(std::size_t reserva);

// The C library's allocator gives each thread that allocates while others do a heap of
// its own, up to eight per core, and keeps what is freed in each heap for that heap: over
// a long service the program's threads (network, audio, recognition, the toolkit's) left
// some forty heaps holding freed memory, and its resident memory crept up while the bytes
// in use stayed flat. Caps those heaps at `heaps` (at least 1); called once at start-up,
// before the threads. False when the allocator refused it (another allocator in the
// process, as under a sanitizer).
bool limit_malloc_heaps(int heaps);
// Hands the free pages the allocator keeps in its heaps back to the system; whether any
// went back. Costs a walk of the heaps' free lists: for a pause, not a hot path.
bool release_free_memory();

}  // namespace processos
