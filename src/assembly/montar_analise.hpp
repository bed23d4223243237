// Service assembly: the analysis of a whole liturgy against the presentation
// program's song library, and the records it gives the service builder.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "assembly/textos.hpp"

namespace montar {

// One song of the presentation program's library; its position in the library
// is its library index.
struct Musica {
    std::string id;  // Holyrics song id in decimal, or a ProPresenter uuid
    std::string titulo;
    std::string artista;
    std::string extra;
    friend bool operator==(const Musica&, const Musica&) = default;
};

// A library song offered for an item.
struct Opcao {
    std::size_t idx = 0;
    std::string id;
    std::string titulo;
    std::string artista;
    std::string extra;
    friend bool operator==(const Opcao&, const Opcao&) = default;
};

// The library song at index idx as an option.
Opcao opcao_de(std::span<const Musica> biblioteca, std::size_t idx);

struct ItemSecao {
    std::string titulo;
    std::size_t linha = 0;
    friend bool operator==(const ItemSecao&, const ItemSecao&) = default;
};

struct ItemMusica {
    std::string status;  // "ok", "confira" or "nao_achei"
    std::string escrito;
    std::optional<std::size_t> escolha;
    std::vector<Opcao> opcoes;
    std::string motivo;  // "", "mesmo_nome", "parecida" or "numero"
    std::size_t linha = 0;
    friend bool operator==(const ItemMusica&, const ItemMusica&) = default;
};

struct ItemLeitura {
    std::uint32_t livro = 0;
    std::uint32_t cap = 0;
    std::uint32_t de = 0;  // 0: the whole chapter
    std::uint32_t ate = 0;
    std::string nome;
    std::string escrito;
    std::size_t linha = 0;
    friend bool operator==(const ItemLeitura&, const ItemLeitura&) = default;
};

// One analysed item; its JSON tag "tipo" is "secao", "musica" or "leitura".
using Item = std::variant<ItemSecao, ItemMusica, ItemLeitura>;

// The end of the last service: the page reads it as the end of the text.
inline constexpr std::uint64_t FIM_DO_TEXTO = std::numeric_limits<std::uint64_t>::max();

// A service header found in a liturgy; ate is the next service's linha.
struct Culto {
    std::string titulo;
    std::size_t linha = 0;
    std::uint64_t ate = FIM_DO_TEXTO;
    friend bool operator==(const Culto&, const Culto&) = default;
};

// The analysis of a liturgy. Every linha indexes the analysed lines.
struct Analise {
    std::vector<Item> itens;
    std::vector<Culto> cultos;
    std::size_t linhas = 0;
    std::vector<textos::Parte> partes;
    std::vector<textos::Texto> textos;
};

// One item of the list the operator sends; its JSON tag "tipo" is "secao",
// "musica", "nome", "leitura" or "texto".
struct EnvioSecao {
    std::string titulo;
    friend bool operator==(const EnvioSecao&, const EnvioSecao&) = default;
};

struct EnvioMusica {
    std::string id;  // the library song's id
    std::string titulo;
    friend bool operator==(const EnvioMusica&, const EnvioMusica&) = default;
};

// A song sent by its name only.
struct EnvioNome {
    std::string titulo;
    friend bool operator==(const EnvioNome&, const EnvioNome&) = default;
};

struct EnvioLeitura {
    std::uint32_t livro = 0;
    std::uint32_t cap = 0;
    std::uint32_t de = 0;  // 0: the whole chapter
    std::uint32_t ate = 0;
    std::string nome;
    friend bool operator==(const EnvioLeitura&, const EnvioLeitura&) = default;
};

struct EnvioTexto {
    std::string titulo;
    std::vector<std::string> slides;
    std::optional<std::string> fundo;       // a Holyrics theme or background id
    std::optional<std::string> fundo_tipo;  // "theme" for a theme
    friend bool operator==(const EnvioTexto&, const EnvioTexto&) = default;
};

using Envio = std::variant<EnvioSecao, EnvioMusica, EnvioNome, EnvioLeitura, EnvioTexto>;

// Reads one item: an object with its tag under "tipo" (matched exactly, case
// included), or an array of the tag followed by the fields in declaration order.
// Unknown keys are ignored; a missing required field, a field of the wrong type or
// a reading number outside 0..4294967295 is refused, with the field named.
std::expected<Envio, std::string> envio_from_json(const nlohmann::json& v);
// Reads the whole list: a JSON array whose every element is read in order; the
// first refusal refuses the list.
std::expected<std::vector<Envio>, std::string> envios_from_json(const nlohmann::json& v);

nlohmann::json opcoes_json(std::span<const Opcao> opcoes);
nlohmann::json item_json(const Item& item);
nlohmann::json analise_json(const Analise& a);

// The library songs that match a typed query, best first, at most `limite`;
// none for a query of one character or less.
std::vector<Opcao> procurar(std::string_view q, std::span<const Musica> biblioteca,
                            std::size_t limite);

// The text of a JSON value as the presentation programs give it: a number in
// decimal, a string trimmed, anything else "".
std::string json_text_value(const nlohmann::json& v);

// ---------------------------------------------------------------------------
// Sending the list to the presentation program.

// The most verse ids one reading sends: the longest chapter has 176 verses.
inline constexpr std::size_t MAX_IDS_VERSOS = 176;

// The Holyrics verse ids of a reading ("43003016": book, chapter, verse padded to
// 2, 3 and 3 digits); de 0 is the whole chapter. A book outside 1..66 or chapter 0
// gives none; a known chapter bounds the verses, and at most MAX_IDS_VERSOS come.
std::vector<std::string> ids_versos(std::uint32_t livro, std::uint32_t cap, std::uint32_t de,
                                    std::uint32_t ate);

// The slides of a text as one Holyrics text: trimmed non-empty lines joined by
// "\n", slides left empty dropped, the others joined by a blank line.
std::string texto_holyrics(std::span<const std::string> slides);

// A Holyrics media-list entry, or an entry the list is expected to hold: its type and
// name (a song's or verse's id, else its name). `titulo`: for an expected song, the
// title it shows under; for an entry read, its display name. `sem_id`: an entry read
// whose reply left out the song's or verse's id, as Holyrics' documented reply does.
struct Chave {
    std::string tipo;
    std::string nome;
    std::string titulo = {};
    bool sem_id = false;
    friend bool operator==(const Chave&, const Chave&) = default;
};

// The media-list items to add, one per item (none for a reading without ids).
nlohmann::json holyrics_itens(std::span<const Envio> envios);
// The entries the media list should show for them, in the same order.
std::vector<Chave> holyrics_chaves(std::span<const Envio> envios);
// Whether a media-list entry is the expected one; a text matches any type. An entry
// without its id is known by what it shows: a song by its title, a passage by its type
// (Holyrics writes its reference in its own words).
bool mesmo_item(const Chave& esperada, const Chave& na_lista);
// The ProPresenter playlist items, numbered by position in the whole list.
nlohmann::json propresenter_itens(std::span<const Envio> envios);

// ---------------------------------------------------------------------------
// The library index: every title reduced to the plain words a liturgy would
// use, indexed by those words and by hymn number.

struct Biblioteca {
    std::vector<Musica> musicas;
    std::vector<std::vector<std::string>> palavras_chave;  // per song, maybe empty
    std::unordered_map<std::string, std::vector<std::size_t>> por_titulo;
    std::unordered_map<std::string, std::vector<std::size_t>> por_numero;
    // The keys of por_titulo in the order of their first library index.
    std::vector<std::string> chaves;
    // Every song's key, in library order ("" for a song without key words).
    std::vector<std::string> chaves_de;

    static Biblioteca nova(std::span<const Musica> musicas);

    // The song's key words joined with single blanks.
    const std::string& chave(std::size_t i) const { return chaves_de[i]; }

    // The songs that are versions of song i, i first, at most 8.
    std::vector<std::size_t> versoes(std::size_t i) const;
};

// The plain name within a library title: brackets removed, and of the pieces
// between " - ", " | " and " – " the first that holds more than a hymnal mark
// and numbers; empty when none does.
std::string base_titulo(std::string_view titulo);

// ---------------------------------------------------------------------------
// The analysis. A pure function of the text and the library; never fails.

Analise analisar(std::string_view texto, std::span<const Musica> biblioteca);

// The most characters (Unicode code points) of one text that the service builder's
// commands take: a liturgy has a few thousand, a hundred pages some 250,000. The analysis
// needs some 200 bytes of memory a character, so a longer text is refused before it
// starts. The pages learn the number at start-up ("montar_max_caracteres").
inline constexpr std::size_t MAX_CARACTERES = 250'000;

// Why the text is refused, in the operator's words; none when it has at most
// MAX_CARACTERES characters.
std::optional<std::string> grande_demais(std::string_view texto);
// The same for texts read together (the blocks of one call), by their characters in all.
std::optional<std::string> grande_demais(std::span<const std::string> textos);

}  // namespace montar
