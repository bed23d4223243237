#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assembly/montar/montar_passos.hpp"

namespace {

struct Lido {
    montar::LinhasAnalisadas la;
    montar::Secoes s;
};

Lido ler(const std::string& texto) {
    Lido l{montar::linhas_analisadas(texto), {}};
    const montar::Leituras leituras = montar::achar_leituras(l.la.linhas);
    const montar::Tokens t = montar::tokenizar(leituras.sem_referencias);
    l.s = montar::achar_secoes(l.la, t);
    return l;
}

// The analysed lines that are section titles.
std::vector<std::string> titulos(const std::string& texto) {
    const Lido l = ler(texto);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < l.la.linhas.size(); ++i) {
        if (l.s.eh_secao[i]) out.push_back(l.la.linhas[i]);
    }
    return out;
}

TEST(MontarSecoes, MixedCaseDocument) {
    const std::string texto =
        "Igreja Presbiteriana Central\n"
        "Louvor\n"
        "Oração\n"
        "Oração:\n"
        "*Oração*\n"
        "Avisos da semana:\n"
        "Ele disse:\n"
        "2. Louvor\n"
        "Momento de\n"
        "Leitura bíblica e oração\n"
        "Palavra e Ceia\n"
        "Hino 45:\n"
        "Hinos:\n";
    EXPECT_EQ(titulos(texto), (std::vector<std::string>{"Louvor", "Oração:", "Oração",
                                                        "Avisos da semana:", "Hinos:"}));
}

TEST(MontarSecoes, CapitalTitlesDecideWhenTwoLinesAreCapitals) {
    const std::string texto =
        "LOUVOR\n"
        "Grande é o Senhor\n"
        "ORAÇÃO PELOS ENFERMOS E PELAS FAMÍLIAS DO BAIRRO E DA CIDADE TODA\n"
        "Oração:\n"
        "Santo\n";
    // "Oração:" would be a title elsewhere; here only capital lines are.
    EXPECT_EQ(titulos(texto), (std::vector<std::string>{"LOUVOR"}));
}

TEST(MontarSecoes, AllCapitalsDocumentGoesByVocabulary) {
    const std::string texto =
        "CULTO DE LOUVOR\n"
        "GRANDE É O SENHOR\n"
        "AVISOS GERAIS:\n"
        "HINO 45:\n"
        "ORAÇÃO\n"
        "IGREJA BATISTA\n";
    EXPECT_EQ(titulos(texto),
              (std::vector<std::string>{"CULTO DE LOUVOR", "AVISOS GERAIS:", "ORAÇÃO"}));
}

TEST(MontarSecoes, MusicZones) {
    struct Caso {
        std::string texto;
        std::vector<bool> zona;
    };
    const Caso casos[] = {
        // A plain list of songs is one zone.
        {"Grande é o Senhor\nSanto\nTremenda\nAgnus Dei\nTu És Fiel",
         {true, true, true, true, true}},
        // A music title opens the zone below it, not on itself.
        {"Louvor\nGrande é o Senhor\nSanto\nTremenda\nAgnus Dei\nTu És Fiel",
         {false, true, true, true, true, true}},
        // Announced songs open no zone.
        {"Louvor\nHino 45\nGrande é o Senhor", {false, false, false}},
        // Another section closes the zone; lines before the first title are outside.
        {"Boas-vindas\nLOUVOR\nSanto\nTremenda\nORAÇÃO\nPedidos",
         {false, false, true, true, false, false}},
        // One song word anywhere and no section: no zone at all.
        {"Grande é o Senhor\nCântico final\nSanto", {false, false, false}},
    };
    for (const auto& c : casos) EXPECT_EQ(ler(c.texto).s.zona_musical, c.zona) << c.texto;
}

TEST(MontarSecoes, Parts) {
    std::string texto = "Louvor\nSanto\nTremenda\nOração:\n";
    for (int k = 0; k < 50; ++k) texto += "Pedido " + std::to_string(k) + "\n";
    const Lido l = ler(texto);
    const auto partes = montar::partes_da_liturgia(l.la.linhas, l.s.eh_secao);
    ASSERT_EQ(partes.size(), 2u);
    EXPECT_EQ(partes[0], (textos::Parte{"Louvor", 0, "Louvor Santo Tremenda"}));
    EXPECT_EQ(partes[1].titulo, "Oração");
    EXPECT_EQ(partes[1].linha, 3u);
    std::string esperado = "Oração:";
    for (int k = 0; k < 39; ++k) esperado += " Pedido " + std::to_string(k);
    EXPECT_EQ(partes[1].conteudo, esperado);
}

}  // namespace
