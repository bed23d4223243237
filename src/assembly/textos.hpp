// Loose texts of a service (sermon outlines, names for prayer, notices,
// catechism questions): reading a pasted block, its kind, title and format, and
// cutting it into projection slides.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace textos {

// The longest slide the cutter makes by itself, in characters.
inline constexpr std::size_t MAX_SLIDE = 260;

// A text prepared for projection.
struct Texto {
    std::string titulo;
    std::string tipo;  // "nomes", "catecismo", "esboco", "avisos" or "geral"
    std::string texto;
    std::string formato;  // "unico", "paragrafos", "topicos" or "lista:{n}"
    std::vector<std::string> slides;
    std::optional<std::size_t> linha;  // liturgy line where it was found
    std::optional<std::size_t> parte;  // liturgy part it belongs to
    std::optional<std::size_t> fundo;  // suggested background
    friend bool operator==(const Texto&, const Texto&) = default;
};

// One part (section) of the liturgy.
struct Parte {
    std::string titulo;
    std::size_t linha = 0;
    std::string conteudo;
    friend bool operator==(const Parte&, const Parte&) = default;
};

// JSON forms: every key written, absent values as null. Reading fails with
// "missing field `{name}`" or "invalid type: `{name}`".
nlohmann::json para_json(const Texto& t);
nlohmann::json para_json(const Parte& p);
std::expected<Texto, std::string> texto_de_json(const nlohmann::json& v);
std::expected<Parte, std::string> parte_de_json(const nlohmann::json& v);

// ---------------------------------------------------------------------------
// Lines and slides. Lengths are counted in characters.

// The logical lines of a text: trimmed, blank lines left out, a line that goes on
// in lower case joined to the line before it.
std::vector<std::string> juntar_linhas(std::string_view texto);

// Whether the line begins with a list marker (bullet, number, letter, Roman
// numeral, "Pergunta 12").
bool marcador(std::string_view linha);

// Whether the line is a short heading.
bool parece_cabecalho(std::string_view linha);

// Whether the line looks like a list of people's names.
bool parece_nomes(std::string_view linha);

// Whether the first of the logical lines is a title line.
bool tem_titulo(std::span<const std::string> linhas);

// Slides of at most MAX_SLIDE characters (a short heading is never left alone).
std::vector<std::string> empacotar(std::span<const std::string> linhas);

// The text's slides in a format ("unico", "paragrafos", "topicos", "lista:{n}").
std::vector<std::string> fatiar(std::string_view texto, std::string_view formato);

// ---------------------------------------------------------------------------
// Reading text blocks.

// The text shortened to at most n characters, cut between words with "…".
std::string encurtar(std::string_view texto, std::size_t n);

// The value of the first line "key: value" whose normalised key is one of the keys.
std::optional<std::string> valor_do_campo(std::span<const std::string> linhas,
                                          std::span<const std::string_view> chaves);

// One pasted block read into a text; linha, parte and fundo stay empty.
Texto ler(std::string_view bloco);

// The catechism questions in the liturgy's lines, each read into a text with its
// line; partes are the line indexes of the liturgy's parts, ascending.
std::vector<Texto> na_liturgia(std::span<const std::string> linhas,
                               std::span<const std::size_t> partes);

}  // namespace textos
