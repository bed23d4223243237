#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "bible/biblia.hpp"

namespace {

using biblia::VersoRef;
using V = std::vector<VersoRef>;

TEST(BibliaLivros, TableShape) {
    std::size_t capitulos = 0, falas = 0;
    for (const auto& l : biblia::LIVROS) {
        capitulos += l.capitulos;
        falas += l.falas.size();
        EXPECT_GE(l.abreviacoes.size(), 1u) << l.nome;
    }
    EXPECT_EQ(capitulos, 1189u);
    EXPECT_EQ(falas, 108u);
    EXPECT_EQ(biblia::LIVROS[0].nome, "Gênesis");
    EXPECT_EQ(biblia::LIVROS[17].nome, "Jó");
    EXPECT_EQ(biblia::LIVROS[42].nome, "João");
    EXPECT_EQ(biblia::LIVROS[65].nome, "Apocalipse");
    EXPECT_EQ(biblia::LIVROS[18].capitulos, 150u);
}

TEST(BibliaLivros, SpokenFormOfPlainBooksIsTheNameWithoutAccents) {
    for (const auto& l : biblia::LIVROS) {
        if (l.nome[0] >= '1' && l.nome[0] <= '3') continue;
        EXPECT_EQ(l.falas[0], biblia::sem_acento(l.nome)) << l.nome;
    }
}

TEST(BibliaSemAcento, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"João", "joao"},
        {"JÓ", "jo"},
        {"Jo\u0301", "jo"},  // already decomposed
        {"1 Coríntios", "1 corintios"},
        {"Êxodo 3:14", "exodo 3:14"},
        {"ﬁ", "ﬁ"},  // canonical only: compatibility ligatures stay
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(biblia::sem_acento(in), out) << in;
}

TEST(BibliaLivroDe, Table) {
    const std::pair<std::string, std::optional<std::size_t>> cases[] = {
        {"Jó", 18},
        {"JÓ", 18},
        {"jó", 18},
        {"Job", 18},
        {"jo", 43},
        {"Jo.", 43},
        {"João", 43},
        {"JOÃO", 43},
        {"joao", 43},
        {"1Co", 46},
        {"1 Co", 46},
        {"1co.", 46},
        {"1 Coríntios", 46},
        {"2co", 47},
        {"Fil", 50},
        {"Filem", 57},
        {"Fp", 50},
        {"Sal", 19},
        {"Salmo", 19},
        {"Salmos", 19},
        {"sl", 19},
        {"apoc", 66},
        {"Ap", 66},
        {"Gn", 1},
        {"Gênesis", 1},
        {"genesis", 1},
        {"Êx", 2},
        {"Ct", 22},
        {"Cantares", 22},
        {"Abd", 31},
        {"1 Pd", 60},
        {"3jo", 64},
        {"1 João", 62},
        {"1joão", 62},
        {"Is", 23},
        {"Judas", 65},
        {"Co", std::nullopt},
        {"xy", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"...", std::nullopt},
        {"Tobias", std::nullopt},
        {"4 Reis", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(biblia::livro_de(in), out) << in;
}

TEST(BibliaReferencia, Table) {
    const std::pair<std::string, V> cases[] = {
        {"João 3:16", {{43, 3, 16}}},
        {"João 3:16-18", {{43, 3, 16}, {43, 3, 17}, {43, 3, 18}}},
        {"João 3.16,18", {{43, 3, 16}, {43, 3, 18}}},
        {"João 3:16–18", {{43, 3, 16}, {43, 3, 17}, {43, 3, 18}}},
        {"Jo 3:16", {{43, 3, 16}}},
        {"Jó 3:16", {{18, 3, 16}}},
        {"1 Co 13.4,7", {{46, 13, 4}, {46, 13, 7}}},
        {"1 Coríntios 13:4-5", {{46, 13, 4}, {46, 13, 5}}},
        {"Salmos 23", {{19, 23, 1}}},
        {"Salmos 23 (ARA)", {{19, 23, 1}}},
        {"João 3", {{43, 3, 1}}},
        {"João 3:18-16", {{43, 3, 18}}},
        {"João 3:16-4:2", {{43, 3, 16}}},
        {"João 3:0", {}},
        {"João 3:abc", {}},
        {"João 3:0,2", {{43, 3, 2}}},
        {"João 3:2;1", {{43, 3, 2}, {43, 3, 1}}},
        {"João 3:1-2,2", {{43, 3, 1}, {43, 3, 2}, {43, 3, 2}}},
        {"João 3:5-x", {{43, 3, 5}}},
        {"João 0", {{43, 0, 1}}},
        {"João 3 : 16", {{43, 3, 16}}},
        {"13:4-7 Coríntios", {}},
        {"Tobias 3:1", {}},
        {"João", {}},
        {"", {}},
        {"3:16", {}},
        {"1 2 3", {}},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(biblia::versos_da_referencia(in), out) << in;
}

TEST(BibliaReferencia, RangeCappedAt200) {
    const V v = biblia::versos_da_referencia("Salmos 119:1-500");
    ASSERT_EQ(v.size(), 200u);
    EXPECT_EQ(v.front(), (VersoRef{19, 119, 1}));
    EXPECT_EQ(v.back(), (VersoRef{19, 119, 200}));
}

TEST(BibliaReferencia, WholeReferenceCappedAt200) {
    // Many items each within the per-item cap still yield at most 200 verses.
    std::string ref = "Salmos 119:";
    for (int i = 0; i < 1000; ++i) ref += "1-150,";
    const V v = biblia::versos_da_referencia(ref);
    ASSERT_EQ(v.size(), 200u);
    EXPECT_EQ(v[149], (VersoRef{19, 119, 150}));
    EXPECT_EQ(v[150], (VersoRef{19, 119, 1}));
    EXPECT_EQ(v[199], (VersoRef{19, 119, 50}));
}

TEST(BibliaReferencia, HugeNumbersNeitherOverflowNorLoop) {
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    const std::string smax = std::to_string(max);
    // The largest verse: the range stops at the largest number instead of wrapping.
    EXPECT_EQ(biblia::versos_da_referencia("João 3:" + smax + "-" + smax), (V{{43, 3, max}}));
    const V perto = biblia::versos_da_referencia("João 3:" + std::to_string(max - 1) + "-" + smax);
    EXPECT_EQ(perto, (V{{43, 3, max - 1}, {43, 3, max}}));
    // A number past 64 bits is not a number: the item or the reference is dropped.
    EXPECT_EQ(biblia::versos_da_referencia("João 3:99999999999999999999999"), V{});
    EXPECT_EQ(biblia::versos_da_referencia("João 99999999999999999999999:1"), V{});
    EXPECT_EQ(biblia::versos_da_referencia("João 3:7-99999999999999999999999"), (V{{43, 3, 7}}));
    EXPECT_EQ(biblia::versos_da_referencia("João 3:1-" + smax).size(), 200u);
}

TEST(BibliaEmLinhas, Table) {
    struct Caso {
        std::string texto;
        std::size_t n;
        std::string out;
    };
    const Caso cases[] = {
        {"", 7, ""},
        {"   ", 7, ""},
        {"palavra", 7, "palavra"},
        {"a b c", 0, "a\nb\nc"},
        {"1 2 3 4 5 6 7 8", 7, "1 2 3 4\n5 6 7 8"},
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15", 7, "1 2 3 4 5\n6 7 8 9 10\n11 12 13 14 15"},
        {"1 2 3 4 5 6 7", 7, "1 2 3 4 5 6 7"},
        {"a  b\n\tc", 2, "a b\nc"},
        {"a b c", std::numeric_limits<std::size_t>::max(), "a b c"},
    };
    for (const auto& c : cases) EXPECT_EQ(biblia::em_linhas(c.texto, c.n), c.out) << c.texto;
}

}  // namespace
