// Placing texts in the liturgy's parts and suggesting a background for them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "assembly/textos_fundos.hpp"

namespace {

using V = std::vector<std::string>;
using textos::Fundo;
using textos::Parte;
using textos::Texto;

Texto texto(std::string tipo, std::string titulo, std::string corpo = "",
            std::optional<std::size_t> linha = std::nullopt) {
    Texto t;
    t.tipo = std::move(tipo);
    t.titulo = std::move(titulo);
    t.texto = std::move(corpo);
    t.linha = linha;
    return t;
}

Fundo fundo(std::string nome, std::string tipo = "background", V tags = {}) {
    return Fundo{.id = "id-" + nome,
                 .tipo = std::move(tipo),
                 .nome = std::move(nome),
                 .tags = std::move(tags)};
}

TEST(TextosFundos, DistinctWordsOfMoreThanTwoCharacters) {
    EXPECT_EQ(textos::palavras("A Graça de Deus, a GRAÇA! Pão"), (V{"deus", "graca", "pao"}));
    EXPECT_EQ(textos::palavras("é o de"), V{});
}

TEST(TextosFundos, AlikeWords) {
    struct Caso {
        const char* a;
        const char* b;
        bool parecidas;
    };
    const Caso casos[] = {
        {"casa", "casa", true},
        {"casa", "casas", false},  // 4 characters: only equal words are alike
        {"comunicados", "comunicado", true},
        {"aviso", "avisos", true},
        {"abcdex", "abcdey", true},          // 5 of 6
        {"oracao", "oracoes", false},        // "orac": 4
        {"abcdefghxy", "abcdefghzw", true},  // 8 of 10: exactly 80
        {"abcdefgxy", "abcdefgzw", false},   // 7 of 9: 77
        {"pregacao", "pregador", false},     // 5 of 8
        {"abcdxyz", "abcdwvu", false},       // a prefix of 4 is never enough
        {"intercessao", "intercessoes", true},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(textos::parecidas(c.a, c.b), c.parecidas) << c.a << " " << c.b;
        EXPECT_EQ(textos::parecidas(c.b, c.a), c.parecidas) << c.b << " " << c.a;
    }
}

TEST(TextosFundos, KeywordsOfEachKind) {
    EXPECT_EQ(textos::palavras_do_tipo("avisos").size(), 11u);
    EXPECT_EQ(textos::palavras_do_tipo("catecismo").size(), 7u);
    EXPECT_EQ(textos::palavras_do_tipo("esboco").size(), 12u);
    EXPECT_EQ(textos::palavras_do_tipo("nomes").size(), 12u);
    EXPECT_TRUE(textos::palavras_do_tipo("geral").empty());
    EXPECT_TRUE(textos::palavras_do_tipo("outro").empty());
}

TEST(TextosFundos, PartByTheLiturgyLine) {
    const std::vector<Parte> partes = {{"Louvor", 3, ""}, {"Palavra", 10, ""}, {"Avisos", 15, ""}};
    struct Caso {
        std::size_t linha;
        std::optional<std::size_t> parte;
    };
    const Caso casos[] = {{12, 1}, {2, std::nullopt}, {3, 0}, {10, 1}, {15, 2}, {99, 2}};
    for (const auto& c : casos) {
        EXPECT_EQ(textos::achar_parte(texto("catecismo", "P", "", c.linha), partes), c.parte)
            << c.linha;
    }
    EXPECT_EQ(textos::achar_parte(texto("catecismo", "P", "", 5), {}), std::nullopt);
    // the line decides alone: no words are looked at
    const std::vector<Parte> intercessao = {{"Oração", 8, "Oração de intercessão"}};
    EXPECT_EQ(textos::achar_parte(texto("nomes", "Nomes", "", 4), intercessao), std::nullopt);
}

TEST(TextosFundos, PartByKeywordsAndChapters) {
    const std::vector<Parte> partes = {
        {"Louvor", 1, "Grandioso és Tu\nOração de adoração"},                // 1 keyword: 2
        {"Intercessão", 5, "Oração de intercessão pelos enfermos\nClamor"},  // 3 keywords: 6
        {"Palavra", 9, "Leitura: Rm 8.1-11\nPr. João"},                      // Romanos 8
        {"Avisos", 12, "Comunicados da semana"},
    };
    const std::string esboco = "A vida no Espírito\nTexto: Romanos 8.28-30\n1. Introdução";
    struct Caso {
        Texto t;
        std::optional<std::size_t> parte;
    };
    const Caso casos[] = {
        {texto("nomes", "Pedidos", "Ana\nBruno"), 1},
        {texto("esboco", "A vida", esboco), 2},               // 6 points for the shared chapter
        {texto("avisos", "Avisos", "Ensaio"), std::nullopt},  // one keyword: 2 points
        {texto("geral", "Romanos 8", "Romanos 8\nLeitura"), 2},
        {texto("geral", "Nada", "Sem referência"), std::nullopt},
        // a chapter past the first 6 lines does not count
        {texto("geral", "Tarde", "a\nb\nc\nd\ne\nf\nRomanos 8.1"), std::nullopt},
        {texto("geral", "Cedo", "a\nb\nc\nd\ne\nRomanos 8.1"), 2},
    };
    for (const auto& c : casos) EXPECT_EQ(textos::achar_parte(c.t, partes), c.parte) << c.t.texto;
}

TEST(TextosFundos, EqualPartScoresKeepTheEarlierPart) {
    const std::vector<Parte> partes = {{"A", 1, "Pedidos de oração"},
                                       {"B", 2, "Oração e pedidos"},
                                       {"C", 3, "Oração, pedidos e clamor"}};
    EXPECT_EQ(textos::achar_parte(texto("nomes", "Nomes"), partes), 2u);
    const std::vector<Parte> iguais(partes.begin(), partes.begin() + 2);
    EXPECT_EQ(textos::achar_parte(texto("nomes", "Nomes"), iguais), 0u);
}

TEST(TextosFundos, BackgroundByKindAndTitle) {
    const Parte louvor{"Louvor e adoração", 3, ""};
    struct Caso {
        Texto t;
        const Parte* parte;
        std::vector<Fundo> fundos;
        std::optional<std::size_t> escolha;
    };
    const Caso casos[] = {
        {texto("avisos", "Avisos"), nullptr, {fundo("Fundo azul"), fundo("Avisos da igreja")}, 1},
        {texto("avisos", "Avisos"),
         nullptr,
         {fundo("Fundo azul"), fundo("Montanhas")},
         std::nullopt},
        // tags count like the name
        {texto("nomes", "Nomes"),
         nullptr,
         {fundo("Céu"), fundo("Azul", "background", {"intercessões"})},
         1},
        // a title word of 4 characters or more; the part's title too
        {texto("geral", "Santa Ceia"), nullptr, {fundo("Montanhas"), fundo("Ceia do Senhor")}, 1},
        {texto("geral", "Hoje"), &louvor, {fundo("Montanhas"), fundo("Adoração")}, 1},
        {texto("geral", "Hoje"), nullptr, {fundo("Montanhas"), fundo("Adoração")}, std::nullopt},
        // short, stop and generic title words are dropped
        {texto("geral", "Paz"), nullptr, {fundo("Paz")}, std::nullopt},
        {texto("geral", "Culto para todos"),
         nullptr,
         {fundo("Culto"), fundo("Para sempre")},
         std::nullopt},
        // a generic word in a background's name is worth a point
        {texto("geral", "Versículo"), nullptr, {fundo("Azul"), fundo("Slides")}, 1},
        // a keyword (4) beats a title word (2) and a generic word (1)
        {texto("avisos", "Congresso"),
         nullptr,
         {fundo("Texto"), fundo("Congresso"), fundo("Agenda")},
         2},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(textos::sugerir_fundo(c.t, c.parte, c.fundos), c.escolha) << c.t.titulo;
    }
}

TEST(TextosFundos, ThemesWinTiesAndThenTheEarlierOne) {
    const Texto avisos = texto("avisos", "Avisos");
    EXPECT_EQ(textos::sugerir_fundo(avisos, nullptr,
                                    std::vector<Fundo>{fundo("Avisos"), fundo("Agenda", "theme")}),
              1u);
    EXPECT_EQ(textos::sugerir_fundo(
                  avisos, nullptr,
                  std::vector<Fundo>{fundo("Avisos", "theme"), fundo("Agenda", "theme")}),
              0u);
    // a higher sum still beats a theme
    EXPECT_EQ(textos::sugerir_fundo(
                  avisos, nullptr,
                  std::vector<Fundo>{fundo("Agenda", "theme"), fundo("Agenda de avisos")}),
              1u);
}

TEST(TextosFundos, BackgroundJson) {
    const Fundo f{.id = "7", .tipo = "theme", .nome = "Azul", .tags = {"a", "b"}};
    EXPECT_EQ(textos::para_json(f),
              nlohmann::json::parse(R"({"id":"7","tipo":"theme","nome":"Azul","tags":["a","b"]})"));
}

}  // namespace
