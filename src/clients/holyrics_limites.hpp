// The bounds of a read from the presentation program: far above any real song, Bible
// passage, library, playlist or background list, and small enough that a peer answering
// beyond them costs neither memory nor the pages' time. A reply beyond them is refused as
// an Api error that says so (kind "api", the usual problem report); nothing of it is kept.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "clients/holyrics.hpp"

namespace holyrics {

inline constexpr std::size_t MAX_SLIDES = 2000;                 // slides of one presentation
inline constexpr std::size_t MAX_TEXTO_SLIDE = 16 * 1024;       // bytes of one slide's text
inline constexpr std::size_t MAX_TEXTO_APRESENTACAO = 1 << 20;  // bytes of all its slides' text
inline constexpr std::size_t MAX_NOME = 1024;     // bytes of a name, title, id, type or key
inline constexpr std::size_t MAX_ITENS = 50'000;  // entries of a library, playlist or list
// JSON values of one reply (keys count): the presentation on screen, the media playlist
// and the background list, and any other read (a library).
inline constexpr std::size_t MAX_VALORES_APRESENTACAO = 200'000;
inline constexpr std::size_t MAX_VALORES_LISTA = 200'000;
inline constexpr std::size_t MAX_VALORES = 1'000'000;

// The refusal of a reply beyond the bounds; `what` is the action or path.
HolyricsError grande_demais(std::string_view what);
// Whether an error is that refusal, whatever request it names.
bool e_grande_demais(const HolyricsError& error);

// Whether a list read fits: an array (or anything else, which reads as empty) of at most
// MAX_ITENS entries and elements of their list members together, whose string members
// named in `campos` and strings in list members hold at most MAX_NOME bytes each.
bool lista_cabe(const nlohmann::json& lista, std::initializer_list<std::string_view> campos);

// Whether a presentation read is within the bounds: its slides, their text, its names.
bool cabe(const Presentation& p);

}  // namespace holyrics
