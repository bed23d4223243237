// The analysis of a whole liturgy: every step reads only what the steps before
// it produced, and nothing survives the call.
#include <algorithm>

#include "assembly/montar/montar_passos.hpp"
#include "foundation/text.hpp"

namespace montar {
namespace {

// An item waiting for its place: ordered by line, then by token position.
struct Pendente {
    std::size_t linha = 0;
    std::size_t tok = 0;
    Item item;
};

std::vector<Pendente> itens_de_musica(const Leitor& l, std::vector<bool>& linhas_com_musica) {
    std::vector<Pendente> out;
    for (const Grupo& g : agrupar(buscar_musicas(l))) {
        for (std::size_t p = g.achado.inicio; p < g.achado.fim; ++p) {
            linhas_com_musica[l.t.toks[p].linha] = true;
        }
        const std::size_t linha = l.t.toks[g.achado.inicio].linha;
        out.push_back(Pendente{linha, g.achado.inicio, item_do_grupo(l, g)});
    }
    return out;
}

void titulos_sem_musica(const Leitor& l, const std::vector<bool>& linhas_com_musica,
                        const std::vector<Leitura>& leituras, std::vector<Pendente>& out) {
    std::vector<bool> com_leitura(l.la.linhas.size(), false);
    for (const Leitura& r : leituras) com_leitura[r.linha] = true;
    for (std::size_t i = 0; i < l.la.linhas.size(); ++i) {
        if (linhas_com_musica[i] || l.s.eh_secao[i] || l.t.faixas[i].vazia()) continue;
        if (com_leitura[i] && !l.s.tem_musica[i]) continue;
        if (auto item = titulo_sem_musica(l, i)) {
            out.push_back(Pendente{i, l.t.faixas[i].inicio, std::move(*item)});
        }
    }
}

// A section title is shown only when some item lies between it and the next one.
std::vector<Item> montar_itens(const Leitor& l, std::vector<Pendente> pendentes) {
    std::ranges::stable_sort(pendentes, [](const Pendente& a, const Pendente& b) {
        return std::pair(a.linha, a.tok) < std::pair(b.linha, b.tok);
    });
    std::vector<std::size_t> secoes;
    for (std::size_t i = 0; i < l.s.eh_secao.size(); ++i) {
        if (l.s.eh_secao[i]) secoes.push_back(i);
    }
    std::vector<Item> itens;
    std::size_t k = 0;
    for (std::size_t n = 0; n < secoes.size(); ++n) {
        const std::size_t s = secoes[n];
        while (k < pendentes.size() && pendentes[k].linha < s)
            itens.push_back(std::move(pendentes[k++].item));
        const auto depois =
            std::find_if(pendentes.begin() + static_cast<std::ptrdiff_t>(k), pendentes.end(),
                         [&](const Pendente& p) { return p.linha > s; });
        const bool antes_da_proxima =
            n + 1 == secoes.size() || (depois != pendentes.end() && depois->linha < secoes[n + 1]);
        if (depois != pendentes.end() && antes_da_proxima) {
            itens.push_back(ItemSecao{titulo_secao(l.la.linhas[s]), s});
        }
    }
    for (; k < pendentes.size(); ++k) itens.push_back(std::move(pendentes[k].item));
    return itens;
}

// Catechism questions and the like, found in the raw lines; their line numbers
// must be those of the analysed lines, so both must be the same lines.
std::vector<textos::Texto> textos_prontos(std::string_view texto, const LinhasAnalisadas& la,
                                          const std::vector<bool>& eh_secao) {
    std::vector<std::string> brutas;
    std::size_t inicio = 0;
    while (inicio <= texto.size()) {
        std::size_t fim = texto.find('\n', inicio);
        if (fim == std::string_view::npos) fim = texto.size();
        std::string_view linha = texto.substr(inicio, fim - inicio);
        if (linha.ends_with('\r')) linha.remove_suffix(1);
        if (conta_letras(linha) > 0 && conta_letras(palavras_token(linha)) > 0) {
            brutas.emplace_back(text::trim(linha));
        }
        inicio = fim + 1;
    }
    if (brutas.size() != la.linhas.size()) return {};
    std::vector<std::size_t> secoes;
    for (std::size_t i = 0; i < eh_secao.size(); ++i) {
        if (eh_secao[i]) secoes.push_back(i);
    }
    return textos::na_liturgia(brutas, secoes);
}

// The number with a dot between thousands, as it is written in Portuguese.
std::string milhares(std::size_t n) {
    std::string digitos = std::to_string(n), out;
    for (std::size_t k = 0; k < digitos.size(); ++k) {
        if (k > 0 && (digitos.size() - k) % 3 == 0) out += '.';
        out += digitos[k];
    }
    return out;
}

// A character is a UTF-8 sequence: every byte but the continuation bytes starts one.
std::size_t caracteres(std::string_view texto) {
    return static_cast<std::size_t>(std::ranges::count_if(
        texto, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<std::string> recusa(std::size_t n) {
    if (n <= MAX_CARACTERES) return std::nullopt;
    return "Texto grande demais: " + milhares(n) + " caracteres, e o Montar culto lê até " +
           milhares(MAX_CARACTERES) + ". Cole só a liturgia e os textos do culto.";
}

}  // namespace

std::optional<std::string> grande_demais(std::string_view texto) {
    // No text has more characters than bytes.
    if (texto.size() <= MAX_CARACTERES) return std::nullopt;
    return recusa(caracteres(texto));
}

std::optional<std::string> grande_demais(std::span<const std::string> textos) {
    std::size_t n = 0;
    for (const std::string& t : textos) n += caracteres(t);
    return recusa(n);
}

Analise analisar(std::string_view texto, std::span<const Musica> biblioteca) {
    const Biblioteca bib = Biblioteca::nova(biblioteca);
    const LinhasAnalisadas la = linhas_analisadas(texto);
    const Leituras leituras = achar_leituras(la.linhas);
    const Tokens t = tokenizar(leituras.sem_referencias);
    const Secoes s = achar_secoes(la, t);
    const std::vector<Classes> chaves = classes_das_chaves(bib);
    const Escritos escritos(la.linhas);
    const Leitor l{bib, la, t, s, chaves, escritos};

    std::vector<bool> linhas_com_musica(la.linhas.size(), false);
    std::vector<Pendente> pendentes = itens_de_musica(l, linhas_com_musica);
    titulos_sem_musica(l, linhas_com_musica, leituras.leituras, pendentes);
    for (const Leitura& r : leituras.leituras) {
        pendentes.push_back(Pendente{r.linha, t.faixas[r.linha].inicio, item_leitura(r)});
    }

    Analise a;
    a.itens = montar_itens(l, std::move(pendentes));
    a.cultos = achar_cultos(la.linhas);
    a.partes = partes_da_liturgia(la.linhas, s.eh_secao);
    a.textos = textos_prontos(texto, la, s.eh_secao);
    a.linhas = la.linhas.size();
    return a;
}

}  // namespace montar
