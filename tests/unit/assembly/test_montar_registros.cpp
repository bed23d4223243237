#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

#include "assembly/montar_analise.hpp"

namespace {

using nlohmann::json;

TEST(MontarRegistros, ItemsWriteTheirTagAndFields) {
    const std::vector<montar::Musica> bib{{"7", "Castelo Forte", "Lutero", "HNC 45"}};
    const montar::Item secao = montar::ItemSecao{"Louvor", 2};
    const montar::Item musica =
        montar::ItemMusica{"confira", "Hino 45", 0, {montar::opcao_de(bib, 0)}, "numero", 3};
    const montar::Item sem = montar::ItemMusica{"nao_achei", "Hino 999", {}, {}, "", 4};
    const montar::Item leitura = montar::ItemLeitura{19, 23, 1, 6, "Salmos 23.1-6", "Sl 23.1-6", 5};

    EXPECT_EQ(montar::item_json(secao),
              json::parse(R"({"tipo":"secao","titulo":"Louvor","linha":2})"));
    EXPECT_EQ(montar::item_json(musica), json::parse(R"({"tipo":"musica","status":"confira",
        "escrito":"Hino 45","escolha":0,"motivo":"numero","linha":3,
        "opcoes":[{"idx":0,"id":"7","titulo":"Castelo Forte","artista":"Lutero","extra":"HNC 45"}]})"));
    const json j = montar::item_json(sem);
    ASSERT_TRUE(j.contains("escolha"));
    EXPECT_TRUE(j["escolha"].is_null());
    EXPECT_EQ(j["opcoes"], json::array());
    EXPECT_EQ(montar::item_json(leitura),
              json::parse(R"({"tipo":"leitura","livro":19,"cap":23,"de":1,"ate":6,
                  "nome":"Salmos 23.1-6","escrito":"Sl 23.1-6","linha":5})"));
}

TEST(MontarRegistros, AnalysisWithServicesPartsAndTexts) {
    montar::Analise a;
    a.itens.push_back(montar::ItemSecao{"Louvor", 0});
    a.cultos = {{"Culto da Manhã", 0, 4}, {"Culto da Noite", 4, montar::FIM_DO_TEXTO}};
    a.linhas = 9;
    a.partes = {{"Louvor", 0, "Louvor Castelo Forte"}};
    a.textos = {
        textos::Texto{"Catecismo: Pergunta 1", "catecismo", "texto", "unico", {"s"}, 3, {}, {}}};
    const json j = montar::analise_json(a);
    EXPECT_EQ(j["linhas"], 9);
    EXPECT_EQ(j["itens"].size(), 1u);
    EXPECT_EQ(j["cultos"][1]["ate"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ(j["cultos"][1]["ate"].dump(), "18446744073709551615");
    EXPECT_EQ(j["cultos"][0], json::parse(R"({"titulo":"Culto da Manhã","linha":0,"ate":4})"));
    EXPECT_EQ(j["partes"][0],
              json::parse(R"({"titulo":"Louvor","linha":0,"conteudo":"Louvor Castelo Forte"})"));
    EXPECT_EQ(j["textos"][0]["linha"], 3);
    EXPECT_TRUE(j["textos"][0]["parte"].is_null());
    // Keys come out sorted by name.
    EXPECT_EQ(j.dump().substr(0, 11), R"({"cultos":[)");
}

TEST(MontarRegistros, EmptyAnalysisWritesEmptyArrays) {
    const json j = montar::analise_json(montar::Analise{});
    EXPECT_EQ(j, json::parse(R"({"itens":[],"cultos":[],"linhas":0,"partes":[],"textos":[]})"));
}

}  // namespace
