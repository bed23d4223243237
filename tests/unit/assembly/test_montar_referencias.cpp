#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "assembly/montar.hpp"
#include "bible/biblia.hpp"

namespace {

using montar::Ref;

TEST(MontarVersos, TotalsAndChaptersPerBook) {
    const auto& tab = montar::versos_tab();
    ASSERT_EQ(tab.size(), 66u);
    std::size_t capitulos = 0, versos = 0;
    for (std::size_t livro = 0; livro < tab.size(); ++livro) {
        EXPECT_EQ(tab[livro].size(), biblia::LIVROS[livro].capitulos) << livro + 1;
        capitulos += tab[livro].size();
        for (std::uint32_t v : tab[livro]) {
            EXPECT_GT(v, 0u) << livro + 1;
            versos += v;
        }
    }
    EXPECT_EQ(capitulos, 1189u);
    // The public versification the table comes from counts 31,102 verses; 3 João
    // is read with 15 verses instead of 14.
    EXPECT_EQ(versos, 31103u);
}

TEST(MontarVersos, TellingRows) {
    const auto& tab = montar::versos_tab();
    EXPECT_EQ(tab[18].size(), 150u);
    EXPECT_EQ(tab[18][118], 176u);
    std::uint32_t maior = 0;
    for (const auto& livro : tab) {
        for (std::uint32_t v : livro) maior = std::max(maior, v);
    }
    EXPECT_EQ(maior, 176u);
    const std::pair<std::size_t, std::uint32_t> um_capitulo[] = {
        {31, 21}, {57, 25}, {63, 13}, {64, 15}, {65, 25}};
    for (const auto& [livro, versos] : um_capitulo) {
        EXPECT_EQ(tab[livro - 1], std::vector<std::uint32_t>{versos}) << livro;
    }
    EXPECT_EQ(tab[65], (std::vector<std::uint32_t>{20, 29, 22, 11, 14, 17, 17, 13, 21, 11, 19,
                                                   17, 18, 20, 8,  21, 18, 24, 21, 15, 27, 21}));
}

TEST(MontarVersos, VersosNoCapitulo) {
    struct Caso {
        std::uint32_t livro, cap, versos;
    };
    const Caso casos[] = {{19, 119, 176}, {66, 23, 0}, {0, 1, 0},   {43, 3, 36},
                          {67, 1, 0},     {1, 0, 0},   {64, 1, 15}, {1, 50, 26}};
    for (const auto& c : casos) {
        EXPECT_EQ(montar::versos_no_capitulo(c.livro, c.cap), c.versos) << c.livro << ":" << c.cap;
    }
}

TEST(MontarFormas, SharedFormsListBooksInOrder) {
    const auto& f = montar::formas();
    using P = std::vector<std::pair<unsigned, unsigned>>;
    EXPECT_EQ(f.at("joao"), (P{{0, 43}, {1, 62}, {2, 63}, {3, 64}}));
    EXPECT_EQ(f.at("co"), (P{{1, 46}, {2, 47}}));
    EXPECT_EQ(f.at("jobb"), (P{{0, 18}}));
    EXPECT_EQ(f.at("slm"), (P{{0, 19}}));
    EXPECT_FALSE(f.contains("jó"));
    EXPECT_FALSE(f.contains("job"));
}

TEST(MontarReferencias, LimparLinha) {
    const std::pair<std::string, std::string> casos[] = {
        {"I Coríntios 13:4–7", "1 corintios 13:4-7"},
        {"Jó 3", "jobb 3"},
        {"JÓ 1:21", "jobb 1:21"},
        {"Jô 3", "jo 3"},
        {"1ª Coríntios 13:4–7", "1ª corintios 13:4-7"},
        {"Segunda Pedro 1; Terceiro João", "2 pedro 1; 3 joao"},
        {"II Reis (5)", "2 reis 5"},
        {"Leitura: Sl 23!", "leitura: sl 23"},
        {"2a Tm 3.16", "2 tm 3.16"},
        {"iii jo", "3 jo"},
    };
    for (const auto& [in, out] : casos) EXPECT_EQ(montar::limpar_linha_referencias(in), out) << in;
}

Ref ref(std::size_t inicio, std::size_t fim, std::uint32_t livro, std::uint32_t cap,
        std::uint32_t de, std::uint32_t ate, bool firme) {
    return Ref{inicio, fim, livro, cap, de, ate, firme, de != 0};
}

struct CasoRef {
    std::string linha;
    bool aceita_espaco;
    std::vector<Ref> refs;
};

TEST(MontarReferencias, AcharReferencias) {
    const CasoRef casos[] = {
        {"sl 23", false, {ref(0, 5, 19, 23, 0, 0, false)}},
        {"salmo 23:1-6", false, {ref(0, 12, 19, 23, 1, 6, true)}},
        {"1 co 13:4-7", false, {ref(0, 11, 46, 13, 4, 7, true)}},
        {"1co 13.4-7", false, {ref(0, 10, 46, 13, 4, 7, true)}},
        {"co 13", false, {}},
        {"jo 3:16 a 18", false, {ref(0, 12, 43, 3, 16, 18, false)}},
        {"jobb 1:21", false, {ref(0, 9, 18, 1, 21, 21, true)}},
        {"jo 3:16-12", false, {ref(0, 7, 43, 3, 16, 16, false)}},
        {"jo 3:16-4:2", false, {ref(0, 7, 43, 3, 16, 16, false)}},
        {"sl 119:170-180", false, {ref(0, 14, 19, 119, 170, 176, false)}},
        {"sl 119:177", false, {}},
        {"jo 22:1", false, {}},
        {"gn 0", false, {}},
        {"sl 1000", false, {}},
        {"sl 23 4", true, {ref(0, 7, 19, 23, 4, 4, false)}},
        {"sl 23 4", false, {ref(0, 5, 19, 23, 0, 0, false)}},
        {"sl 23 4a", true, {ref(0, 5, 19, 23, 0, 0, false)}},
        {"sl 23 4a", false, {ref(0, 5, 19, 23, 0, 0, false)}},
        {"sl 23 , 4", false, {ref(0, 5, 19, 23, 0, 0, false)}},
        {"sl 23, 4", false, {ref(0, 8, 19, 23, 4, 4, false)}},
        {"sl n 23", false, {ref(0, 7, 19, 23, 0, 0, false)}},
        {"sl. 23", false, {ref(0, 6, 19, 23, 0, 0, false)}},
        {"cantos 3", false, {}},
        {"at 10 horas", false, {ref(0, 5, 44, 10, 0, 0, false)}},
        {"os 3 canticos", false, {ref(0, 4, 28, 3, 0, 0, false)}},
        {"leitura: rm 12 e 1 pe 2:9",
         false,
         {ref(9, 14, 45, 12, 0, 0, false), ref(17, 25, 60, 2, 9, 9, true)}},
        {"mt 5:3-1000", false, {ref(0, 6, 40, 5, 3, 3, false)}},
        {"mt 5:1000", false, {ref(0, 4, 40, 5, 0, 0, false)}},
        {"sl 23:0", false, {ref(0, 7, 19, 23, 0, 0, false)}},
        {"4 jo 3", false, {ref(2, 6, 43, 3, 0, 0, false)}},
        {"xsl 23", false, {}},
        {"1ª corintios 13:4-7", false, {}},
        {"", false, {}},
        {"sl", false, {}},
        {"sl 23:", false, {ref(0, 5, 19, 23, 0, 0, false)}},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(montar::achar_referencias(c.linha, c.aceita_espaco), c.refs)
            << c.linha << " / " << c.aceita_espaco;
    }
}

TEST(MontarReferencias, ThirdJohnHasOneChapter) {
    // "3 jo 15" names chapter 15 of 3 João, which has one chapter.
    EXPECT_TRUE(montar::achar_referencias("3 jo 15", false).empty());
    EXPECT_EQ(montar::achar_referencias("3 jo 1:15", false),
              (std::vector<Ref>{ref(0, 9, 64, 1, 15, 15, true)}));
}

TEST(MontarReferencias, CapitulosCitados) {
    using P = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(montar::capitulos_citados("Leitura: Jo 3:16\nPregação: João 3"), (P{{43, 3}}));
    EXPECT_EQ(montar::capitulos_citados("Sl 23 4\r\nGn 1\nÊxodo 20:1-17; Gn 1:3\n\nJó 1"),
              (P{{1, 1}, {2, 20}, {18, 1}, {19, 23}}));
    EXPECT_EQ(montar::capitulos_citados(""), P{});
}

}  // namespace
