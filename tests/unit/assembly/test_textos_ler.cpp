#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <vector>

#include "assembly/textos.hpp"
#include "foundation/text.hpp"

namespace {

using V = std::vector<std::string>;

TEST(TextosEncurtar, Table) {
    struct Caso {
        std::string texto;
        std::size_t n;
        std::string saida;
    };
    const Caso casos[] = {
        {"  Oração pelos enfermos:  ", 60, "Oração pelos enfermos"},
        {"Fim.;:,", 60, "Fim"},
        {"uma duas tres quatro", 10, "uma duas…"},
        {"uma duas tres quatro", 20, "uma duas tres quatro"},
        {"uma duas tres quatro", 19, "uma duas tres…"},
        {"Supercalifragilistico", 5, "…"},
        {"ação ação", 9, "ação ação"},  // 9 characters, 11 bytes
        {"ação ação ação", 9, "ação…"},
        {"", 10, ""},
        {"palavra", 0, "…"},
    };
    for (const auto& c : casos) {
        const std::string s = textos::encurtar(c.texto, c.n);
        EXPECT_EQ(s, c.saida) << c.texto << " / " << c.n;
        EXPECT_LE(text::code_points(s).size(), std::max<std::size_t>(c.n, 1));
    }
}

TEST(TextosValorDoCampo, Table) {
    const std::array<std::string_view, 3> tema{"tema", "titulo", "assunto"};
    const std::array<std::string_view, 2> base{"texto base", "texto"};
    const V linhas{"Tema:   ", "Título: A fé", "Texto Base: Rm 12: 1", "Tema - Graça",
                   "Tema: Graça"};
    EXPECT_EQ(textos::valor_do_campo(linhas, tema), "A fé");
    EXPECT_EQ(textos::valor_do_campo(linhas, base), "Rm 12: 1");
    EXPECT_EQ(textos::valor_do_campo(V{"Tema - Graça", "Sem campo"}, tema), std::nullopt);
    EXPECT_EQ(textos::valor_do_campo(V{}, tema), std::nullopt);
}

struct CasoLer {
    std::string bloco;
    std::string tipo, titulo, formato;
};

TEST(TextosLer, KindTitleAndFormat) {
    const CasoLer casos[] = {
        {"", "geral", "", "unico"},
        {"Oração pelos enfermos:\nMaria da Silva\nJoão Souza\nPedro e Ana", "nomes",
         "Oração pelos enfermos", "lista:6"},
        {"Maria da Silva\nJoão Souza\nPedro e Ana", "nomes", "Nomes", "lista:6"},
        {"Membros da célula:\nMaria da Silva\nJoão Souza\nPedro e Ana", "nomes",
         "Nomes: Membros da célula", "lista:6"},
        {"Aniversariantes do mês\nMaria\nJoão", "geral", "Aniversariantes do mês", "unico"},
        {"Avisos da semana para toda a igreja local\nEnsaio do coral no sábado\nCeia no domingo",
         "avisos", "Avisos", "paragrafos"},
        {"Avisos da semana para toda a igreja loca\nEnsaio do coral no sábado", "avisos",
         "Avisos da semana para toda a igreja loca", "paragrafos"},
        {"Culto de domingo\nTemos agenda cheia", "avisos", "Culto de domingo", "paragrafos"},
        {"Tema: A graça de Deus\n1. Introdução\n2. Desenvolvimento", "esboco",
         "Sermão: A graça de Deus", "topicos"},
        {"Texto base: Rm 12\n- Ponto um\n- Ponto dois", "esboco", "Sermão: Rm 12", "topicos"},
        {"Texto base: Rm 12\n- Ponto um", "geral", "Texto base: Rm 12", "unico"},
        {"Introdução\n1. Um\n2. Dois\n3. Três\nAplicação final", "esboco", "Sermão: Introdução",
         "topicos"},
        {"Esboço do sermão\n- Um ponto", "esboco", "Sermão: Esboço do sermão", "topicos"},
        {"Esboço do sermão\nSem lista", "geral", "Esboço do sermão", "unico"},
        {"Breve Catecismo\nPergunta 12\nQual é?\nResposta: Isto.\nPergunta 13\nE isto?\nR: Sim.",
         "catecismo", "Breve Catecismo: perguntas 12 e 13", "topicos"},
        {"Pergunta 12\nQual?\nR: Sim.\nPergunta 13\nQual?\nR: Sim.\nQuestão 14\nQual?\nR: Não.",
         "catecismo", "Catecismo: perguntas 12, 13 e 14", "topicos"},
        {"Catecismo Maior\nPergunta 1\nQual é o fim?\nResposta", "catecismo",
         "Catecismo Maior: pergunta 1", "topicos"},
        {"Pergunta 5\nQual é o fim principal do homem?", "geral", "Pergunta 5", "unico"},
    };
    for (const auto& c : casos) {
        const textos::Texto t = textos::ler(c.bloco);
        EXPECT_EQ(t.tipo, c.tipo) << c.bloco;
        EXPECT_EQ(t.titulo, c.titulo) << c.bloco;
        EXPECT_EQ(t.formato, c.formato) << c.bloco;
        EXPECT_EQ(t.slides, textos::fatiar(t.texto, t.formato)) << c.bloco;
        EXPECT_FALSE(t.linha || t.parte || t.fundo);
    }
}

TEST(TextosLer, EmptyBlock) {
    const textos::Texto t = textos::ler(" \r\n\n ");
    EXPECT_EQ(t, (textos::Texto{"", "geral", "", "unico", {}, {}, {}, {}}));
}

TEST(TextosLer, CleansTheText) {
    const std::string bloco =
        "\r\n\n  *Oração*\t de ~graças~ \r\n"
        "nome_composto _sublinhado_ fim_\u200b\r\n"
        "\n\n\n"
        "\ufeffAmém\u200e\u200f  \n\n";
    EXPECT_EQ(textos::ler(bloco).texto, "Oração de graças\nnome_composto sublinhado fim\n\nAmém");
}

TEST(TextosLer, NamesFormatFollowsTheLineLength) {
    struct Caso {
        std::string linha;
        std::string formato;
    };
    const Caso casos[] = {
        {"Ana Bia Cecília Daniela Eduarda Fernanda Gabriela Heloísa Ivo",
         "lista:3"},                                  // 61: 240 / 61
        {"Ana e Bia", "lista:6"},                     // 9: 26, at most 6
        {"Ana " + std::string(300, 'B'), "lista:2"},  // 304: 0, at least 2
    };
    for (const auto& c : casos) {
        const textos::Texto t =
            textos::ler("Oração:\n" + c.linha + "\n" + c.linha + "\n" + c.linha);
        EXPECT_EQ(t.tipo, "nomes") << c.linha;
        EXPECT_EQ(t.titulo, "Oração") << c.linha;
        EXPECT_EQ(t.formato, c.formato) << c.linha;
    }
}

TEST(TextosNaLiturgia, CatechismQuestions) {
    const V linhas{
        "Catecismo Maior",                   // 0: part
        "Pergunta 3",                        // 1
        "Qual é o fim principal do homem?",  // 2
        "Resposta: Glorificar a Deus.",      // 3
        "Dirigente: Pr. João",               // 4: a role ends the question
        "Pergunta 4",                        // 5
        "Sem resposta aqui",                 // 6
        "Louvor",                            // 7: part
        "Pergunta 9",                        // 8
        "R: Sim.",                           // 9
    };
    const std::vector<std::size_t> partes{0, 7};
    const std::vector<textos::Texto> achados = textos::na_liturgia(linhas, partes);
    ASSERT_EQ(achados.size(), 2u);
    EXPECT_EQ(achados[0].titulo, "Catecismo Maior: pergunta 3");
    EXPECT_EQ(achados[0].linha, 1u);
    EXPECT_EQ(achados[0].texto,
              "Pergunta 3\nQual é o fim principal do homem?\nResposta: Glorificar a Deus.");
    EXPECT_EQ(achados[1].titulo, "Catecismo: pergunta 9");  // its part is "Louvor"
    EXPECT_EQ(achados[1].linha, 8u);
}

TEST(TextosNaLiturgia, BreveCatecismoPartAndPartLineEndsTheQuestion) {
    const V linhas{"Breve Catecismo", "Pergunta 1", "R: Sim.", "Oração", "Texto"};
    const std::vector<std::size_t> partes{0, 3};
    const auto achados = textos::na_liturgia(linhas, partes);
    ASSERT_EQ(achados.size(), 1u);
    EXPECT_EQ(achados[0].titulo, "Breve Catecismo: pergunta 1");
    EXPECT_EQ(achados[0].texto, "Pergunta 1\nR: Sim.");
    EXPECT_TRUE(textos::na_liturgia(V{}, std::vector<std::size_t>{}).empty());
    EXPECT_EQ(textos::na_liturgia(linhas, std::vector<std::size_t>{99}).size(), 1u);
}

TEST(TextosJson, TextoRoundTripAndNulls) {
    textos::Texto t{"Avisos", "avisos", "a\nb", "paragrafos", {"a", "b"}, 3, {}, 1};
    const nlohmann::json j = textos::para_json(t);
    EXPECT_EQ(j, nlohmann::json::parse(R"({"titulo":"Avisos","tipo":"avisos","texto":"a\nb",
        "formato":"paragrafos","slides":["a","b"],"linha":3,"parte":null,"fundo":1})"));
    EXPECT_EQ(textos::texto_de_json(j), t);
}

TEST(TextosJson, TextoArguments) {
    const nlohmann::json base = nlohmann::json::parse(
        R"({"titulo":"T","tipo":"geral","texto":"x","formato":"unico","slides":["x"]})");
    const auto t = textos::texto_de_json(base);
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->linha || t->parte || t->fundo);
    for (const char* campo : {"titulo", "tipo", "texto", "formato", "slides"}) {
        nlohmann::json j = base;
        j.erase(campo);
        EXPECT_EQ(textos::texto_de_json(j).error(), "missing field `" + std::string(campo) + "`");
    }
    const std::pair<const char*, nlohmann::json> ruins[] = {
        {"titulo", 1}, {"slides", "x"}, {"slides", nlohmann::json::array({1})},
        {"linha", -1}, {"parte", "2"},  {"fundo", 1.5}};
    for (const auto& [campo, valor] : ruins) {
        nlohmann::json j = base;
        j[campo] = valor;
        EXPECT_FALSE(textos::texto_de_json(j)) << campo;
    }
    EXPECT_FALSE(textos::texto_de_json(nlohmann::json::array()));
}

TEST(TextosJson, Parte) {
    const textos::Parte p{"Louvor", 4, "Grande é o Senhor"};
    const nlohmann::json j = textos::para_json(p);
    EXPECT_EQ(j, nlohmann::json::parse(
                     R"({"titulo":"Louvor","linha":4,"conteudo":"Grande é o Senhor"})"));
    EXPECT_EQ(textos::parte_de_json(j), p);
    for (const char* campo : {"titulo", "linha", "conteudo"}) {
        nlohmann::json k = j;
        k.erase(campo);
        EXPECT_EQ(textos::parte_de_json(k).error(), "missing field `" + std::string(campo) + "`");
    }
    nlohmann::json nulo = j;
    nulo["linha"] = nullptr;
    EXPECT_FALSE(textos::parte_de_json(nulo));
}

}  // namespace
