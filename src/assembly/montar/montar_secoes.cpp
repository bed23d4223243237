// Which liturgy lines are section titles, where bare song titles are expected
// (music zones), and the liturgy's parts.
#include <algorithm>
#include <array>

#include "assembly/montar/montar_passos.hpp"
#include "foundation/text.hpp"

namespace montar {
namespace {

// Words that do not make a title by themselves.
constexpr std::array<std::string_view, 12> ENCHIMENTO{
    "de", "do", "da", "dos", "das", "e", "a", "o", "ao", "senhor", "momento", "culto"};

// Words of a bulletin's header, never a section.
constexpr std::array<std::string_view, 13> CABECALHO{
    "igreja",     "presbiteriana", "batista",  "metodista", "assembleia",
    "comunidade", "congregacao",   "paroquia", "ordem",     "programacao",
    "programa",   "liturgia",      "boletim"};

// Words that make a vocabulary title a music section.
constexpr std::array<std::string_view, 7> SECAO_MUSICAL{
    "louvor", "louvores", "adoracao", "ministracao", "canticos", "hinos", "musicas"};

// Words that open a music zone under a section title.
constexpr std::array<std::string_view, 7> ZONA_MUSICAL{
    "louvor", "louvores", "musical", "ministracao", "canticos", "hinos", "musicas"};

using Palavras = std::vector<std::string>;

bool alguma(const Palavras& w, std::span<const std::string_view> tabela) {
    return std::ranges::any_of(w, [&](const std::string& p) { return na_tabela(tabela, p); });
}
bool todas(const Palavras& w, std::span<const std::string_view> tabela) {
    return std::ranges::all_of(w, [&](const std::string& p) { return na_tabela(tabela, p); });
}

bool tem_palavra_musica(const Tokens& t, Faixa f) {
    for (std::size_t p = f.inicio; p < f.fim; ++p) {
        if (na_tabela(PALAVRAS_MUSICA, t.toks[p].palavra)) return true;
    }
    return false;
}

struct Documento {
    bool todo_maiusculo = false;
    bool titulos_maiusculos = false;  // at least 2 upper-case lines
};

bool eh_titulo(const LinhasAnalisadas& la, std::size_t i, const Palavras& w, bool musica_na_linha,
               Documento doc) {
    const std::size_t n = w.size();
    if (n == 0) return false;
    const bool vocabulario = n < 8 && todas(w, SECOES) && !todas(w, ENCHIMENTO);
    const bool dois_pontos = text::trim(la.linhas[i]).ends_with(':') && n < 6;
    if (alguma(w, CABECALHO) || la.numerada[i]) return false;
    const bool musical = alguma(w, PALAVRAS_MUSICA) || alguma(w, SECAO_MUSICAL);
    if (doc.todo_maiusculo) return vocabulario || (dois_pontos && !musica_na_linha);
    const bool maiuscula = caixa_alta(la.linhas[i]) && n < 11;
    if (doc.titulos_maiusculos) return maiuscula;
    if (maiuscula) return true;
    if (vocabulario) return dois_pontos || musical || la.negrito[i];
    return dois_pontos && alguma(w, SECOES);
}

// With no song word and no section anywhere, the text is a plain list of songs.
bool lista_simples(const Secoes& s) {
    const bool musica = std::ranges::any_of(s.tem_musica, [](bool b) { return b; });
    const bool secao = std::ranges::any_of(s.eh_secao, [](bool b) { return b; });
    const bool palavra = std::ranges::any_of(s.palavras_secao, [](const Palavras& w) {
        return alguma(w, PALAVRAS_MUSICA) ||
               std::ranges::find(w, std::string_view("adoracao")) != w.end();
    });
    return !musica && !secao && !palavra;
}

std::vector<bool> zonas(const Secoes& s) {
    const std::size_t n = s.eh_secao.size();
    if (lista_simples(s)) return std::vector<bool>(n, true);
    std::vector<bool> zona(n, false);
    bool aberta = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (!s.eh_secao[i]) {
            zona[i] = aberta;
            continue;
        }
        bool anuncia = false;
        for (std::size_t j = i + 1; j < n && !s.eh_secao[j]; ++j)
            anuncia = anuncia || s.tem_musica[j];
        const Palavras& w = s.palavras_secao[i];
        aberta = !anuncia && (alguma(w, PALAVRAS_MUSICA) || alguma(w, ZONA_MUSICAL));
    }
    return zona;
}

}  // namespace

Secoes achar_secoes(const LinhasAnalisadas& la, const Tokens& t) {
    const std::size_t n = la.linhas.size();
    Secoes s;
    for (std::size_t i = 0; i < n; ++i) {
        s.palavras_secao.push_back(text::words(titulo_secao(la.linhas[i])));
        s.tem_musica.push_back(tem_palavra_musica(t, t.faixas[i]));
    }
    const std::size_t maiusculas = conta_caixa_alta(la.linhas);
    const Documento doc{documento_caixa_alta(la.linhas), maiusculas >= 2};
    for (std::size_t i = 0; i < n; ++i) {
        s.eh_secao.push_back(eh_titulo(la, i, s.palavras_secao[i], s.tem_musica[i], doc));
    }
    s.zona_musical = zonas(s);
    return s;
}

std::vector<textos::Parte> partes_da_liturgia(std::span<const std::string> linhas,
                                              const std::vector<bool>& eh_secao) {
    constexpr std::size_t MAX_LINHAS_PARTE = 40;
    std::vector<textos::Parte> out;
    for (std::size_t e = 0; e < linhas.size(); ++e) {
        if (!eh_secao[e]) continue;
        std::string conteudo = linhas[e];
        for (std::size_t j = e + 1; j < linhas.size() && !eh_secao[j] && j - e < MAX_LINHAS_PARTE;
             ++j) {
            conteudo += ' ';
            conteudo += linhas[j];
        }
        out.push_back(textos::Parte{titulo_secao(linhas[e]), e, std::move(conteudo)});
    }
    return out;
}

}  // namespace montar
