#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assembly/montar.hpp"
#include "foundation/text.hpp"

namespace {

using montar::na_tabela;

TEST(MontarTabelas, WrittenWordsNormaliseToEntries) {
    struct Caso {
        std::string escrito;
        bool musica, hino, secao;
    };
    const Caso casos[] = {
        {"Cântico", true, false, false},    {"CANTICOS", true, false, true},
        {"cc", false, true, false},         {"Hinário", true, true, false},
        {"Senhor", false, false, true},     {"santa", false, false, true},
        {"Ministração", true, false, true}, {"Prelúdio", false, false, true},
        {"louvorzão", false, false, false}, {"hin", false, false, false},
    };
    for (const auto& c : casos) {
        const std::string n = text::normalize(c.escrito);
        EXPECT_EQ(na_tabela(montar::PALAVRAS_MUSICA, n), c.musica) << c.escrito;
        EXPECT_EQ(na_tabela(montar::MARCAS_HINO, n), c.hino) << c.escrito;
        EXPECT_EQ(na_tabela(montar::SECOES, n), c.secao) << c.escrito;
    }
}

TEST(MontarTabelas, EntriesAreNormalisedWords) {
    for (auto tabela : {std::span<const std::string_view>(montar::PALAVRAS_MUSICA),
                        std::span<const std::string_view>(montar::MARCAS_HINO),
                        std::span<const std::string_view>(montar::SECOES)}) {
        for (std::string_view e : tabela) EXPECT_EQ(text::normalize(e), e);
    }
}

TEST(MontarLinhas, ContaLetras) {
    EXPECT_EQ(montar::conta_letras("Ação 12!"), 4u);
    EXPECT_EQ(montar::conta_letras("🙏 -- 10:30"), 0u);
    EXPECT_EQ(montar::conta_letras("1ª"), 1u);  // the ordinal indicator is a letter
}

TEST(MontarLinhas, PalavrasToken) {
    const std::pair<std::string, std::string> casos[] = {
        {"🎵 *Louvor*  –  Grande é o Senhor", "Louvor – Grande é o Senhor"},
        {"_Oração_ ~final~", "Oração final"},
        {"Ofertório — 19h`", "Ofertório – 19h’"},
        {"Culto\tde  ceia ´", "Culto de ceia ’"},
        {"x² ½ 1º", "x² ½ 1º"},  // numeric characters from U+00B2 on stay
        {"@#$%", "#"},
        {"", ""},
    };
    for (const auto& [in, out] : casos) EXPECT_EQ(montar::palavras_token(in), out) << in;
}

TEST(MontarLinhas, TiraNumeracao) {
    struct Caso {
        std::string in, out;
        bool numerada;
    };
    const Caso casos[] = {
        {"1. Prelúdio", "Prelúdio", true},
        {"2) Oração", "Oração", true},
        {"3 - Louvor", "Louvor", true},
        {"4º Momento", "Momento", true},
        {"5 Ofertas", "Ofertas", true},
        {"– 1. Prelúdio", "Prelúdio", true},
        {"12| Bênção", "Bênção", true},
        {"7: ceia", "ceia", true},
        {"3 dias", "3 dias", false},
        {"10:30 Culto", "10:30 Culto", false},
        {"1.2 Textos", "1.2 Textos", false},
        {"123. Hino", "123. Hino", false},
        {"1 dia de festa", "1 dia de festa", false},
        {"1 Dia de festa", "Dia de festa", true},
        {"• Avisos", "• Avisos", false},
        {"1.", "1.", false},
        {"1. 🎵", "1. 🎵", false},
        {"1 Ébano", "Ébano", true},
    };
    for (const auto& c : casos) {
        const auto [linha, numerada] = montar::tira_numeracao(c.in);
        EXPECT_EQ(linha, c.out) << c.in;
        EXPECT_EQ(numerada, c.numerada) << c.in;
    }
}

TEST(MontarLinhas, CaixaAlta) {
    const std::pair<std::string, bool> casos[] = {
        {"LOUVOR", true},  {"ORAÇÃO FINAL", true}, {"ABC", false},  // fewer than 5 letters
        {"Louvor", false}, {"LOUVOR e", false},                     // 100 * 6 / 7 is 85: not enough
        {"ÉÉÉÉÉ", true},   {"SANTA CEIa", true},                    // 100 * 8 / 9 is 88
        {"SANTa", false},
    };
    for (const auto& [in, esperado] : casos) EXPECT_EQ(montar::caixa_alta(in), esperado) << in;
}

TEST(MontarLinhas, DocumentoCaixaAlta) {
    using V = std::vector<std::string>;
    EXPECT_FALSE(montar::documento_caixa_alta(V{"LOUVOR", "ORAÇÃO", "BÊNÇÃO"}));  // only 3 lines
    EXPECT_TRUE(montar::documento_caixa_alta(V{"LOUVOR", "ORAÇÃO", "BÊNÇÃO", "ofertas"}));
    // 3 of 5 is 60%: not enough; 5 of 8 is 62%: enough.
    EXPECT_FALSE(montar::documento_caixa_alta(V{"LOUVOR", "ORAÇÃO", "BÊNÇÃO", "a", "b"}));
    EXPECT_TRUE(montar::documento_caixa_alta(
        V{"LOUVOR", "ORAÇÃO", "BÊNÇÃO", "OFERTAS", "PRELUDIO", "a", "b", "c"}));
    EXPECT_EQ(montar::conta_caixa_alta(V{"LOUVOR", "Louvor", "ORAÇÃO"}), 2u);
}

TEST(MontarLinhas, TiraHorarios) {
    const std::pair<std::string, std::string> casos[] = {
        {"Culto às 19h30", "Culto às"},
        {"Culto 19h", "Culto"},
        {"Início 19:30 em ponto", "Início em ponto"},
        {"Abertura 9h.", "Abertura"},
        {"Ceia 18:00h,", "Ceia"},
        {"Nota 2:3", "Nota 2:3"},
        {"Oração 19h30min", "Oração 19h30min"},
        {"x :30", "x :30"},
        {"Pregação 15’", "Pregação"},
        {"Oração 5'", "Oração"},
        {"Oração 5´", "Oração"},
        {"Avisos 5 min", "Avisos 5"},
        {"Avisos 5 MIN.", "Avisos 5"},
        {"Avisos 5 minutos", "Avisos 5"},
        {"Louvor min", "Louvor min"},
        {"Oração (5 min)", "Oração (5 min)"},
        {"Hino 123", "Hino 123"},
        {"12345h", "12345h"},  // five digits is no time
        {"", ""},
    };
    for (const auto& [in, out] : casos) EXPECT_EQ(montar::tira_horarios(in), out) << in;
}

TEST(MontarLinhas, EhCifra) {
    const std::pair<std::string, bool> casos[] = {
        {"G", true},   {"F#m", true},  {"Bb", true},  {"Dm7", true}, {"Cmaj7", true},
        {"G/B", true}, {"D,", true},   {"A.;", true}, {"g", false},  {"Am9", false},
        {"H", false},  {"G/F", false}, {"", false},   {",", false},  {"É", false},
    };
    for (const auto& [in, esperado] : casos) EXPECT_EQ(montar::eh_cifra(in), esperado) << in;
}

TEST(MontarLinhas, TiraParentesesCifras) {
    const std::pair<std::string, std::string> casos[] = {
        {"Oração (5 min)", "Oração"},
        {"Louvor [bis] final", "Louvor final"},
        {"Hino ((a) b) c", "Hino c"},
        {"Hino ) c (d", "Hino c"},  // depth never below 0
        {"Grande é o Senhor - D", "Grande é o Senhor -"},
        {"E agora Senhor", "E agora Senhor"},
        {"Tu és Santo E", "Tu és Santo"},
        {"Tom: G Castelo Forte", "Castelo Forte"},
        {"Castelo Forte tom:G", "Castelo Forte"},
        {"Castelo Forte Tonalidade :D", "Castelo Forte"},
        {"Castelo Forte key: Am9", "Castelo Forte key: Am9"},
        {"Santo C | Aleluia", "Santo | Aleluia"},
        {"G", "G"},  // the first word is never a chord
        {"Tom:", "Tom:"},
    };
    for (const auto& [in, out] : casos) EXPECT_EQ(montar::tira_parenteses_cifras(in), out) << in;
}

TEST(MontarLinhas, TituloSecao) {
    const std::pair<std::string, std::string> casos[] = {
        {"1. LOUVOR:", "LOUVOR"},
        {"Culto - 19h", "Culto"},
        {"• Ofertas ::", "Ofertas"},
        {"| Bênção – 10:30 |", "Bênção"},
        {"12", ""},
    };
    for (const auto& [in, out] : casos) EXPECT_EQ(montar::titulo_secao(in), out) << in;
}

TEST(MontarLinhas, LinhasAnalisadas) {
    const std::string texto =
        "*LOUVOR*\r\n"
        "🎵🎵\n"
        "--- 10 ---\n"
        "*Louvor:*\n"
        "*Louvor\n"
        "– 1. Prelúdio\n"
        "_Oração_ :*\n"
        "\n"
        "3 dias de festa";
    const montar::LinhasAnalisadas a = montar::linhas_analisadas(texto);
    EXPECT_EQ(a.linhas, (std::vector<std::string>{"LOUVOR", "Louvor:", "Louvor", "Prelúdio",
                                                  "Oração :", "3 dias de festa"}));
    EXPECT_EQ(a.negrito, (std::vector<bool>{true, true, false, false, false, false}));
    EXPECT_EQ(a.numerada, (std::vector<bool>{false, false, false, true, false, false}));
}

TEST(MontarLinhas, BoldSkeletonEndings) {
    // "*Louvor:*" ends with ":*", "*Louvor*:" with "*:", both bold.
    const montar::LinhasAnalisadas a = montar::linhas_analisadas("*Louvor:*\n*Louvor*:\n**x");
    EXPECT_EQ(a.negrito, (std::vector<bool>{true, true, false}));
}

}  // namespace
