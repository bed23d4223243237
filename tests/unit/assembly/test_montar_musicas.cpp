#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assembly/montar/montar_passos.hpp"
#include "foundation/text.hpp"
#include "unit/assembly/montar_resumo.hpp"

namespace {

using montar_teste::resumos;
using V = std::vector<std::string>;

const std::vector<montar::Musica>& biblioteca() {
    static const std::vector<montar::Musica> b = montar_teste::biblioteca({
        "Grandioso És Tu",            // 0
        "Santo",                      // 1
        "Tremenda",                   // 2
        "Louvor",                     // 3
        "HNC 045 - Castelo Forte",    // 4
        "Hino 45 - Porque Ele Vive",  // 5
        "Glorioso és Tu",             // 6
        "Grande é o Senhor",          // 7
        "Grandes Coisas",             // 8
    });
    return b;
}

V achar(const std::string& texto) {
    return resumos(montar::analisar(texto, biblioteca()));
}

TEST(MontarMusicas, WhereATitleIsBelieved) {
    struct Caso {
        std::string texto;
        V itens;
    };
    const Caso casos[] = {
        // Announced by a song word before it.
        {"Cântico: Grandioso és Tu", {"musica ok 'Grandioso és Tu' [*0] @0"}},
        // Alone as a phrase, not generic: found anywhere.
        {"Oração:\nGrandioso és Tu\nBênção",
         {"secao Oração @0", "musica ok 'Grandioso és Tu' [*0] @1"}},
        // Inside a longer phrase with no announcement: a passing phrase.
        {"Oração:\nPorque grandioso és tu, Senhor", {}},
        // A one-word generic title needs an announcement ...
        {"Louvor: Santo", {"musica ok 'Santo' [*1] @0"}},
        {"Hino:\nSanto", {"musica ok 'Santo' [*1] @1"}},
        {"Cântico de 45\nSanto", {"musica ok 'Santo' [*1] @1"}},
        {"Oração:\nSanto", {}},
        {"Oração:\nEle é Santo", {}},
        // ... or, when not a common word, a music zone.
        {"Louvor\nGrande é o Senhor\nTremenda",
         {"secao Louvor @0", "musica ok 'Grande é o Senhor' [*7] @1",
          "musica ok 'Tremenda' [*2] @2"}},
        {"Oração:\nTremenda", {}},
        // A section title is never taken for a song called like it.
        {"LOUVOR\nGrande é o Senhor\nOFERTAS\nTremenda",
         {"secao LOUVOR @0", "musica ok 'Grande é o Senhor' [*7] @1"}},
        // The song named after a hymn number is found, and the number gives no other item.
        {"Hino 45 - Porque Ele Vive", {"musica ok 'Porque Ele Vive' [*5] @0"}},
    };
    for (const auto& c : casos) EXPECT_EQ(achar(c.texto), c.itens) << c.texto;
}

TEST(MontarMusicas, StatusOfFoundSongs) {
    // A typo: found alike, with up to two more similar songs as options.
    EXPECT_EQ(achar("Cântico: Grandiozo és Tu"),
              V{"musica confira/parecida 'Grandiozo és Tu' [*0,6] @0"});
    // Two versions of one song: the operator chooses.
    const auto duas =
        montar_teste::biblioteca({"Grandioso És Tu", "Santo", "Grandioso És Tu (Ao Vivo)"});
    EXPECT_EQ(resumos(montar::analisar("Cântico: Grandioso és Tu", duas)),
              V{"musica confira/mesmo_nome 'Grandioso és Tu' [*0,2] @0"});
}

TEST(MontarMusicas, AnnouncedButNotFound) {
    struct Caso {
        std::string texto;
        V itens;
    };
    const Caso casos[] = {
        {"Hino 45", {"musica confira/numero 'Hino 45' [*4,5] @0"}},
        // No title after the number: the whole line is what was written.
        {"HNC 0045 (Lutero)", {"musica confira/numero 'HNC 0045 (Lutero)' [*4,5] @0"}},
        {"Hino 999", {"musica nao_achei 'Hino 999' [] @0"}},
        {"Hino 999 – Tom: G", {"musica nao_achei 'Hino 999' [] @0"}},
        {"Cântico: Um Nome Desconhecido", {"musica nao_achei 'Um Nome Desconhecido' [] @0"}},
        {"Cântico 12: Quero Louvar-te", {"musica nao_achei 'Quero Louvar-te' [] @0"}},
        // The title after the hymn number is the written form of the item.
        {"Hino 45: Castelo Firme", {"musica confira/numero 'Castelo Firme' [*4,5] @0"}},
        // Suggestions scored 70 or more, best first.
        {"Cântico: Grandes Coisinhas", {"musica nao_achei 'Grandes Coisinhas' [8] @0"}},
        // A person or a note after the song word is no title.
        {"Louvor - Pr. João", {}},
        {"Ministração: Banda Shalom", {}},
        // A zone takes bare lines as titles, but not names, shouts or long lines.
        {"Louvor\nPr. João Silva\nQue alegria!\nAgnus Dei\nTudo o que tenho e tudo o que sou é Teu",
         {"secao Louvor @0", "musica nao_achei 'Agnus Dei' [] @3"}},
    };
    for (const auto& c : casos) EXPECT_EQ(achar(c.texto), c.itens) << c.texto;
}

TEST(MontarMusicas, ASongWhoseTitleCarriesItsNumberTwiceIsOfferedOnce) {
    const auto bib =
        montar_teste::biblioteca({"Hino 5 (Hino 5)", "Santo", "Hino 5 - Vem Espírito"});
    EXPECT_EQ(resumos(montar::analisar("Hino 5", bib)),
              V{"musica confira/numero 'Hino 5' [*0,2] @0"});
}

TEST(MontarMusicas, AtMostEightSongsForOneNumber) {
    std::vector<std::string> titulos;
    for (int k = 0; k < 10; ++k)
        titulos.push_back("Hino 7 - Versão " + std::string(1, char('A' + k)));
    const montar::Analise a = montar::analisar("Hino 7", montar_teste::biblioteca(titulos));
    ASSERT_EQ(a.itens.size(), 1u);
    const auto& m = std::get<montar::ItemMusica>(a.itens[0]);
    ASSERT_EQ(m.opcoes.size(), 8u);
    EXPECT_EQ(m.opcoes[7].idx, 7u);
}

TEST(MontarMusicas, AnEmptyLibraryFindsNothingButKeepsTheAnnouncements) {
    const montar::Analise a = montar::analisar("Hino 45\nCântico: Grandioso és Tu\nOração", {});
    EXPECT_EQ(resumos(a),
              (V{"musica nao_achei 'Hino 45' [] @0", "musica nao_achei 'Grandioso és Tu' [] @1"}));
}

TEST(MontarMusicas, GroupingCompetingFindings) {
    using montar::Achado;
    const std::vector<Achado> achados{
        {2, 0, 3, 90, false},      // overlaps the winner: dropped
        {1, 1, 4, 95, false},      // same span, within 0.01: shares the group
        {0, 1, 4, 95.005, false},  // best on this span
        {3, 1, 4, 94, false},      // same span, further off: dropped
        {1, 1, 4, 95, false},      // repeated: listed once
        {4, 5, 7, 100, true},      // its own span
        {5, 5, 6, 100, true},      // same score, shorter: loses to the longer
        {6, 8, 10, 90, false},     // same score and span length as the next ...
        {7, 9, 11, 90, false},     // ... the lower library index wins
    };
    const std::vector<montar::Grupo> g = montar::agrupar(achados);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].achado.musica, 4u);
    EXPECT_EQ(g[1].achado.musica, 0u);
    EXPECT_EQ(g[1].outros, (std::vector<std::size_t>{1}));
    EXPECT_EQ(g[2].achado.musica, 6u);
    EXPECT_TRUE(g[0].outros.empty());
}

TEST(MontarMusicas, OtherSongsOfASharedSpanBecomeOptions) {
    // Neither is a version of the other, and both are as alike to the written title.
    const auto bib = montar_teste::biblioteca({"Grandiosa És Tu", "Santo", "Grandiosi És Tu"});
    EXPECT_EQ(resumos(montar::analisar("Cântico: Grandioso és Tu", bib)),
              V{"musica confira/mesmo_nome 'Grandioso és Tu' [*0,2] @0"});
}

}  // namespace

namespace {

// The quick bound may only skip pairs that cannot reach the minimum: every pair
// scores exactly its similarity when that reaches the minimum, and below it when not.
TEST(MontarMusicas, SimilarityBoundNeverHidesAMatch) {
    const std::vector<std::string> textos{"grandioso es tu",
                                          "grandiozo es tu",
                                          "glorioso es tu",
                                          "tu es grandioso",
                                          "castelo forte",
                                          "castelo",
                                          "grandes coisas",
                                          "porque ele vive",
                                          "vive ele porque",
                                          "ab",
                                          "ba",
                                          "",
                                          "aclame ao senhor deus",
                                          "δοξα θεω",
                                          "δοξα",
                                          "αβγ abc",
                                          "santo santo santo",
                                          "santo"};
    for (const std::string& a : textos) {
        for (const std::string& b : textos) {
            const double r = text::ratio(a, b);
            for (double minimo : {0.0, 60.0, 70.0, 88.0, 100.0}) {
                const double s =
                    montar::semelhanca(montar::Classes(a), a, montar::Classes(b), b, minimo);
                if (r >= minimo) {
                    EXPECT_DOUBLE_EQ(s, r) << a << " / " << b << " @" << minimo;
                } else {
                    EXPECT_LT(s, minimo) << a << " / " << b << " @" << minimo;
                }
            }
        }
    }
}

// A liturgy pasted without line breaks: a long line of titles, readings, numbers and
// notes, three times over, a title cut across two lines, and a long line of titles that
// the library lacks.
std::string linha_longa_de_titulos() {
    const std::string vez =
        "Prelúdio | Cântico: Grandioso és Tu | Leitura: Sl 23.1-6 | Cântico: GRANDIOSO ÉS TU "
        "(2x) | Hino 45 | Cântico: Grandiozo és Tu – D | Louvor: Santo | Cântico: Um Nome "
        "Desconhecido | 19h30 Cântico: Tremenda | Hino 999 | Cântico: Grandes Coisinhas | "
        "Cântico 12: Quero Louvar-te | Oração | Cântico: Grande é o Senhor - Tom: G | Hino 45: "
        "Castelo Firme | Pr. João – mensagem | Cântico: Porque Ele Vive | ";
    const std::string sem_musica =
        "Oração | Cântico: Um Nome Desconhecido (ao vivo) | Hino 999 – Tom: G | Cântico: "
        "Outro Nome | Leitura: Jo 3.16 | ";
    return vez + vez + vez + "Cântico: Grande é o\nSenhor | Cântico: Santo\n" + sem_musica +
           sem_musica;
}

// Each line is cleaned once for all the items on it; the written form of every item is
// still the first run of the line's words that gives its tokens (the repeated title in
// capitals is written as its first occurrence), or the tokens' own words.
TEST(MontarMusicas, ALongLineOfTitlesGivesTheItemsItGaveWhenCleanedPerItem) {
    const V itens{
        "leitura Salmos 23.1-6 @0",
        "leitura Salmos 23.1-6 @0",
        "leitura Salmos 23.1-6 @0",
        "musica ok 'Grandioso és Tu' [*0] @0",
        "musica ok 'Grandioso és Tu' [*0] @0",
        "musica ok 'Grande é o Senhor' [*7] @0",
        "musica ok 'Porque Ele Vive' [*5] @0",
        "musica ok 'Grandioso és Tu' [*0] @0",
        "musica ok 'Grandioso és Tu' [*0] @0",
        "musica ok 'Grande é o Senhor' [*7] @0",
        "musica ok 'Porque Ele Vive' [*5] @0",
        "musica ok 'Grandioso és Tu' [*0] @0",
        "musica ok 'Grandioso és Tu' [*0] @0",
        "musica ok 'Grande é o Senhor' [*7] @0",
        "musica ok 'Porque Ele Vive' [*5] @0",
        "musica ok 'Grande é o Senhor' [*7] @0",
        "musica ok 'Santo' [*1] @1",
        "musica nao_achei 'tom' [] @2",
        "leitura João 3.16 @2",
        "leitura João 3.16 @2",
    };
    EXPECT_EQ(achar(linha_longa_de_titulos()), itens);
}

}  // namespace
