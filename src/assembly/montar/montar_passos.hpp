// The steps of the liturgy analysis, shared by its source files and their tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assembly/montar.hpp"
#include "assembly/montar_analise.hpp"

namespace montar {

// ---------------------------------------------------------------------------
// Phrases and tokens: one stream of normalised words for the whole liturgy.

struct Tok {
    std::string palavra;
    std::size_t linha = 0;
};

struct Faixa {
    std::size_t inicio = 0;
    std::size_t fim = 0;
    bool vazia() const { return inicio == fim; }
};

// Every distinct word of the tokens gets a number, so that the song search
// compares numbers instead of strings.
inline constexpr std::uint32_t SEM_PALAVRA = 0xFFFFFFFF;

struct Tokens {
    std::vector<Tok> toks;
    std::vector<bool> fronteiras;    // size toks + 1: a phrase begins or ends here
    std::vector<Faixa> faixas;       // per analysed line
    std::vector<std::uint32_t> ids;  // per token, its word's number
    std::unordered_map<std::string, std::uint32_t> numeros;  // word -> number
    std::vector<std::vector<std::size_t>> posicoes;          // by number, ascending

    bool fronteira(std::size_t p) const { return p < fronteiras.size() && fronteiras[p]; }
    // The word's number, SEM_PALAVRA when no token has it.
    std::uint32_t numero(const std::string& palavra) const {
        const auto it = numeros.find(palavra);
        return it == numeros.end() ? SEM_PALAVRA : it->second;
    }
    // The ascending positions of the word's tokens; none when absent.
    const std::vector<std::size_t>* indice(const std::string& palavra) const {
        const std::uint32_t n = numero(palavra);
        return n == SEM_PALAVRA ? nullptr : &posicoes[n];
    }
};

// The tokens of the lines (each with its Bible references already cut out).
Tokens tokenizar(std::span<const std::string> sem_referencias);

// The phrases of one line, as the token builder cuts them (before normalising).
std::vector<std::string> frases_da_linha(std::string_view linha);

// Each piece cut again at every `sep`, which stays out; pieces left empty are kept.
void cortar_em(std::vector<std::string>& pecas, std::string_view sep);

// One analysed line as written, cleaned of times, brackets and chords: its words, the
// normalised words each gives (in order, with the written word they come from), and
// those normalised words' positions sorted by word, then by position.
struct LinhaEscrita {
    std::vector<std::string> escritas;
    std::vector<std::string> pecas;
    std::vector<std::size_t> de_qual;
    std::vector<std::size_t> ordem;
};

// The written form of token spans. Each line is cleaned the first time a span on it is
// asked for, and kept: a liturgy pasted as one long line holds hundreds of titles, and
// cleaning the whole line again for each made the analysis quadratic.
class Escritos {
  public:
    explicit Escritos(std::span<const std::string> linhas);
    // The text of tokens [a, b) as the liturgy wrote it: the first run of the line's
    // words whose normalised words are the tokens' words, trimmed of symbols at its
    // ends; the tokens' words themselves when the line has no such run.
    std::string de(std::span<const Tok> toks, std::size_t a, std::size_t b) const;

  private:
    const LinhaEscrita& linha(std::size_t i) const;

    std::span<const std::string> linhas_;
    mutable std::vector<std::optional<LinhaEscrita>> lidas_;  // each filled on first use
};

// The text of tokens [a, b) as the liturgy wrote it (Escritos::de, for one span).
std::string escrito_original(std::span<const std::string> linhas, std::span<const Tok> toks,
                             std::size_t a, std::size_t b);

// ---------------------------------------------------------------------------
// Readings and services.

// The longest line a reading keeps whole as its written text; a longer one (a liturgy
// pasted without line breaks) gives each reading only the text around its reference.
inline constexpr std::size_t MAX_ESCRITO_LEITURA = 240;

struct Leitura {
    Ref ref;
    std::size_t linha = 0;
    std::string texto;  // the reading as written: its line, or the text around it
};

struct Leituras {
    std::vector<Leitura> leituras;
    std::vector<std::string> sem_referencias;  // per analysed line
};

Leituras achar_leituras(std::span<const std::string> linhas);
ItemLeitura item_leitura(const Leitura& l);
std::vector<Culto> achar_cultos(std::span<const std::string> linhas);

// ---------------------------------------------------------------------------
// Section titles and music zones.

struct Secoes {
    std::vector<std::vector<std::string>> palavras_secao;
    std::vector<bool> tem_musica;
    std::vector<bool> eh_secao;
    std::vector<bool> zona_musical;
};

Secoes achar_secoes(const LinhasAnalisadas& la, const Tokens& t);
std::vector<textos::Parte> partes_da_liturgia(std::span<const std::string> linhas,
                                              const std::vector<bool>& eh_secao);

// ---------------------------------------------------------------------------
// Song finding.

struct Achado {
    std::size_t musica = 0;
    std::size_t inicio = 0;
    std::size_t fim = 0;
    double pontos = 0;
    bool exata = false;
};

struct Grupo {
    Achado achado;
    std::vector<std::size_t> outros;
};

// Characters counted by a coarse class (the low bits of their first byte). Two
// texts share at most, per class, the smaller of their counts, so the sum of
// those minimums bounds their longest common subsequence from above: most of a
// library is told apart from a title without the quadratic comparison.
struct Classes {
    std::array<std::uint16_t, 64> n{};
    std::size_t total = 0;

    explicit Classes(std::string_view s);
};

// The similarity of a and b (text::ratio) when it can reach the minimum; some
// value below the minimum otherwise.
double semelhanca(const Classes& ca, std::string_view a, const Classes& cb, std::string_view b,
                  double minimo);

// The classes of every song's key, in library order.
std::vector<Classes> classes_das_chaves(const Biblioteca& bib);

// Everything one analysis has read from its inputs, for the song steps.
struct Leitor {
    const Biblioteca& bib;
    const LinhasAnalisadas& la;
    const Tokens& t;
    const Secoes& s;
    const std::vector<Classes>& chaves;  // classes_das_chaves(bib)
    const Escritos& escritos;            // of la.linhas
};

std::vector<Achado> buscar_musicas(const Leitor& l);
std::vector<Grupo> agrupar(std::vector<Achado> achados);
ItemMusica item_do_grupo(const Leitor& l, const Grupo& g);

// The "musica" item of a song announced on line i but not found, or of a hymn
// number; none when the line announces nothing.
std::optional<ItemMusica> titulo_sem_musica(const Leitor& l, std::size_t i);

// A phrase's tokens [a, b) as a song title, or none.
std::optional<std::string> titulo_da_frase(const Leitor& l, std::size_t a, std::size_t b);

// Whether the word is made only of ASCII digits (and is not empty).
bool so_digitos_ascii(std::string_view s);

// The text without the characters at both ends that are not letters, digits or
// numeric characters.
std::string aparar_simbolos(std::string_view s);

// The words joined with single blanks.
std::string juntar_palavras(std::span<const std::string> palavras);

}  // namespace montar
