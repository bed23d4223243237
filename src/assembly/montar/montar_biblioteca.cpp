// The song library reduced to what a liturgy would write: library titles carry
// hymnal marks and numbers ("HNC 045 - Castelo Forte"), artists after a dash,
// versions in brackets or at the end ("(Ao Vivo)", "Playback"); the liturgy
// names the song by its plain name.
#include <algorithm>
#include <array>

#include "assembly/montar/montar_passos.hpp"
#include "foundation/text.hpp"

namespace montar {
namespace {

// Hymnal marks of library titles.
constexpr std::array<std::string_view, 5> HINARIOS{"hnc", "hcc", "cc", "hino", "n"};

// Version marks at the end of a title ("ao vivo" is tested on its own).
constexpr std::array<std::string_view, 8> MARCAS_VERSAO{
    "playback", "acustico", "live", "remix", "instrumental", "versao", "cover", "medley"};

// Two keys this alike, one the start of the other, name versions of one song.
constexpr double SEMELHANCA_VERSAO = 85;
constexpr std::size_t MAX_VERSOES = 8;

std::string sem_colchetes(std::string_view titulo) {
    std::string out;
    int profundidade = 0;
    for (char c : titulo) {
        if (c == '(' || c == '[' || c == '{') {
            ++profundidade;
        } else if (c == ')' || c == ']' || c == '}') {
            profundidade = std::max(0, profundidade - 1);
        } else if (profundidade == 0) {
            out += c;
        }
    }
    return out;
}

bool marca_ou_numero(std::string_view w) {
    return so_digitos_ascii(w) || na_tabela(HINARIOS, w);
}

std::vector<std::string> sem_marcas_de_versao(std::vector<std::string> w) {
    for (bool tirou = true; tirou;) {
        tirou = false;
        if (w.size() > 2 && w[w.size() - 2] == "ao" && w.back() == "vivo") {
            w.resize(w.size() - 2);
            tirou = true;
        } else if (w.size() >= 2 && na_tabela(MARCAS_VERSAO, w.back())) {
            w.pop_back();
            tirou = true;
        }
    }
    return w;
}

std::vector<std::string> palavras_chave_de(std::string_view titulo) {
    std::vector<std::string> w = sem_marcas_de_versao(text::words(base_titulo(titulo)));
    if (w.size() >= 2) {
        std::size_t k = 0;
        while (w.size() - k > 1 && marca_ou_numero(w[k])) ++k;
        w.erase(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(k));
    }
    return w;
}

// The hymn numbers a title carries: 1 to 3 digits first or after a hymnal mark.
std::vector<std::string> numeros_de(std::string_view titulo) {
    const std::vector<std::string> w = text::words(titulo);
    std::vector<std::string> out;
    for (std::size_t k = 0; k < w.size(); ++k) {
        if (w[k].size() > 3 || !so_digitos_ascii(w[k])) continue;
        if (k > 0 && !na_tabela(HINARIOS, w[k - 1])) continue;
        const std::size_t z = w[k].find_first_not_of('0');
        out.push_back(z == std::string::npos ? std::string() : w[k].substr(z));
    }
    return out;
}

}  // namespace

std::string base_titulo(std::string_view titulo) {
    std::vector<std::string> pecas{sem_colchetes(titulo)};
    for (std::string_view sep : {" - ", " | ", " – "}) cortar_em(pecas, sep);
    for (const std::string& p : pecas) {
        const std::vector<std::string> w = text::words(p);
        if (!std::ranges::all_of(w, marca_ou_numero)) return p;
    }
    return {};
}

Biblioteca Biblioteca::nova(std::span<const Musica> musicas) {
    Biblioteca b;
    b.musicas.assign(musicas.begin(), musicas.end());
    for (std::size_t i = 0; i < musicas.size(); ++i) {
        b.palavras_chave.push_back(palavras_chave_de(musicas[i].titulo));
        const std::string& k = b.chaves_de.emplace_back(juntar_palavras(b.palavras_chave.back()));
        if (!k.empty()) {
            auto [it, nova] = b.por_titulo.try_emplace(k);
            if (nova) b.chaves.push_back(k);
            it->second.push_back(i);
        }
        for (std::string& n : numeros_de(musicas[i].titulo))
            b.por_numero[std::move(n)].push_back(i);
    }
    return b;
}

std::vector<std::size_t> Biblioteca::versoes(std::size_t i) const {
    const std::string& k = chave(i);
    std::vector<std::size_t> out{i};
    auto acrescentar = [&](std::size_t j) {
        if (std::ranges::find(out, j) == out.end()) out.push_back(j);
    };
    if (const auto it = por_titulo.find(k); it != por_titulo.end()) {
        for (std::size_t j : it->second) acrescentar(j);
    }
    if (k.size() > 5) {
        for (const std::string& k2 : chaves) {
            if (k2 == k || k2.size() < 6) continue;
            if (!k.starts_with(k2) && !k2.starts_with(k)) continue;
            if (text::ratio(k2, k) < SEMELHANCA_VERSAO) continue;
            for (std::size_t j : por_titulo.at(k2)) acrescentar(j);
        }
    }
    if (out.size() > MAX_VERSOES) out.resize(MAX_VERSOES);
    return out;
}

}  // namespace montar
