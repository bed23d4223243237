// Spoken Bible citations: the vocabulary's derived tables, the word matchers and the
// detector over transcripts as Whisper and the CTC model write them.
#include "scripture/achar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "bible/biblia.hpp"

namespace {

using achar::Citacao;
using achar::Numero;

std::vector<std::string> refs(const std::vector<Citacao>& cs) {
    std::vector<std::string> out;
    for (const Citacao& c : cs) out.push_back(c.referencia());
    return out;
}

std::vector<std::string> words(std::initializer_list<const char*> ws) {
    return {ws.begin(), ws.end()};
}

// ---- Vocabulary ---------------------------------------------------------------------

TEST(AcharVocab, FormsAreOrderedByWordCountKeepingBookOrder) {
    const auto& seqs = achar::vocab::book_seqs();
    EXPECT_EQ(seqs.size(), 108u);
    for (std::size_t i = 1; i < seqs.size(); ++i) {
        ASSERT_GE(seqs[i - 1].palavras.size(), seqs[i].palavras.size()) << i;
        if (seqs[i - 1].palavras.size() == seqs[i].palavras.size()) {
            EXPECT_LE(seqs[i - 1].livro, seqs[i].livro) << i;
        }
    }
    // The thirteen three-word forms come first, "cantico dos canticos" before the rest.
    std::size_t tres = 0;
    while (tres < seqs.size() && seqs[tres].palavras.size() == 3) ++tres;
    EXPECT_EQ(tres, 13u);
    EXPECT_EQ(seqs[0].livro, 21u);
    EXPECT_EQ(seqs[0].palavras.front(), "cantico");
    EXPECT_EQ(seqs.back().palavras, std::vector<std::string_view>{"apocalipse"});
}

TEST(AcharVocab, SingleWordBookWordsInBookOrder) {
    const std::vector<std::string_view> esperadas = {
        "genesis",  "exodo",    "levitico",   "numeros",     "deuteronomio",
        "josue",    "juizes",   "rute",       "samuel",      "reis",
        "cronicas", "esdras",   "neemias",    "ester",       "jo",
        "salmos",   "salmo",    "proverbios", "eclesiastes", "cantares",
        "canticos", "isaias",   "jeremias",   "lamentacoes", "ezequiel",
        "daniel",   "oseias",   "joel",       "amos",        "obadias",
        "jonas",    "miqueias", "naum",       "habacuque",   "sofonias",
        "ageu",     "zacarias", "malaquias",  "mateus",      "marcos",
        "lucas",    "joao",     "atos",       "romanos",     "corintios",
        "galatas",  "efesios",  "filipenses", "colossenses", "tessalonicenses",
        "timoteo",  "tito",     "filemom",    "filemon",     "hebreus",
        "tiago",    "pedro",    "judas",      "apocalipse"};
    EXPECT_EQ(achar::vocab::simples(), esperadas);
    // "i samuel" has no ordinal head: "i" is no book word.
    EXPECT_FALSE(achar::vocab::eh_simples("i"));
}

TEST(AcharVocab, ListSizes) {
    namespace v = achar::vocab;
    EXPECT_EQ(v::NUMEROS.size(), 33u);
    EXPECT_EQ(v::NUMEROS.back(), "capitulo");
    EXPECT_EQ(v::INGLES.size(), 47u);
    EXPECT_EQ(v::BLOQUEADAS.size(), 50u);
    EXPECT_EQ(v::ORDINAIS.size(), 13u);
    EXPECT_EQ(v::ORDINAL_DO_LIVRO.size(), 9u);
}

// ---- Word matchers ------------------------------------------------------------------

TEST(AcharPalavras, NumeroNaPosicao) {
    struct Caso {
        std::vector<std::string> ws;
        std::size_t i;
        std::optional<Numero> esperado;
    };
    const std::vector<Caso> casos = {
        {words({"vinte", "e", "oito"}), 0, Numero{28, 3}},
        {words({"vinte", "oito"}), 0, Numero{20, 1}},
        {words({"vinte", "e", "x"}), 0, Numero{20, 1}},
        {words({"cento", "e", "dezenove"}), 0, Numero{119, 3}},
        {words({"cento", "vinte"}), 0, Numero{120, 2}},
        {words({"cento", "e", "setenta", "e", "sete"}), 0, Numero{177, 5}},
        {words({"cem", "e", "dois"}), 0, Numero{100, 1}},
        {words({"zero"}), 0, Numero{0, 1}},
        {words({"romanos", "uma"}), 1, Numero{1, 1}},
        {words({"duzentos"}), 0, std::nullopt},
        {words({"oito"}), 1, std::nullopt},
        {words({"cento", "e"}), 0, Numero{100, 2}},
        {words({"cento", "e", "romanos"}), 0, Numero{100, 2}},
        {words({"cento"}), 0, Numero{100, 1}},
        {words({"quatorze"}), 0, Numero{14, 1}},
        {words({"dezasseis"}), 0, Numero{16, 1}},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(achar::numero_na_posicao(c.ws, c.i), c.esperado) << c.ws.front() << " @" << c.i;
    }
}

TEST(AcharPalavras, NumeroPorExtenso) {
    const std::vector<std::pair<uint32_t, std::vector<std::string>>> casos = {
        {0, words({"zero"})},
        {8, words({"oito"})},
        {15, words({"quinze"})},
        {20, words({"vinte"})},
        {28, words({"vinte", "e", "oito"})},
        {100, words({"cem"})},
        {110, words({"cento", "e", "dez"})},
        {119, words({"cento", "e", "dezenove"})},
        {176, words({"cento", "e", "setenta", "e", "seis"})},
        {200, words({"duzentos"})},
        {999, words({"novecentos", "e", "noventa", "e", "nove"})},
        {1000, words({"1000"})},
    };
    for (const auto& [n, esperado] : casos) EXPECT_EQ(achar::numero_por_extenso(n), esperado) << n;
    // Every number up to 999 reads back as itself.
    for (uint32_t n = 0; n < 1000; ++n) {
        const auto ws = achar::numero_por_extenso(n);
        const auto lido = achar::numero_na_posicao(ws, 0);
        if (n >= 200) continue;  // only "cem" and "cento" are read as hundreds
        ASSERT_TRUE(lido) << n;
        EXPECT_EQ(lido->valor, n);
        EXPECT_EQ(lido->palavras, ws.size()) << n;
    }
}

TEST(AcharPalavras, ParecePalavra) {
    struct Caso {
        const char* a;
        const char* b;
        bool esperado;
    };
    const Caso casos[] = {
        {"romanus", "romanos", true},
        {"romano", "romanos", true},
        {"romanos", "romano", true},
        {"ramanus", "romanos", false},
        {"romanos", "romanos", true},
        {"rmoanos", "romanos", false},
        {"roman", "romanos", false},
        {"xromanos", "romanos", true},
        {"romanosx", "romanos", true},
        {"", "a", true},
        {"", "ab", false},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(achar::parece_palavra(c.a, c.b), c.esperado) << c.a << " " << c.b;
}

TEST(AcharPalavras, FixWord) {
    const std::pair<const char*, const char*> casos[] = {
        {"trez", "tres"},        {"capitolo", "capitulo"}, {"versiclo", "versiculo"},
        {"dose", "doze"},        {"tito", "oito"},         {"sei", "sei"},
        {"dez", "dez"},          {"cen", "cen"},           {"romanos", "romanos"},
        {"vinti", "vinte"},      {"sentenca", "sentenca"}, {"versu", "verso"},
        {"quatorz", "quatorze"},
    };
    for (const auto& [w, esperado] : casos) EXPECT_EQ(achar::fix_word(w), esperado) << w;
}

TEST(AcharPalavras, LetrasEmComum) {
    const std::tuple<const char*, const char*, std::size_t> casos[] = {
        {"romanus", "romanos", 6}, {"genese", "genesis", 5}, {"", "abc", 0},
        {"abc", "xyz", 0},         {"abcd", "bcda", 3},      {"isaia", "isaias", 5},
    };
    for (const auto& [a, b, n] : casos) EXPECT_EQ(achar::letras_em_comum(a, b), n) << a << " " << b;
}

TEST(AcharPalavras, LivroAproximado) {
    const std::pair<const char*, std::optional<std::string_view>> casos[] = {
        {"psalms", "salmos"},   {"ruth", "rute"},         {"romanos", "romanos"},
        {"romanus", "romanos"}, {"isaia", "isaias"},      {"jeremia", "jeremias"},
        {"genese", "genesis"},  {"felipe", std::nullopt}, {"numero", std::nullopt},
        {"numeros", "numeros"}, {"romano", std::nullopt}, {"marco", std::nullopt},
        {"jo", "jo"},           {"abc", std::nullopt},    {"tito", "tito"},
        {"efesios", "efesios"}, {"casa", std::nullopt},   {"hebreu", "hebreus"},
    };
    for (const auto& [w, esperado] : casos) EXPECT_EQ(achar::livro_aproximado(w), esperado) << w;
}

TEST(AcharPalavras, EhLivroEhNumero) {
    EXPECT_TRUE(achar::eh_livro("salmo"));
    EXPECT_TRUE(achar::eh_livro("romanus"));
    EXPECT_FALSE(achar::eh_livro("numeros"));
    EXPECT_FALSE(achar::eh_livro("numero"));
    EXPECT_FALSE(achar::eh_numero("capitulo"));
    for (const char* w : {"primeiro", "decimo", "quatorze", "007", "cem", "duas"})
        EXPECT_TRUE(achar::eh_numero(w)) << w;
    for (const char* w : {"zero", "dezasseis", "", "8a", "capitulo"})
        EXPECT_FALSE(achar::eh_numero(w)) << w;
}

// ---- Text helpers and the tokens ----------------------------------------------------

TEST(AcharTexto, StripAccentsRemovesOnlyCombiningDiacriticals) {
    EXPECT_EQ(achar::strip_accents("Êxodo ÇÃO João"), "exodo cao joao");
    // Compatibility characters stay (NFD, not NFKD): "ª" is no "a".
    EXPECT_EQ(achar::strip_accents("1ª"), "1ª");
    // A mark outside U+0300..U+036F stays.
    EXPECT_EQ(achar::strip_accents("a\u20DD"), "a\u20DD");
    EXPECT_EQ(achar::normalize("ab-c'd é"), "ab c'd  ");
}

TEST(AcharTexto, SpokenWords) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> casos = {
        {"Romanos 8:28", words({"romanos", "oito", "vinte", "e", "oito"})},
        {"João 316", words({"joao", "tres", "dezesseis"})},
        {"João, 316!", words({"joao", "tres", "dezesseis"})},
        {"Salmo 119", words({"salmo", "cento", "e", "dezenove"})},
        {"Salmo 150", words({"salmo", "cento", "e", "cinquenta"})},
        {"Salmo 316x", words({"salmo", "trezentos", "e", "dezesseis", "x"})},
        {"Salmo 316", words({"salmo", "tres", "dezesseis"})},
        {"Salmo 3160", words({"salmo"})},
        {"Salmos 23:1–3", words({"salmos", "vinte", "e", "tres", "um", "a", "tres"})},
        {"Salmos 23:1 – 3", words({"salmos", "vinte", "e", "tres", "um", "a", "tres"})},
        {"Salmos 23:1-3", words({"salmos", "vinte", "e", "tres", "um", "tres"})},
        {"1 Coríntios 13", words({"primeira", "corintios", "treze"})},
        {"2 aos Coríntios", words({"segunda", "aos", "corintios"})},
        {"2 Reis", words({"segundo", "reis"})},
        {"3 João", words({"terceira", "joao"})},
        {"1a carta", words({"um", "carta"})},
        {"2o", words({"dois"})},
        {"1ab", words({"um", "ab"})},
        {"Isaías 1000", words({"isaias"})},
        {"'ola' d'água", words({"ola", "d'agua"})},
        {"4 Reis", words({"quatro", "reis"})},
    };
    for (const auto& [texto, esperado] : casos)
        EXPECT_EQ(achar::spoken_words(texto), esperado) << texto;
}

// ---- The detector -------------------------------------------------------------------

TEST(Achar, WorkedExamples) {
    using V = std::vector<std::string>;
    const std::vector<std::pair<const char*, V>> casos = {
        {"Romanos 8:28", {"Romanos 8:28"}},
        {"romanos oito vinte e oito", {"Romanos 8:28"}},
        {"Romanos capítulo 8 versículo 28", {"Romanos 8:28"}},
        {"romanos oito versiculo vinte e oito", {"Romanos 8:28"}},
        {"João 3:16", {"João 3:16"}},
        {"joão três dezesseis", {"João 3:16"}},
        {"João 3 16", {"João 3:16"}},
        {"João 316", {"João 3:16"}},
        {"1 Coríntios 13:4", {"1 Coríntios 13:4"}},
        {"primeira aos coríntios treze quatro", {"1 Coríntios 13:4"}},
        {"2 Timóteo 3:16", {"2 Timóteo 3:16"}},
        {"Romanos 8", {}},
        {"primeira coríntios treze", {}},
        {"Romanos capítulo 8", {"Romanos 8"}},
        {"Salmo 23", {"Salmos 23"}},
        {"salmos cento e dezenove", {"Salmos 119"}},
        {"Judas 1", {"Judas 1"}},
        {"Judas 5", {}},
        {"Salmos 23:1–3", {"Salmos 23:1"}},
        {"capítulo oito de Romanos, versículo vinte e oito", {"Romanos 8:28"}},
        {"capítulo oito do livro de Romanos", {"Romanos 8"}},
        {"capítulo oito Romanos", {}},
        {"capítulo vinte e oito de Romanos", {}},
        {"Romanos 8:28 e depois Romanos 8:31", {"Romanos 8:28"}},
        {"Romanos 8:28 e depois Gálatas 2:20", {"Romanos 8:28", "Gálatas 2:20"}},
        {"Gênesis 51:1", {}},
        {"Salmos 119:177", {"Salmos 119"}},
        {"Romanos 8:177", {}},
        {"Isaías 1000", {}},
        {"", {}},
        {"hoje vamos falar de amor e de graça", {}},
        {"Romanus oito vinte e oito", {"Romanos 8:28"}},
        {"ja tres um", {}},
        {"Tito 3:5", {}},
        {"capítulo primeiro de Gênesis", {"Gênesis 1"}},
        {"felipe capítulo quatro", {"Filipenses 4"}},
        {"efe sios dois oito", {"Efésios 2:8"}},
        {"Salmo número vinte e três", {"Salmos 23"}},
        {"Salmo de número vinte e três", {"Salmos 23"}},
        {"Salmos o vinte e três", {"Salmos 23"}},
        {"segundo aos coríntios cinco dezessete", {"2 Coríntios 5:17"}},
        {"dois samuel capítulo cinco", {"2 Samuel 5"}},
        {"primeiro de joão um nove", {"1 João 1:9"}},
        {"um joão um nove", {"João 1:9"}},
        {"segunda aos Coríntios capítulo três", {"2 Coríntios 3"}},
    };
    for (const auto& [texto, esperado] : casos)
        EXPECT_EQ(refs(achar::achar(texto)), esperado) << texto;
}

TEST(Achar, ReisCompletingItsOrdinalStaysABookWord) {
    // "reis" is one edit from "seis"; after its ordinal it names the book, and the
    // number fix still serves every other word.
    using V = std::vector<std::string>;
    const std::vector<std::pair<const char*, V>> casos = {
        {"primeiro reis capítulo dezoito versículo vinte e um", {"1 Reis 18:21"}},
        {"1 Reis 18:21", {"1 Reis 18:21"}},
        {"segundo reis capítulo cinco", {"2 Reis 5"}},
        {"segundo reis cinco sete", {"2 Reis 5:7"}},
        {"dois reis cinco um", {"2 Reis 5:1"}},
        // A chapter alone needs the word "capítulo", as for "Romanos 8".
        {"segundo reis cinco", {}},
        {"romanos reis dez", {"Romanos 6:10"}},
        {"reis cinco sete", {}},
    };
    for (const auto& [texto, esperado] : casos)
        EXPECT_EQ(refs(achar::achar(texto)), esperado) << texto;
    EXPECT_EQ(refs(achar::find_citations("primeira reis dezoito vinte e um", false, true)),
              V{"1 Reis 18:21"});
    EXPECT_EQ(refs(achar::find_citations("um reis dois tres", false, true)), V{"1 Reis 2:3"});
}

TEST(Achar, CitationFields) {
    const auto cs = achar::achar("Salmos 23 e João 3:16");
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(cs[0], (Citacao{"Salmos", 19, 23, std::nullopt}));
    EXPECT_EQ(cs[1], (Citacao{"João", 43, 3, 16}));
}

TEST(Achar, FalsePositivesOfEverydaySpeech) {
    // Common words near book words, numbers without a book, and a book said without
    // a chapter must not become citations.
    const char* textos[] = {
        "este romano tinha dois filhos e três filhas",
        "vamos cantar o canto número dez",
        "o marco zero da cidade fica a cinco quilômetros",
        "abram a bíblia no capítulo oito",
        "Romanos é uma carta de Paulo",
        "o salmão custa vinte e oito reais",
        "cantico novo cento e dez",
        "jonas",
        "salmo",
    };
    for (const char* t : textos) EXPECT_EQ(refs(achar::achar(t)), std::vector<std::string>{}) << t;
    // Números is still a book for the scanner, though never for the rewrites.
    EXPECT_EQ(refs(achar::achar("Números 6:24")), std::vector<std::string>{"Números 6:24"});
}

TEST(FindCitations, FlagsChangeWhatComesOut) {
    // With exigir_verso, a chapter alone is no citation.
    EXPECT_EQ(refs(achar::find_citations("romanos capitulo oito", false, false)),
              std::vector<std::string>{"Romanos 8"});
    EXPECT_TRUE(achar::find_citations("romanos capitulo oito", true, false).empty());
    // Without fuzzy, a misheard form or number word is not read.
    EXPECT_TRUE(achar::find_citations("romanus oito vinte e oito", false, false).empty());
    EXPECT_EQ(refs(achar::find_citations("romanus oito vinte e oito", false, true)),
              std::vector<std::string>{"Romanos 8:28"});
    EXPECT_TRUE(achar::find_citations("romanos oitu vinte e oitu", false, false).empty());
    EXPECT_EQ(refs(achar::find_citations("romanos oitu vinte e oitu", false, true)),
              std::vector<std::string>{"Romanos 8:28"});
    // Digits do not survive: numbers must already be words.
    EXPECT_TRUE(achar::find_citations("romanos 8 28", false, true).empty());
    // The scanner alone keeps repeats; only achar keeps one per book and chapter.
    EXPECT_EQ(achar::find_citations("romanos oito um romanos oito dois", false, true).size(), 2u);
    // After a citation without a verse the verse word is read again as a word.
    EXPECT_EQ(refs(achar::find_citations("salmos vinte e tres versiculo zero", false, true)),
              std::vector<std::string>{"Salmos 23"});
}

TEST(FindCitations, LongerFormsWin) {
    // "atos dos apostolos" is taken whole, so its chapter follows the three words.
    EXPECT_EQ(refs(achar::find_citations("atos dos apostolos dois um", false, false)),
              std::vector<std::string>{"Atos 2:1"});
    EXPECT_EQ(refs(achar::find_citations("cantico dos canticos dois um", false, false)),
              std::vector<std::string>{"Cantares 2:1"});
    EXPECT_EQ(refs(achar::find_citations("primeira de joao um nove", false, false)),
              std::vector<std::string>{"1 João 1:9"});
}

TEST(Achar, InvalidUtf8AndOddCharactersAreHarmless) {
    EXPECT_EQ(refs(achar::achar("Romanos\xff 8:28 \xc3")),
              std::vector<std::string>{"Romanos 8:28"});
    EXPECT_TRUE(achar::achar("\xe2\x80\x93 \xe2\x80\x93 9").empty());
    EXPECT_TRUE(achar::achar(std::string(5000, '9')).empty());
}

}  // namespace
