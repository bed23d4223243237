#include "lyrics/song.hpp"

#include <algorithm>
#include <utility>

#include "foundation/text.hpp"

namespace song {
namespace {

bool eh_digito(char c) {
    return c >= '0' && c <= '9';
}

bool eh_numero(std::string_view word) {
    return !word.empty() && std::ranges::all_of(word, eh_digito);
}

bool eh_anotacao(std::string_view word) {
    return std::ranges::find(kAnotacoes, word) != kAnotacoes.end();
}

bool eh_vez(std::string_view word) {
    return word == "vez" || word == "vezes";
}

// The lines of a text split at line feeds; a final empty line after a trailing
// line break does not count. A carriage return left at a line's end is not
// alphanumeric, so text::words drops it.
std::vector<std::string_view> linhas(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Words before the final zone: all lines but the last one, or but the last two when
// the slide has more than two lines.
std::size_t zone_start(const std::vector<std::vector<std::string>>& lines) {
    const std::size_t before = lines.size() > 2 ? lines.size() - 2 : lines.size() - 1;
    std::size_t count = 0;
    for (std::size_t i = 0; i < before; ++i) count += lines[i].size();
    return count;
}

std::string juntar(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

}  // namespace

bool eh_marca_repeticao(std::string_view word) {
    const std::size_t first = word.find_first_not_of('x');
    if (first == std::string_view::npos) return false;
    const std::size_t last = word.find_last_not_of('x');
    const std::string_view core = word.substr(first, last - first + 1);
    return core.size() <= 2 && core.size() < word.size() && eh_numero(core);
}

bool eh_cantada(const std::vector<std::string>& line) {
    if (line.empty()) return false;
    const bool so_marcas = std::ranges::all_of(line, [](const std::string& w) {
        return eh_marca_repeticao(w) || eh_numero(w) || eh_anotacao(w);
    });
    if (!so_marcas) return true;
    for (const auto& w : line) {
        if (eh_marca_repeticao(w)) return false;
        if (eh_anotacao(w) && w != "x" && !eh_vez(w)) return false;
    }
    const bool tem_numero = std::ranges::any_of(line, [](const auto& w) { return eh_numero(w); });
    const bool tem_vez = std::ranges::any_of(line, [](const auto& w) { return eh_vez(w); });
    return !(tem_numero && tem_vez);
}

std::vector<std::string> sem_marca_final(std::vector<std::string> line) {
    while (line.size() >= 2 && (eh_marca_repeticao(line.back()) || line.back() == "bis")) {
        line.pop_back();
    }
    return line;
}

std::vector<std::vector<std::string>> linhas_cantadas(std::string_view text) {
    std::vector<std::vector<std::string>> out;
    for (std::string_view linha : linhas(text)) {
        std::vector<std::string> words = text::words(linha);
        if (eh_cantada(words)) out.push_back(sem_marca_final(std::move(words)));
    }
    return out;
}

Song::Song(std::vector<SongSlide> s) : slides(std::move(s)) {
    std::ranges::stable_sort(slides, {}, &SongSlide::number);
    for (const auto& slide : slides) {
        if (slide.content_id >= per_content.size()) per_content.resize(slide.content_id + 1, 0);
        ++per_content[slide.content_id];
    }
}

Song build_song(const std::vector<Slide>& slides, bool skip_title, double repeat_similarity) {
    std::vector<SongSlide> out;
    std::vector<std::string> representantes;  // indexed by content id
    for (const auto& slide : slides) {
        if (skip_title && slides.size() > 1 && slide.number == 1) continue;
        const auto lines = linhas_cantadas(slide.text);
        if (lines.empty()) continue;
        std::vector<std::string> words;
        for (const auto& line : lines) words.insert(words.end(), line.begin(), line.end());
        std::string texto = juntar(words);
        const auto known = std::ranges::find_if(representantes, [&](const std::string& r) {
            return text::ratio(texto, r) >= repeat_similarity;
        });
        const auto id = static_cast<std::size_t>(known - representantes.begin());
        if (known == representantes.end()) representantes.push_back(std::move(texto));
        out.push_back(SongSlide{.text = slide.text,
                                .words = std::move(words),
                                .number = slide.number,
                                .zone_start = zone_start(lines),
                                .content_id = id});
    }
    return Song(std::move(out));
}

}  // namespace song
