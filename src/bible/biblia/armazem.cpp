// The Bible store: finding, reading and caching "biblias.dat".
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <utility>

#include "bible/biblia.hpp"
#include "bible/biblia/interno.hpp"
#include "bible/biblia/vigia.hpp"
#include "foundation/doduza.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"

namespace biblia {
namespace {

namespace fs = std::filesystem;
using interno::Fonte;

constexpr std::string_view NOME_ARQUIVO = "biblias.dat";
constexpr std::string_view MAGICA = "SBB1";

// One loaded file, read once and, when enciphered, opened where it lies: the
// index holds views into it, so each version's compressed bytes are in memory
// once, and an opening in progress keeps them alive across a reload.
// Memory for a whole file, in pages of 2 MiB where the system offers them: the file
// is read into it once, and a store of many megabytes then costs a few page faults
// instead of thousands.
class Paginas {
  public:
    static constexpr std::size_t GRANDE = std::size_t{2} << 20;

    explicit Paginas(std::size_t tamanho) {
        if (tamanho == 0) return;
        // Aligned to a large page: room for the alignment, the rest given back.
        const std::size_t inteiro = (tamanho + GRANDE - 1) / GRANDE * GRANDE;
        void* p = ::mmap(nullptr, inteiro + GRANDE, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        auto* bruto = static_cast<std::uint8_t*>(p);
        const auto endereco = reinterpret_cast<std::uintptr_t>(bruto);
        const std::size_t antes = (GRANDE - endereco % GRANDE) % GRANDE;
        if (antes) ::munmap(bruto, antes);
        const std::size_t depois = GRANDE - antes;
        if (depois) ::munmap(bruto + antes + inteiro, depois);
        dados_ = bruto + antes;
        tamanho_ = inteiro;
        ::madvise(dados_, tamanho_, MADV_HUGEPAGE);  // a hint: without it, small pages
    }
    Paginas(Paginas&& o) noexcept
        : dados_(std::exchange(o.dados_, nullptr)), tamanho_(std::exchange(o.tamanho_, 0)) {}
    Paginas& operator=(Paginas&&) = delete;
    ~Paginas() {
        if (dados_) ::munmap(dados_, tamanho_);
    }
    std::uint8_t* get() const { return dados_; }

  private:
    std::uint8_t* dados_ = nullptr;
    std::size_t tamanho_ = 0;
};

struct Carga {
    Paginas bytes;
    std::string_view container;
    std::uintmax_t tamanho = 0;  // the size of the file read, when it was opened
};

// The index of one load: version code to its compressed bytes inside `carga`.
struct Indexado {
    std::shared_ptr<const Carga> carga;
    std::map<std::string, std::string_view, std::less<>> versoes;
    std::uintmax_t tamanho = 0;  // of the file read
};

// The environment variables the application folder's path is made of, as last read.
struct Ambiente {
    static constexpr const char* nomes[] = {"XDG_DATA_HOME", "HOME", "APPDATA"};
    std::optional<std::string> valores[std::size(nomes)];

    static Ambiente agora() {
        Ambiente e;
        for (std::size_t i = 0; i < std::size(nomes); ++i)
            if (const char* v = std::getenv(nomes[i])) e.valores[i] = v;
        return e;
    }
    // In the order the path is made of them: the ones after a set one do not count.
    bool igual() const {
        for (std::size_t i = 0; i < std::size(nomes); ++i) {
            const char* v = std::getenv(nomes[i]);
            if (v ? !valores[i] || *valores[i] != v : valores[i].has_value()) return false;
            if (v && (*v || i > 0)) return true;
        }
        return true;
    }
};

// The four process-wide caches. Lock order: indice, fonte_indice,
// versoes_abertas, indice_corrido; the last is never held while taking another.
struct Armazem {
    std::mutex m_indice;
    std::optional<Indexado> indice;
    // Under m_indice: the watch on the search folders and the folders it was given.
    interno::Vigia vigia;
    std::vector<std::string> pastas;
    Ambiente ambiente;
    std::mutex m_fonte;
    std::optional<Fonte> fonte_indice;
    std::mutex m_abertas;
    // Each opened version with the load it was read under.
    std::map<std::string, interno::Aberta, std::less<>> versoes_abertas;
    std::mutex m_corrido;
    std::map<std::pair<std::string, std::size_t>, std::shared_ptr<const Indice>, std::less<>>
        indice_corrido;
    // Counts (re)load attempts: what was opened under an older count is stale.
    // Changed with versoes_abertas locked, together with clearing it.
    std::atomic<std::uint64_t> geracao{0};
};

Armazem& armazem() {
    static Armazem* a = new Armazem;  // lives to the end of the process
    return *a;
}

std::optional<std::uintmax_t> tamanho_de(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uintmax_t>(st.st_size);
}

// The program's own folders, found once: the program does not move.
const std::vector<fs::path>& pastas_do_programa() {
    static const std::vector<fs::path> pastas = [] {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec || !exe.has_parent_path()) return std::vector<fs::path>{};
        const fs::path dir = exe.parent_path();
        return std::vector<fs::path>{dir, dir / "resources", dir / ".." / "share" / "sambriquel"};
    }();
    return pastas;
}

// The search folders for the check before every look-up, under m_indice. The
// application folder's path comes from the environment, without a look at the
// disk; it is created, as its first use does, when it changes.
const std::vector<std::string>& pastas_de_busca(Armazem& a) {
    // The environment decides the path: while it reads as before, so does the path.
    if (!a.pastas.empty() && a.ambiente.igual()) return a.pastas;
    a.ambiente = Ambiente::agora();
    const fs::path app = settings::app_dir_path();
    if (a.pastas.empty() || a.pastas.back() != app.native()) {
        settings::app_dir();
        a.pastas.clear();
        for (const fs::path& p : pastas_do_programa()) a.pastas.push_back(p.native());
        a.pastas.push_back(app.native());
    }
    return a.pastas;
}

// The first search folder's file with its size, from one metadata look-up each:
// for the operations that do not run before every look-up.
std::optional<Fonte> fonte_sem_vigia() {
    for (fs::path pasta : pastas_da_biblia()) {
        fs::path p = pasta / NOME_ARQUIVO;
        if (const auto t = tamanho_de(p)) return Fonte{std::move(p).native(), *t};
    }
    return std::nullopt;
}

// The whole of a regular file (a folder or device of that name reads as none),
// in a buffer nothing else initialises.
std::optional<Carga> ler_inteiro(const std::string& caminho) {
    const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<Carga> carga;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const auto tamanho = static_cast<std::size_t>(st.st_size);
        Paginas bytes(tamanho);
        std::size_t lido = 0;
        while (lido < tamanho) {
            const ssize_t n = ::read(fd, bytes.get() + lido, tamanho - lido);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            lido += static_cast<std::size_t>(n);
        }
        // A file that shrank meanwhile reads as what is left.
        const char* inicio = reinterpret_cast<const char*>(bytes.get());
        carga.emplace(Carga{std::move(bytes), std::string_view(inicio, lido), tamanho});
    }
    ::close(fd);
    return carga;
}

std::uint32_t le_u32(std::string_view b, std::size_t pos) {
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos + i]));
    };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// The records of a plain container, as views into it; none when any field runs
// past the end.
std::optional<std::map<std::string, std::string_view, std::less<>>> ler_container(
    std::string_view b) {
    if (b.size() < MAGICA.size() || !b.starts_with(MAGICA)) return std::nullopt;
    std::map<std::string, std::string_view, std::less<>> mapa;
    std::size_t pos = MAGICA.size();
    while (pos < b.size()) {
        const std::size_t n = static_cast<unsigned char>(b[pos++]);
        if (b.size() - pos < n) return std::nullopt;
        std::string codigo = text::lossy_utf8(b.substr(pos, n));
        pos += n;
        if (b.size() - pos < 4) return std::nullopt;
        const std::size_t d = le_u32(b, pos);
        pos += 4;
        if (b.size() - pos < d) return std::nullopt;
        mapa[std::move(codigo)] = b.substr(pos, d);
        pos += d;
    }
    return mapa;
}

std::optional<Indexado> ler_arquivo(const std::string& caminho) try {
    auto carga = ler_inteiro(caminho);
    if (!carga) return std::nullopt;
    const std::span<std::uint8_t> crus(carga->bytes.get(), carga->container.size());
    if (doduza::is_envelope(crus)) {
        const auto aberto = doduza::decrypt_in_place(crus);
        if (!aberto) return std::nullopt;
        carga->container =
            std::string_view(reinterpret_cast<const char*>(aberto->data()), aberto->size());
    }
    auto versoes = ler_container(carga->container);
    if (!versoes) return std::nullopt;
    const std::uintmax_t tamanho = carga->tamanho;
    return Indexado{std::make_shared<const Carga>(std::move(*carga)), std::move(*versoes), tamanho};
} catch (const std::bad_alloc&) {
    return std::nullopt;  // a file too large for memory is no store
}

// Called with `indice` locked: reloads when the file found now is not the one
// the index came from.
void carregar_biblias(Armazem& a) {
    const std::optional<Fonte>& atual = a.vigia.fonte(pastas_de_busca(a));
    std::lock_guard fonte_lock(a.m_fonte);
    if (a.indice && atual && a.fonte_indice == atual) return;

    // The old file's bytes go before the new ones come in.
    a.indice.reset();
    a.fonte_indice.reset();
    std::optional<Indexado> novo = atual ? ler_arquivo(atual->caminho) : std::nullopt;
    // Labelled with the size of the file actually read: one replaced between the look
    // and the read is then taken for a change at the next look-up, where its old size
    // would pass it off as the file looked at.
    if (novo) a.fonte_indice = Fonte{atual->caminho, novo->tamanho};
    a.indice = std::move(novo);
    {
        std::lock_guard lock(a.m_abertas);
        a.geracao.fetch_add(1);
        a.versoes_abertas.clear();
    }
    // Running indexes belong to the texts just dropped: positions must come
    // from the file now loaded.
    std::lock_guard lock(a.m_corrido);
    a.indice_corrido.clear();
}

bool dentro_de(const fs::path& p, const fs::path& pasta) {
    auto ip = p.begin();
    for (const fs::path& parte : pasta) {
        if (parte.empty()) continue;  // a trailing separator
        if (ip == p.end() || *ip != parte) return false;
        ++ip;
    }
    return true;
}

}  // namespace

namespace interno {

std::optional<Aberta> abrir(std::string_view versao) {
    Armazem& a = armazem();
    {
        std::lock_guard lock(a.m_indice);
        carregar_biblias(a);
    }
    {
        // The generation comes with the entry: read apart from it, a reload in
        // between could pass an old text off as the new file's.
        std::lock_guard lock(a.m_abertas);
        if (const auto it = a.versoes_abertas.find(versao); it != a.versoes_abertas.end()) {
            return it->second;
        }
    }
    std::shared_ptr<const Carga> carga;  // keeps the bytes alive outside the lock
    std::string_view dados;
    std::uint64_t geracao = 0;
    {
        std::lock_guard lock(a.m_indice);
        carregar_biblias(a);
        if (!a.indice) return std::nullopt;
        const auto it = a.indice->versoes.find(versao);
        if (it == a.indice->versoes.end()) return std::nullopt;
        carga = a.indice->carga;
        dados = it->second;
        geracao = a.geracao.load();
    }
    Aberta aberta{ler_versao(dados), geracao};
    if (!aberta.texto) return std::nullopt;
    {
        std::lock_guard lock(a.m_abertas);
        // A reload meanwhile dropped this file's versions: hand it out, keep it not.
        if (a.geracao.load() == geracao) a.versoes_abertas[std::string(versao)] = aberta;
    }
    return aberta;
}

void verificar() {
    Armazem& a = armazem();
    std::lock_guard lock(a.m_indice);
    carregar_biblias(a);
}

void vigia_em_dia() {
    Armazem& a = armazem();
    std::lock_guard lock(a.m_indice);
    a.vigia.em_dia();
}

std::shared_ptr<const Indice> indice_guardado(std::string_view versao, std::size_t limite) {
    Armazem& a = armazem();
    std::lock_guard lock(a.m_corrido);
    const auto it = a.indice_corrido.find(std::pair{std::string(versao), limite});
    return it == a.indice_corrido.end() ? nullptr : it->second;
}

void guardar_indice(std::string_view versao, std::size_t limite,
                    std::shared_ptr<const Indice> indice, std::uint64_t geracao) {
    Armazem& a = armazem();
    std::lock_guard lock(a.m_corrido);
    if (a.geracao.load() == geracao) {
        a.indice_corrido[std::pair{std::string(versao), limite}] = std::move(indice);
    }
}

}  // namespace interno

std::vector<fs::path> pastas_da_biblia() {
    std::vector<fs::path> pastas = pastas_do_programa();
    pastas.push_back(settings::app_dir());
    return pastas;
}

std::optional<fs::path> achar_arquivo() {
    if (auto f = fonte_sem_vigia()) return fs::path(std::move(f->caminho));
    return std::nullopt;
}

std::shared_ptr<const TextoVersao> versao_em_cache(std::string_view versao) {
    auto aberta = interno::abrir(versao);
    return aberta ? std::move(aberta->texto) : nullptr;
}

std::vector<std::string> versoes() {
    Armazem& a = armazem();
    std::vector<std::string> codigos;
    {
        std::lock_guard lock(a.m_indice);
        carregar_biblias(a);
        if (a.indice) {
            for (const auto& [codigo, dados] : a.indice->versoes) codigos.push_back(codigo);
        }
    }
    std::sort(codigos.begin(), codigos.end());
    return codigos;
}

std::optional<std::string> verso(std::string_view versao, std::size_t livro, std::size_t capitulo,
                                 std::size_t verso) {
    const auto texto = versao_em_cache(versao);
    if (!texto || livro == 0 || capitulo == 0 || verso == 0) return std::nullopt;
    if (livro > texto->size()) return std::nullopt;
    const auto& caps = (*texto)[livro - 1];
    if (capitulo > caps.size()) return std::nullopt;
    const auto& vs = caps[capitulo - 1];
    if (verso > vs.size()) return std::nullopt;
    return vs[verso - 1];
}

std::size_t versos_no_capitulo(std::string_view versao, std::size_t livro, std::size_t capitulo) {
    const auto texto = versao_em_cache(versao);
    if (!texto || livro == 0 || capitulo == 0 || livro > texto->size()) return 0;
    const auto& caps = (*texto)[livro - 1];
    return capitulo > caps.size() ? 0 : caps[capitulo - 1].size();
}

nlohmann::json diagnostico() {
    const std::optional<Fonte> f = fonte_sem_vigia();
    std::string arquivo = "nenhum";
    if (f) arquivo = dentro_de(f->caminho, settings::app_dir()) ? "dados" : "programa";
    return {{"arquivo", arquivo}, {"tamanho", f ? f->tamanho : 0}, {"versoes", versoes().size()}};
}

void apagar_copias_antigas() {
    for (const fs::path& pasta : pastas_da_biblia()) {
        const fs::path p = pasta / NOME_ARQUIVO;
        const auto t = tamanho_de(p);
        if (!t || *t == TAMANHO_BIBLIAS_DAT) continue;
        std::error_code ec;
        fs::remove(p, ec);
    }
}

}  // namespace biblia
