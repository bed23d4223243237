// The liturgy as one stream of normalised words cut into phrases: a line often
// holds several things ("Cântico 45 | Leitura: Sl 23 – Oração") and a song title
// must not be matched across a separator.
#include <algorithm>
#include <array>
#include <numeric>
#include <optional>

#include "assembly/montar/montar_passos.hpp"
#include "foundation/text.hpp"

namespace montar {

bool so_digitos_ascii(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

std::string_view sem_finais(std::string_view s, std::span<const std::string_view> finais) {
    for (bool tirou = true; tirou && !s.empty();) {
        tirou = false;
        for (std::string_view f : finais) {
            if (s.ends_with(f)) {
                s.remove_suffix(f.size());
                tirou = true;
            }
        }
    }
    return s;
}

bool eh_separador(std::string_view w) {
    return w == "-" || w == "–" || w == "|";
}

bool comeca_maiuscula(std::string_view w) {
    const std::u32string cs = text::code_points(w.substr(0, std::min<std::size_t>(w.size(), 4)));
    if (cs.empty()) return false;
    const char32_t c = cs.front();
    return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && text::is_upper(c));
}

// Whether word k is a list number written inside the line ("2.", "3)", "4 -").
bool numero_de_lista(const std::vector<std::string>& w, std::size_t k) {
    static constexpr std::array<std::string_view, 7> MARCAS{".", ")", "º", "ª", "-", "–", ":"};
    const std::string_view t = sem_finais(w[k], MARCAS);
    if (t.empty() || t.size() > 2 || !so_digitos_ascii(t)) return false;
    return t.size() < w[k].size() || (k + 1 < w.size() && eh_separador(w[k + 1]));
}

// A list number that stands where an item starts becomes a separator.
bool vira_separador(const std::vector<std::string>& w, std::size_t k) {
    if (k == 0) return true;
    const bool marca = w[k].ends_with('.') || w[k].ends_with(')');
    if (marca && k + 1 < w.size() && comeca_maiuscula(w[k + 1])) return true;
    return eh_separador(w[k - 1]);
}

std::string sem_numeros_de_lista(const std::vector<std::string>& w) {
    std::string out;
    for (std::size_t k = 0; k < w.size(); ++k) {
        if (numero_de_lista(w, k) && vira_separador(w, k)) {
            out += " | ";
        } else {
            out += ' ';
            out += w[k];
        }
    }
    return out;
}

// The normalised words of a phrase; a bare number after a song word is a count
// or a page, not part of a title ("Cântico 45"), unless a hymn mark precedes it.
std::vector<std::string> palavras_da_frase(std::string_view frase) {
    std::vector<std::string> p = text::words(frase);
    if (p.size() >= 2 && !na_tabela(MARCAS_HINO, p[p.size() - 2]) && so_digitos_ascii(p.back()) &&
        std::ranges::any_of(p,
                            [](const std::string& w) { return na_tabela(PALAVRAS_MUSICA, w); })) {
        p.pop_back();
    }
    return p;
}

std::string limpa(std::string_view linha) {
    return tira_parenteses_cifras(tira_horarios(linha));
}

}  // namespace

void cortar_em(std::vector<std::string>& pecas, std::string_view sep) {
    std::vector<std::string> out;
    for (const std::string& p : pecas) {
        std::size_t inicio = 0;
        for (std::size_t f = p.find(sep); f != std::string::npos; f = p.find(sep, inicio)) {
            out.push_back(p.substr(inicio, f - inicio));
            inicio = f + sep.size();
        }
        out.push_back(p.substr(inicio));
    }
    pecas = std::move(out);
}

std::string aparar_simbolos(std::string_view s) {
    const std::u32string cs = text::code_points(s);
    std::size_t a = 0, b = cs.size();
    while (a < b && !text::is_alnum(cs[a])) ++a;
    while (b > a && !text::is_alnum(cs[b - 1])) --b;
    return text::utf8(std::u32string_view(cs).substr(a, b - a));
}

std::string juntar_palavras(std::span<const std::string> palavras) {
    std::string out;
    for (const std::string& p : palavras) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

std::vector<std::string> frases_da_linha(std::string_view linha) {
    std::vector<std::string> pecas{sem_numeros_de_lista(text::split_ws(limpa(linha)))};
    for (std::string_view sep : {"|", ":", "•", ";", "/", " - ", " – ", " -- "}) {
        cortar_em(pecas, sep);
    }
    return pecas;
}

Tokens tokenizar(std::span<const std::string> sem_referencias) {
    Tokens t;
    t.fronteiras.push_back(false);
    for (std::size_t i = 0; i < sem_referencias.size(); ++i) {
        const std::size_t inicio = t.toks.size();
        for (const std::string& frase : frases_da_linha(sem_referencias[i])) {
            std::vector<std::string> palavras = palavras_da_frase(frase);
            if (palavras.empty()) continue;
            t.fronteiras[t.toks.size()] = true;
            for (std::string& p : palavras) {
                t.toks.push_back(Tok{std::move(p), i});
                t.fronteiras.push_back(false);
            }
            t.fronteiras[t.toks.size()] = true;
        }
        t.faixas.push_back(Faixa{inicio, t.toks.size()});
    }
    for (std::size_t p = 0; p < t.toks.size(); ++p) {
        const auto [it, novo] =
            t.numeros.try_emplace(t.toks[p].palavra, static_cast<std::uint32_t>(t.posicoes.size()));
        if (novo) t.posicoes.emplace_back();
        t.posicoes[it->second].push_back(p);
        t.ids.push_back(it->second);
    }
    return t;
}

namespace {

LinhaEscrita ler_escrita(std::string_view linha) {
    LinhaEscrita l;
    l.escritas = text::split_ws(limpa(linha));
    for (std::size_t j = 0; j < l.escritas.size(); ++j) {
        for (std::string& w : text::words(l.escritas[j])) {
            l.pecas.push_back(std::move(w));
            l.de_qual.push_back(j);
        }
    }
    l.ordem.resize(l.pecas.size());
    std::iota(l.ordem.begin(), l.ordem.end(), std::size_t{0});
    std::ranges::stable_sort(l.ordem, {},
                             [&](std::size_t p) -> const std::string& { return l.pecas[p]; });
    return l;
}

bool em_sequencia(std::span<const std::string> pecas, std::size_t q,
                  std::span<const std::string> alvo) {
    return std::equal(alvo.begin(), alvo.end(), pecas.begin() + static_cast<std::ptrdiff_t>(q));
}

// The first place where `alvo` stands in a row among the line's words. Only the places
// of its word that the line holds least are tried.
std::optional<std::size_t> primeira(const LinhaEscrita& l, std::span<const std::string> alvo) {
    auto pela_palavra = [&](std::size_t p) -> const std::string& { return l.pecas[p]; };
    std::span<const std::size_t> lugares;
    std::size_t k = 0;
    for (std::size_t j = 0; j < alvo.size(); ++j) {
        const auto faixa = std::ranges::equal_range(l.ordem, alvo[j], {}, pela_palavra);
        if (faixa.empty()) return std::nullopt;
        if (j == 0 || faixa.size() < lugares.size()) {
            lugares = std::span(faixa.begin(), faixa.end());
            k = j;
        }
    }
    for (const std::size_t p : lugares) {  // ascending: the same word sorted by position
        if (p < k) continue;
        const std::size_t q = p - k;
        if (q + alvo.size() > l.pecas.size()) break;
        if (em_sequencia(l.pecas, q, alvo)) return q;
    }
    return std::nullopt;
}

std::optional<std::size_t> primeira_em_ordem(std::span<const std::string> pecas,
                                             std::span<const std::string> alvo) {
    for (std::size_t q = 0; q + alvo.size() <= pecas.size(); ++q)
        if (em_sequencia(pecas, q, alvo)) return q;
    return std::nullopt;
}

std::string trecho(const LinhaEscrita& l, std::size_t q, std::size_t n) {
    const std::size_t de = l.de_qual[q], ate = l.de_qual[q + n - 1];
    return aparar_simbolos(juntar_palavras(std::span(l.escritas).subspan(de, ate - de + 1)));
}

}  // namespace

Escritos::Escritos(std::span<const std::string> linhas) : linhas_(linhas), lidas_(linhas.size()) {}

const LinhaEscrita& Escritos::linha(std::size_t i) const {
    if (!lidas_[i]) lidas_[i] = ler_escrita(linhas_[i]);
    return *lidas_[i];
}

std::string Escritos::de(std::span<const Tok> toks, std::size_t a, std::size_t b) const {
    std::vector<std::string> alvo;
    for (std::size_t p = a; p < b; ++p) alvo.push_back(toks[p].palavra);
    if (alvo.empty()) return {};
    if (toks[a].linha == toks[b - 1].linha) {
        const LinhaEscrita& l = linha(toks[a].linha);
        if (const auto q = primeira(l, alvo)) return trecho(l, *q, alvo.size());
        return juntar_palavras(alvo);
    }
    // A span over lines: the written words of its lines one after the other.
    LinhaEscrita juntas;
    for (std::size_t p = a; p < b; ++p) {
        if (p > a && toks[p].linha == toks[p - 1].linha) continue;
        const LinhaEscrita& l = linha(toks[p].linha);
        const std::size_t antes = juntas.escritas.size();
        juntas.escritas.insert(juntas.escritas.end(), l.escritas.begin(), l.escritas.end());
        juntas.pecas.insert(juntas.pecas.end(), l.pecas.begin(), l.pecas.end());
        for (std::size_t j : l.de_qual) juntas.de_qual.push_back(antes + j);
    }
    if (const auto q = primeira_em_ordem(juntas.pecas, alvo))
        return trecho(juntas, *q, alvo.size());
    return juntar_palavras(alvo);
}

std::string escrito_original(std::span<const std::string> linhas, std::span<const Tok> toks,
                             std::size_t a, std::size_t b) {
    return Escritos(linhas).de(toks, a, b);
}

}  // namespace montar
