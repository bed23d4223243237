// Knowing where "biblias.dat" is without looking at the disk on every look-up:
// the search folders are watched, and a folder is looked at again only when its
// watch reports a change there, or on every call when it cannot be watched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// Not thread-safe: the store calls it under its index lock.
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

    void trocar_pastas(const std::vector<std::string>& pastas);
    void drenar();
    void soltar(Pasta& p);
    void armar(Pasta& p);
    void olhar(Pasta& p);
    void desligar();

    int fd_ = -1;
    bool iniciado_ = false;
    std::vector<Pasta> pastas_;
    std::optional<Fonte> achada_;
};

}  // namespace biblia::interno
