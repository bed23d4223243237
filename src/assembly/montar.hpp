// Service assembly: the word tables of the liturgy analysis, the cleaning of
// liturgy lines, and the Bible references written in a liturgy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace montar {

// ---------------------------------------------------------------------------
// Word tables, written as text::normalize gives them and compared with whole
// normalised words.

// Words that announce songs.
inline constexpr std::array<std::string_view, 24> PALAVRAS_MUSICA{
    "cantico", "canticos",       "louvor",          "louvores", "hino",    "hinos",       "musica",
    "musicas", "congregacional", "congregacionais", "solo",     "coral",   "ministracao", "hnc",
    "hcc",     "hinario",        "cancao",          "cancoes",  "special", "especial",    "cantata",
    "corinho", "corinhos",       "playback"};

// Words after which a number is a hymn number.
inline constexpr std::array<std::string_view, 5> MARCAS_HINO{"hino", "hnc", "hcc", "cc", "hinario"};

// The vocabulary of section titles ("das" stands twice; it changes nothing).
inline constexpr std::array<std::string_view, 78> SECOES{"adoracao",
                                                         "louvor",
                                                         "louvores",
                                                         "confissao",
                                                         "contricao",
                                                         "gratidao",
                                                         "edificacao",
                                                         "palavra",
                                                         "comunhao",
                                                         "ceia",
                                                         "senhor",
                                                         "envio",
                                                         "intercessao",
                                                         "encerramento",
                                                         "abertura",
                                                         "convocacao",
                                                         "exortacao",
                                                         "ofertorio",
                                                         "ofertas",
                                                         "dizimos",
                                                         "consagracao",
                                                         "pregacao",
                                                         "mensagem",
                                                         "oracao",
                                                         "momento",
                                                         "de",
                                                         "do",
                                                         "da",
                                                         "dos",
                                                         "das",
                                                         "e",
                                                         "a",
                                                         "o",
                                                         "ao",
                                                         "culto",
                                                         "liturgia",
                                                         "dedicacao",
                                                         "proclamacao",
                                                         "resposta",
                                                         "bencao",
                                                         "apostolica",
                                                         "final",
                                                         "inicial",
                                                         "musical",
                                                         "musicas",
                                                         "canticos",
                                                         "hinos",
                                                         "ministracao",
                                                         "adoracoes",
                                                         "celebracao",
                                                         "testemunho",
                                                         "leitura",
                                                         "leituras",
                                                         "biblica",
                                                         "biblicas",
                                                         "escrituras",
                                                         "exposicao",
                                                         "das",
                                                         "boas",
                                                         "vindas",
                                                         "saudacao",
                                                         "anuncios",
                                                         "avisos",
                                                         "santa",
                                                         "batismo",
                                                         "posse",
                                                         "ordenacao",
                                                         "agradecimento",
                                                         "quebrantamento",
                                                         "rendicao",
                                                         "comunitaria",
                                                         "acolhida",
                                                         "acolhimento",
                                                         "preludio",
                                                         "posludio",
                                                         "invocacao",
                                                         "louvemos",
                                                         "intercessoes"};

// Whether the normalised word equals one of the table's entries.
bool na_tabela(std::span<const std::string_view> tabela, std::string_view palavra);

// ---------------------------------------------------------------------------
// Liturgy lines. A letter is an ASCII letter or an alphabetic character from
// U+00AA on; a digit is an ASCII digit.

// Chord suffixes accepted after the root note (the first is a bare root).
inline constexpr std::array<std::string_view, 16> SUFIXOS_CIFRA{
    "", "#", "b", "m", "#m", "bm", "7", "m7", "maj7", "/F#", "/E", "/D", "/A", "/B", "/G", "/C"};

// The number of letters.
std::size_t conta_letras(std::string_view linha);

// The line with symbols blanked, bold and strike marks dropped and white space
// collapsed to single blanks.
std::string palavras_token(std::string_view linha);

// The cleaned line without its leading list number, and whether one was removed.
std::pair<std::string, bool> tira_numeracao(std::string_view linha);

// Whether the line is upper case (at least 5 letters, more than 85% capitals).
bool caixa_alta(std::string_view linha);

// The line without times of day ("19h", "10:30") and durations ("15’", "5 min").
std::string tira_horarios(std::string_view linha);

// The line without bracketed notes and without chords that end it or stand
// before a separator ("- D", "Tom: G").
std::string tira_parenteses_cifras(std::string_view linha);

// Whether a word is a chord ("G", "F#m", "Bb", "Dm7", "G/B").
bool eh_cifra(std::string_view palavra);

// The section title of a line: times removed, numbering and separators trimmed.
std::string titulo_secao(std::string_view linha);

// The analysed lines of a liturgy and two flags per line, entry i belonging to
// line i: written between bold marks, and a list number removed.
struct LinhasAnalisadas {
    std::vector<std::string> linhas;
    std::vector<bool> negrito;
    std::vector<bool> numerada;
};

LinhasAnalisadas linhas_analisadas(std::string_view texto);

// How many of the lines are upper case.
std::size_t conta_caixa_alta(std::span<const std::string> linhas);

// Whether a document is written in capitals: at least 4 lines, more than 60%
// of them upper case.
bool documento_caixa_alta(std::span<const std::string> linhas);

// ---------------------------------------------------------------------------
// Bible references written in a liturgy ("Sl 23", "1 Co 13.4-7", "Jo 3:16 a 18").

// One reference found in a cleaned line; offsets are bytes of that line.
struct Ref {
    std::size_t inicio = 0;  // the numeral of a numbered book, else the book word
    std::size_t fim = 0;     // just after the last digit of the reference
    std::uint32_t livro = 0;
    std::uint32_t cap = 0;
    std::uint32_t de = 0;   // 0: the whole chapter
    std::uint32_t ate = 0;  // 0 when no verse was read
    bool firme = false;     // the book word is no common word or loose abbreviation
    bool com_versos = false;
    friend bool operator==(const Ref&, const Ref&) = default;
};

// A written form's (numeral, book) pairs in book order; numeral 0 for an
// unnumbered book. Jó is written "jobb" (see limpar_linha_referencias).
using Formas = std::map<std::string, std::vector<std::pair<unsigned, unsigned>>, std::less<>>;
const Formas& formas();

// Written forms that are also common words or abbreviations.
inline constexpr std::array<std::string_view, 29> FORMAS_AMBIGUAS{
    "os",  "ex",  "at",  "am",  "ag",  "na",  "ne",  "is",  "et", "ed",
    "pr",  "mar", "sal", "ct",  "ec",  "cl",  "jo",  "mc",  "ml", "hc",
    "dan", "rom", "fil", "col", "est", "tes", "tim", "cor", "co"};

// The number of verses of every chapter: book n at index n - 1.
const std::vector<std::vector<std::uint32_t>>& versos_tab();

// The chapter's number of verses; 0 when the book or chapter is 0 or unknown.
std::uint32_t versos_no_capitulo(std::uint32_t livro, std::uint32_t cap);

// The line lower-cased, "jó" written "jobb", accents and symbols removed,
// ordinals of numbered books ("I", "1a", "segunda") written as digits.
std::string limpar_linha_referencias(std::string_view linha);

// The references in a cleaned line, in order of position, never overlapping.
// aceita_espaco lets a blank alone separate chapter and verse ("sl 23 4").
std::vector<Ref> achar_referencias(std::string_view linha, bool aceita_espaco);

// The (book, chapter) pairs cited anywhere in the text, ascending, no repeats.
std::vector<std::pair<std::uint32_t, std::uint32_t>> capitulos_citados(std::string_view texto);

}  // namespace montar
