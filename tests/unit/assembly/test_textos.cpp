#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assembly/textos.hpp"
#include "foundation/text.hpp"

namespace {

using V = std::vector<std::string>;

std::size_t chars(const std::string& s) {
    return text::code_points(s).size();
}

std::string repetir(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Twenty lines of single capitalised names: no title line, nothing joined.
const V NOMES = {"Ana",    "Bruno", "Carla",    "Davi",   "Elisa", "Fabio",  "Gabriel",
                 "Helena", "Igor",  "Joana",    "Kleber", "Laura", "Marcos", "Nadia",
                 "Otavio", "Paula", "Quiteria", "Rafael", "Sara",  "Tiago"};

std::string em_linhas(const V& linhas) {
    std::string out;
    for (const auto& l : linhas) out += l + "\n";
    return out;
}

TEST(TextosLinhas, JuntarLinhas) {
    struct Caso {
        std::string texto;
        V linhas;
    };
    const Caso casos[] = {
        {"Orem por todos\ne de todos\nos irmãos", {"Orem por todos e de todos os irmãos"}},
        {"Orem por todos\n\nos irmãos", {"Orem por todos", "os irmãos"}},
        {"  Tema  \r\n  - item\n  é dito  ", {"Tema", "- item é dito"}},
        {"Ponto\n- a lista", {"Ponto", "- a lista"}},  // a list line is never joined
        {"Ponto\nÉ maiúscula", {"Ponto", "É maiúscula"}},
        {"Ponto\nªa", {"Ponto ªa"}},  // "ª" is a lower-case letter from U+00AA on
        {"\n \n\t\n", {}},
        {"", {}},
    };
    for (const auto& c : casos) EXPECT_EQ(textos::juntar_linhas(c.texto), c.linhas) << c.texto;
}

TEST(TextosLinhas, Marcador) {
    const std::pair<std::string, bool> casos[] = {
        {"• item", true},       {"- item", true},
        {"–\u00a0item", true},  {"-item", false},
        {"*", false},           {"  ● item", true},
        {"a) item", true},      {"1) item", true},
        {"A. item", false},     {"a. item", true},
        {"A) item", true},      {"IV. item", true},
        {"X) item", true},      {"IIIII. item", false},
        {"II - item", true},    {"II – item", true},
        {"10 de março", false}, {"1. item", true},
        {"12.", false},         {"1.\u00a0item", true},
        {"1 - item", true},     {"1 – item", true},
        {"1 ) item", true},     {"1º item", true},
        {"1ºitem", false},      {"1", false},
        {"1x", false},          {"1)", true},
        {"150 anos", false},    {"Pergunta 12", true},
        {"Questão 3:", true},   {"Pergunta doze", false},
        {"Pergunta", false},    {"", false},
        {"   ", false},         {"Jesus é o Senhor", false},
    };
    for (const auto& [in, esperado] : casos) EXPECT_EQ(textos::marcador(in), esperado) << in;
}

TEST(TextosLinhas, PareceCabecalho) {
    const std::pair<std::string, bool> casos[] = {
        {"Introdução", true},
        {"Introdução:", true},
        {"  Os três pontos ::", true},
        {"Um dois três quatro", true},
        {"Um dois três quatro cinco", false},
        {"Introdução.", false},
        {"Quem?", false},
        {"introdução", false},
        {"Ódio e amor", true},
        {"1. Introdução", false},
        {"", false},
        {":", false},
    };
    for (const auto& [in, esperado] : casos) {
        EXPECT_EQ(textos::parece_cabecalho(in), esperado) << in;
    }
}

TEST(TextosLinhas, PareceNomes) {
    const std::pair<std::string, bool> casos[] = {
        {"Fulano da Silva e Beltrano", true},
        {"Fulano, Beltrano e Sicrano Souza", true},
        {"Oração pelos enfermos", false},
        {"Avisos", true},
        {"Avisos.", true},
        {"avisos", false},
        {"e da", false},
        {"Maria e sua mãe", false},  // one capitalised word only
        {"Maria, sua mãe e Ana", true},
        {"Irmã Célia", true},
        {"Ana 2", false},
        {"Ana: Bia", false},
        {"Ana; Bia", false},
        {"Ana? Bia", false},
        {"", false},
        {repetir("Ana ", 30), true},
        {repetir("Ana ", 31), false},
    };
    for (const auto& [in, esperado] : casos) EXPECT_EQ(textos::parece_nomes(in), esperado) << in;
}

TEST(TextosLinhas, TemTitulo) {
    struct Caso {
        V linhas;
        bool titulo;
    };
    const std::string longa = repetir("palavra ", 6) + "mais";  // 52 characters, 7 words
    const Caso casos[] = {
        {{"Membros:", "Ana"}, false},  // fewer than 3 lines
        {{"Membros da célula:", "Ana", "Bia"}, true},
        {{longa + ":", "Ana", "Bia"}, true},
        {{repetir("palavra ", 9) + "fim:", "Ana", "Bia"}, false},  // long, 10 words
        {{longa, "Ana", "Bia"}, false},
        {{"Os irmãos da igreja", "Ana", "Bia"}, false},  // no digit, 4 words
        {{"Culto de 12 de maio de manhã", "Ana", "Bia"}, true},
        {{"Ana e Bia", "Ana", "Bia"}, false},
        {{"Aniversariantes", "Ana", "Bia"}, false},  // a single capitalised word is names
        {{"Aniversariantes do mês", "Ana", "Bia"}, true},
    };
    for (const auto& c : casos) EXPECT_EQ(textos::tem_titulo(c.linhas), c.titulo) << c.linhas[0];
}

TEST(TextosSlides, NoLinesNoSlidesInEveryFormat) {
    for (const char* f : {"unico", "paragrafos", "topicos", "lista:3", "abc"}) {
        EXPECT_TRUE(textos::fatiar(" \n\n\t\n", f).empty()) << f;
        EXPECT_TRUE(textos::fatiar("", f).empty()) << f;
    }
}

TEST(TextosSlides, UnicoKeepsEverythingOnOneSlide) {
    const std::string texto = repetir("Palavra de Deus. ", 24);  // 408 characters
    const V slides = textos::fatiar(texto + "\n\nAmém", "unico");
    ASSERT_EQ(slides.size(), 1u);
    EXPECT_EQ(slides[0], std::string(text::trim(texto)) + "\nAmém");
}

TEST(TextosSlides, ListaCount) {
    struct Caso {
        std::string formato;
        std::vector<std::size_t> linhas_por_slide;
    };
    const Caso casos[] = {
        {"lista:0", std::vector<std::size_t>(20, 1)},
        {"lista:1", std::vector<std::size_t>(20, 1)},
        {"lista:99", {12, 8}},
        {"lista:12", {12, 8}},
        {"lista", {4, 4, 4, 4, 4}},
        {"lista:", {4, 4, 4, 4, 4}},
        {"lista:x", {4, 4, 4, 4, 4}},
        {"lista:-3", {4, 4, 4, 4, 4}},
        {"lista:+3", {3, 3, 3, 3, 3, 3, 2}},
        {"lista:7", {7, 7, 6}},
        // A count that does not fit a number is a large count, never a failure.
        {"lista:99999999999999999999", {12, 8}},
        {"lista:+99999999999999999999999999999", {12, 8}},
    };
    for (const auto& c : casos) {
        const V slides = textos::fatiar(em_linhas(NOMES), c.formato);
        std::vector<std::size_t> linhas;
        for (const auto& s : slides) linhas.push_back(textos::juntar_linhas(s).size());
        EXPECT_EQ(linhas, c.linhas_por_slide) << c.formato;
    }
}

TEST(TextosSlides, ListaLastLoneLineTakesOneFromTheGroupBefore) {
    const V sete(NOMES.begin(), NOMES.begin() + 7);
    EXPECT_EQ(textos::fatiar(em_linhas(sete), "lista:3"),
              (V{"Ana\nBruno\nCarla", "Davi\nElisa", "Fabio\nGabriel"}));
    // With groups of 2 the group before holds fewer than 3 lines: nothing moves.
    const V cinco(NOMES.begin(), NOMES.begin() + 5);
    EXPECT_EQ(textos::fatiar(em_linhas(cinco), "lista:2"),
              (V{"Ana\nBruno", "Carla\nDavi", "Elisa"}));
}

TEST(TextosSlides, ListaTitleLineStandsAlone) {
    const V slides = textos::fatiar("Membros da célula:\nAna\nBia\nCaio", "lista:2");
    EXPECT_EQ(slides, (V{"Membros da célula:", "Ana\nBia", "Caio"}));
}

TEST(TextosSlides, ListaGroupNeverPassesTheSlideByJoining) {
    const std::string a = repetir("A", 150), b = repetir("B", 110), c = repetir("C", 10);
    // a and b joined make 261 characters: b starts a new group.
    EXPECT_EQ(textos::fatiar(a + "\n\n" + b + "\n\n" + c, "lista:4"), (V{a, b + "\n" + c}));
}

TEST(TextosSlides, UnknownFormatIsTopicos) {
    const std::string texto = "Introdução\n1. Primeiro ponto\n2. Segundo ponto";
    const V esperado{"Introdução\n1. Primeiro ponto", "2. Segundo ponto"};
    EXPECT_EQ(textos::fatiar(texto, "topicos"), esperado);
    EXPECT_EQ(textos::fatiar(texto, "abc"), esperado);
}

TEST(TextosSlides, Topicos) {
    struct Caso {
        std::string texto;
        V slides;
    };
    const Caso casos[] = {
        {"Tema: Fé\n\nIntrodução\n1. Ponto\nTexto do ponto.\n2. Outro\nConclusão\n- Fim",
         {"Tema: Fé", "Introdução\n1. Ponto\nTexto do ponto.", "2. Outro", "Conclusão\n- Fim"}},
        // A heading before a list line starts the item, even after a list line.
        {"1. Ponto\nSegue aqui\n2. Outro", {"1. Ponto", "Segue aqui\n2. Outro"}},
        {"- a\n- b\n- c", {"- a", "- b", "- c"}},
        {"Linha um\nLinha dois", {"Linha um\nLinha dois"}},
    };
    for (const auto& c : casos) EXPECT_EQ(textos::fatiar(c.texto, "topicos"), c.slides) << c.texto;
}

TEST(TextosSlides, ParagrafosNeverShareASlide) {
    EXPECT_EQ(textos::fatiar("Um.\n\nDois.\nTrês.", "paragrafos"), (V{"Um.", "Dois.", "Três."}));
}

TEST(TextosSlides, LongLineWithoutBreaksStaysWhole) {
    const std::string linha = repetir("x", 300);
    EXPECT_EQ(textos::fatiar(linha, "paragrafos"), V{linha});
}

TEST(TextosSlides, LongParagraphCutAtSentences) {
    std::string paragrafo;
    for (int i = 0; i < 20; ++i)
        paragrafo += "Frase curta numero " + std::string(1, 'a' + i) + "! ";
    paragrafo += "E fim";  // 445 characters in all
    ASSERT_GT(chars(paragrafo), 400u);
    const V slides = textos::fatiar(paragrafo, "paragrafos");
    ASSERT_GT(slides.size(), 1u);
    std::string junto;
    for (const auto& s : slides) {
        EXPECT_LE(chars(s), textos::MAX_SLIDE) << s;
        EXPECT_EQ(s.find('\n'), std::string::npos) << s;  // one source line: one slide line
        EXPECT_TRUE(s.ends_with('!') || s == slides.back()) << s;
        junto += (junto.empty() ? "" : " ") + s;
    }
    EXPECT_EQ(junto, std::string(text::trim(paragrafo)));
}

TEST(TextosSlides, LongSentenceCutAtCommasAndBlanks) {
    std::string frase;
    for (int i = 0; i < 40; ++i) frase += "palavra, ";
    frase += "fim";  // 363 characters, no sentence end
    const V slides = textos::fatiar(frase, "paragrafos");
    ASSERT_EQ(slides.size(), 2u);
    EXPECT_LE(chars(slides[0]), textos::MAX_SLIDE);
    EXPECT_TRUE(slides[0].ends_with("palavra,"));
    EXPECT_EQ(slides[0] + " " + slides[1], frase);
}

TEST(TextosSlides, CountsCharactersNotBytes) {
    // 200 "ç" are 400 bytes but one slide; 2 lines of 130 "é" joined pass 260 characters.
    const std::string cedilhas = repetir("ç", 200);
    EXPECT_EQ(textos::fatiar(cedilhas, "paragrafos"), V{cedilhas});
    const std::string es = repetir("é", 130);
    EXPECT_EQ(textos::empacotar(V{es, es}), (V{es, es}));
    EXPECT_EQ(textos::empacotar(V{es, repetir("é", 129)}), V{es + "\n" + repetir("é", 129)});
    // A long line of accented words is cut between characters, never inside one.
    const std::string longa = repetir("ação ", 70);
    for (const auto& s : textos::fatiar(longa, "paragrafos")) {
        EXPECT_TRUE(text::is_valid_utf8(s));
        EXPECT_LE(chars(s), textos::MAX_SLIDE);
    }
}

TEST(TextosSlides, HeadingNeverAloneOnASlide) {
    const std::string corpo = repetir("y", 255);
    EXPECT_EQ(textos::empacotar(V{"Introdução", corpo}), V{"Introdução\n" + corpo});
    EXPECT_EQ(textos::empacotar(V{"introdução", corpo}), (V{"introdução", corpo}));
}

TEST(TextosSlides, PiecesOfOneLineShareTheirSlideLine) {
    const std::string a = repetir("a", 100) + ".", b = repetir("b", 100) + ".",
                      c = repetir("c", 100) + ".";
    EXPECT_EQ(textos::empacotar(V{a + " " + b + " " + c}), (V{a + " " + b, c}));
    EXPECT_EQ(textos::empacotar(V{"Cabeça", a + " " + b + " " + c}),
              (V{"Cabeça\n" + a + " " + b, c}));
}

}  // namespace
