// The Bible readings of a liturgy (references that are readings, not passing
// mentions such as "Hino 45 – inspirado em Sl 23") and its service headers.
#include <algorithm>
#include <array>
#include <string>

#include "biblia.hpp"
#include "montar_passos.hpp"
#include "text.hpp"

namespace montar {
namespace {

// Words that announce a reading.
constexpr std::array<std::string_view, 17> PALAVRAS_LEITURA{
    "leitura", "leituras",   "texto",      "textos",    "biblica",  "biblico",
    "ler",     "versiculo",  "versiculos", "exposicao", "pregacao", "mensagem",
    "palavra", "responsiva", "alternada",  "sermao",    "chamada"};

// Words that may stand beside a reference in a reading line.
constexpr std::array<std::string_view, 16> CONTEXTO_LEITURA{
    "leitura", "biblica",    "texto",     "textos",    "base",       "ler", "e",        "de",
    "em",      "responsiva", "alternada", "versiculo", "versiculos", "cap", "capitulo", "salmo"};

// Times of day of a service.
constexpr std::array<std::string_view, 6> PERIODOS{"manha",      "tarde",    "noite",
                                                   "vespertino", "matutino", "noturno"};

bool alguma(const std::vector<std::string>& palavras, std::span<const std::string_view> tabela) {
    return std::ranges::any_of(palavras,
                               [&](const std::string& p) { return na_tabela(tabela, p); });
}

// The runs of letters, digits and numeric characters.
std::vector<std::string> palavras_corridas(std::string_view s) {
    std::vector<std::string> out;
    std::u32string atual;
    for (char32_t c : text::code_points(s)) {
        if (text::is_alnum(c)) {
            atual += c;
        } else if (!atual.empty()) {
            out.push_back(text::utf8(atual));
            atual.clear();
        }
    }
    if (!atual.empty()) out.push_back(text::utf8(atual));
    return out;
}

// Whether the rest of the line, the reference cut out, says something else.
bool outras_palavras(std::string_view c, const Ref& r, bool palavra_musica) {
    const std::string resto =
        std::string(c.substr(0, r.inicio)) + " " + std::string(c.substr(r.fim));
    for (const std::string& w : palavras_corridas(resto)) {
        if (!na_tabela(CONTEXTO_LEITURA, w) && !so_digitos_ascii(w) &&
            w.find('h') == std::string::npos) {
            return true;
        }
    }
    return palavra_musica;
}

bool eh_leitura(std::string_view c, const Ref& r, bool palavra_leitura, bool palavra_musica) {
    if (r.firme) return !palavra_musica || palavra_leitura || r.com_versos;
    return !outras_palavras(c, r, palavra_musica) || palavra_leitura || r.com_versos;
}

std::string com_cortes(std::string_view c, const std::vector<Ref>& cortes) {
    std::string out;
    std::size_t de = 0;
    for (const Ref& r : cortes) {
        out += c.substr(de, r.inicio - de);
        out += " | ";
        de = r.fim;
    }
    out += c.substr(de);
    return out;
}

}  // namespace

Leituras achar_leituras(std::span<const std::string> linhas) {
    Leituras out;
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        const std::string c = limpar_linha_referencias(linhas[i]);
        const std::vector<std::string> palavras = text::words(linhas[i]);
        const bool palavra_leitura = alguma(palavras, PALAVRAS_LEITURA);
        const bool palavra_musica = alguma(palavras, PALAVRAS_MUSICA);
        std::vector<Ref> cortes;
        for (const Ref& r : achar_referencias(c, palavra_leitura)) {
            if (!eh_leitura(c, r, palavra_leitura, palavra_musica)) continue;
            out.leituras.push_back(Leitura{r, i, linhas[i]});
            cortes.push_back(r);
        }
        out.sem_referencias.push_back(cortes.empty() ? linhas[i] : com_cortes(c, cortes));
    }
    return out;
}

ItemLeitura item_leitura(const Leitura& l) {
    const Ref& r = l.ref;
    ItemLeitura it{r.livro, r.cap, r.de, r.de != 0 ? r.ate : 0, {}, l.texto, l.linha};
    it.nome = std::string(biblia::LIVROS[r.livro - 1].nome) + " " + std::to_string(it.cap);
    if (it.de != 0) it.nome += "." + std::to_string(it.de);
    if (it.de != 0 && it.ate > it.de) it.nome += "-" + std::to_string(it.ate);
    return it;
}

namespace {

// A word after "culto" that tells a time: a period, "19h", "10h30".
bool diz_horario(std::string_view w) {
    if (na_tabela(PERIODOS, w)) return true;
    if (w.ends_with('h')) {
        const std::string_view antes = w.substr(0, w.size() - 1);
        if (std::ranges::all_of(antes, [](char c) { return c >= '0' && c <= '9'; })) return true;
    }
    return w.find('h') != std::string_view::npos && w.front() >= '0' && w.front() <= '9';
}

bool cabecalho_de_culto(std::string_view linha) {
    const std::vector<std::string> w = text::words(linha);
    const auto culto = std::ranges::find(w, "culto");
    if (culto == w.end()) return false;
    const std::size_t p = static_cast<std::size_t>(culto - w.begin());
    if (w.size() > 8 || p > 2) return false;
    if (std::any_of(culto + 1, w.end(), [](const std::string& x) { return diz_horario(x); })) {
        return true;
    }
    if (p > 0 && w[p - 1].front() >= '0' && w[p - 1].front() <= '9') return true;
    return linha.find("19h") != std::string_view::npos ||
           linha.find("10h") != std::string_view::npos;
}

}  // namespace

std::vector<Culto> achar_cultos(std::span<const std::string> linhas) {
    std::vector<Culto> out;
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        if (cabecalho_de_culto(linhas[i])) out.push_back(Culto{titulo_secao(linhas[i]), i});
    }
    if (out.size() < 2) return {};
    for (std::size_t k = 0; k + 1 < out.size(); ++k) out[k].ate = out[k + 1].linha;
    out.back().ate = FIM_DO_TEXTO;
    out.front().linha = 0;
    return out;
}

}  // namespace montar
