// The Bible readings of a liturgy (references that are readings, not passing
// mentions such as "Hino 45 – inspirado em Sl 23") and its service headers.
#include <algorithm>
#include <array>
#include <string>

#include "assembly/montar/montar_passos.hpp"
#include "bible/biblia.hpp"
#include "foundation/text.hpp"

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

// The bytes of a code point in UTF-8.
std::size_t bytes_utf8(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// A line's words (the runs of letters, digits and numeric characters), read once, so that
// each reference asks in constant time whether the rest of the line, the reference cut
// out, holds a word that says something else: a word not in CONTEXTO_LEITURA, not made only
// of ASCII digits and without the letter "h". The rest is the line before the reference, a
// blank, and the line after it: a word the reference cuts keeps only its outer part.
// The line is well-formed UTF-8 (a cleaned line).
class RestoDaLinha {
  public:
    explicit RestoDaLinha(std::string_view c) : c_(c) {
        nao_digitos_.reserve(c.size() + 1);
        hs_.reserve(c.size() + 1);
        nao_digitos_.push_back(0);
        hs_.push_back(0);
        for (char b : c) {
            nao_digitos_.push_back(nao_digitos_.back() + (b < '0' || b > '9'));
            hs_.push_back(hs_.back() + (b == 'h'));
        }
        constexpr std::size_t fora = std::string_view::npos;  // not inside a word
        std::size_t pos = 0, inicio = fora;
        for (char32_t cp : text::code_points(c)) {
            if (text::is_alnum(cp)) {
                if (inicio == fora) inicio = pos;
            } else if (inicio != fora) {
                corridas_.push_back({inicio, pos});
                inicio = fora;
            }
            pos += bytes_utf8(cp);
        }
        if (inicio != fora) corridas_.push_back({inicio, pos});
        outras_antes_.reserve(corridas_.size() + 1);
        outras_antes_.push_back(0);
        for (const auto& [a, b] : corridas_)
            outras_antes_.push_back(outras_antes_.back() + outra(a, b));
    }

    bool outras(std::size_t inicio, std::size_t fim) const {
        // Words wholly before the reference, and the one it cuts at its start.
        const auto antes = std::ranges::partition_point(
            corridas_,
            [&](const std::pair<std::size_t, std::size_t>& r) { return r.second <= inicio; });
        const auto k = static_cast<std::size_t>(antes - corridas_.begin());
        if (outras_antes_[k] > 0) return true;
        if (k < corridas_.size() && corridas_[k].first < inicio &&
            outra(corridas_[k].first, inicio))
            return true;
        // Words wholly after it, and the one it cuts at its end.
        const auto depois = std::ranges::partition_point(
            corridas_, [&](const std::pair<std::size_t, std::size_t>& r) { return r.first < fim; });
        const auto j = static_cast<std::size_t>(depois - corridas_.begin());
        if (outras_antes_.back() - outras_antes_[j] > 0) return true;
        return j > 0 && corridas_[j - 1].second > fim && outra(fim, corridas_[j - 1].second);
    }

  private:
    // Whether the word c[a, b) says something else.
    bool outra(std::size_t a, std::size_t b) const {
        if (a >= b) return false;
        return nao_digitos_[b] - nao_digitos_[a] > 0 && hs_[b] == hs_[a] &&
               !na_tabela(CONTEXTO_LEITURA, c_.substr(a, b - a));
    }

    std::string_view c_;
    std::vector<std::pair<std::size_t, std::size_t>> corridas_;  // [begin, end) in bytes
    std::vector<std::size_t> outras_antes_;  // of the first k words, how many say something else
    std::vector<std::size_t> nao_digitos_;   // bytes before i that are not ASCII digits
    std::vector<std::size_t> hs_;            // letters "h" before i
};

bool eh_leitura(const RestoDaLinha& resto, const Ref& r, bool palavra_leitura,
                bool palavra_musica) {
    if (r.firme) return !palavra_musica || palavra_leitura || r.com_versos;
    const bool outras_palavras = resto.outras(r.inicio, r.fim) || palavra_musica;
    return !outras_palavras || palavra_leitura || r.com_versos;
}

// What a reading keeps of its line: the line itself, or, from a line longer than any
// liturgy line, the cleaned text around the reference, marked where it was cut.
std::string escrito_da_leitura(const std::string& linha, std::string_view c, const Ref& r) {
    if (linha.size() <= MAX_ESCRITO_LEITURA) return linha;
    constexpr std::size_t margem = (MAX_ESCRITO_LEITURA - 40) / 2;
    std::size_t de = r.inicio > margem ? r.inicio - margem : 0;
    std::size_t ate = std::min(c.size(), r.fim + margem);
    // The cleaned line is ASCII apart from letters: step to the nearest blanks.
    while (de > 0 && de < r.inicio && c[de - 1] != ' ') ++de;
    while (ate < c.size() && ate > r.fim && c[ate] != ' ') --ate;
    std::string out = de > 0 ? "… " : "";
    out += text::trim(c.substr(de, ate - de));
    if (ate < c.size()) out += " …";
    return out;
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
        const std::vector<Ref> refs = achar_referencias(c, palavra_leitura);
        if (refs.empty()) {
            out.sem_referencias.push_back(linhas[i]);
            continue;
        }
        const RestoDaLinha resto(c);
        for (const Ref& r : refs) {
            if (!eh_leitura(resto, r, palavra_leitura, palavra_musica)) continue;
            out.leituras.push_back(Leitura{r, i, escrito_da_leitura(linhas[i], c, r)});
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
