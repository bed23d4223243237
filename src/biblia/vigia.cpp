// Watching the store's search folders with inotify. Events are queued by the
// kernel as part of the change itself, so reading the queue without blocking
// before a look-up sees a file replaced just before it, like a metadata look-up
// would, at the cost of one system call.
#include "vigia.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string_view>

namespace biblia::interno {
namespace {

constexpr std::string_view NOME_ARQUIVO = "biblias.dat";

// Whatever can make a name in a folder appear, vanish or change size, and the
// folder itself going away. A folder given as a symbolic link is not watched:
// its target could be re-pointed unseen.
constexpr std::uint32_t MASCARA = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                  IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                  IN_DONT_FOLLOW;
// A watch that ended: what it vouched for must be looked at and watched again.
constexpr std::uint32_t FIM_DO_VIGIA = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

std::atomic<std::uint64_t> contador{0};

// stat or lstat, counted.
bool olhar_arquivo(const std::string& caminho, bool seguir, struct stat& st) {
    contador.fetch_add(1, std::memory_order_relaxed);
    return (seguir ? ::stat(caminho.c_str(), &st) : ::lstat(caminho.c_str(), &st)) == 0;
}

}  // namespace

std::uint64_t olhadas() {
    return contador.load(std::memory_order_relaxed);
}

Vigia::~Vigia() {
    if (fd_ >= 0) ::close(fd_);
}

const std::optional<Fonte>& Vigia::fonte(const std::vector<std::string>& pastas) {
    if (!iniciado_) {
        iniciado_ = true;
        // Without inotify every folder is looked at on every call.
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    trocar_pastas(pastas);
    drenar();
    for (Pasta& p : pastas_) {
        if (!p.sabido) olhar(p);
        if (!p.tamanho) continue;
        if (!achada_ || achada_->caminho != p.arquivo || achada_->tamanho != *p.tamanho)
            achada_ = Fonte{p.arquivo, *p.tamanho};
        return achada_;
    }
    achada_.reset();
    return achada_;
}

void Vigia::trocar_pastas(const std::vector<std::string>& pastas) {
    const bool iguais =
        pastas.size() == pastas_.size() &&
        std::equal(pastas.begin(), pastas.end(), pastas_.begin(),
                   [](const std::string& a, const Pasta& b) { return a == b.caminho; });
    if (iguais) return;
    for (Pasta& p : pastas_) soltar(p);
    pastas_.clear();
    for (const std::string& caminho : pastas) {
        Pasta& p = pastas_.emplace_back();
        p.caminho = caminho;
        p.arquivo = (std::filesystem::path(caminho) / NOME_ARQUIVO).native();
    }
}

void Vigia::drenar() {
    if (fd_ < 0) return;
    alignas(inotify_event) char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            desligar();  // the queue is unusable: look every time from now on
            return;
        }
        for (ssize_t i = 0; i < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + i);
            i += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                // Events were lost, an ended watch's among them perhaps.
                for (Pasta& p : pastas_) soltar(p);
                continue;
            }
            const std::string_view nome = ev->len ? std::string_view(ev->name) : std::string_view();
            for (Pasta& p : pastas_) {
                if (p.wd != ev->wd) continue;
                const bool fim = (ev->mask & FIM_DO_VIGIA) != 0;
                if (!fim && nome != p.nome) continue;  // another file of the folder
                // An ancestor watched for a missing folder: the folder may exist
                // now, and is watched itself from the next look on.
                if (fim || p.nome != NOME_ARQUIVO) {
                    soltar(p);
                } else {
                    p.sabido = false;
                    p.ligacao = false;
                }
            }
        }
    }
}

void Vigia::soltar(Pasta& p) {
    p.sabido = false;
    p.ligacao = false;
    if (p.wd < 0) return;
    const int wd = p.wd;
    p.wd = -1;
    // One folder (one inode) has one watch however often it was added.
    for (const Pasta& outra : pastas_) {
        if (outra.wd == wd) return;
    }
    ::inotify_rm_watch(fd_, wd);
}

void Vigia::armar(Pasta& p) {
    std::filesystem::path alvo = p.caminho;
    std::string nome(NOME_ARQUIVO);
    for (;;) {
        const int wd = ::inotify_add_watch(fd_, alvo.c_str(), MASCARA);
        if (wd >= 0) {
            p.wd = wd;
            p.nome = std::move(nome);
            return;
        }
        // A link, a file in the way, no permission or no room for more
        // watches: this folder is looked at every time.
        if (errno != ENOENT) break;
        // Missing: watch the nearest folder above for its arrival.
        std::filesystem::path acima = alvo.parent_path();
        if (acima.empty() || acima == alvo) break;
        nome = alvo.filename().native();
        alvo = std::move(acima);
    }
    p.vigiavel = false;
}

void Vigia::olhar(Pasta& p) {
    // Watched before looked at, so a change right after the look is not missed.
    if (fd_ >= 0 && p.vigiavel && p.wd < 0) armar(p);
    const bool vigiada = fd_ >= 0 && p.wd >= 0;
    struct stat st {};
    bool existe = false;
    if (vigiada && !p.ligacao) {
        existe = olhar_arquivo(p.arquivo, false, st);
        // The watch sees the link, not the file it points to.
        p.ligacao = existe && S_ISLNK(st.st_mode);
    }
    if (!vigiada || p.ligacao) existe = olhar_arquivo(p.arquivo, true, st);
    p.tamanho.reset();
    if (existe) p.tamanho = static_cast<std::uintmax_t>(st.st_size);
    p.sabido = vigiada && !p.ligacao;
}

void Vigia::desligar() {
    ::close(fd_);
    fd_ = -1;
    for (Pasta& p : pastas_) {
        p.wd = -1;
        p.sabido = false;
        p.ligacao = false;
    }
}

}  // namespace biblia::interno
