#include "platform/processos.hpp"

#include "foundation/settings.hpp"

#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace processos {

namespace fs = std::filesystem;

namespace {

// Filled before any thread and only read afterwards.
std::vector<std::string>& so_deste() {
    static std::vector<std::string> nomes;
    return nomes;
}

// This process's environment less the variables it set for itself alone.
std::vector<char*> ambiente_dos_filhos() {
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view var(*e);
        const auto proprio = [&](const std::string& nome) {
            return var.size() > nome.size() && var.starts_with(nome) && var[nome.size()] == '=';
        };
        if (std::ranges::none_of(so_deste(), proprio)) env.push_back(*e);
    }
    env.push_back(nullptr);
    return env;
}

std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::unexpected(std::string("nenhum programa"));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    auto env = ambiente_dos_filhos();
    const int err = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env.data());
    if (err != 0) return std::unexpected(argv[0] + ": " + std::strerror(err));
    return pid;
}

}  // namespace

std::expected<void, std::string> iniciar(const std::vector<std::string>& argv) {
    auto pid = spawn(argv);
    if (!pid) return std::unexpected(pid.error());
    std::thread([p = *pid] {
        int status = 0;
        while (waitpid(p, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

bool executar(const std::vector<std::string>& argv) {
    auto pid = spawn(argv);
    if (!pid) return false;
    int status = 0;
    while (waitpid(*pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void so_neste_processo(std::string nome) {
    so_deste().push_back(std::move(nome));
}

bool no_path(std::string_view programa) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / programa;
        if (access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

fs::path executavel() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("sambriquel") : p;
}

std::string reexecutar(const fs::path& exe) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string linha((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> argv;
    for (std::size_t inicio = 0; inicio < linha.size();) {
        const std::size_t fim = std::min(linha.find('\0', inicio), linha.size());
        argv.emplace_back(linha.substr(inicio, fim - inicio));
        inicio = fim + 1;
    }
    if (argv.empty()) argv.push_back(exe.string());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    auto env = ambiente_dos_filhos();
    std::fflush(nullptr);
    ::execve(exe.c_str(), args.data(), env.data());
    return exe.string() + ": " + std::strerror(errno);
}

fs::path arquivo_autostart() {
    fs::path base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        base = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = fs::path(h) / ".config";
    else
        base = fs::path("/tmp") / ".config";
    return base / "autostart" / "sambriquel.desktop";
}

std::string exec_da_entrada(const fs::path& exe) {
    // The argument is quoted, with ", `, $ and \ escaped inside the quotes; then the
    // value's own escapes apply (a backslash is written twice) and % is doubled.
    std::string quoted = "\"";
    for (char c : exe.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

fs::path arquivo_icone() {
    return settings::app_dir_path() / "sambriquel.svg";
}

std::expected<void, std::string> definir_autostart(bool ligar, const fs::path& exe,
                                                   std::string_view icone_svg) {
    const fs::path file = arquivo_autostart();
    std::error_code ec;
    if (!ligar) {
        fs::remove(file, ec);
        if (ec) return std::unexpected(ec.message());
        return {};
    }
    const std::string path = exe.string();
    if (path.find_first_of("\n\r") != std::string::npos)
        return std::unexpected(std::string("caminho do programa inválido"));
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    // The icon by its absolute path: no icon theme needs to know the program. An icon
    // that cannot be written leaves the entry without one rather than without the entry.
    std::string icone_linha;
    if (!icone_svg.empty()) {
        const fs::path icone = arquivo_icone();
        const std::string icone_texto = icone.string();
        fs::create_directories(icone.parent_path(), ec);
        if (!ec && icone_texto.find_first_of("\n\r") == std::string::npos &&
            settings::write_file_atomic(icone, std::string(icone_svg), 0644)) {
            icone_linha = "Icon=";
            for (char c : icone_texto) {
                if (c == '\\') icone_linha += '\\';
                icone_linha += c;
            }
            icone_linha += '\n';
        }
    }
    const std::string entry =
        "[Desktop Entry]\nType=Application\nName=Sambriquel\n"
        "Comment=Passa os slides de letra no Holyrics ouvindo o louvor\n"
        "Exec=" +
        exec_da_entrada(exe) + "\n" + icone_linha +
        "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
    return settings::write_file_atomic(file, entry, 0644);
}

bool autostart_ligado() {
    std::ifstream in(arquivo_autostart());
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line == "Hidden=true") return false;
    }
    return !in.bad();
}

// ---- The process list and the open-file limit ----------------------------------------

namespace {

bool all_digits(const std::string& name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return data;
}

// The arguments, each ended by a NUL (a last one without its NUL still counts).
std::vector<std::string> arguments(const std::string& cmdline) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < cmdline.size();) {
        const std::size_t fim = std::min(cmdline.find('\0', i), cmdline.size());
        out.push_back(cmdline.substr(i, fim - i));
        i = fim + 1;
    }
    return out;
}

std::optional<Processo> process_of(const fs::path& dir) {
    auto cmdline = read_whole(dir / "cmdline");
    auto comm = read_whole(dir / "comm");
    if (!cmdline || !comm || cmdline->empty()) return std::nullopt;
    while (!comm->empty() && comm->back() == '\n') comm->pop_back();
    return Processo{std::move(*comm), arguments(*cmdline)};
}

}  // namespace

std::vector<Processo> em_execucao(const fs::path& proc) {
    std::vector<Processo> out;
    std::error_code ec;
    fs::directory_iterator it(proc, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!all_digits(it->path().filename().string())) continue;
        if (auto p = process_of(it->path())) out.push_back(std::move(*p));
    }
    return out;
}

std::size_t raise_open_file_limit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    return lim.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(lim.rlim_cur);
}

std::size_t open_file_headroom(std::size_t reserva) {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1;
    const std::size_t soft =
        lim.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(lim.rlim_cur);
    std::error_code ec;
    std::size_t open = 0;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
        ++open;
    const std::size_t used = open + reserva;
    return soft > used ? soft - used : 1;
}

bool limit_malloc_heaps(int heaps) {
    return mallopt(M_ARENA_MAX, std::max(heaps, 1)) == 1;
}

bool release_free_memory() {
    return malloc_trim(0) == 1;
}

}  // namespace processos
