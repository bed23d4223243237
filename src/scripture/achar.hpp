// Bible citations said in a sermon, in Brazilian Portuguese: "Romanos oito, vinte e
// oito", "João 3:16", "capítulo oito de Romanos", "segunda aos Coríntios capítulo três".
// The input is a transcript, either the Whisper transcriber's (capitals, accents,
// digits, punctuation) or the CTC model's greedy text (a–z, blanks, apostrophes).
//
//     for (const achar::Citacao& c : achar::achar("Romanos 8:28"))
//         use(c.referencia());  // "Romanos 8:28"
//
// Pure functions; the only state is the vocabulary's derived tables, built once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace achar {

// One detected citation.
struct Citacao {
    std::string livro;              // the book's display name, "1 Coríntios"
    uint32_t n_livro = 0;           // 1 to 66
    uint32_t capitulo = 0;          // 1 to the book's chapter count
    std::optional<uint32_t> verso;  // 1 to 176 when one was said

    // "Salmos 23", "Romanos 8:28".
    std::string referencia() const;

    friend bool operator==(const Citacao&, const Citacao&) = default;
};

// The citations of a transcript in order of appearance, at most one for each book
// and chapter.
std::vector<Citacao> achar(std::string_view texto);

// The scanner over words already spelled out: every book form followed by a chapter
// and a verse in words. `exigir_verso`: only citations with a verse; `fuzzy`: words
// snapped to number words first (a word that completes a book form of several words,
// as "reis" after "primeira", is kept), and one edit tolerated in form words of 5+ letters.
std::vector<Citacao> find_citations(std::string_view texto, bool exigir_verso, bool fuzzy);

// The words of a transcript with digits spelled out and ordinals before numbered
// books ("1 Coríntios" gives "primeira", "corintios").
std::vector<std::string> spoken_words(std::string_view texto);

// Lower case, canonical decomposition, and only the combining diacritical marks
// (U+0300 to U+036F) removed: other marks and compatibility characters stay, unlike
// text::sem_acento (compatibility decomposition, every mark) and biblia::sem_acento.
std::string strip_accents(std::string_view s);

// Every character other than a–z and the apostrophe becomes one blank.
std::string normalize(std::string_view s);

// ---- Vocabulary (lower case, no accents) --------------------------------------------

struct Valor {
    std::string_view palavra;
    uint32_t valor;
};

struct Par {
    std::string_view de;
    std::string_view para;
};

namespace vocab {
extern const std::span<const Valor> CENTENAS;                  // "cem", "cento"
extern const std::span<const Valor> DEZENAS_10;                // "dez" to "dezenove", with variants
extern const std::span<const Valor> DEZENAS;                   // "vinte" to "noventa"
extern const std::span<const Valor> UNIDADES;                  // "zero" to "nove", "uma", "duas"
extern const std::span<const std::string_view> NUMEROS;        // 32 number words, then "capitulo"
extern const std::span<const std::string_view> FALA_UNIDADES;  // 0 to 19 as numbers are written
extern const std::span<const std::string_view> FALA_DEZENAS;   // 20, 30, ... 90
extern const std::span<const std::string_view> FALA_CENTENAS;  // 100, 200, ... 900
extern const std::span<const Par> ORDINAIS;                    // ordinal -> cardinal
extern const std::span<const std::string_view> CAPITULO;       // chapter words
extern const std::span<const std::string_view> VERSICULO;      // verse words
extern const std::span<const std::string_view> CONECTORES_DIGITO;
extern const std::span<const std::string_view> NUMERADOS_MASCULINOS;
extern const std::span<const std::string_view> RADICAIS_FEMININOS;
extern const std::span<const std::string_view> CONECTORES_CAPITULO;
extern const std::span<const std::string_view> ARTIGOS;
extern const std::span<const std::string_view> LIVROS_NUMERADOS;
extern const std::span<const std::string_view> CONECTORES_ORDINAL;
extern const std::span<const std::string_view> PALAVRAS_ORDINAIS;  // the six before "joao"
extern const std::span<const Par> ORDINAL_DO_LIVRO;  // spoken word -> the book forms' ordinal
extern const std::span<const Par> INGLES;            // English book word -> Portuguese
extern const std::span<const std::string_view> BLOQUEADAS;
extern const std::span<const std::string_view> CABECAS_ORDINAIS;

bool contem(std::span<const std::string_view> lista, std::string_view palavra);
const Par* par_de(std::span<const Par> lista, std::string_view palavra);

// One spoken form of a book as words, with the book's index 0 to 65.
struct Forma {
    std::vector<std::string_view> palavras;
    std::size_t livro = 0;
};

// Every spoken form, most words first (stable: book order, then form order).
const std::vector<Forma>& book_seqs();
// The single-word book words, in book order; the order breaks ties in
// livro_aproximado.
const std::vector<std::string_view>& simples();
bool eh_simples(std::string_view palavra);
}  // namespace vocab

// ---- Word matchers (words of a–z and apostrophes) -----------------------------------

std::optional<uint32_t> valor_da_palavra(std::span<const Valor> tabela, std::string_view palavra);

struct Numero {
    uint32_t valor = 0;
    std::size_t palavras = 0;  // how many words it took
    friend bool operator==(const Numero&, const Numero&) = default;
};

// The number said in words from position i: at most a hundred ("cem", "cento" with an
// optional "e"), then a teen, or a ten with an optional "e" and unit, or a unit.
std::optional<Numero> numero_na_posicao(std::span<const std::string> palavras, std::size_t i);

// The Portuguese words of n ("vinte", "e", "oito"); 1000 and above: its digits.
std::vector<std::string> numero_por_extenso(uint32_t n);

// Equal, or one substitution, insertion or deletion apart.
bool parece_palavra(std::string_view a, std::string_view b);

// The number, chapter or verse word one edit away from a word of 4+ letters, or the
// word itself.
std::string fix_word(std::string_view w);

// The matching characters of the Ratcliff/Obershelp similarity.
std::size_t letras_em_comum(std::string_view a, std::string_view b);

// The single-word book word that a (possibly misheard or English) word stands for.
std::optional<std::string_view> livro_aproximado(std::string_view w);

// Whether a word stands for a book; "numeros" never does.
bool eh_livro(std::string_view w);

// Digits, one of the 32 number words, or an ordinal.
bool eh_numero(std::string_view w);

}  // namespace achar
