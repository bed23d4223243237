#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lyrics/song.hpp"

namespace {

using Words = std::vector<std::string>;
using Lines = std::vector<Words>;

TEST(SongRepeatMark, Table) {
    const struct {
        std::string word;
        bool mark;
    } cases[] = {
        {"2x", true}, {"x2", true},    {"x10", true},  {"xx3x", true},  {"10x", true},
        {"x", false}, {"xx", false},   {"2", false},   {"x123", false}, {"2y", false},
        {"", false},  {"x2x2", false}, {"bis", false}, {"xax", false},
    };
    for (const auto& c : cases) EXPECT_EQ(song::eh_marca_repeticao(c.word), c.mark) << c.word;
}

TEST(SongSungLine, Table) {
    const struct {
        Words line;
        bool sung;
    } cases[] = {
        {{}, false},
        {{"bis"}, false},
        {{"solo"}, false},
        {{"2x"}, false},
        {{"instrumental"}, false},
        {{"repete", "2", "vezes"}, false},
        {{"interludio"}, false},
        {{"bis", "bis"}, false},
        {{"2", "vezes"}, false},
        {{"3", "vez"}, false},
        {{"x", "2x"}, false},      // a repeat mark among annotation words
        {{"refrao", "2x"}, true},  // "refrao" is a real word
        {{"x"}, true},
        {{"3"}, true},
        {{"3", "x"}, true},
        {{"vezes"}, true},
        {{"santo", "santo"}, true},
        {{"vez", "x"}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(song::eh_cantada(c.line), c.sung) << ::testing::PrintToString(c.line);
    }
}

TEST(SongSemMarcaFinal, Table) {
    const struct {
        Words in, out;
    } cases[] = {
        {{"santo", "santo", "bis"}, {"santo", "santo"}},
        {{"aleluia", "2x"}, {"aleluia"}},
        {{"gloria", "gloria", "bis", "x3"}, {"gloria", "gloria"}},
        {{"bis", "2x"}, {"bis"}},  // at least one word stays
        {{"2x"}, {"2x"}},
        {{"2x", "santo"}, {"2x", "santo"}},  // only trailing marks go
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(song::sem_marca_final(c.in), c.out);
}

TEST(SongLinhasCantadas, Table) {
    const struct {
        std::string text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"2x", {}},
        {"Santo, santo\n(bis)", {{"santo", "santo"}}},
        {"Glória, glória bis", {{"gloria", "gloria"}}},
        {"bis bis", {}},
        {"x", {{"x"}}},
        {"Refrão 2x", {{"refrao"}}},
        {"[Solo]\nInstrumental\nRepete 2 vezes\nInterlúdio\n2X", {}},
        {"Coração quebrantado\r\nTe adoro, Senhor! (2x)\r\n",
         {{"coracao", "quebrantado"}, {"te", "adoro", "senhor"}}},
        {"Vem, Espírito\n\n  \nVem agora\n", {{"vem", "espirito"}, {"vem", "agora"}}},
        {"a\rb", {{"a", "b"}}},  // a lone carriage return does not break the line
    };
    for (const auto& c : cases) EXPECT_EQ(song::linhas_cantadas(c.text), c.lines) << c.text;
}

TEST(SongBuild, WordsAndZones) {
    const struct {
        std::string text;
        Words words;
        std::size_t zone_start;
    } cases[] = {
        {"Um dois três quatro", {"um", "dois", "tres", "quatro"}, 0},
        {"a b c d\ne f g h i", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}, 4},
        {"a b c d\ne f g h i\nj k l",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"},
         4},
        {"a b\n(bis)\nc d e\nf\ng h", {"a", "b", "c", "d", "e", "f", "g", "h"}, 5},
    };
    for (const auto& c : cases) {
        const song::Song s = song::build_song({{c.text, 2}}, true, 95);
        ASSERT_EQ(s.slides.size(), 1u) << c.text;
        EXPECT_EQ(s.slides[0].words, c.words) << c.text;
        EXPECT_EQ(s.slides[0].zone_start, c.zone_start) << c.text;
        EXPECT_EQ(s.slides[0].text, c.text);
        EXPECT_EQ(s.slides[0].number, 2);
    }
}

TEST(SongBuild, TitleSlide) {
    const std::vector<song::Slide> two = {{"Título da canção", 1}, {"Santo santo santo", 2}};
    EXPECT_EQ(song::build_song(two, true, 95).slides.size(), 1u);
    EXPECT_EQ(song::build_song(two, false, 95).slides.size(), 2u);
    // A single slide numbered 1 stays even with the flag on.
    const auto one = song::build_song({{"Santo santo santo", 1}}, true, 95);
    ASSERT_EQ(one.slides.size(), 1u);
    EXPECT_EQ(one.slides[0].number, 1);
}

TEST(SongBuild, NothingSung) {
    const auto s =
        song::build_song({{"Título", 1}, {"(Bis)", 2}, {"Instrumental\n2x", 3}}, true, 95);
    EXPECT_TRUE(s.slides.empty());
    EXPECT_TRUE(s.per_content.empty());
}

TEST(SongBuild, ContentIdsForRepeatedSlides) {
    // About a hundred characters; the second chorus differs by one letter (ratio ~99.5).
    const std::string chorus =
        "Santo santo santo e o Senhor Deus\nToda a terra esta cheia da sua gloria\n"
        "Aleluia aleluia ao Rei";
    std::string almost = chorus;
    almost[almost.find("Rei")] = 'S';
    const std::vector<song::Slide> slides = {{"Título", 1},
                                             {"Primeira estrofe que se canta", 2},
                                             {chorus, 3},
                                             {"Segunda estrofe bem diferente", 4},
                                             {almost, 5},
                                             {chorus, 6},
                                             {"Ponte final do louvor", 7}};
    const auto s = song::build_song(slides, true, 95);
    std::vector<std::size_t> ids;
    for (const auto& slide : s.slides) ids.push_back(slide.content_id);
    EXPECT_EQ(ids, (std::vector<std::size_t>{0, 1, 2, 1, 1, 3}));
    EXPECT_EQ(s.per_content, (std::vector<std::size_t>{1, 3, 1, 1}));
    EXPECT_TRUE(s.repeated(1));
    EXPECT_FALSE(s.repeated(0));
    EXPECT_FALSE(s.repeated(4));

    // With a strict similarity the one-letter difference opens a new content.
    const auto strict = song::build_song(slides, true, 100);
    EXPECT_EQ(strict.slides[3].content_id, 3u);
    EXPECT_EQ(strict.per_content, (std::vector<std::size_t>{1, 2, 1, 1, 1}));
}

TEST(SongBuild, RepresentativeIsFirstSlide) {
    // b is close to a and c is close to b but not to a: c must not join a's content
    // through b, because the representative stays a's text.
    const std::string a = "aaaa aaaa aaaa aaaa";                          // 19 characters
    const std::string b = "aaaa aaaa aaaa aaab";                          // ratio(a, b) ~94.7
    const std::string c = "aaaa aaaa aaab aaab";                          // ratio(a, c) ~89.5
    const auto s = song::build_song({{a, 2}, {b, 3}, {c, 4}}, true, 90);  // ratio(b, c) ~94.7
    EXPECT_EQ(s.slides[0].content_id, 0u);
    EXPECT_EQ(s.slides[1].content_id, 0u);
    EXPECT_EQ(s.slides[2].content_id, 1u);
}

TEST(SongBuild, IdsFollowGivenOrderSlidesSortedStably) {
    const auto s = song::build_song(
        {{"Terceiro slide cantado", 3}, {"Segundo slide cantado aqui", 2}, {"Outro com dois", 2}},
        true, 95);
    ASSERT_EQ(s.slides.size(), 3u);
    EXPECT_EQ(s.slides[0].number, 2);
    EXPECT_EQ(s.slides[0].content_id, 1u);
    EXPECT_EQ(s.slides[1].number, 2);
    EXPECT_EQ(s.slides[1].content_id, 2u);  // equal numbers keep the given order
    EXPECT_EQ(s.slides[2].number, 3);
    EXPECT_EQ(s.slides[2].content_id, 0u);
}

TEST(SongNew, SortsAndCounts) {
    std::vector<song::SongSlide> slides = {
        {"c", {"c"}, 5, 0, 2}, {"a", {"a"}, 2, 0, 0}, {"b", {"b"}, 3, 0, 2}};
    const song::Song s(std::move(slides));
    EXPECT_EQ(s.slides[0].number, 2);
    EXPECT_EQ(s.slides[1].number, 3);
    EXPECT_EQ(s.slides[2].number, 5);
    EXPECT_EQ(s.per_content, (std::vector<std::size_t>{1, 0, 2}));
}

}  // namespace
