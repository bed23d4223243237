// Placing each text of a service in its part of the liturgy and suggesting one
// of the presentation program's themes and backgrounds for it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/textos.hpp"

namespace textos {

// One Holyrics theme or background.
struct Fundo {
    std::string id;
    std::string tipo;  // "theme" for a theme; other values are backgrounds
    std::string nome;
    std::vector<std::string> tags;
    friend bool operator==(const Fundo&, const Fundo&) = default;
};

nlohmann::json para_json(const Fundo& f);

// The distinct normalised words of more than 2 characters, in byte order.
std::vector<std::string> palavras(std::string_view texto);

// Whether two normalised words are alike: equal, or sharing a long prefix.
bool parecidas(std::string_view a, std::string_view b);

// The keywords of a text kind (none for "geral" and unknown kinds).
std::span<const std::string_view> palavras_do_tipo(std::string_view tipo);

// The index of the part the text belongs to: by its liturgy line, else by the
// words of its kind and the Bible chapters it shares with the part.
std::optional<std::size_t> achar_parte(const Texto& t, std::span<const Parte> partes);

// The index of the background whose name and tags best match the text's kind
// and title (and its part's title), or nothing when none matches at all.
std::optional<std::size_t> sugerir_fundo(const Texto& t, const Parte* parte,
                                         std::span<const Fundo> fundos);

}  // namespace textos
