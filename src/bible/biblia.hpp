// The Bible: the 66 books and written references to them, the local store of
// Bible versions, the naming of versions, and the presentation program's cut of
// long verses into slides.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace biblia {

// A short constant list of names (at most four), built at compile time only:
// a fifth name is a compile error, not an overflow.
class Nomes {
  public:
    consteval Nomes(std::initializer_list<std::string_view> nomes) {
        for (std::string_view n : nomes) nomes_[tamanho_++] = n;
    }
    constexpr const std::string_view* begin() const { return nomes_.data(); }
    constexpr const std::string_view* end() const { return nomes_.data() + tamanho_; }
    constexpr std::size_t size() const { return tamanho_; }
    constexpr std::string_view operator[](std::size_t i) const { return nomes_[i]; }

  private:
    std::array<std::string_view, 4> nomes_{};
    std::size_t tamanho_ = 0;
};

struct Livro {
    std::string_view nome;  // display name, e.g. "1 Coríntios"
    unsigned capitulos;
    Nomes falas;        // how the book is said: lower case, no accents, 1 to 3 words
    Nomes abreviacoes;  // written abbreviations, read only by livro_de
};

// The books in canonical order: book number n is LIVROS[n - 1].
extern const std::array<Livro, 66> LIVROS;

// One verse: book 1..66, chapter and verse counted from 1.
struct VersoRef {
    std::size_t livro = 0;
    std::size_t capitulo = 0;
    std::size_t verso = 0;
    friend bool operator==(const VersoRef&, const VersoRef&) = default;
};

// Most verses a single written reference may name.
inline constexpr std::size_t MAX_VERSOS_REFERENCIA = 200;

// Canonical decomposition, combining marks dropped, then lower case.
std::string sem_acento(std::string_view s);

// The book number (1..66) of a written book name or abbreviation ("1 Co", "Jó",
// "apoc"), or none.
std::optional<std::size_t> livro_de(std::string_view nome);

// The verses a written reference names ("João 3:16-18", "1 Co 13.4,7",
// "Salmos 23"), in the order written; empty when the text is not a reference.
// A reference without verses names verse 1 of the chapter.
std::vector<VersoRef> versos_da_referencia(std::string_view texto);

// The words of the text re-wrapped into balanced lines of at most n words
// (n = 0 counts as 1), joined by "\n".
std::string em_linhas(std::string_view texto, std::size_t n);

// ---------------------------------------------------------------------------
// The store: "biblias.dat", an optional "DODUZA01" envelope around the "SBB1"
// container of zlib-compressed JSON texts, one per version code. Read-only and
// process-wide; every look-up first checks that the file found on disk is still
// the one loaded (same path and size) and reloads it otherwise. No operation
// fails loudly: a missing or bad file is an empty store.

// One opened version: books of chapters of verse texts (book n at index n - 1).
using TextoVersao = std::vector<std::vector<std::vector<std::string>>>;

// Expected size of "biblias.dat" in the data-package catalogue; copies of any
// other size are stale or partial downloads.
inline constexpr std::uintmax_t TAMANHO_BIBLIAS_DAT = 18'077'500;

// Largest inflated text accepted for one version (a whole Bible is a few MB).
inline constexpr std::size_t MAX_TEXTO_VERSAO = 64u << 20;

// Most one opened version may build: a whole Bible has 66 books, 1,189 chapters
// and 31,102 verses in some 6 MB. A small stream of empty arrays or strings could
// otherwise build gigabytes; a version beyond any bound is absent.
inline constexpr std::size_t MAX_LIVROS_VERSAO = 100;
inline constexpr std::size_t MAX_CAPITULOS_VERSAO = 5'000;
inline constexpr std::size_t MAX_VERSOS_VERSAO = 100'000;
inline constexpr std::size_t MAX_BYTES_VERSAO = 64u << 20;  // strings, their texts and arrays

// Where "biblias.dat" is looked for, in order: the program's folder, its
// "resources" folder, "../share/sambriquel" beside it, the application folder.
std::vector<std::filesystem::path> pastas_da_biblia();

// The first search folder's "biblias.dat" that exists, or none.
std::optional<std::filesystem::path> achar_arquivo();

// The opened text of a version, shared; none when absent or unreadable.
std::shared_ptr<const TextoVersao> versao_em_cache(std::string_view versao);

// The version codes in the store, sorted ascending byte by byte.
std::vector<std::string> versoes();

// The text of one verse (all numbers from 1), or none.
std::optional<std::string> verso(std::string_view versao, std::size_t livro, std::size_t capitulo,
                                 std::size_t verso);

// The number of verses stored for a chapter; 0 when absent.
std::size_t versos_no_capitulo(std::string_view versao, std::size_t livro, std::size_t capitulo);

// {"arquivo": "dados" | "programa" | "nenhum", "tamanho": bytes, "versoes": count}.
nlohmann::json diagnostico();

// Deletes every "biblias.dat" in the search folders whose size is not
// TAMANHO_BIBLIAS_DAT. Failures are ignored.
void apagar_copias_antigas();

// ---------------------------------------------------------------------------
// Versions: the presentation program names a version its own way ("pt_acf",
// "Almeida Revista e Atualizada"); the store keys texts by short codes.

inline constexpr std::string_view VERSAO_PADRAO = "ARA";

struct Versao {
    std::string_view codigo;
    std::string_view nome;
    Nomes apelidos;  // lower case, as the naming test compares them
};

// The versions in the order versao_de tries them.
extern const std::array<Versao, 14> VERSOES;

// King James Fiel: the presentation program may project it, the store never holds it.
inline constexpr std::string_view VERSAO_KJF = "KJF";

// The display name of exactly that code (case matters); empty for any other.
std::string_view nome_da_versao(std::string_view codigo);

// The first version (in VERSOES order) the text names that is installed in
// the store; "ARA" when it names King James Fiel or no installed version.
std::string versao_de(std::string_view texto);

// Like versao_de, but none when the answer would be "ARA" without the text
// naming ARA itself.
std::optional<std::string_view> versao_de_estrita(std::string_view texto);

// "KJF" when the text names King James Fiel, else none.
std::optional<std::string_view> versao_sem_texto(std::string_view texto);

// ---------------------------------------------------------------------------
// The verse-slide cut: the presentation program puts one verse on a slide and
// cuts a verse longer than a limit (in characters, i.e. code points) into
// several. Limits below LIMITE_MINIMO, 0 included, count as one slide per verse.
// The limit learned last is kept in the settings as a `Corte` (settings.hpp).

inline constexpr std::size_t LIMITE_MINIMO = 48;

// The candidate limits, the six common ones first.
inline constexpr std::array<std::size_t, 17> LIMITES{0,  80,  100, 120, 150, 200, 50,  60, 70,
                                                     90, 140, 160, 180, 225, 250, 275, 300};
inline constexpr std::size_t LIMITES_COMUNS = 6;

// The running slide index of one version under one limit.
struct Indice {
    // [book][chapter]: the flat index (0-based, over the whole version) of the
    // chapter's first verse.
    std::vector<std::vector<std::size_t>> primeiro_verso;
    // [flat verse]: the slides of all verses before it.
    std::vector<std::uint64_t> partes_antes;
};

// The first and last verse of a projected passage and the limit that explains it.
struct Trecho {
    std::size_t limite = 0;
    std::size_t primeiro = 0;
    std::size_t ultimo = 0;
    friend bool operator==(const Trecho&, const Trecho&) = default;
};

// The slides of one verse as the presentation program cuts it; at least one.
std::vector<std::string> partes_holyrics(std::string_view texto, std::size_t limite);

// The slides of one stored verse: 1 without text or below LIMITE_MINIMO.
std::size_t partes_do_verso(std::string_view versao, std::size_t livro, std::size_t capitulo,
                            std::size_t verso, std::size_t limite);

// The slides of each verse from `de` to `ate` inclusive (empty when ate < de).
// At most MAX_VERSOS_REFERENCIA verses are counted.
std::vector<std::size_t> partes_por_verso(std::string_view versao, std::size_t livro,
                                          std::size_t capitulo, std::size_t de, std::size_t ate,
                                          std::size_t limite);

// The verse's slide number (from 1) counted over the whole version, or none. A
// verse past the chapter's end addresses the following chapters.
std::optional<std::uint64_t> posicao_holyrics(std::string_view versao, std::size_t livro,
                                              std::size_t capitulo, std::size_t verso,
                                              std::size_t limite);

// (accepted, limit) whose running position of the verse comes nearest to the
// slide number shown, first among the common limits, then among all.
std::pair<bool, std::size_t> descobrir_limite(std::string_view versao, std::size_t livro,
                                              std::size_t capitulo, std::size_t verso,
                                              std::int64_t mostrado);

// The same over the first k limits of LIMITES.
std::pair<bool, std::size_t> descobrir_em(std::size_t k, std::string_view versao, std::size_t livro,
                                          std::size_t capitulo, std::size_t verso,
                                          std::int64_t mostrado);

// The limit and verse range of a projected passage from the slide shown and
// the slide count, trying the common limits (and the hint) first; or none.
std::optional<Trecho> trecho_holyrics(std::string_view versao, std::size_t livro,
                                      std::size_t capitulo, std::size_t verso, std::int64_t slide,
                                      std::int64_t total, std::size_t dica);

// The same over the given limits only.
std::optional<Trecho> trecho_em(std::span<const std::size_t> limites, std::string_view versao,
                                std::size_t livro, std::size_t capitulo, std::size_t verso,
                                std::int64_t slide, std::int64_t total, std::size_t dica);

// The limits, in LIMITES order, under which the verses de .. ate-1 take exactly
// `salto` slides; empty unless ate > de and salto >= ate - de.
std::vector<std::size_t> limites_pelo_salto(std::string_view versao, std::size_t livro,
                                            std::size_t capitulo, std::size_t de, std::size_t ate,
                                            std::int64_t salto);

// The member `key` as an unsigned number: a non-negative integer or a text of
// ASCII digits (optional leading "+"); 0 otherwise, also when it does not fit.
std::uint64_t json_u64_field(const nlohmann::json& valor, std::string_view key);

std::string mensagem_leitura_falhou(std::string_view nome);
// A reading without its files, by what their download does: still to come (or tried again
// by itself), never to come (no way to check them), failed until the operator asks again.
std::string mensagem_leitura_baixando();
std::string mensagem_leitura_sem_conferir();
std::string mensagem_leitura_nao_baixou();

}  // namespace biblia
