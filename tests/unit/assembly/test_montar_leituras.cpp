#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "assembly/montar/montar_passos.hpp"
#include "foundation/text.hpp"

namespace {

// The names of the readings found in one line.
std::vector<std::string> leituras_de(const std::string& linha) {
    const std::vector<std::string> linhas{linha};
    std::vector<std::string> out;
    for (const montar::Leitura& l : montar::achar_leituras(linhas).leituras) {
        out.push_back(montar::item_leitura(l).nome);
    }
    return out;
}

TEST(MontarLeituras, WhichReferencesAreReadings) {
    struct Caso {
        std::string linha;
        std::vector<std::string> nomes;
    };
    const Caso casos[] = {
        {"Leitura Bíblica: Romanos 12.1-2", {"Romanos 12.1-2"}},
        {"Leitura: Sl 23", {"Salmos 23"}},
        {"Sl 23", {"Salmos 23"}},  // nothing else on the line
        // A blank alone separates chapter and verse only on a reading line.
        {"Leitura: Sl 23 4", {"Salmos 23.4"}},
        {"Sl 23 4", {"Salmos 23"}},
        // A song line: a loose abbreviation without verses is a mention ...
        {"Hino 45 – Sl 23", {}},
        {"Hino 45 (Sl 23)", {}},
        // ... unless it names verses.
        {"Hino 45 – Sl 23.1-6", {"Salmos 23.1-6"}},
        // A firm book name on a song line is a mention without verses.
        {"Cântico: Salmo 23 - Romanos 8", {}},
        {"Romanos 8 e Salmo 23", {"Romanos 8", "Salmos 23"}},
        // Other words beside a loose abbreviation make it a passing mention.
        {"Os 3 pastores cantarão", {}},
        {"Jo 3.16 e 1 Co 13.4-7", {"João 3.16", "1 Coríntios 13.4-7"}},
        {"Leitura: Jo 3.16-16", {"João 3.16"}},
    };
    for (const auto& c : casos) EXPECT_EQ(leituras_de(c.linha), c.nomes) << c.linha;
}

TEST(MontarLeituras, ItemFieldsAndCutLines) {
    const std::vector<std::string> linhas{"Louvor", "Hino 45 – Sl 23.1-6 – Castelo Forte",
                                          "Hino 45 (Sl 23)", "Leitura: Sl 23"};
    const montar::Leituras l = montar::achar_leituras(linhas);
    ASSERT_EQ(l.leituras.size(), 2u);
    const montar::ItemLeitura a = montar::item_leitura(l.leituras[0]);
    EXPECT_EQ(a, (montar::ItemLeitura{19, 23, 1, 6, "Salmos 23.1-6", linhas[1], 1}));
    const montar::ItemLeitura b = montar::item_leitura(l.leituras[1]);
    EXPECT_EQ(b, (montar::ItemLeitura{19, 23, 0, 0, "Salmos 23", linhas[3], 3}));
    ASSERT_EQ(l.sem_referencias.size(), 4u);
    // Lines without a reading stay as they were; a reading becomes a separator.
    EXPECT_EQ(l.sem_referencias[0], "Louvor");
    EXPECT_EQ(l.sem_referencias[2], "Hino 45 (Sl 23)");
    EXPECT_EQ(l.sem_referencias[1].find("23"), std::string::npos);
    const montar::Tokens t = montar::tokenizar(l.sem_referencias);
    std::vector<std::string> palavras;
    for (std::size_t p = t.faixas[1].inicio; p < t.faixas[1].fim; ++p) {
        palavras.push_back(t.toks[p].palavra);
    }
    EXPECT_EQ(palavras, (std::vector<std::string>{"hino", "45", "castelo", "forte"}));
}

// The rule of readings as written, word by word: the rest of the line rebuilt and split
// for every reference. The analysis must find the same readings and cut the same lines.
struct Oraculo {
    static constexpr std::string_view LEITURA[] = {
        "leitura", "leituras",   "texto",      "textos",    "biblica",  "biblico",
        "ler",     "versiculo",  "versiculos", "exposicao", "pregacao", "mensagem",
        "palavra", "responsiva", "alternada",  "sermao",    "chamada"};
    static constexpr std::string_view CONTEXTO[] = {
        "leitura",    "biblica", "texto",    "textos",     "base",      "ler",
        "e",          "de",      "em",       "responsiva", "alternada", "versiculo",
        "versiculos", "cap",     "capitulo", "salmo"};

    static bool alguma(const std::vector<std::string>& w, std::span<const std::string_view> t) {
        return std::ranges::any_of(w,
                                   [&](const std::string& p) { return montar::na_tabela(t, p); });
    }

    static bool outras(const std::string& c, const montar::Ref& r, bool musica) {
        const std::string resto = c.substr(0, r.inicio) + " " + c.substr(r.fim);
        std::u32string atual;
        std::vector<std::string> palavras;
        for (char32_t x : text::code_points(resto + " ")) {
            if (text::is_alnum(x)) {
                atual += x;
            } else if (!atual.empty()) {
                palavras.push_back(text::utf8(atual));
                atual.clear();
            }
        }
        for (const std::string& w : palavras)
            if (!montar::na_tabela(CONTEXTO, w) && !montar::so_digitos_ascii(w) &&
                w.find('h') == std::string::npos)
                return true;
        return musica;
    }

    // (ref, line) of every reading, and the cut lines.
    static std::pair<std::vector<std::pair<montar::Ref, std::size_t>>, std::vector<std::string>>
    leituras(const std::vector<std::string>& linhas) {
        std::vector<std::pair<montar::Ref, std::size_t>> out;
        std::vector<std::string> cortadas;
        for (std::size_t i = 0; i < linhas.size(); ++i) {
            const std::string c = montar::limpar_linha_referencias(linhas[i]);
            const std::vector<std::string> w = text::words(linhas[i]);
            const bool leitura = alguma(w, LEITURA), musica = alguma(w, montar::PALAVRAS_MUSICA);
            std::string cortada;
            std::size_t de = 0;
            for (const montar::Ref& r : montar::achar_referencias(c, leitura)) {
                const bool sim = r.firme ? !musica || leitura || r.com_versos
                                         : !outras(c, r, musica) || leitura || r.com_versos;
                if (!sim) continue;
                out.emplace_back(r, i);
                cortada += c.substr(de, r.inicio - de) + " | ";
                de = r.fim;
            }
            cortadas.push_back(de == 0 && cortada.empty() ? linhas[i] : cortada + c.substr(de));
        }
        return {out, cortadas};
    }
};

TEST(MontarLeituras, SameReadingsAsTheRuleWordByWord) {
    const std::vector<std::string> pecas = {
        "Sl",      "Salmo", "salmos", "Jo",      "João",  "Rm",   "1 Co", "2Rs",  "Gn",   "Os",
        "23",      "3",     "16",     "119",     "4",     ":",    ".",    "-",    ",",    "a",
        "e",       "de",    "em",     "Leitura", "texto", "base", "cap",  "Hino", "hino", "Cântico",
        "19h",     "10h30", "ha",     "αβ",      "²",     "³3",   "ção",  "(",    ")",    "–",
        "Castelo", "Forte", "nº",     "1ª",      "II",    "Jó",   "jô",   "x",    "Ap",   "22.21"};
    std::mt19937 g(20261217);
    std::uniform_int_distribution<std::size_t> peca(0, pecas.size() - 1), quantas(1, 12);
    std::uniform_int_distribution<int> junto(0, 3);
    std::vector<std::string> linhas;
    for (int i = 0; i < 4000; ++i) {
        std::string l;
        for (std::size_t k = quantas(g); k > 0; --k) {
            if (!l.empty() && junto(g) != 0) l += ' ';
            l += pecas[peca(g)];
        }
        linhas.push_back(l);
    }
    const auto [esperadas, cortadas] = Oraculo::leituras(linhas);
    const montar::Leituras got = montar::achar_leituras(linhas);
    ASSERT_EQ(got.leituras.size(), esperadas.size());
    std::size_t com_leitura = 0;
    for (std::size_t k = 0; k < esperadas.size(); ++k) {
        EXPECT_EQ(got.leituras[k].ref, esperadas[k].first) << linhas[esperadas[k].second];
        EXPECT_EQ(got.leituras[k].linha, esperadas[k].second);
        EXPECT_EQ(got.leituras[k].texto, linhas[esperadas[k].second]);
    }
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        EXPECT_EQ(got.sem_referencias[i], cortadas[i]) << linhas[i];
        com_leitura += cortadas[i] != linhas[i];
    }
    // The sample holds readings and mentions both.
    EXPECT_GT(com_leitura, 400u);
    EXPECT_LT(esperadas.size(), 4000u * 3);
}

// A liturgy pasted without line breaks: every reading is found, each keeping only the text
// around it, and the line is cut as short lines would be.
TEST(MontarLeituras, OneLongLineDenseWithReferences) {
    std::string longa;
    std::size_t n = 0;
    for (; longa.size() < 64 * 1024; ++n) longa += "Romanos 8 28 ";
    const montar::Leituras l = montar::achar_leituras(std::vector<std::string>{longa});
    ASSERT_EQ(l.leituras.size(), n);
    std::size_t maior = 0;
    for (const montar::Leitura& r : l.leituras) {
        EXPECT_EQ(montar::item_leitura(r).nome, "Romanos 8");
        maior = std::max(maior, r.texto.size());
    }
    EXPECT_LE(maior, montar::MAX_ESCRITO_LEITURA);
    EXPECT_EQ(l.leituras[10].texto.substr(0, 4), "… ");
    EXPECT_NE(l.leituras[10].texto.find("romanos 8 28"), std::string::npos);
    EXPECT_EQ(l.leituras.front().texto.substr(0, 12), "romanos 8 28");
    EXPECT_TRUE(l.leituras.back().texto.ends_with("romanos 8 28"));
    // A line just short enough is kept whole.
    std::string curta;
    while (curta.size() + 13 <= montar::MAX_ESCRITO_LEITURA) curta += "Romanos 8 28 ";
    for (const montar::Leitura& r :
         montar::achar_leituras(std::vector<std::string>{curta}).leituras)
        EXPECT_EQ(r.texto, curta);
}

TEST(MontarCultos, ServiceHeaders) {
    struct Caso {
        std::vector<std::string> linhas;
        std::vector<montar::Culto> cultos;
    };
    const Caso casos[] = {
        {{"Igreja Central", "Culto da Manhã", "Louvor", "Culto da Noite", "Bênção"},
         {{"Culto da Manhã", 0, 3}, {"Culto da Noite", 3, montar::FIM_DO_TEXTO}}},
        {{"Domingo, 1º culto", "Hino 1", "Domingo, 2 culto", "Hino 2", "Culto 19h", "Hino 3"},
         {{"Domingo, 1º culto", 0, 2},
          {"Domingo, 2 culto", 2, 4},
          {"Culto", 4, montar::FIM_DO_TEXTO}}},
        {{"Culto às 10h30", "Culto vespertino"},
         {{"Culto às", 0, 1}, {"Culto vespertino", 1, montar::FIM_DO_TEXTO}}},
        // Only one header: no list of services.
        {{"Culto da Manhã", "Louvor"}, {}},
        // "culto" past the third word, no period or hour, too many words.
        {{"Escola Bíblica 9h - Culto 10h", "Culto de Santa Ceia",
          "Culto de oração pela família e pelos amigos da noite", "Culto da Manhã"},
         {}},
        // The hour anywhere on the line.
        {{"Nosso culto - 19h", "Culto às19h"},
         {{"Nosso culto", 0, 1}, {"Culto às19h", 1, montar::FIM_DO_TEXTO}}},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(montar::achar_cultos(c.linhas), c.cultos) << c.linhas.front();
    }
}

}  // namespace
