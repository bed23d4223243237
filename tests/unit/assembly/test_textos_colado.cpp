// Splitting pasted text: WhatsApp headers, blocks, and which blocks are a liturgy.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "assembly/montar_analise.hpp"
#include "assembly/textos.hpp"
#include "assembly/textos_colado.hpp"
#include "unit/assembly/montar_resumo.hpp"

namespace {

using V = std::vector<std::string>;

std::string repetir(char c, std::size_t n) {
    return std::string(n, c);
}

TEST(TextosColado, DateAndTimeOfAChatExport) {
    struct Caso {
        std::string texto;
        bool data;
    };
    const Caso casos[] = {
        {"12/03/2024, 19:45:10", true},
        {"12/03/24 19:45", true},
        {"3/12/24, 7:45 PM", true},
        {"12/03/2024 19.45", false},  // no ":"
        {"12-03-2024 19:45", false},  // no "/"
        {"1/2 3:4", false},           // 4 digits
        {"12/03/24 19:45 h", false},  // "h" is not allowed
        {"12/03/24 às 19:45", false},
        {"Atenção", false},
    };
    for (const auto& c : casos) EXPECT_EQ(textos::parece_data_hora(c.texto), c.data) << c.texto;
}

TEST(TextosColado, ChatHeadersInBothForms) {
    struct Caso {
        std::string linha;
        std::optional<std::string> mensagem;
    };
    const std::string nome50 = repetir('a', 50), nome51 = repetir('a', 51);
    const Caso casos[] = {
        {"[12/03/2024, 19:45:10] Fulano: Bom dia", "Bom dia"},
        {"[12/03/24 19:45] Fulano: oi", "oi"},
        {"12/03/2024 19:45 - Fulano de Tal: Hino 45  ", "Hino 45  "},
        {"12/03/2024 19:45 - Fulano: a: b", "a: b"},
        {"\xEF\xBB\xBF\xE2\x80\x8E  [12/03/2024, 19:45:10] Fulano: oi", "oi"},
        {"\xE2\x80\x8F"
         "12/03/2024 19:45 - Fulano: oi",
         "oi"},
        {"[12/03/2024, 19:45:10] Fulano:", ""},
        {"[12/03/2024, 19:45:10] Fulano:    ", ""},
        {"[12/03/2024, 19:45:10] " + nome50 + ": oi", "oi"},
        {"[12/03/2024, 19:45:10] " + nome51 + ": oi", std::nullopt},
        {"[12/03/2024, 19:45:10]   : oi", std::nullopt},     // no sender
        {"[12/03/2024, 19:45:10] Fulano oi", std::nullopt},  // no ":"
        {"[12/03/2024, 19:45:10 Fulano: oi", std::nullopt},  // no "]"
        {"[Atenção] Fulano: oi", std::nullopt},
        {"12/03/2024, 19:45:10:11:12:13:1 - Fulano: oi", std::nullopt},  // " - " at byte 31
        {"12/03/2024, 19:45:10, 1 - Fulano: oi", "oi"},                  // " - " at byte 23
        {"12/03/2024, 19:45:10, 12 - Fulano: oi", "oi"},                 // at byte 24
        {"12/03/2024, 19:45:10, 123 - Fulano: oi", std::nullopt},        // at byte 25
        {"Culto - Louvor: Grandioso és Tu", std::nullopt},
        {"Hino 45 - Castelo Forte", std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(textos::cabecalho_whats(c.linha), c.mensagem) << c.linha;
}

TEST(TextosColado, BlocksOfPlainText) {
    struct Caso {
        std::string texto;
        V blocos;
    };
    const Caso casos[] = {
        // a single blank line stays inside; two or more separate
        {"Avisos\n\nEnsaio sábado\n\n\nOração pelos enfermos\n\n\n\n\nCeia domingo",
         {"Avisos\n\nEnsaio sábado", "Oração pelos enfermos", "Ceia domingo"}},
        // every line break form
        {"Um bloco\r\nainda\r\n\r\n\r\nOutro\r\rTerceiro",
         {"Um bloco\nainda", "Outro\n\nTerceiro"}},
        // trailing blanks go, leading ones stay; blank lines at the ends are trimmed
        {"\n\n  recuado   \n\tsegue\t\n\n", {"  recuado\n\tsegue"}},
        // a block of 2 letters or less is dropped
        {"Ok!\n\n\nAmém irmãos\n\n\n12 34 ?", {"Amém irmãos"}},
        {"Ação", {"Ação"}},  // 4 letters, two of them accented
        {"", {}},
        {"  \n \n", {}},
    };
    for (const auto& c : casos) EXPECT_EQ(textos::separar(c.texto), c.blocos) << c.texto;
}

TEST(TextosColado, OneBlockPerChatMessage) {
    const std::string chat =
        "Mensagens e ligações são protegidas\n"
        "[12/03/2024, 19:45:10] Fulano: Liturgia de domingo   \n"
        "Prelúdio\n"
        "\n"
        "\n"
        "\n"
        "Hino 45\n"
        "[12/03/2024, 19:46:00] Beltrano:\n"
        "Pedidos de oração\n"
        "Ana\n"
        "[12/03/2024, 19:47:00] Fulano: Ok\n"
        "12/03/2024 19:48 - Sicrano: Avisos da semana\n";
    EXPECT_EQ(textos::separar(chat), (V{"Mensagens e ligações são protegidas",
                                        "Liturgia de domingo\nPrelúdio\n\n\n\nHino 45",
                                        "Pedidos de oração\nAna", "Avisos da semana"}));
}

TEST(TextosColado, ClosingABlock) {
    V blocos = {"antes"};
    V atual = {"", "", "Louvor", "", "Hino", "", ""};
    textos::fechar_bloco(atual, blocos);
    EXPECT_EQ(blocos, (V{"antes", "Louvor\n\nHino"}));
    EXPECT_TRUE(atual.empty());
    atual = {"", "Oi", ""};
    textos::fechar_bloco(atual, blocos);
    EXPECT_EQ(blocos.size(), 2u);
    EXPECT_TRUE(atual.empty());
}

const std::vector<montar::Musica>& biblioteca() {
    static const std::vector<montar::Musica> b =
        montar_teste::biblioteca({"Grandioso És Tu", "Porque Ele Vive", "Castelo Forte"});
    return b;
}

constexpr const char* LITURGIA =
    "Culto de domingo\nPRELÚDIO\nLeitura: Sl 95.1-7\nLOUVOR\nGrandioso és Tu\nPorque Ele "
    "Vive\nPALAVRA\nTexto: Romanos 12.1-2";

TEST(TextosColado, WhichBlocksAreALiturgy) {
    struct Caso {
        std::string bloco;
        bool liturgia;
    };
    const Caso casos[] = {
        {LITURGIA, true},
        {"Leitura: Sl 23\nLeitura: Jo 3.16", true},
        {"Leitura: Sl 23\nTexto do dia", false},
        {"Avisos\nEnsaio do coral no sábado", false},
        // any other kind counts songs the library lacks as well
        {"Cântico: Alguma canção nova\nCântico: Outra canção nova", true},
        // an outline needs two songs found in the library; its readings do not count
        {"Tema: A graça de Deus\n1. Romanos 8.1\n2. Efésios 2.8", false},
        {"Tema: Louvor\n1. Grandioso és Tu\n2. Porque Ele Vive", true},
        {"Tema: Louvor\n1. Grandioso és Tu\n2. Canção que ninguém conhece", false},
        {"", false},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(textos::eh_liturgia(c.bloco, biblioteca()), c.liturgia)
            << c.bloco << "\n"
            << testing::PrintToString(
                   montar_teste::resumos(montar::analisar(c.bloco, biblioteca())))
            << " " << textos::ler(c.bloco).tipo;
    }
}

TEST(TextosColado, PastedTextSplitIntoLiturgyAndTexts) {
    const std::string avisos = "Avisos\nEnsaio do coral no sábado";
    const std::string nomes = "Oração pelos enfermos:\nMaria da Silva\nJoão Souza\nPedro e Ana";
    struct Caso {
        std::string nome;
        std::string colado;
        bool so_textos;
        std::string liturgia;
        V textos;
    };
    const Caso casos[] = {
        {"a whole liturgy, trimmed, with what follows it",
         "\n " + std::string(LITURGIA) + "\n\n\n" + avisos + "\n\n",
         false,
         std::string(LITURGIA) + "\n\n\n" + avisos,
         {}},
        {"no liturgy: every block a text", avisos + "\n\n\n" + nomes, false, "", {avisos, nomes}},
        {"chat messages sorted one by one",
         "[12/03/2024, 19:45:10] Ana: " + avisos + "\n12/03/2024 19:46 - Bia: " + LITURGIA +
             "\n[12/03/2024, 19:47:10] Ana: " + LITURGIA + "\n[12/03/2024, 19:48:10] Ana: " + nomes,
         false,
         std::string(LITURGIA) + "\n\n" + LITURGIA,
         {avisos, nomes}},
        {"texts only", std::string(LITURGIA) + "\n\n\n" + avisos, true, "", {LITURGIA, avisos}},
        {"empty", "", false, "", {}},
    };
    for (const auto& c : casos) {
        const textos::Separado s = textos::separar_colado(c.colado, biblioteca(), c.so_textos);
        EXPECT_EQ(s.liturgia, c.liturgia) << c.nome;
        EXPECT_EQ(s.textos, c.textos) << c.nome;
    }
}

}  // namespace
