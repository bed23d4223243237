// Watching the store's search folders with inotify. Events are queued by the
// kernel as part of the change itself; a thread waits on the queue and hands the
// events that concern the store over to the next look-up, which then costs a
// system call only when something changed. A system call per look-up would cost
// more than the rest of it.
#include "bible/biblia/vigia.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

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

// Events kept for the next look-up, at most: past it they are dropped and every
// folder is looked at again, so a folder busy with other files costs no memory.
constexpr std::size_t MAX_FILA = 64 * 1024;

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
    desligar();
}

void Vigia::iniciar() {
    iniciado_ = true;
    // Without inotify, or without its thread, every folder is looked at on every call.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    parar_ = ::eventfd(0, EFD_CLOEXEC);
    if (parar_ >= 0) {
        try {
            leitor_ = std::thread([this] { ler(); });
            return;
        } catch (const std::system_error&) {
        }
    }
    desligar();
}

const std::optional<Fonte>& Vigia::fonte(const std::vector<std::string>& pastas) {
    if (!iniciado_) iniciar();
    trocar_pastas(pastas);
    if (fd_ >= 0) {
        const std::uint64_t g = geracao_.load(std::memory_order_acquire);
        if (g != vista_) {
            vista_ = g;
            drenar();
        }
    }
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

void Vigia::em_dia() {
    if (fd_ < 0) return;
    std::lock_guard lock(m_);
    if (!puxar()) quebrou_ = true;
    geracao_.fetch_add(1, std::memory_order_release);
}

void Vigia::ler() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {parar_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) break;  // the queue failed
        std::lock_guard lock(m_);
        const std::size_t antes = fila_.size();
        const bool lido = puxar();
        if (!lido) quebrou_ = true;
        // Nothing that concerns the store: nothing to hand over.
        if (fila_.size() != antes || transbordou_ || !lido)
            geracao_.fetch_add(1, std::memory_order_release);
        if (!lido) return;
    }
    std::lock_guard lock(m_);
    quebrou_ = true;
    geracao_.fetch_add(1, std::memory_order_release);
}

bool Vigia::puxar() {
    alignas(inotify_event) char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + i);
            const auto tamanho = static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            const std::string_view nome = ev->len ? std::string_view(ev->name) : std::string_view();
            const bool conta = (ev->mask & (IN_Q_OVERFLOW | FIM_DO_VIGIA)) != 0 ||
                               std::find(nomes_.begin(), nomes_.end(), nome) != nomes_.end();
            if (conta && !transbordou_) {
                if (fila_.size() + static_cast<std::size_t>(tamanho) > MAX_FILA) {
                    transbordou_ = true;
                    fila_.clear();
                } else {
                    fila_.insert(fila_.end(), buf + i, buf + i + tamanho);
                }
            }
            i += tamanho;
        }
    }
}

void Vigia::trocar_pastas(const std::vector<std::string>& pastas) {
    const bool iguais =
        pastas.size() == pastas_.size() &&
        std::equal(pastas.begin(), pastas.end(), pastas_.begin(),
                   [](const std::string& a, const Pasta& b) { return a == b.caminho; });
    if (iguais) return;
    for (Pasta& p : pastas_) soltar(p);
    pastas_.clear();
    {
        std::lock_guard lock(m_);
        nomes_.clear();  // the new folders' watches name theirs
    }
    for (const std::string& caminho : pastas) {
        Pasta& p = pastas_.emplace_back();
        p.caminho = caminho;
        p.arquivo = (std::filesystem::path(caminho) / NOME_ARQUIVO).native();
    }
}

void Vigia::drenar() {
    std::vector<char> eventos;
    bool transbordou = false, quebrou = false;
    {
        std::lock_guard lock(m_);
        eventos.swap(fila_);
        transbordou = std::exchange(transbordou_, false);
        quebrou = quebrou_;
    }
    if (quebrou) {
        desligar();  // the queue is unusable: look every time from now on
        return;
    }
    // Events were lost, an ended watch's among them perhaps.
    if (transbordou) {
        for (Pasta& p : pastas_) soltar(p);
    }
    tratar(eventos);
}

void Vigia::tratar(const std::vector<char>& eventos) {
    for (std::size_t i = 0; i < eventos.size();) {
        inotify_event ev;
        std::memcpy(&ev, eventos.data() + i, sizeof ev);
        const char* nome_bruto = eventos.data() + i + sizeof ev;
        i += sizeof ev + ev.len;
        if (ev.mask & IN_Q_OVERFLOW) {
            for (Pasta& p : pastas_) soltar(p);
            continue;
        }
        const std::string_view nome = ev.len ? std::string_view(nome_bruto) : std::string_view();
        for (Pasta& p : pastas_) {
            if (p.wd != ev.wd) continue;
            const bool fim = (ev.mask & FIM_DO_VIGIA) != 0;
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
            // Known to the thread before the folder is looked at: a change after
            // the look is then handed over, one before it is seen by the look.
            std::lock_guard lock(m_);
            if (std::find(nomes_.begin(), nomes_.end(), nome) == nomes_.end())
                nomes_.push_back(nome);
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
    if (leitor_.joinable()) {
        const std::uint64_t um = 1;
        // An eventfd write of 8 bytes cannot fall short; a thread that ended on
        // its own needs none.
        [[maybe_unused]] const ssize_t n = ::write(parar_, &um, sizeof um);
        leitor_.join();
    }
    if (parar_ >= 0) ::close(parar_);
    if (fd_ >= 0) ::close(fd_);
    parar_ = -1;
    fd_ = -1;
    for (Pasta& p : pastas_) {
        p.wd = -1;
        p.sabido = false;
        p.ligacao = false;
    }
}

}  // namespace biblia::interno
