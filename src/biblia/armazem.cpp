// The Bible store: finding, reading and caching "biblias.dat".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include "biblia.hpp"
#include "doduza.hpp"
#include "interno.hpp"
#include "settings.hpp"
#include "text.hpp"

namespace biblia {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view NOME_ARQUIVO = "biblias.dat";
constexpr std::string_view MAGICA = "SBB1";

using Dados = std::shared_ptr<const std::string>;  // a version's compressed bytes
using Mapa = std::map<std::string, Dados, std::less<>>;

// A found file. Paths come from the same few folders every time, so equal
// text means the same path component by component.
struct Fonte {
    std::string caminho;
    std::uintmax_t tamanho = 0;
    friend bool operator==(const Fonte&, const Fonte&) = default;
};

// The four process-wide caches. Lock order: indice, fonte_indice,
// versoes_abertas, indice_corrido; the last is never held while taking another.
struct Armazem {
    std::mutex m_indice;
    std::optional<Mapa> indice;
    std::mutex m_fonte;
    std::optional<Fonte> fonte_indice;
    std::mutex m_abertas;
    std::map<std::string, std::shared_ptr<const TextoVersao>, std::less<>> versoes_abertas;
    std::mutex m_corrido;
    std::map<std::pair<std::string, std::size_t>, std::shared_ptr<const Indice>, std::less<>>
        indice_corrido;
    // Counts (re)load attempts: what was opened under an older count is stale.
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

// The first search folder's file with its size, from one metadata look-up each.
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

// The file in each search folder, the program's kept as text: every look-up
// checks them, and building paths anew each time would cost more than the checks.
std::optional<Fonte> fonte_atual() {
    static const std::vector<std::string> do_programa = [] {
        std::vector<std::string> out;
        for (const fs::path& pasta : pastas_do_programa()) out.push_back(pasta / NOME_ARQUIVO);
        return out;
    }();
    for (const std::string& p : do_programa) {
        if (const auto t = tamanho_de(p)) return Fonte{p, *t};
    }
    std::string p = settings::app_dir() / NOME_ARQUIVO;
    if (const auto t = tamanho_de(p)) return Fonte{std::move(p), *t};
    return std::nullopt;
}

// The whole of a regular file (a folder or device of that name reads as none).
std::optional<std::string> ler_inteiro(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.emplace(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t lido = 0;
        while (lido < bytes->size()) {
            const ssize_t n = ::read(fd, bytes->data() + lido, bytes->size() - lido);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            lido += static_cast<std::size_t>(n);
        }
        bytes->resize(lido);  // a file that shrank meanwhile reads as what is left
    }
    ::close(fd);
    return bytes;
}

std::uint32_t le_u32(std::string_view b, std::size_t pos) {
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos + i]));
    };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// The records of a plain container, or none when any field runs past the end.
std::optional<Mapa> ler_container(std::string_view b) {
    if (b.size() < MAGICA.size() || !b.starts_with(MAGICA)) return std::nullopt;
    Mapa mapa;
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
        mapa[std::move(codigo)] = std::make_shared<const std::string>(b.substr(pos, d));
        pos += d;
    }
    return mapa;
}

std::optional<Mapa> ler_arquivo(const fs::path& p) try {
    auto bytes = ler_inteiro(p);
    if (!bytes) return std::nullopt;
    const std::span<const std::uint8_t> crus(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                             bytes->size());
    if (doduza::is_envelope(crus)) {
        auto aberto = doduza::decrypt(crus);
        if (!aberto) return std::nullopt;
        bytes->assign(aberto->begin(), aberto->end());
    }
    return ler_container(*bytes);
} catch (const std::exception&) {
    return std::nullopt;  // a file too large for memory is no store
}

// Called with `indice` locked: reloads when the file found now is not the one
// the index came from.
void carregar_biblias(Armazem& a) {
    const std::optional<Fonte> atual = fonte_atual();
    std::lock_guard fonte_lock(a.m_fonte);
    if (a.indice && atual && a.fonte_indice == atual) return;

    std::optional<Fonte> nova = fonte_atual();
    std::optional<Mapa> mapa = nova ? ler_arquivo(nova->caminho) : std::nullopt;
    if (!mapa) nova.reset();
    a.indice = std::move(mapa);
    a.fonte_indice = std::move(nova);
    a.geracao.fetch_add(1);
    {
        std::lock_guard lock(a.m_abertas);
        a.versoes_abertas.clear();
    }
    // Running indexes belong to the texts just dropped: positions must come
    // from the file now loaded.
    std::lock_guard lock(a.m_corrido);
    a.indice_corrido.clear();
}

std::optional<std::string> inflar(std::string_view comprimido) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    std::string out;
    out.reserve(std::min(comprimido.size() * 4, MAX_TEXTO_VERSAO));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(comprimido.data()));
    z.avail_in = static_cast<uInt>(comprimido.size());
    char buf[1 << 16];
    int rc = Z_OK;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t feito = sizeof buf - z.avail_out;
        if (out.size() + feito > MAX_TEXTO_VERSAO) {
            rc = Z_MEM_ERROR;  // too large for a Bible: treated as a bad version
            break;
        }
        out.append(buf, feito);
        // Z_BUF_ERROR here means the input ended before the stream did.
        if (rc != Z_OK) break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

// Reads the three-level array of verse strings straight into a TextoVersao;
// anything else (another shape, bad JSON, invalid UTF-8) stops the parse.
class LeitorVersao : public nlohmann::json_sax<nlohmann::json> {
  public:
    TextoVersao texto;

    bool start_array(std::size_t) override {
        if (profundidade_ == 1) texto.emplace_back();
        if (profundidade_ == 2) texto.back().emplace_back();
        return ++profundidade_ <= 3;
    }
    bool end_array() override {
        --profundidade_;
        return true;
    }
    bool string(string_t& s) override {
        if (profundidade_ != 3) return false;
        texto.back().back().push_back(std::move(s));
        return true;
    }
    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return false; }
    bool key(string_t&) override { return false; }
    bool end_object() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    int profundidade_ = 0;
};

std::shared_ptr<const TextoVersao> abrir_texto(std::string_view comprimido) {
    try {
        const auto json = inflar(comprimido);
        if (!json) return nullptr;
        LeitorVersao leitor;
        if (!nlohmann::json::sax_parse(json->data(), json->data() + json->size(), &leitor)) {
            return nullptr;
        }
        return std::make_shared<const TextoVersao>(std::move(leitor.texto));
    } catch (const std::exception&) {
        return nullptr;  // out of memory on a hostile text: the version is absent
    }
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
        std::lock_guard lock(a.m_abertas);
        if (const auto it = a.versoes_abertas.find(versao); it != a.versoes_abertas.end()) {
            return Aberta{it->second, a.geracao.load()};
        }
    }
    Dados dados;
    std::uint64_t geracao = 0;
    {
        std::lock_guard lock(a.m_indice);
        carregar_biblias(a);
        if (!a.indice) return std::nullopt;
        const auto it = a.indice->find(versao);
        if (it == a.indice->end()) return std::nullopt;
        dados = it->second;
        geracao = a.geracao.load();
    }
    auto texto = abrir_texto(*dados);
    if (!texto) return std::nullopt;
    {
        std::lock_guard lock(a.m_abertas);
        // A reload meanwhile dropped this file's versions: hand it out, keep it not.
        if (a.geracao.load() == geracao) a.versoes_abertas[std::string(versao)] = texto;
    }
    return Aberta{std::move(texto), geracao};
}

void verificar() {
    Armazem& a = armazem();
    std::lock_guard lock(a.m_indice);
    carregar_biblias(a);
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
    if (auto f = fonte_atual()) return fs::path(std::move(f->caminho));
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
            for (const auto& [codigo, dados] : *a.indice) codigos.push_back(codigo);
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
    const std::optional<Fonte> f = fonte_atual();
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
