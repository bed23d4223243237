#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/text.hpp"

namespace {

struct NormCase {
    std::string in, out;
};

TEST(TextNormalize, Table) {
    const NormCase cases[] = {
        {"", ""},
        {" \t\n\r\n  ", ""},
        {"Glória a Deus, ALELUIA!", "gloria a deus aleluia"},
        {"Coração, quebrantado...", "coracao quebrantado"},
        {"2ª vez", "2a vez"},
        {"(Bis)", "bis"},
        {"1º lugar", "1o lugar"},
        {"ﬁel", "fiel"},    // ligature
        {"ＡＢＣ", "abc"},  // full-width letters
        {"½", "1 2"},       // fraction slash is not alphanumeric
        {"d'água", "d agua"},
        {"guarda-chuva", "guarda chuva"},
        {"ΟΔΟΣ", "οδος"},                  // final sigma rule
        {"Ⅻ apóstolos", "xii apostolos"},  // Roman numeral character
        {"x²", "x2"},
        {"नमस्ते", "नमसत"},  // marks of other scripts are dropped
        {"Москва!", "москва"},
        {"a\u00a0b", "a b"},  // no-break space
    };
    for (const auto& c : cases) EXPECT_EQ(text::normalize(c.in), c.out) << c.in;
}

// Latin text takes a table of what each code point becomes; the table must agree with
// the ICU pass for every such code point, alone and among others, and text with other
// scripts or malformed bytes must still take the ICU pass.
TEST(TextNormalize, LatinTableAgreesWithIcu) {
    auto utf8 = [](char32_t c) { return text::utf8(std::u32string(1, c)); };
    for (char32_t c = 1; c < 0x250; ++c) {
        for (const std::string& s :
             {utf8(c), "Ab" + utf8(c) + "cD", " " + utf8(c) + utf8(c) + " x"}) {
            ASSERT_EQ(text::normalize(s), text::detail::normalize_icu(s))
                << "U+" << std::hex << static_cast<uint32_t>(c);
        }
    }
    // Mixed texts: Latin, a capital sigma at a word's end, combining marks, other
    // scripts, a letter beyond the plane, and malformed or cut sequences.
    const std::vector<std::string> pool = {
        "a",         "Z",         "9",          " ",          ",",           "-",
        "\t",        utf8(U'ç'),  utf8(U'Ã'),   utf8(U'½'),   utf8(U'ª'),    utf8(0x130),
        utf8(0x1C4), utf8(0x149), utf8(0xA8),   utf8(0xA0),   utf8(0x3A3),   utf8(0x301),
        utf8(0x327), utf8(0x5D0), utf8(0x4E2D), utf8(0xFB01), utf8(0x1D400), "\xff",
        "\xc3",      "\xe2\x82"};
    std::mt19937 rng(17);
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        for (int n = std::uniform_int_distribution<int>(0, 12)(rng); n-- > 0;) {
            s += pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
        }
        ASSERT_EQ(text::normalize(s), text::detail::normalize_icu(s))
            << ::testing::PrintToString(s);
    }
}

TEST(TextNormalize, BlackLetterKeepsCapital) {
    // Lower-casing comes before decomposition, so the decomposition's capital stays.
    EXPECT_EQ(text::normalize("ℌ"), "H");
}

TEST(TextWords, Table) {
    using V = std::vector<std::string>;
    EXPECT_EQ(text::words("Santo, santo; santo"), (V{"santo", "santo", "santo"}));
    EXPECT_EQ(text::words(""), V{});
    EXPECT_EQ(text::words(" ... !! "), V{});
    EXPECT_EQ(text::words("Vem, Espírito"), (V{"vem", "espirito"}));
}

TEST(TextSemAcento, Table) {
    const NormCase cases[] = {
        {"Ação de Graças", "Acao de Gracas"},
        {"Ação!", "Acao!"},
        {"straße Œuvre", "straße Œuvre"},
        {"ﬁ", "fi"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::sem_acento(c.in), c.out) << c.in;
}

// Accents written as combining marks (as some PDFs and systems give them) become the
// precomposed letters; what has no precomposed form, and what was composed, stays.
TEST(TextNfc, Table) {
    const NormCase cases[] = {
        {"Grandioso E\u0301s Tu", "Grandioso És Tu"},
        {"Ac\u0327a\u0303o de Grac\u0327as", "Ação de Graças"},
        {"Grandioso És Tu", "Grandioso És Tu"},
        {"q\u0303 x\u0301\u0301", "q\u0303 x\u0301\u0301"},  // no precomposed form
        {"e\u0323\u0302", "\u1EC7"},                         // two marks, one letter
        {"\u212B \u1100\u1161", "\u00C5 \uAC00"},            // singleton and Hangul
        {"\xC3(ab", "\xC3(ab"},                              // ill-formed: no crash
        {"🎵 ﬁ ª", "🎵 ﬁ ª"},                                  // compatibility kept
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::nfc(c.in), c.out) << c.in;
}

TEST(TextRatio, Table) {
    struct Case {
        std::string a, b;
        double expected;
    };
    const Case cases[] = {
        {"", "", 100.0},
        {"", "abc", 0.0},
        {"abc", "", 0.0},
        {"abc", "abc", 100.0},
        {"abc", "abd", 100.0 * (1.0 - 2.0 / 6.0)},
        {"santo", "sant", 100.0 * (1.0 - 1.0 / 9.0)},
        {"ab", "ba", 50.0},
        {"é", "e", 0.0},
        {"ação", "acao", 100.0 * (1.0 - 4.0 / 8.0)},  // counts characters, not bytes
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(text::ratio(c.a, c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_DOUBLE_EQ(text::ratio(c.b, c.a), c.expected) << "symmetric: " << c.a;
    }
    EXPECT_DOUBLE_EQ(text::ratio(text::normalize("é"), "e"), 100.0);
}

TEST(TextRatio, LongTextsDoNotWrapTheCounters) {
    const std::string a(70000, 'a');
    EXPECT_DOUBLE_EQ(text::ratio(a, a), 100.0);
    EXPECT_DOUBLE_EQ(text::ratio(a + "x", a + "y"), 100.0 * (1.0 - 2.0 / 140002.0));
    EXPECT_DOUBLE_EQ(text::ratio(a + "xy", a + "yx"), 100.0 * (1.0 - 2.0 / 140004.0));
}

TEST(TextRatio, MatchesPlainDynamicProgramme) {
    // Random texts over a small alphabet against a straightforward full-table LCS.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 4; };
    for (int round = 0; round < 200; ++round) {
        std::string a, b;
        for (unsigned n = next() * 3; n > 0; --n) a += "abcx"[next()];
        for (unsigned n = next() * 3; n > 0; --n) b += "abcd"[next()];
        const std::u32string ca = text::code_points(a), cb = text::code_points(b);
        std::vector<std::vector<int>> t(ca.size() + 1, std::vector<int>(cb.size() + 1, 0));
        for (size_t i = 1; i <= ca.size(); ++i)
            for (size_t j = 1; j <= cb.size(); ++j)
                t[i][j] = ca[i - 1] == cb[j - 1] ? t[i - 1][j - 1] + 1
                                                 : std::max(t[i - 1][j], t[i][j - 1]);
        const double total = double(ca.size() + cb.size());
        const double expected =
            total == 0 ? 100.0
            : (ca.empty() || cb.empty())
                ? 0.0
                : 100.0 * (1.0 - (total - 2.0 * t[ca.size()][cb.size()]) / total);
        EXPECT_DOUBLE_EQ(text::ratio(a, b), expected) << a << " / " << b;
    }
}

TEST(TextUtf8, LossyAndValidity) {
    EXPECT_TRUE(text::is_valid_utf8("ação"));
    EXPECT_FALSE(text::is_valid_utf8("a\xff"));
    EXPECT_FALSE(text::is_valid_utf8("\xc0\xaf"));  // overlong
    EXPECT_EQ(text::lossy_utf8("a\xff"
                               "b"),
              "a\xef\xbf\xbd"
              "b");
}

}  // namespace
