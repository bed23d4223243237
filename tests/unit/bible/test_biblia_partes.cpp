#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bible/biblia.hpp"
#include "bible/biblia/interno.hpp"
#include "fakes/biblias.hpp"
#include "foundation/text.hpp"
#include "testkit.hpp"

namespace {

namespace fx = testkit::biblias;
using Partes = std::vector<std::string>;
using Limites = std::vector<std::size_t>;

std::size_t chars(std::string_view s) {
    return text::code_points(s).size();
}

// Words of two-byte letters until exactly n characters, without punctuation.
std::string frase(std::size_t n) {
    static const std::u32string padrao = U"ação fé luz ";
    std::u32string c;
    while (c.size() < n) c += padrao[c.size() % padrao.size()];
    if (c.back() == U' ') c.back() = U'é';
    std::string out;
    for (char32_t x : c) {
        if (x < 0x80) {
            out += static_cast<char>(x);
        } else {
            out += static_cast<char>(0xC0 | (x >> 6));
            out += static_cast<char>(0x80 | (x & 0x3F));
        }
    }
    return out;
}

std::string juntas(const Partes& p) {
    std::string out;
    for (std::size_t i = 0; i < p.size(); ++i) out += (i ? " " : "") + p[i];
    return out;
}

TEST(BibliaPartesHolyrics, UncutCases) {
    const std::string t30 = frase(30);
    EXPECT_EQ(biblia::partes_holyrics(t30, 20), Partes{t30});
    EXPECT_EQ(biblia::partes_holyrics(t30, 0), Partes{t30});
    EXPECT_EQ(biblia::partes_holyrics(t30, 30), Partes{t30});
    EXPECT_EQ(biblia::partes_holyrics("", 100), Partes{""});
    // Characters, not bytes: 100 characters are 100+ bytes here and stay whole.
    const std::string t100 = frase(100);
    ASSERT_GT(t100.size(), 100u);
    EXPECT_EQ(biblia::partes_holyrics(t100, 100), Partes{t100});
    // One long word without blanks is never cut.
    const std::string palavra(500, 'a');
    EXPECT_EQ(biblia::partes_holyrics(palavra, 50), Partes{palavra});
}

TEST(BibliaPartesHolyrics, Limit21CutsA30CharacterText) {
    const std::string t = "aaaaaaaa bbbbbbbbb ccccc ddddd";  // 30 characters
    EXPECT_EQ(biblia::partes_holyrics(t, 21), (Partes{"aaaaaaaa bbbbbbbbb", "ccccc ddddd"}));
}

TEST(BibliaPartesHolyrics, StrongPunctuationInTheWindow) {
    // Full stop at 58, blank at 59, no other strong punctuation, 250 characters.
    const std::string t = frase(58) + ". " + frase(190);
    ASSERT_EQ(chars(t), 250u);
    const Partes p = biblia::partes_holyrics(t, 100);
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p[0], frase(58) + ".");
    EXPECT_EQ(juntas(Partes(p.begin() + 1, p.end())), frase(190));
}

TEST(BibliaPartesHolyrics, CommaOnlyInTheSecondPass) {
    // A comma at 40 and a semicolon at 70: the semicolon wins though later.
    const std::string t = frase(40) + ", " + frase(28) + "; " + frase(60);
    EXPECT_EQ(biblia::partes_holyrics(t, 100)[0], frase(40) + ", " + frase(28) + ";");
    const std::string so_virgula = frase(50) + ", " + frase(80);
    EXPECT_EQ(biblia::partes_holyrics(so_virgula, 100)[0], frase(50) + ",");
}

TEST(BibliaPartesHolyrics, LastBlankWithinTheLimitWithoutPunctuation) {
    const std::string t = frase(150);
    const Partes p = biblia::partes_holyrics(t, 100);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_LE(chars(p[0]), 100u);
    EXPECT_EQ(t.find(' ', p[0].size() + 1) == std::string::npos || chars(p[0]) > 95, true);
    EXPECT_EQ(juntas(p), t);
}

TEST(BibliaPartesHolyrics, ShortRestJoinsTheSlideBefore) {
    // 60 characters, limit 50: the cut leaves a rest of ten characters or less.
    const std::string curto = frase(45) + ". " + "fim do ver";  // rest of 10
    EXPECT_EQ(biblia::partes_holyrics(curto, 50), Partes{curto});
    const std::string palavra = frase(45) + ". " + "palavrafinal";  // one word
    EXPECT_EQ(biblia::partes_holyrics(palavra, 50), Partes{palavra});
    const std::string longo = frase(45) + ". " + "fim do vers";  // 11 with blanks
    EXPECT_EQ(biblia::partes_holyrics(longo, 50), (Partes{frase(45) + ".", "fim do vers"}));
}

TEST(BibliaPartesHolyrics, SlidesAlwaysJoinBackToTheText) {
    std::mt19937 gen(7);
    const std::string pecas[] = {
        "ação", "fé", "luz", "a", ",", ".", ";", "!", "?", ":", "palavramuitolongasemespaco", "  "};
    for (int n = 0; n < 400; ++n) {
        std::string t;
        const std::size_t alvo = gen() % 400;
        while (chars(t) < alvo) {
            if (gen() % 2 && !t.empty()) t += ' ';
            t += pecas[gen() % std::size(pecas)];
        }
        // A final blank may fall at a cut and be dropped; texts here end otherwise.
        while (!t.empty() && t.back() == ' ') t.pop_back();
        for (const std::size_t limite : {21u, 48u, 80u, 100u, 150u, 300u}) {
            const Partes p = biblia::partes_holyrics(t, limite);
            ASSERT_FALSE(p.empty());
            EXPECT_EQ(juntas(p), t) << limite << " [" << t << "]";
        }
    }
}

// The cut as the rule reads, scanning every window character by character: the
// store's cut must give the same slides for any text and limit.
using Slides32 = std::vector<std::u32string>;

Slides32 corte_de_referencia(std::string_view texto, std::size_t limite) {
    const std::u32string c = text::code_points(texto);
    if (limite <= 20 || c.size() <= limite) return {c};
    const auto forte = [](char32_t x) {
        return x == U'.' || x == U'!' || x == U'?' || x == U':' || x == U';';
    };
    Slides32 slides;
    std::u32string resto = c;
    bool acabou = false;
    while (resto.size() > limite) {
        const std::size_t m = resto.size();
        std::optional<std::size_t> corte;
        for (int passo = 0; passo < 2 && !corte; ++passo) {
            for (const int pct : {60, 70, 80, 90}) {
                const float alvo = static_cast<float>(pct) / 100.0f * static_cast<float>(m);
                const std::size_t t = std::min(limite, static_cast<std::size_t>(alvo));
                const std::size_t hi =
                    std::min(static_cast<std::size_t>(static_cast<double>(t) * 1.1), m - 1);
                const std::size_t lo = t / 2;
                for (std::size_t i = hi + 1; !corte && hi >= lo && i-- > lo;) {
                    if (i >= 1 && resto[i] == U' ' &&
                        (forte(resto[i - 1]) || (passo == 1 && resto[i - 1] == U','))) {
                        corte = i;
                    }
                }
                if (corte) break;
            }
        }
        if (!corte) {
            const std::size_t teto = std::min(limite, m - 1);
            for (std::size_t i = 0; i <= teto; ++i) {
                if (resto[i] == U' ') corte = i;
            }
            for (std::size_t i = teto + 1; !corte && i < m; ++i) {
                if (resto[i] == U' ') corte = i;
            }
        }
        if (!corte) {
            slides.push_back(resto);
            acabou = true;
            break;
        }
        slides.push_back(resto.substr(0, *corte));
        resto = resto.substr(*corte + 1);
    }
    if (!acabou && !resto.empty()) {
        if (resto.size() <= 10 || resto.find(U' ') == std::u32string::npos) {
            slides.back() += U' ' + resto;
        } else {
            slides.push_back(resto);
        }
    }
    return slides;
}

TEST(BibliaPartesHolyrics, SameSlidesAsTheRuleScannedLiterally) {
    std::mt19937 gen(11);
    const std::string pecas[] = {
        "ação", "fé",   "luz",      "a", ",", ".", ";", "!", "?", ":", "palavramuitolongasemespaco",
        "  ",   "\xff", "e\xcc\x81"};
    const std::size_t limites[] = {0, 20, 21, 30, 47, 48, 50, 60, 80, 100, 150, 225, 300};
    for (int n = 0; n < 1500; ++n) {
        std::string t;
        const std::size_t alvo = gen() % 700;
        while (t.size() < alvo) {
            if (gen() % 2 && !t.empty()) t += ' ';
            t += pecas[gen() % std::size(pecas)];
        }
        for (const std::size_t limite : limites) {
            Slides32 feitas;
            for (const std::string& p : biblia::partes_holyrics(t, limite)) {
                feitas.push_back(text::code_points(p));
            }
            ASSERT_EQ(feitas, corte_de_referencia(t, limite)) << limite << " [" << t << "]";
        }
    }
}

TEST(BibliaDescobrir, AcceptanceRule) {
    using C = biblia::interno::Candidato;
    struct Caso {
        std::vector<C> candidatos;
        bool aceito;
        std::size_t limite;
    };
    const Caso casos[] = {
        {{{0, 80}, {3, 100}}, false, 80},
        {{{0, 80}, {4, 100}}, true, 80},
        {{{8, 100}, {2, 80}}, true, 80},
        {{{2, 80}, {7, 100}}, false, 80},
        {{{401, 80}}, false, 80},
        {{{400, 150}}, true, 150},
        {{{5, 120}, {5, 100}, {90, 0}}, false, 100},  // a tie goes to the smaller limit
        {{}, false, 0},
        {{{std::numeric_limits<std::uint64_t>::max(), 0}, {0, 300}}, true, 300},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(biblia::interno::escolher_limite(c.candidatos), (std::pair{c.aceito, c.limite}));
    }
}

TEST(BibliaJson, U64Field) {
    const auto v = nlohmann::json::parse(R"({
        "s": "12", "mais": "+7", "neg": "-3", "f": 12.5, "n": 12, "zero": 0,
        "max": "18446744073709551615", "over": "18446744073709551616",
        "nmax": 18446744073709551615, "nover": 18446744073709551616, "inteiro_float": 12.0,
        "negn": -1, "vazio": "", "so_mais": "+", "espaco": "1 2", "b": true, "nulo": null,
        "lista": [1], "obj": {"a": 1}, "lixo": "12a", "mais_mais": "++1"})");
    const std::pair<const char*, std::uint64_t> casos[] = {
        {"s", 12},
        {"mais", 7},
        {"neg", 0},
        {"f", 0},
        {"n", 12},
        {"zero", 0},
        {"max", std::numeric_limits<std::uint64_t>::max()},
        {"over", 0},
        {"nmax", std::numeric_limits<std::uint64_t>::max()},
        {"nover", 0},
        {"inteiro_float", 0},
        {"negn", 0},
        {"vazio", 0},
        {"so_mais", 0},
        {"espaco", 0},
        {"b", 0},
        {"nulo", 0},
        {"lista", 0},
        {"obj", 0},
        {"lixo", 0},
        {"mais_mais", 0},
        {"ausente", 0},
    };
    for (const auto& [k, n] : casos) EXPECT_EQ(biblia::json_u64_field(v, k), n) << k;
    EXPECT_EQ(biblia::json_u64_field(nlohmann::json::array({12}), "0"), 0u);
    EXPECT_EQ(biblia::json_u64_field(nlohmann::json("12"), "s"), 0u);
}

TEST(BibliaMensagens, Texts) {
    EXPECT_EQ(biblia::mensagem_leitura_falhou("João 3:16-18"),
              "Não consegui acompanhar a leitura de \"João 3:16-18\".");
    EXPECT_EQ(biblia::mensagem_leitura_baixando(),
              "A leitura da Bíblia passa sozinha assim que o programa terminar de baixar os "
              "arquivos dela (só na primeira vez).");
    EXPECT_EQ(biblia::mensagem_leitura_sem_conferir(),
              "O Sambriquel não acompanha a leitura da Bíblia nesta instalação: ela veio sem a "
              "lista oficial que confere os arquivos de que ele precisa. Quem instalou o "
              "Sambriquel pode acrescentar essa lista (veja “Local models” no README).");
    EXPECT_EQ(biblia::mensagem_leitura_nao_baixou(),
              "A leitura da Bíblia não pode ser acompanhada: não consegui baixar os arquivos "
              "dela. Confira a internet deste computador e toque em \"Tentar de novo\" em Ao "
              "vivo.");
}

// A store with one chapter built to tell the common limits apart:
//   v1: 40 characters (never cut)
//   v2: 90 characters (2 slides at 80, 1 at 100)
//   v3: 110 characters (2 slides at 100, 1 at 120)
//   v4: 40 characters
class BibliaCorte : public ::testing::Test {
  protected:
    void SetUp() override {
        grava({{{v1, v2, v3, v4}, {v1}}, {{v1, v1}}});
        ASSERT_EQ(biblia::partes_holyrics(v2, 80).size(), 2u);
        ASSERT_EQ(biblia::partes_holyrics(v2, 100).size(), 1u);
        ASSERT_EQ(biblia::partes_holyrics(v3, 100).size(), 2u);
        ASSERT_EQ(biblia::partes_holyrics(v3, 120).size(), 1u);
    }
    void grava(const fx::Texto& t) const {
        testkit::write_file(home.app_dir() / "biblias.dat", fx::container({{"TST", t}}));
        biblia::interno::vigia_em_dia();
    }
    std::size_t n(const std::string& v, std::size_t limite) const {
        return limite < biblia::LIMITE_MINIMO ? 1 : biblia::partes_holyrics(v, limite).size();
    }
    testkit::ScopedAppHome home;
    const std::string v1 = frase(40), v4 = frase(40);
    const std::string v2 = frase(60) + ". " + frase(28);
    const std::string v3 = frase(60) + ". " + frase(48);
};

TEST_F(BibliaCorte, PartesDoVerso) {
    EXPECT_EQ(biblia::partes_do_verso("TST", 1, 1, 3, 100), 2u);
    EXPECT_EQ(biblia::partes_do_verso("TST", 1, 1, 3, 120), 1u);
    EXPECT_EQ(biblia::partes_do_verso("TST", 1, 1, 2, 47), 1u);  // below 48: never cut
    EXPECT_EQ(biblia::partes_do_verso("TST", 1, 1, 2, 48), n(v2, 48));
    EXPECT_GT(n(v2, 48), 1u);
    EXPECT_EQ(biblia::partes_do_verso("TST", 1, 1, 9, 100), 1u);  // no text
    EXPECT_EQ(biblia::partes_do_verso("XXX", 1, 1, 3, 100), 1u);
    EXPECT_EQ(biblia::partes_por_verso("TST", 1, 1, 1, 5, 80),
              (std::vector<std::size_t>{1, 2, 2, 1, 1}));
    EXPECT_EQ(biblia::partes_por_verso("TST", 1, 1, 3, 2, 80), std::vector<std::size_t>{});
    EXPECT_EQ(biblia::partes_por_verso("TST", 1, 1, 1, SIZE_MAX, 80).size(),
              biblia::MAX_VERSOS_REFERENCIA);
}

TEST_F(BibliaCorte, RunningPosition) {
    for (const std::size_t l : biblia::LIMITES) {
        EXPECT_EQ(biblia::posicao_holyrics("TST", 1, 1, 1, l), 1u) << l;
        const std::uint64_t antes_v4 = 1 + n(v2, l) + n(v3, l);
        EXPECT_EQ(biblia::posicao_holyrics("TST", 1, 1, 4, l), 1 + antes_v4) << l;
        // Past the chapter's end: the next chapter's verses.
        EXPECT_EQ(biblia::posicao_holyrics("TST", 1, 1, 5, l),
                  biblia::posicao_holyrics("TST", 1, 2, 1, l));
        // Before book 2, verse 2: v1 to v4, chapter 2's verse, book 2's verse 1.
        EXPECT_EQ(biblia::posicao_holyrics("TST", 2, 1, 2, l), antes_v4 + 4);
    }
    const std::optional<std::uint64_t> nenhum;
    EXPECT_EQ(biblia::posicao_holyrics("TST", 1, 1, 0, 100), nenhum);
    EXPECT_EQ(biblia::posicao_holyrics("TST", 0, 1, 1, 100), nenhum);
    EXPECT_EQ(biblia::posicao_holyrics("TST", 1, 3, 1, 100), nenhum);
    EXPECT_EQ(biblia::posicao_holyrics("TST", 3, 1, 1, 100), nenhum);
    EXPECT_EQ(biblia::posicao_holyrics("TST", 2, 1, 3, 100), nenhum);  // past the last verse
    EXPECT_EQ(biblia::posicao_holyrics("TST", 1, 1, SIZE_MAX, 100), nenhum);
    EXPECT_EQ(biblia::posicao_holyrics("XXX", 1, 1, 1, 100), nenhum);
}

TEST_F(BibliaCorte, RunningIndexFollowsAReplacedFile) {
    const auto antes = biblia::posicao_holyrics("TST", 1, 1, 4, 100);
    ASSERT_EQ(antes, 1u + 1 + 1 + 2);
    grava({{{v1, v1, v1, v4}}});  // another size: v2 and v3 are short now
    EXPECT_EQ(biblia::posicao_holyrics("TST", 1, 1, 4, 100), 4u);
}

TEST_F(BibliaCorte, TrechoHolyrics) {
    // Verses 2 to 4 under 100: slides 1 | 2 3 | 4. On screen: verse 3, slide 2 of 4.
    EXPECT_EQ(biblia::trecho_holyrics("TST", 1, 1, 3, 2, 4, 0), (biblia::Trecho{100, 2, 4}));
    // Verse 4 alone, one slide: every limit agrees; the hint picks among them.
    EXPECT_EQ(biblia::trecho_holyrics("TST", 1, 1, 4, 1, 1, 0), (biblia::Trecho{0, 4, 4}));
    EXPECT_EQ(biblia::trecho_holyrics("TST", 1, 1, 4, 1, 1, 150), (biblia::Trecho{150, 4, 4}));
    // A hint outside the common limits is tried with them.
    EXPECT_EQ(biblia::trecho_holyrics("TST", 1, 1, 4, 1, 1, 275), (biblia::Trecho{275, 4, 4}));
    // Two slides from verse 3: verse 3 cut in two (80, 100) or verses 3 and 4
    // (0, 120, 150, 200). Those reaching the chapter's end are preferred, and
    // among several the hint decides; a hint outside them gives nothing.
    EXPECT_EQ(biblia::trecho_holyrics("TST", 1, 1, 3, 1, 2, 0), (biblia::Trecho{0, 3, 4}));
    EXPECT_EQ(biblia::trecho_holyrics("TST", 1, 1, 3, 1, 2, 120), (biblia::Trecho{120, 3, 4}));
    EXPECT_EQ(biblia::trecho_holyrics("TST", 1, 1, 3, 1, 2, 100), std::nullopt);

    const std::optional<biblia::Trecho> nenhum;
    EXPECT_EQ(biblia::trecho_holyrics("TST", 1, 1, 3, 5, 4, 0), nenhum);  // slide > total
    EXPECT_EQ(biblia::trecho_holyrics("TST", 1, 1, 3, 0, 4, 0), nenhum);
    EXPECT_EQ(biblia::trecho_holyrics("TST", 1, 1, 3, -1, 4, 0), nenhum);
    EXPECT_EQ(biblia::trecho_holyrics("TST", 1, 1, 3, 1, 0, 0), nenhum);
    EXPECT_EQ(biblia::trecho_holyrics("TST", 1, 1, 0, 1, 1, 0), nenhum);
    EXPECT_EQ(biblia::trecho_holyrics("TST", 1, 1, 5, 1, 1, 0), nenhum);
    EXPECT_EQ(biblia::trecho_holyrics("TST", 1, 1, 3, 1, 50, 0), nenhum);  // too many slides
    EXPECT_EQ(biblia::trecho_holyrics("XXX", 1, 1, 1, 1, 1, 0), nenhum);
}

TEST_F(BibliaCorte, LimitesPeloSalto) {
    // From verse 2 to verse 4: the slides of verses 2 and 3.
    Limites esperados;
    for (const std::size_t l : biblia::LIMITES) {
        if (n(v2, l) + n(v3, l) == 3) esperados.push_back(l);
    }
    ASSERT_FALSE(esperados.empty());
    EXPECT_EQ(biblia::limites_pelo_salto("TST", 1, 1, 2, 4, 3), esperados);
    EXPECT_EQ(std::find(esperados.begin(), esperados.end(), 120), esperados.end());
    // One verse per slide: every limit that cuts none of them, 0 included.
    const Limites todos(biblia::LIMITES.begin(), biblia::LIMITES.end());
    EXPECT_EQ(biblia::limites_pelo_salto("TST", 1, 1, 4, 5, 1), todos);
    EXPECT_EQ(biblia::limites_pelo_salto("TST", 1, 1, 3, 3, 1), Limites{});
    EXPECT_EQ(biblia::limites_pelo_salto("TST", 1, 1, 2, 4, 1), Limites{});
    EXPECT_EQ(biblia::limites_pelo_salto("TST", 1, 1, 2, 4, -3), Limites{});
    // Verses past the chapter each take one slide; a huge range is counted, not walked.
    const std::size_t ate = std::size_t{1} << 62;
    EXPECT_EQ(biblia::limites_pelo_salto("TST", 1, 1, 4, ate, static_cast<std::int64_t>(ate - 4)),
              todos);
}

TEST(BibliaDescobrirLimite, FindsTheLimitFromARunningPosition) {
    testkit::ScopedAppHome home;
    // A whole Bible, so that late verses sit far apart under every two limits.
    testkit::write_file(home.app_dir() / "biblias.dat",
                        fx::container({{"SIN", fx::versao_sintetica(3)}}));
    for (const std::size_t l : biblia::LIMITES) {
        const auto pos = biblia::posicao_holyrics("SIN", 66, 20, 7, l);
        ASSERT_TRUE(pos);
        const auto mostrado = static_cast<std::int64_t>(*pos);
        const std::size_t esperado = l < biblia::LIMITE_MINIMO ? 0 : l;
        EXPECT_EQ(biblia::descobrir_limite("SIN", 66, 20, 7, mostrado),
                  (std::pair{true, esperado}));
        // A few slides off is still clearly nearest.
        EXPECT_EQ(biblia::descobrir_limite("SIN", 66, 20, 7, mostrado + 2).second, esperado);
    }
    EXPECT_FALSE(biblia::descobrir_limite("SIN", 66, 20, 7, 10'000'000).first);
    EXPECT_FALSE(
        biblia::descobrir_limite("SIN", 66, 20, 7, std::numeric_limits<std::int64_t>::min()).first);
    EXPECT_EQ(biblia::descobrir_limite("SIN", 3, 20, 0, 5), (std::pair{false, std::size_t{0}}));
}

TEST(BibliaDescobrirLimite, IndexesBuiltTogetherCountEveryVerse) {
    // Discovery builds the indexes of all its limits in one walk; each must
    // agree with the slides of every verse counted one by one.
    testkit::ScopedAppHome home;
    fx::Texto t = fx::versao_sintetica(5);
    t.resize(2);
    t[1][0].push_back("");  // an empty verse is one slide
    testkit::write_file(home.app_dir() / "biblias.dat", fx::container({{"SIN", t}}));
    biblia::descobrir_em(biblia::LIMITES.size(), "SIN", 2, 1, 1, 1);
    for (const std::size_t l : biblia::LIMITES) {
        std::uint64_t antes = 0;
        for (std::size_t b = 0; b < t.size(); ++b) {
            for (std::size_t c = 0; c < t[b].size(); ++c) {
                for (std::size_t v = 0; v < t[b][c].size(); ++v) {
                    ASSERT_EQ(biblia::posicao_holyrics("SIN", b + 1, c + 1, v + 1, l), antes + 1)
                        << l << " " << b + 1 << ":" << c + 1 << ":" << v + 1;
                    const std::string& texto = t[b][c][v];
                    antes +=
                        l < biblia::LIMITE_MINIMO ? 1 : biblia::partes_holyrics(texto, l).size();
                }
            }
        }
    }
}

// A version that reaches every branch of the cut: a few books of the synthetic
// text, verses built at the edges (lengths around the limits, no blank, blanks
// only, doubled or leading blanks, commas only, rests of 10 and 11 characters, a
// first word past the limit, combining and four-byte characters) and random
// mixes of words and punctuation.
fx::Texto versao_variada() {
    fx::Texto t = fx::versao_sintetica(9);
    t.resize(3);
    std::vector<std::string> bordas = {
        "",
        frase(47),
        frase(48),
        frase(49),
        frase(80),
        frase(81),
        frase(300),
        std::string(500, 'a'),
        std::string(300, ' '),
        " " + frase(120),
        frase(60) + "  " + frase(60),
        frase(70) + ", " + frase(70) + ", " + frase(70),
        frase(45) + ". fim do ver",
        frase(45) + ". fim do vers",
        frase(45) + ". " + std::string(60, 'b'),
        std::string(70, 'c') + " " + frase(100),
        "e\xcc\x81 \xf0\x9f\x95\x8a " + frase(200) + " \xf0\x9f\x95\x8a."};
    std::mt19937 gen(23);
    const std::string pecas[] = {"ação",
                                 "fé",
                                 "luz",
                                 "a",
                                 ",",
                                 ".",
                                 ";",
                                 "!",
                                 "?",
                                 ":",
                                 "palavramuitolongasemespaco",
                                 "  ",
                                 "e\xcc\x81",
                                 "\xf0\x9f\x95\x8a"};
    std::vector<std::string> misturas;
    for (int n = 0; n < 400; ++n) {
        std::string v;
        const std::size_t alvo = gen() % 900;
        while (v.size() < alvo) {
            if (gen() % 2 && !v.empty()) v += ' ';
            v += pecas[gen() % std::size(pecas)];
        }
        misturas.push_back(std::move(v));
    }
    t.push_back({bordas, misturas});
    return t;
}

TEST(BibliaDescobrirLimite, IndexesMatchTheRuleScannedLiterally) {
    // The indexes discovery builds together, for every limit, against the slide
    // counts of the rule as it reads, verse after verse.
    testkit::ScopedAppHome home;
    const fx::Texto t = versao_variada();
    testkit::write_file(home.app_dir() / "biblias.dat", fx::container({{"VAR", t}}));
    biblia::descobrir_em(biblia::LIMITES.size(), "VAR", 1, 1, 1, 1);
    for (const std::size_t l : biblia::LIMITES) {
        std::uint64_t antes = 0;
        for (std::size_t b = 0; b < t.size(); ++b) {
            for (std::size_t c = 0; c < t[b].size(); ++c) {
                for (std::size_t v = 0; v < t[b][c].size(); ++v) {
                    ASSERT_EQ(biblia::posicao_holyrics("VAR", b + 1, c + 1, v + 1, l), antes + 1)
                        << l << " " << b + 1 << ":" << c + 1 << ":" << v + 1;
                    antes +=
                        l < biblia::LIMITE_MINIMO ? 1 : corte_de_referencia(t[b][c][v], l).size();
                }
            }
        }
    }
}

TEST(BibliaDescobrirLimite, WholeVersionCountsStayAsRecorded) {
    // The running position of the last verse of the whole synthetic version
    // (seed 1, the benchmark's) under each limit: recorded from the store as it
    // built its indexes before they were made faster, so that a faster build
    // that moves any cut anywhere in a full-size text fails here.
    testkit::ScopedAppHome home;
    testkit::write_file(home.app_dir() / "biblias.dat",
                        fx::container({{"SIN", fx::versao_sintetica(1)}}));
    const std::pair<std::size_t, std::uint64_t> esperados[] = {
        {0, 31102},   {80, 67279},  {100, 56445}, {120, 49763}, {150, 44055}, {200, 35894},
        {50, 100822}, {60, 85653},  {70, 74720},  {90, 61708},  {140, 45940}, {160, 42394},
        {180, 39165}, {225, 32770}, {250, 32586}, {275, 32424}, {300, 32237},
    };
    biblia::descobrir_em(biblia::LIMITES.size(), "SIN", 66, 22, 26, 1);
    for (const auto& [limite, posicao] : esperados) {
        EXPECT_EQ(biblia::posicao_holyrics("SIN", 66, 22, 26, limite), posicao) << limite;
    }
}

}  // namespace
