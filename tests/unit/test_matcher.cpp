#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "matcher.hpp"
#include "song.hpp"
#include "text.hpp"

namespace {

using Words = std::vector<std::string>;
using matcher::Decision;
using matcher::Engine;
using matcher::Match;
using matcher::MatcherConfig;

std::string joined(const Words& words, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    std::string out;
    for (std::size_t i = from; i < std::min(to, words.size()); ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

// One decimal, halves away from zero, as decisions report scores.
double r1(double x) {
    return std::round(x * 10.0) / 10.0;
}

song::SongSlide slide_of(const Words& words, int64_t number = 2, std::size_t zone_start = 0,
                         std::size_t content_id = 0) {
    return {joined(words), words, number, zone_start, content_id};
}

// The window search written out the plain way: every window's text is built and
// compared with text::ratio, in the order of generation.
Match reference_match(const Words& heard, const Words& slide, std::optional<std::size_t> from) {
    const std::size_t n = heard.size(), m = slide.size();
    std::vector<std::size_t> lengths;
    for (std::size_t l = std::max<std::size_t>(n >= 1 ? n - 1 : 0, 1); l <= n + (from ? 2 : 1);
         ++l) {
        lengths.push_back(std::min(l, m));
    }
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    std::vector<Match> recorded;
    const std::string query = joined(heard);
    for (std::size_t len : lengths) {
        for (std::size_t s = 0; s + len <= m; ++s) {
            if (from && s + len <= *from) continue;
            recorded.push_back({text::ratio(query, joined(slide, s, s + len)), s, s + len});
        }
    }
    if (recorded.empty()) return {};
    double best = recorded[0].score;
    for (const auto& w : recorded) best = std::max(best, w.score);
    std::optional<Match> chosen;
    for (const auto& w : recorded) {
        if (from) {
            if (w.score < best - 3) continue;
            if (!chosen || w.end < chosen->end || (w.end == chosen->end && w.score > chosen->score))
                chosen = w;
        } else if (w.score == best && (!chosen || w.end > chosen->end)) {
            chosen = w;
        }
    }
    return *chosen;
}

TEST(MatchWords, AgreesWithPlainWindowSearch) {
    // Tiny vocabularies make ties common; long words push queries past 64 characters;
    // a non-Latin word exercises characters outside ASCII.
    const std::vector<Words> vocabularies = {
        {"a", "b", "ab", "ba"},
        {"santo", "sant", "santa", "o", "senhor", "deus"},
        {"aleluiaaleluiaaleluia", "gloriosamente", "москва", "hosana", "rei"},
    };
    std::mt19937 rng(20261216);
    for (const auto& vocab : vocabularies) {
        std::uniform_int_distribution<std::size_t> pick(0, vocab.size() - 1);
        for (int round = 0; round < 600; ++round) {
            Words heard(std::uniform_int_distribution<std::size_t>(0, 9)(rng));
            Words slide(std::uniform_int_distribution<std::size_t>(1, 14)(rng));
            for (auto& w : heard) w = vocab[pick(rng)];
            for (auto& w : slide) w = vocab[pick(rng)];
            std::optional<std::size_t> from;
            if (round % 2 == 1) from = std::uniform_int_distribution<std::size_t>(0, 15)(rng);
            const Match want = reference_match(heard, slide, from);
            const Match got = matcher::match_words(heard, slide_of(slide), from);
            ASSERT_EQ(got, want) << "heard '" << joined(heard) << "' slide '" << joined(slide)
                                 << "' from " << (from ? std::to_string(*from) : "none") << " got "
                                 << got.score << " " << got.start << "-" << got.end << " want "
                                 << want.score << " " << want.start << "-" << want.end;
        }
    }
}

TEST(MatchWords, Table) {
    const Words santos = {"santo", "santo", "santo", "santo"};
    const Words three = {"santo", "santo", "santo"};
    // Fifteen-letter words; the early window differs by one letter (ratio 200*46/94).
    const Words far = {"zzz", "abcdefghijklmno", "pqrstuvwxyzabcd", "efghijklmnopqrX", "qqq", "www",
                       "yyy", "abcdefghijklmno", "pqrstuvwxyzabcd", "efghijklmnopqrs"};
    const Words far_heard = {"abcdefghijklmno", "pqrstuvwxyzabcd", "efghijklmnopqrs"};
    const struct {
        const char* name;
        Words heard, slide;
        std::optional<std::size_t> from;
        Match want;
    } cases[] = {
        {"every length clamps to the slide",
         three,
         {"santo", "deus"},
         std::nullopt,
         {text::ratio("santo santo santo", "santo deus"), 0, 2}},
        {"from past the last word", three, santos, 4, {0, 0, 0}},
        {"from far past the last word", three, santos, 99, {0, 0, 0}},
        {"no from: the later of equal windows", three, santos, std::nullopt, {100, 1, 4}},
        {"from 0 is a from position: the earliest good end", three, santos, 0, {100, 0, 3}},
        {"from 2 still ends at word 3", three, santos, 2, {100, 0, 3}},
        {"from 3 must reach past word 3", three, santos, 3, {100, 1, 4}},
        {"forward: 97.9 ending at 4 beats 100 ending at 10",
         far_heard,
         far,
         0,
         {200.0 * 46 / 94, 1, 4}},
        {"anywhere: the 100 window", far_heard, far, std::nullopt, {100, 7, 10}},
        {"forward past the near window", far_heard, far, 4, {100, 7, 10}},
    };
    for (const auto& c : cases) {
        const Match got = matcher::match_words(c.heard, slide_of(c.slide), c.from);
        EXPECT_EQ(got.start, c.want.start) << c.name;
        EXPECT_EQ(got.end, c.want.end) << c.name;
        EXPECT_NEAR(got.score, c.want.score, 1e-9) << c.name;
    }
}

TEST(ScoreTail, LongestTailAtThresholdWins) {
    const Engine engine(song::Song{}, MatcherConfig{}, 1, 0.0);
    // The 5-word tail scores 200*29/64 (90.6) on the 4-word slide; the 4-word tail
    // would score 100, but the longer one reached the threshold first.
    const Words slide = {"cantai", "louvai", "exaltai", "bendito"};
    const Words heard = {"vinde", "cantai", "louvai", "exaltai", "bendito"};
    const Match m = engine.score_tail(heard, slide_of(slide));
    EXPECT_EQ(m.score,
              text::ratio("vinde cantai louvai exaltai bendito", "cantai louvai exaltai bendito"));
    EXPECT_EQ(m.start, 0u);
    EXPECT_EQ(m.end, 4u);
}

TEST(ScoreTail, StopsAtTooFewCharacters) {
    const Engine engine(song::Song{}, MatcherConfig{}, 1, 0.0);
    const Words slide = {"cc", "dd", "ee", "ff"};
    // Tails of 5 and 4 words stay below 80; the 3-word tail "cc dd ee" (8 characters)
    // would match fully but is shorter than min_chars 12.
    const Words heard = {"aaaa", "bbbb", "cc", "dd", "ee"};
    const Match m = engine.score_tail(heard, slide_of(slide));
    EXPECT_NEAR(m.score, text::ratio("bbbb cc dd ee", "cc dd ee"), 1e-9);
    EXPECT_EQ(m.start, 0u);
    EXPECT_EQ(m.end, 3u);
    // A replacement for min_chars lets the short tail through.
    EXPECT_EQ(engine.score_tail(heard, slide_of(slide), std::nullopt, 8), (Match{100, 0, 3}));
    // A replacement of 0 counts as none.
    EXPECT_EQ(engine.score_tail(heard, slide_of(slide), 0, 0), m);
}

TEST(ScoreTail, TooFewWords) {
    const Engine engine(song::Song{}, MatcherConfig{}, 1, 0.0);
    const Words slide = {"santo", "santo", "santo"};
    EXPECT_EQ(engine.score_tail({"santo", "santo"}, slide_of(slide)), Match{});
    EXPECT_EQ(engine.score_tail({"santo", "santo"}, slide_of(slide), 2, 11), (Match{100, 1, 3}));
    // The tail counts characters, not bytes: "ação é só" is 9 characters, 12 bytes.
    EXPECT_EQ(engine.score_tail({"acao", "e", "so"}, slide_of({"acao", "e", "so"})), Match{});
    EXPECT_EQ(engine.score_tail({"ação", "é", "só"}, slide_of({"ação", "é", "só"})), Match{});
}

TEST(RoundScore, HalfAwayFromZeroOneDecimal) {
    const struct {
        double in, out;
    } cases[] = {
        {84.25, 84.3}, {-84.25, -84.3}, {84.24, 84.2}, {6.25, 6.3},   {66.6666, 66.7},
        {100.0, 100},  {0.0, 0.0},      {0.05, 0.1},   {88.88, 88.9}, {97.87234, 97.9},
    };
    for (const auto& c : cases) EXPECT_EQ(matcher::round_score(c.in), c.out) << c.in;
}

}  // namespace
