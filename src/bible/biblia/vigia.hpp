// Knowing where "biblias.dat" is without looking at the disk on every look-up:
// the search folders are watched, and a folder is looked at again only when its
// watch reports a change there, or on every call when it cannot be watched. A
// thread of the watch reads its events as they come, so an unchanged answer
// costs a look-up one atomic read and no system call.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace biblia::interno {

// A found file. Paths come from the same few folders every time, so equal
// text means the same path component by component.
struct Fonte {
    std::string caminho;
    std::uintmax_t tamanho = 0;
    friend bool operator==(const Fonte&, const Fonte&) = default;
};

// Metadata look-ups (stat or lstat) made by every Vigia so far; tests read it.
std::uint64_t olhadas();

// Not thread-safe: the store calls it under its index lock. A change is seen by
// the first call after the watch's thread has read its event, a moment after the
// change; em_dia() takes in at once every change made before it.
class Vigia {
  public:
    Vigia() = default;
    Vigia(const Vigia&) = delete;
    Vigia& operator=(const Vigia&) = delete;
    ~Vigia();

    // The first folder's file that exists, with its size. At most one metadata
    // look-up per folder (two for a file that is a symbolic link), none for a
    // folder whose watch has seen nothing since it was last looked at. The answer
    // lives until the next call (kept, so an unchanged answer costs no copy).
    const std::optional<Fonte>& fonte(const std::vector<std::string>& pastas);

    // Reads the watch's events now (one system call), so that the next fonte()
    // sees every change made before this call.
    void em_dia();

  private:
    struct Pasta {
        std::string caminho;   // the folder
        std::string arquivo;   // the folder's "biblias.dat"
        int wd = -1;           // watch on the folder or on its nearest existing ancestor
        std::string nome;      // the name in the watched folder whose changes matter
        bool vigiavel = true;  // false once a watch could not be set: looked at every time
        bool sabido = false;   // `tamanho` still holds: the watch has seen nothing since
        bool ligacao = false;  // the file is a symbolic link: its target is not watched
        std::optional<std::uintmax_t> tamanho;
    };

    void iniciar();
    void trocar_pastas(const std::vector<std::string>& pastas);
    void drenar();
    void tratar(const std::vector<char>& eventos);
    void soltar(Pasta& p);
    void armar(Pasta& p);
    void olhar(Pasta& p);
    void desligar();
    // The watch's thread: waits for events and hands them over.
    void ler();
    // Under m_: moves the queued events that matter into fila_; false when the queue
    // cannot be read.
    bool puxar();

    int fd_ = -1;
    int parar_ = -1;  // an eventfd that ends the thread
    bool iniciado_ = false;
    std::vector<Pasta> pastas_;
    std::optional<Fonte> achada_;
    std::thread leitor_;

    // Shared with the thread.
    std::mutex m_;
    std::vector<char> fila_;                 // events read and not yet handled
    std::vector<std::string> nomes_;         // the names in watched folders whose events matter
    bool transbordou_ = false;               // events were dropped: every folder is looked at again
    bool quebrou_ = false;                   // the queue cannot be read: no watch from now on
    std::atomic<std::uint64_t> geracao_{0};  // counts hand-overs
    std::uint64_t vista_ = 0;                // the last hand-over handled
};

}  // namespace biblia::interno
