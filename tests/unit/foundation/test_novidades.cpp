#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/novidades.hpp"

namespace {

TEST(Novidades, NumeroDaVersao) {
    struct Case {
        const char* versao;
        std::vector<uint32_t> numero;
    };
    const Case cases[] = {
        {"3.8.10", {3, 8, 10}},    {"3.8.9-beta", {3, 8, 9, 0}},
        {"3.8.9+7", {3, 8, 9, 7}}, {"", {0}},
        {"3..8", {3, 0, 8}},       {"4294967295.1", {4294967295u, 1}},
        {"4294967296.1", {0, 1}},  {"-1", {0, 1}},
        {"3.x8", {3, 0}},          {" 3.8", {0, 8}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(novidades::numero_da_versao(c.versao), c.numero) << c.versao;
    EXPECT_LT(novidades::numero_da_versao("3.8.9"), novidades::numero_da_versao("3.8.9.0"));
    EXPECT_LT(novidades::numero_da_versao("3.8.9"), novidades::numero_da_versao("3.10.0"));
}

TEST(Novidades, ParaMostrar) {
    const std::vector<std::string> v389 = {
        "Montar culto: edite o texto do item direto. Deixe uma linha em branco para começar "
        "outro slide.",
        "O Holyrics pede todas as permissões de uma vez, sem ir pedindo aos poucos.",
        "Aviso de citação sem a borda branca em volta.",
    };
    const std::vector<std::string> v377 = {
        "O registro de uso agora ajuda o suporte a entender o som e as trocas feitas na mão. "
        "Ele nunca grava o áudio.",
    };
    struct Case {
        const char* vista;
        const char* atual;
        bool onboarded;
        std::optional<std::vector<std::string>> linhas;
    };
    const Case cases[] = {
        {"3.8.8", "3.8.9", true, v389},
        {"3.8.8", "3.8.9", false, v389},
        {"3.8.9", "3.8.9", true, std::nullopt},
        {"", "3.8.9", false, std::nullopt},
        {"", "3.8.9", true, v389},
        {"3.10.0", "3.8.9", true, std::nullopt},
        {"3.7.6", "3.8.9", true, v389},
        {"3.8.9.0", "3.8.9", true, std::nullopt},
        {"3.8.09", "3.8.9", true, v389},  // equal as a number, written differently
        {"3.8.8", "3.8.9-beta", true, std::nullopt},
        {"3.8.8", "9.9.9", true, std::nullopt},
        {"lixo", "3.7.7", true, v377},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(novidades::para_mostrar(c.vista, c.atual, c.onboarded), c.linhas)
            << c.vista << " -> " << c.atual;
    }
}

TEST(Novidades, EveryReleaseHasItsNotes) {
    const char* versoes[] = {"3.7.6", "3.7.7", "3.7.8", "3.7.9", "3.8.0", "3.8.1", "3.8.2",
                             "3.8.3", "3.8.4", "3.8.5", "3.8.6", "3.8.7", "3.8.8", "3.8.9"};
    for (const char* v : versoes) {
        const auto linhas = novidades::para_mostrar("3.7.5", v, true);
        ASSERT_TRUE(linhas.has_value()) << v;
        EXPECT_GE(linhas->size(), 1u);
        EXPECT_LE(linhas->size(), 3u);
        for (const auto& l : *linhas) EXPECT_EQ(l.find(" / "), std::string::npos) << l;
    }
    EXPECT_EQ(novidades::para_mostrar("3.7.5", "3.8.6", true)->at(1),
              "Funciona com qualquer valor de \"Dividir versículos compridos\" do Holyrics.");
}

}  // namespace
