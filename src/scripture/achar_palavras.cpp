// Word-level matchers of the citation detector: numbers in words, the one-edit test,
// the snapping of a word to a number word, and the approximation of book words.
#include <algorithm>
#include <vector>

#include "scripture/achar.hpp"

namespace achar {

namespace {

using sv = std::string_view;

bool so_digitos(sv w) {
    return !w.empty() &&
           std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A word of `longa` with one character taken out gives `curta`.
bool uma_a_menos(sv longa, sv curta) {
    std::size_t i = 0;
    while (i < curta.size() && longa[i] == curta[i]) ++i;
    return longa.substr(i + 1) == curta.substr(i);
}

struct Trecho {
    std::size_t em_a = 0;
    std::size_t em_b = 0;
    std::size_t tamanho = 0;
};

// The longest common run; ties go to the earliest in a, then in b.
Trecho maior_trecho(sv a, sv b) {
    Trecho melhor;
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j) {
            std::size_t n = 0;
            while (i + n < a.size() && j + n < b.size() && a[i + n] == b[j + n]) ++n;
            if (n > melhor.tamanho) melhor = Trecho{i, j, n};
        }
    }
    return melhor;
}

double semelhanca(sv a, sv b) {
    return 2.0 * static_cast<double>(letras_em_comum(a, b)) /
           static_cast<double>(a.size() + b.size());
}

}  // namespace

std::optional<uint32_t> valor_da_palavra(std::span<const Valor> tabela, sv palavra) {
    for (const Valor& v : tabela)
        if (v.palavra == palavra) return v.valor;
    return std::nullopt;
}

std::optional<Numero> numero_na_posicao(std::span<const std::string> palavras, std::size_t i) {
    auto em = [&](std::size_t k) -> std::optional<sv> {
        if (k < palavras.size()) return sv(palavras[k]);
        return std::nullopt;
    };
    uint32_t total = 0;
    std::size_t lugar = i;
    if (const auto w = em(i); w && valor_da_palavra(vocab::CENTENAS, *w)) {
        total = 100;
        if (*w == "cem") return Numero{100, 1};
        lugar = i + 1;
        if (em(i + 1) == "e") lugar = i + 2;
    }
    if (const auto w = em(lugar)) {
        if (const auto teen = valor_da_palavra(vocab::DEZENAS_10, *w))
            return Numero{total + *teen, lugar - i + 1};
        if (const auto dezena = valor_da_palavra(vocab::DEZENAS, *w)) {
            total += *dezena;
            if (em(lugar + 1) == "e") {
                if (const auto u = em(lugar + 2)) {
                    if (const auto unidade = valor_da_palavra(vocab::UNIDADES, *u))
                        return Numero{total + *unidade, lugar - i + 3};
                }
            }
            return Numero{total, lugar - i + 1};
        }
        if (const auto unidade = valor_da_palavra(vocab::UNIDADES, *w))
            return Numero{total + *unidade, lugar - i + 1};
    }
    if (total != 0) return Numero{100, lugar - i};
    return std::nullopt;
}

std::vector<std::string> numero_por_extenso(uint32_t n) {
    if (n < 20) return {std::string(vocab::FALA_UNIDADES[n])};
    if (n < 100) {
        std::vector<std::string> out{std::string(vocab::FALA_DEZENAS[n / 10 - 2])};
        if (n % 10 != 0) {
            out.emplace_back("e");
            out.emplace_back(vocab::FALA_UNIDADES[n % 10]);
        }
        return out;
    }
    if (n == 100) return {"cem"};
    if (n < 1000) {
        std::vector<std::string> out{std::string(vocab::FALA_CENTENAS[n / 100 - 1])};
        if (n % 100 != 0) {
            out.emplace_back("e");
            for (std::string& w : numero_por_extenso(n % 100)) out.push_back(std::move(w));
        }
        return out;
    }
    return {std::to_string(n)};
}

bool parece_palavra(sv a, sv b) {
    if (a == b) return true;
    if (a.size() == b.size()) {
        std::size_t diferentes = 0;
        for (std::size_t i = 0; i < a.size(); ++i) diferentes += a[i] != b[i];
        return diferentes == 1;
    }
    if (a.size() == b.size() + 1) return uma_a_menos(a, b);
    if (b.size() == a.size() + 1) return uma_a_menos(b, a);
    return false;
}

std::string fix_word(sv w) {
    if (w.size() <= 3) return std::string(w);
    for (std::span<const Valor> tabela :
         {vocab::UNIDADES, vocab::DEZENAS_10, vocab::DEZENAS, vocab::CENTENAS}) {
        for (const Valor& v : tabela)
            if (v.palavra.size() > 3 && parece_palavra(w, v.palavra)) return std::string(v.palavra);
    }
    for (std::span<const sv> lista : {vocab::CAPITULO, vocab::VERSICULO}) {
        for (sv c : lista)
            if (c.size() > 3 && parece_palavra(w, c)) return std::string(c);
    }
    return std::string(w);
}

std::size_t letras_em_comum(sv a, sv b) {
    if (a.empty() || b.empty()) return 0;
    const Trecho t = maior_trecho(a, b);
    if (t.tamanho == 0) return 0;
    return t.tamanho + letras_em_comum(a.substr(0, t.em_a), b.substr(0, t.em_b)) +
           letras_em_comum(a.substr(t.em_a + t.tamanho), b.substr(t.em_b + t.tamanho));
}

std::optional<sv> livro_aproximado(sv w) {
    if (const Par* p = vocab::par_de(vocab::INGLES, w)) return p->para;
    if (vocab::eh_simples(w)) {
        for (sv s : vocab::simples())
            if (s == w) return s;
    }
    if (w.size() <= 3 || vocab::contem(vocab::BLOQUEADAS, w)) return std::nullopt;
    std::optional<sv> melhor;
    double nota = 0.0;
    for (sv s : vocab::simples()) {
        const std::size_t distancia =
            s.size() > w.size() ? s.size() - w.size() : w.size() - s.size();
        if (s.front() != w.front() || distancia > 4) continue;
        const double r = semelhanca(w, s);
        if (r > nota) {
            nota = r;
            melhor = s;
        }
    }
    if (!melhor) return std::nullopt;
    if (nota >= (w.size() < 6 ? 0.86 : 0.80)) return melhor;
    const bool prefixo =
        w.size() >= 5 && melhor->size() >= 5 && w.substr(0, 5) == melhor->substr(0, 5);
    if (w.size() != 4 && prefixo && nota >= 0.6 && melhor->size() + 1 >= w.size()) return melhor;
    return std::nullopt;
}

bool eh_livro(sv w) {
    if (w == "salmo" || w == "salmos") return true;
    const auto livro = livro_aproximado(w);
    return livro && *livro != "numeros";
}

bool eh_numero(sv w) {
    if (so_digitos(w)) return true;
    const auto numeros = vocab::NUMEROS.first(vocab::NUMEROS.size() - 1);
    return vocab::contem(numeros, w) || vocab::par_de(vocab::ORDINAIS, w) != nullptr;
}

}  // namespace achar
