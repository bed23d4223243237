#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/montar_analise.hpp"
#include "unit/assembly/montar_resumo.hpp"

namespace {

using montar_teste::resumos;
using V = std::vector<std::string>;

// A Sunday of a Presbyterian church, two services, as a secretary would paste it.
constexpr const char* LITURGIA = R"(Igreja Presbiteriana Central
Domingo, 14 de dezembro
———————
Culto da Manhã – 10h
PRELÚDIO
Chamada à adoração: Sl 95.1-7
Hino 45 – Castelo Forte
Oração de invocação
LOUVOR
Grandioso és Tu
Tremenda – D
Porque Ele Vive (Ao Vivo)
Agnus Dei
CONFISSÃO
Leitura: Is 6.1-8
Oração silenciosa
BREVE CATECISMO
Pergunta 1
Qual é o fim principal do homem?
Resposta: O fim principal do homem é glorificar a Deus e gozá-lo para sempre.
PALAVRA
Texto: Romanos 12.1-2
Pr. João Silva
AVISOS
🙏
Ensaio da equipe no sábado às 16h
Culto da Noite – 19h
LOUVOR
Cântico: Santo
Hino 12
Cântico: Grandiozo és Tu
Cântico: Um Nome Desconhecido
PALAVRA
Leitura Bíblica: Jo 3.16 e Salmo 23
Hino 999
Bênção apostólica
)";

const std::vector<montar::Musica>& biblioteca() {
    static const std::vector<montar::Musica> b = montar_teste::biblioteca({
        "HNC 045 - Castelo Forte",                // 0
        "Grandioso És Tu",                        // 1
        "Grandioso És Tu (Ao Vivo)",              // 2
        "Tremenda",                               // 3
        "Porque Ele Vive",                        // 4
        "Santo",                                  // 5
        "Grande é o Senhor - Adhemar de Campos",  // 6
        "Hino 12 - Saudosa Lembrança",            // 7
        "HCC 12 - Vencendo Vem Jesus",            // 8
        "Aclame ao Senhor",                       // 9
        "Deus Cuida de Mim - Playback",           // 10
    });
    return b;
}

TEST(MontarAnalisar, SundayLiturgyItemByItem) {
    const montar::Analise a = montar::analisar(LITURGIA, biblioteca());
    EXPECT_EQ(resumos(a), (V{
                              "secao PRELÚDIO @3",
                              "leitura Salmos 95.1-7 @4",
                              "musica ok 'Castelo Forte' [*0] @5",
                              "secao LOUVOR @7",
                              "musica confira/mesmo_nome 'Grandioso és Tu' [*1,2] @8",
                              "musica ok 'Tremenda' [*3] @9",
                              "musica ok 'Porque Ele Vive' [*4] @10",
                              "musica nao_achei 'Agnus Dei' [] @11",
                              "secao CONFISSÃO @12",
                              "leitura Isaías 6.1-8 @13",
                              // BREVE CATECISMO and AVISOS have no item: no section item.
                              "secao PALAVRA @19",
                              "leitura Romanos 12.1-2 @20",
                              "secao LOUVOR @25",
                              "musica ok 'Santo' [*5] @26",
                              "musica confira/numero 'Hino 12' [*7,8] @27",
                              // The title's rarest word ("grandioso") is only on line 8, so the
                              // typo is searched there only; it comes back with suggestions.
                              "musica nao_achei 'Grandiozo és Tu' [1,2] @28",
                              "musica nao_achei 'Um Nome Desconhecido' [] @29",
                              "secao PALAVRA @30",
                              "leitura João 3.16 @31",
                              "leitura Salmos 23 @31",
                              "musica nao_achei 'Hino 999' [] @32",
                          }));
    EXPECT_EQ(a.linhas, 34u);
    EXPECT_EQ(a.cultos, (std::vector<montar::Culto>{{"Culto da Manhã", 0, 24},
                                                    {"Culto da Noite", 24, montar::FIM_DO_TEXTO}}));
}

TEST(MontarAnalisar, SundayLiturgyFields) {
    const montar::Analise a = montar::analisar(LITURGIA, biblioteca());
    const auto& leitura = std::get<montar::ItemLeitura>(a.itens[1]);
    EXPECT_EQ(leitura, (montar::ItemLeitura{19, 95, 1, 7, "Salmos 95.1-7",
                                            "Chamada à adoração: Sl 95.1-7", 4}));
    const auto& castelo = std::get<montar::ItemMusica>(a.itens[2]);
    EXPECT_EQ(castelo.opcoes,
              (std::vector<montar::Opcao>{{0, "1000", "HNC 045 - Castelo Forte", "", ""}}));
    EXPECT_EQ(castelo.escolha, 0u);

    // Every section title line is a part, shown in the list or not.
    std::vector<std::pair<std::string, std::size_t>> partes;
    for (const textos::Parte& p : a.partes) partes.emplace_back(p.titulo, p.linha);
    EXPECT_EQ(partes, (std::vector<std::pair<std::string, std::size_t>>{{"PRELÚDIO", 3},
                                                                        {"LOUVOR", 7},
                                                                        {"CONFISSÃO", 12},
                                                                        {"BREVE CATECISMO", 15},
                                                                        {"PALAVRA", 19},
                                                                        {"AVISOS", 22},
                                                                        {"LOUVOR", 25},
                                                                        {"PALAVRA", 30}}));
    EXPECT_EQ(a.partes[5].conteudo,
              "AVISOS Ensaio da equipe no sábado às 16h Culto da Noite – 19h");

    // The catechism question, numbered by analysed line (the raw text has two
    // lines without letters above it).
    ASSERT_EQ(a.textos.size(), 1u);
    EXPECT_EQ(a.textos[0].tipo, "catecismo");
    EXPECT_EQ(a.textos[0].titulo, "Breve Catecismo: pergunta 1");
    EXPECT_EQ(a.textos[0].linha, 16u);
}

TEST(MontarAnalisar, SameInputSameResult) {
    const nlohmann::json a = montar::analise_json(montar::analisar(LITURGIA, biblioteca()));
    const nlohmann::json b = montar::analise_json(montar::analisar(LITURGIA, biblioteca()));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a["itens"].size(), 21u);
}

TEST(MontarAnalisar, OrderOfItemsAndSections) {
    struct Caso {
        std::string texto;
        V itens;
    };
    const Caso casos[] = {
        {"Louvor\nGrandioso és Tu",
         {"secao Louvor @0", "musica confira/mesmo_nome 'Grandioso és Tu' [*1,2] @1"}},
        // A title followed directly by another one shows nothing for the first.
        {"Oração:\nLouvor:\nTremenda", {"secao Louvor @1", "musica ok 'Tremenda' [*3] @2"}},
        // On one line, a reading comes before a song found further on.
        {"Leitura: Sl 23 – Cântico: Porque Ele Vive",
         {"leitura Salmos 23 @0", "musica ok 'Porque Ele Vive' [*4] @0"}},
        // A song at the line's first token comes before the reading of its line.
        {"Porque Ele Vive – Sl 23.1-6",
         {"musica ok 'Porque Ele Vive' [*4] @0", "leitura Salmos 23.1-6 @0"}},
        // An item on a title's own line is not what makes the title shown.
        {"ORAÇÃO\nLOUVOR: TREMENDA\nCONFISSÃO\nOração pelos enfermos\nPedidos da igreja\nBênção "
         "final",
         {"musica ok 'TREMENDA' [*3] @1"}},
        {"ORAÇÃO\nLOUVOR: TREMENDA\nHino 45\nCONFISSÃO\nOração pelos enfermos\nPedidos da "
         "igreja\nBênção "
         "final",
         {"secao LOUVOR: TREMENDA @1", "musica ok 'TREMENDA' [*3] @1",
          "musica confira/numero 'Hino 45' [*0] @2"}},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(resumos(montar::analisar(c.texto, biblioteca())), c.itens) << c.texto;
    }
}

TEST(MontarAnalisar, ServicesNeedTwoHeaders) {
    EXPECT_TRUE(montar::analisar("Culto da Manhã\nLouvor\nSanto", biblioteca()).cultos.empty());
    const auto dois =
        montar::analisar("Louvor\nCulto da Manhã\nSanto\nCulto da Noite\nSanto", biblioteca());
    EXPECT_EQ(dois.cultos,
              (std::vector<montar::Culto>{{"Culto da Manhã", 0, 3},
                                          {"Culto da Noite", 3, montar::FIM_DO_TEXTO}}));
}

TEST(MontarAnalisar, TextWithoutLettersGivesNothing) {
    for (const char* texto : {"", "\n\r\n", "—— 10:30 ——\n🙏\n123"}) {
        const montar::Analise a = montar::analisar(texto, biblioteca());
        EXPECT_TRUE(a.itens.empty() && a.cultos.empty() && a.partes.empty() && a.textos.empty())
            << texto;
        EXPECT_EQ(a.linhas, 0u) << texto;
    }
}

// The bound counts characters, not bytes: "é" is two bytes, "🎵" four, each one character.
TEST(MontarAnalisar, ATextIsRefusedPastItsCharactersNotItsBytes) {
    const std::size_t max = montar::MAX_CARACTERES;
    auto vezes = [](std::string_view s, std::size_t n) {
        std::string out;
        for (std::size_t k = 0; k < n; ++k) out += s;
        return out;
    };
    const std::string recusa =
        "Texto grande demais: 250.001 caracteres, e o Montar culto lê até 250.000. Cole só a "
        "liturgia e os textos do culto.";
    const struct {
        std::string texto;
        std::optional<std::string> erro;
    } casos[] = {
        {"Louvor\nTremenda", std::nullopt}, {vezes("a", max), std::nullopt},
        {vezes("é", max), std::nullopt},    {vezes("a", max - 1) + "🎵", std::nullopt},
        {vezes("a", max + 1), recusa},      {vezes("é", max + 1), recusa},
        {vezes("a", max) + "🎵", recusa},
    };
    for (const auto& c : casos) EXPECT_EQ(montar::grande_demais(c.texto), c.erro) << c.texto.size();
}

TEST(MontarAnalisar, WindowsLineEndings) {
    const montar::Analise a = montar::analisar("Louvor\r\nTremenda\r\n", biblioteca());
    EXPECT_EQ(resumos(a), (V{"secao Louvor @0", "musica ok 'Tremenda' [*3] @1"}));
}

}  // namespace
