// The song model: the slides of a song presentation turned into the words that are
// sung on each slide, where each slide's final zone begins and which slides repeat
// the same content. Built once per song on screen; the followers only read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace song {

// One slide as the presentation program reports it.
struct Slide {
    std::string text;    // the lyrics, lines separated by line feeds
    int64_t number = 0;  // the presentation program's slide number (the first is 1)

    bool operator==(const Slide&) const = default;
};

// One followed slide.
struct SongSlide {
    std::string text;
    std::vector<std::string> words;  // the words of its sung lines, in order; never empty
    int64_t number = 0;
    std::size_t zone_start = 0;  // index in `words` where the final zone begins
    std::size_t content_id = 0;  // shared by slides whose sung words are nearly identical

    bool operator==(const SongSlide&) const = default;
};

// The followed song.
struct Song {
    std::vector<SongSlide> slides;         // sorted by number (stable)
    std::vector<std::size_t> per_content;  // slides per content id

    Song() = default;
    // Sorts the slides by number (stable) and counts the slides of each content id.
    explicit Song(std::vector<SongSlide> slides);

    // True when more than one slide carries this content id.
    bool repeated(std::size_t content_id) const {
        return content_id < per_content.size() && per_content[content_id] > 1;
    }

    bool operator==(const Song&) const = default;
};

// Words that annotate a lyric sheet rather than being sung, in normalised form.
inline constexpr std::array<std::string_view, 14> kAnotacoes = {
    "pausa",     "bis",   "solo",       "instrumental", "repete", "repetir", "repetindo",
    "repeticao", "intro", "introducao", "interludio",   "vezes",  "vez",     "x"};

// A repeat mark such as "2x", "x2" or "x10": digits (one or two) wrapped in x's.
bool eh_marca_repeticao(std::string_view word);

// True when a line, as its normalised words, is sung rather than an annotation.
bool eh_cantada(const std::vector<std::string>& line);

// The line without its trailing repeat marks and "bis"; at least one word stays.
std::vector<std::string> sem_marca_final(std::vector<std::string> line);

// The sung lines of a slide text, each as its words, trailing repeat marks removed.
std::vector<std::vector<std::string>> linhas_cantadas(std::string_view text);

// Builds the followed song from the slides in the presentation's order. With
// skip_title, slide number 1 is left out unless it is the only slide. Slides whose
// sung words reach repeat_similarity (text::ratio) share a content id.
Song build_song(const std::vector<Slide>& slides, bool skip_title, double repeat_similarity);

}  // namespace song
