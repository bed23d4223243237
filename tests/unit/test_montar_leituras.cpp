#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "montar_passos.hpp"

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
