#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assembly/montar/montar_passos.hpp"

namespace {

using montar::Tokens;

// The phrases of one line as normalised word lists.
std::vector<std::string> frases(const std::string& linha) {
    const std::vector<std::string> linhas{linha};
    const Tokens t = montar::tokenizar(linhas);
    std::vector<std::string> out;
    std::string atual;
    for (std::size_t p = 0; p < t.toks.size(); ++p) {
        if (p > 0 && t.fronteira(p)) {
            out.push_back(atual);
            atual.clear();
        }
        if (!atual.empty()) atual += ' ';
        atual += t.toks[p].palavra;
    }
    if (!atual.empty()) out.push_back(atual);
    return out;
}

TEST(MontarTokens, PhrasesOfALine) {
    struct Caso {
        std::string linha;
        std::vector<std::string> frases;
    };
    const Caso casos[] = {
        // The leading number is gone already; the inline ones are followed by a capital.
        {"Prelúdio 2. Invocação 3. Hino 45", {"preludio", "invocacao", "hino 45"}},
        // A bare number before "-" is a list number only at the start or after a separator.
        {"Parte 1 - Louvor", {"parte 1", "louvor"}},
        {"Momento - 2 - Ofertas", {"momento", "ofertas"}},
        {"3 - Louvor", {"louvor"}},
        {"Hinos: 12, 45", {"hinos", "12 45"}},
        {"Louvor – Grande é o Senhor", {"louvor", "grande e o senhor"}},
        {"Cântico 45 | Leitura; Oração / Ceia • Bênção -- Fim",
         {"cantico", "leitura", "oracao", "ceia", "bencao", "fim"}},
        // A number after a song word is dropped unless a hymn mark stands before it.
        {"Cântico 45", {"cantico"}},
        {"Hino 45", {"hino 45"}},
        {"HNC 045", {"hnc 045"}},
        {"Salmo 45", {"salmo 45"}},
        // Times, chords and bracketed notes never become tokens.
        {"Grande é o Senhor (Ao Vivo) - D", {"grande e o senhor"}},
        {"19h30", {}},
        // "2." followed by a lower-case word stays a word.
        {"Oração 2. por todos", {"oracao 2 por todos"}},
    };
    for (const auto& c : casos) EXPECT_EQ(frases(c.linha), c.frases) << c.linha;
}

TEST(MontarTokens, BoundariesRangesAndIndex) {
    const std::vector<std::string> linhas{"Louvor – Grande é o Senhor", "10h", "Santo santo"};
    const Tokens t = montar::tokenizar(linhas);
    ASSERT_EQ(t.toks.size(), 7u);
    std::vector<std::size_t> fronteiras;
    for (std::size_t p = 0; p <= t.toks.size(); ++p) {
        if (t.fronteira(p)) fronteiras.push_back(p);
    }
    EXPECT_EQ(fronteiras, (std::vector<std::size_t>{0, 1, 5, 7}));
    ASSERT_EQ(t.faixas.size(), 3u);
    EXPECT_EQ(t.faixas[0].inicio, 0u);
    EXPECT_EQ(t.faixas[0].fim, 5u);
    EXPECT_TRUE(t.faixas[1].vazia());
    EXPECT_EQ(t.faixas[1].inicio, 5u);
    EXPECT_EQ(t.faixas[2].inicio, 5u);
    EXPECT_EQ(t.faixas[2].fim, 7u);
    EXPECT_EQ(t.toks[5].linha, 2u);
    ASSERT_NE(t.indice("santo"), nullptr);
    EXPECT_EQ(*t.indice("santo"), (std::vector<std::size_t>{5, 6}));
    EXPECT_EQ(*t.indice("senhor"), (std::vector<std::size_t>{4}));
    EXPECT_EQ(t.indice("10h"), nullptr);
    EXPECT_EQ(t.ids[5], t.ids[6]);
    EXPECT_NE(t.ids[4], t.ids[5]);
}

TEST(MontarTokens, WrittenFormOfASpan) {
    const std::vector<std::string> linhas{"Louvor – Grande é o Senhor - D", "Tu és Fiel, Senhor!",
                                          "Jesus, Tu és (2x) o meu Rei"};
    const Tokens t = montar::tokenizar(linhas);
    auto escrito = [&](std::size_t a, std::size_t b) {
        return montar::escrito_original(linhas, t.toks, a, b);
    };
    // Accents and capitals come back; the chord and the dash the cleaning dropped do not.
    EXPECT_EQ(escrito(1, 5), "Grande é o Senhor");
    // Trailing punctuation is trimmed, inner punctuation kept.
    EXPECT_EQ(escrito(5, 9), "Tu és Fiel, Senhor");
    // A span over two lines joins the written words of both.
    EXPECT_EQ(escrito(3, 7), "o Senhor - Tu és");
    // The bracketed note is not in the written words either.
    EXPECT_EQ(escrito(9, 15), "Jesus, Tu és o meu Rei");
    EXPECT_EQ(escrito(2, 2), "");
}

TEST(MontarTokens, WrittenFormFallsBackToTheWords) {
    // Tokens built from a line whose references were cut out (lower case, no
    // accents) still find their written words in the analysed line.
    const std::vector<std::string> linhas{"Leitura: Sl 23 e Oração"};
    const std::vector<std::string> sem_refs{"leitura | e oracao"};
    const Tokens t = montar::tokenizar(sem_refs);
    EXPECT_EQ(montar::escrito_original(linhas, t.toks, 1, 3), "e Oração");
    // Words that are nowhere in the line come back as the token words.
    const std::vector<std::string> outras{"Nada aqui"};
    EXPECT_EQ(montar::escrito_original(outras, t.toks, 1, 3), "e oracao");
}

}  // namespace
