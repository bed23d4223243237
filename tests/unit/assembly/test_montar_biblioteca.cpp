#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assembly/montar_analise.hpp"

namespace {

using montar::Biblioteca;
using Indices = std::vector<std::size_t>;

std::vector<montar::Musica> musicas(const std::vector<std::string>& titulos) {
    std::vector<montar::Musica> out;
    for (std::size_t i = 0; i < titulos.size(); ++i) {
        out.push_back({std::to_string(100 + i), titulos[i], "", ""});
    }
    return out;
}

TEST(MontarBiblioteca, KeysOfTitles) {
    const std::pair<std::string, std::string> casos[] = {
        {"Grande é o Senhor (Ao Vivo)", "grande e o senhor"},
        {"Grande é o Senhor - Ao Vivo", "grande e o senhor"},
        {"Grande é o Senhor Ao Vivo", "grande e o senhor"},
        {"Grande é o Senhor [Playback] Acústico", "grande e o senhor"},
        {"Grande é o Senhor Remix Playback", "grande e o senhor"},
        {"HNC 045 - Castelo Forte", "castelo forte"},
        {"Hino 12 Castelo Forte", "castelo forte"},
        {"Castelo Forte | Martinho Lutero", "castelo forte"},
        {"045 – Castelo Forte – Hinário", "castelo forte"},
        {"Ao Vivo", "ao vivo"},  // a mark is never the whole key's loss
        {"Playback", "playback"},
        {"Hino Playback", "hino"},  // the mark goes, then one word is left
        {"123", ""},
        {"Hino 5 (Hino 5)", ""},
        {"Santo (Santo {Santo)}", "santo"},
        {"Aclame ao Senhor) Deus", "aclame ao senhor deus"},  // an unopened bracket is dropped
    };
    for (const auto& [titulo, chave] : casos) {
        const std::vector<montar::Musica> m = musicas({titulo});
        const Biblioteca b = Biblioteca::nova(m);
        EXPECT_EQ(b.chave(0), chave) << titulo;
        EXPECT_EQ(b.por_titulo.contains(chave), !chave.empty()) << titulo;
    }
}

TEST(MontarBiblioteca, HymnNumbers) {
    const std::vector<montar::Musica> m =
        musicas({"HNC 045 - Castelo Forte", "Hino 12 Castelo Forte", "123", "0", "Hino 5 (Hino 5)",
                 "Salmo 23 - 2023", "CC 7 Tu És Fiel", "Quero 10 mil línguas"});
    const Biblioteca b = Biblioteca::nova(m);
    EXPECT_EQ(b.por_numero.at("45"), (Indices{0}));
    EXPECT_EQ(b.por_numero.at("12"), (Indices{1}));
    EXPECT_EQ(b.por_numero.at("123"), (Indices{2}));
    EXPECT_EQ(b.por_numero.at(""), (Indices{3}));
    EXPECT_EQ(b.por_numero.at("5"), (Indices{4, 4}));  // once per occurrence
    EXPECT_EQ(b.por_numero.at("7"), (Indices{6}));
    // A number after another word, or of four digits, is no hymn number.
    EXPECT_FALSE(b.por_numero.contains("23"));
    EXPECT_FALSE(b.por_numero.contains("2023"));
    EXPECT_FALSE(b.por_numero.contains("10"));
    EXPECT_EQ(b.por_numero.size(), 6u);
}

TEST(MontarBiblioteca, Versions) {
    const std::vector<montar::Musica> m = musicas({
        "Vem Espírito Santo - Playback",      // 0
        "Castelo Forte",                      // 1
        "Vem Espírito Santo",                 // 2
        "Castelo Forte é Nosso Deus",         // 3
        "Aclame ao Senhor",                   // 4
        "Aclame ao Senhor Deus",              // 5
        "Santo",                              // 6
        "Santo Santo",                        // 7
        "HNC 001 - Castelo Forte (Ao Vivo)",  // 8
    });
    const Biblioteca b = Biblioteca::nova(m);
    EXPECT_EQ(b.versoes(0), (Indices{0, 2}));
    EXPECT_EQ(b.versoes(2), (Indices{2, 0}));
    // Prefix-related but below 85 alike.
    EXPECT_EQ(b.versoes(1), (Indices{1, 8}));
    EXPECT_EQ(b.versoes(3), (Indices{3}));
    EXPECT_EQ(b.versoes(4), (Indices{4, 5}));
    EXPECT_EQ(b.versoes(5), (Indices{5, 4}));
    // Keys of five bytes or less are only compared whole.
    EXPECT_EQ(b.versoes(6), (Indices{6}));
}

TEST(MontarBiblioteca, AtMostEightVersionsInFirstIndexOrder) {
    std::vector<std::string> titulos{"Tu És Fiel Senhor"};
    for (int k = 0; k < 6; ++k)
        titulos.push_back("Tu És Fiel Senhor - Versão " + std::to_string(k));
    titulos.push_back("Tu És Fiel Senhore");
    titulos.push_back("Tu És Fiel Senhores");
    titulos.push_back("Tu És Fiel Senho");
    const std::vector<montar::Musica> m = musicas(titulos);
    const Biblioteca b = Biblioteca::nova(m);
    // The same key first (0 to 6), then the other keys in library order, cut at 8.
    EXPECT_EQ(b.versoes(3), (Indices{3, 0, 1, 2, 4, 5, 6, 7}));
    EXPECT_EQ(b.versoes(9), (Indices{9, 0, 1, 2, 3, 4, 5, 6}));
}

}  // namespace
