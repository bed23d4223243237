#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/text.hpp"
#include "lyrics/matcher.hpp"
#include "lyrics/song.hpp"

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

// Longest common subsequence by the plain table.
std::size_t plain_lcs(std::u32string_view a, std::u32string_view b) {
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (const char32_t x : a) {
        std::size_t diag = 0;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = x == b[j - 1] ? diag + 1 : std::max(row[j], row[j - 1]);
            diag = up;
        }
    }
    return row[b.size()];
}

// One pass over a slide gives the common subsequence of every suffix of the text,
// also past one 64-bit block and with letters outside ASCII.
TEST(MatchWords, SuffixesMatchThePlainTable) {
    const std::u32string alphabet = U"abcé ";
    std::mt19937 rng(1218);
    auto text = [&](std::size_t n) {
        std::u32string out;
        for (std::size_t i = 0; i < n; ++i) {
            out += alphabet[std::uniform_int_distribution<std::size_t>(0, 4)(rng)];
        }
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        const std::u32string a = text(std::uniform_int_distribution<std::size_t>(0, 150)(rng));
        const std::u32string b = text(std::uniform_int_distribution<std::size_t>(0, 90)(rng));
        matcher::detail::Suffixes suffixes;
        suffixes.build(a);
        matcher::detail::Scratch scratch;
        std::vector<uint64_t> state(suffixes.blocks());
        suffixes.compare(std::u32string(b.rbegin(), b.rend()), scratch, state.data());
        for (std::size_t l = 0; l <= a.size(); ++l) {
            ASSERT_EQ(suffixes.common(state.data(), l),
                      plain_lcs(std::u32string_view(a).substr(a.size() - l), b))
                << "round " << round << " suffix " << l;
        }
    }
}

// The bound that lets the jump and the re-find skip a slide is never below the score
// the slide's search gives, and does rule out words that share little with the slide.
TEST(MatchWords, BoundNeverBelowTheScore) {
    auto reaches = [](const Words& heard, const Words& slide, double cutoff) {
        matcher::detail::Joined query, words;
        for (const auto& w : heard) query.push(w);
        for (const auto& w : slide) words.push(w);
        matcher::detail::Suffixes suffixes;
        suffixes.build(query.chars);
        matcher::detail::Scratch scratch;
        std::vector<uint64_t> state(suffixes.blocks());
        suffixes.compare(std::u32string(words.chars.rbegin(), words.chars.rend()), scratch,
                         state.data());
        const std::size_t la = query.chars.size();
        const std::size_t n = heard.size();
        matcher::detail::Spans spans;
        spans.build(words);
        const double by_length = matcher::detail::bound_of(n, la, la, words, spans);
        const double by_common =
            matcher::detail::bound_of(n, la, suffixes.common(state.data(), la), words, spans);
        EXPECT_LE(by_common, by_length);
        // Its peak, which the engine tries first, is higher still.
        const std::size_t c = std::min(suffixes.common(state.data(), la), la);
        EXPECT_LE(by_common, text::ratio_of(la, c, c) + 1e-9);
        return by_common >= cutoff;
    };
    const std::vector<Words> vocabularies = {
        {"a", "b", "ab", "ba"},
        {"santo", "sant", "santa", "o", "senhor", "deus"},
        {"aleluiaaleluiaaleluia", "gloriosamente", "москва", "hosana", "rei"},
    };
    std::mt19937 rng(1217);
    for (const auto& vocab : vocabularies) {
        std::uniform_int_distribution<std::size_t> pick(0, vocab.size() - 1);
        for (int round = 0; round < 600; ++round) {
            Words heard(std::uniform_int_distribution<std::size_t>(0, 9)(rng));
            // Now and then a slide longer than the window lengths kept for each.
            const std::size_t most = round % 40 == 0 ? 90 : 14;
            Words slide(std::uniform_int_distribution<std::size_t>(0, most)(rng));
            for (auto& w : heard) w = vocab[pick(rng)];
            for (auto& w : slide) w = vocab[pick(rng)];
            const double score = matcher::match_words(heard, slide_of(slide)).score;
            ASSERT_TRUE(reaches(heard, slide, score)) << joined(heard) << " | " << joined(slide);
        }
    }
    const Words slide = {"toda", "a", "terra", "esta", "cheia", "da", "sua", "gloria"};
    EXPECT_FALSE(reaches({"obrigado", "irmaos", "podem", "se", "sentar"}, slide, 80.0));
    EXPECT_TRUE(reaches({"terra", "esta", "cheia", "da"}, slide, 100.0));
    // Every letter of the short slide is heard, in order, but its only window is far
    // shorter than the heard words: the lengths alone rule it out.
    EXPECT_FALSE(reaches({"toda", "a", "terra", "esta", "cheia"}, {"toda", "a", "terra"}, 80.0));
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

// A song whose slide i + 1 has texts[i]; slide 1 is the title.
song::Song song_of(const std::vector<std::string>& texts) {
    std::vector<song::Slide> slides;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        slides.push_back({texts[i], static_cast<int64_t>(i + 1)});
    }
    return song::build_song(slides, true, 95);
}

const std::string kV1 = "Eu vou cantar ao Rei dos reis\nE proclamar o seu amor";
const std::string kCoro = "Glória, glória, aleluia!\nDigno é o Cordeiro de Deus";
const std::string kV2 = "Na cruz ele venceu a morte\nE hoje vive para sempre";
const std::string kPonte = "Nada vai me separar\nDo amor de Jesus (2x)";
const std::string kFinal = "Toda língua confessará\nQue Jesus Cristo é o Senhor";

// Title, two verses, a chorus and a bridge, each content once.
const std::vector<std::string> kUnique = {"Digno é o Cordeiro", kV1, kV2, kCoro, kPonte, kFinal};

Decision decision(std::string heard, std::string_view rule, int64_t from, int64_t to, double score,
                  double time) {
    return {std::move(heard), std::string(rule), from, to, r1(score), time, 0.0};
}

TEST(EngineRequiredScore, Table) {
    // Slides 2 to 6 (1 is the title).
    const song::Song s = song_of(kUnique);
    const struct {
        int64_t current, target;
        double want;
    } cases[] = {
        {3, 4, 85},  // the next slide: jump_threshold
        {3, 5, 86},  // two ahead
        {3, 6, 88},  // three ahead: one skipped
        {3, 3, 86},  // the same slide
        {3, 2, 90},  // one back
        {4, 2, 94},  // two back
        {6, 2, 97},  // four back: 102, capped
        {1, 2, 85},  // from the title, the first slide is next
        {1, 4, 86},  // before the first slide: relocate_threshold, not 88
        {0, 6, 86},
        {9, 6, 97},  // past the last slide: three back
        {9, 10, 85},
        {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), 97},
        {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 86},
    };
    for (const auto& c : cases) {
        const Engine e(s, MatcherConfig{}, c.current, 0.0);
        EXPECT_EQ(e.required_score(c.target), c.want) << c.current << " -> " << c.target;
    }
    // Far ahead is capped as well.
    MatcherConfig cfg;
    cfg.skip_penalty = 10;
    EXPECT_EQ(Engine(s, cfg, 2, 0.0).required_score(5), 96);
    EXPECT_EQ(Engine(s, cfg, 2, 0.0).required_score(6), 97);
}

TEST(EngineTranscripts, TooFewWordsDoNothing) {
    Engine e(song_of(kUnique), MatcherConfig{}, 2, 0.0);
    EXPECT_EQ(e.on_transcript("Eu vou", true, 5.0), std::nullopt);
    EXPECT_EQ(e.progress(), 0u);
    EXPECT_FALSE(e.confirmed());
    EXPECT_TRUE(e.on_transcript("cantar", true, 5.5) == std::nullopt);
    EXPECT_EQ(e.progress(), 3u);  // three words: now the slide is heard
    EXPECT_TRUE(e.confirmed());
}

TEST(EngineTranscripts, CommittedKeepsFortyWords) {
    Engine e(song_of(kUnique), MatcherConfig{}, 2, 0.0);
    e.paused = true;
    std::string text;
    for (int i = 0; i < 45; ++i) text += "p" + std::to_string(i) + " ";
    EXPECT_EQ(e.on_transcript(text, true, 1.0), std::nullopt);
    e.on_transcript("parcial agora", false, 1.5);
    const Words heard = e.heard();
    ASSERT_EQ(heard.size(), 42u);
    EXPECT_EQ(heard.front(), "p5");
    EXPECT_EQ(heard[39], "p44");
    EXPECT_EQ(heard.back(), "agora");
}

TEST(EngineTranscripts, ResumeForgetsWordsHeardWhilePaused) {
    Engine e(song_of(kUnique), MatcherConfig{}, 1, 0.0);
    e.paused = true;
    EXPECT_EQ(e.on_transcript("Eu vou cantar ao Rei", true, 1.0), std::nullopt);
    EXPECT_EQ(e.on_transcript("dos reis e", false, 1.2), std::nullopt);
    EXPECT_EQ(e.current(), 1);
    e.resume(1.3);
    EXPECT_FALSE(e.paused);
    EXPECT_TRUE(e.heard().empty());
    // The rest of the partial transcript counts; its first words were heard paused.
    EXPECT_EQ(e.on_transcript("dos reis e proclamar", false, 1.4), std::nullopt);
    EXPECT_EQ(e.heard(), (Words{"proclamar"}));
}

TEST(EngineNext, FromTheTitleSlide) {
    Engine e(song_of(kUnique), MatcherConfig{}, 1, 0.0);
    const auto d = e.on_transcript("Eu vou cantar ao Rei", false, 1.0);
    EXPECT_EQ(d, decision("eu vou cantar ao rei", matcher::kInicioDoProximo, 1, 2, 100, 1.0));
    EXPECT_EQ(e.current(), 2);
    EXPECT_TRUE(e.confirmed());
    EXPECT_EQ(e.progress(), 5u);
    EXPECT_TRUE(e.heard().empty());  // the partial belongs to the slide left behind
}

TEST(EngineNext, Thresholds) {
    // On slide 2 (V1); slide 3 (V2) is next.
    const double typo = text::ratio("na cruz ele vensseu", "na cruz ele venceu");
    const struct {
        const char* name;
        std::string heard;
        double next_threshold;
        double margin;
        std::optional<double> score;
    } cases[] = {
        {"the start of the next slide", "Na cruz ele venceu", 85, 5, 100},
        {"at next_threshold", "Na cruz ele vensseu", typo, 5, typo},
        {"below next_threshold", "Na cruz ele vensseu", std::nextafter(typo, 100.0), 5,
         std::nullopt},
        {"the next slide's final zone", "E hoje vive para sempre", 85, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        MatcherConfig cfg;
        cfg.next_threshold = c.next_threshold;
        cfg.margin = c.margin;
        Engine e(song_of(kUnique), cfg, 2, 0.0);
        const auto d = e.on_transcript(c.heard, true, 5.0);
        if (c.score) {
            ASSERT_TRUE(d) << c.name;
            EXPECT_EQ(d->rule, matcher::kInicioDoProximo) << c.name;
            EXPECT_EQ(d->to, 3) << c.name;
            EXPECT_EQ(d->score, r1(*c.score)) << c.name;
        } else {
            EXPECT_EQ(d, std::nullopt) << c.name;
            EXPECT_EQ(e.current(), 2) << c.name;
        }
    }
}

TEST(EngineNext, MarginOverRivals) {
    // Slides 2 and 3 begin alike; 4 does too, but carries 2's content.
    const std::string a = "Santo, santo, santo\nDeus poderoso";
    const std::string b = "Santo, santo, santo\nQue era e que há de vir";
    const struct {
        const char* name;
        std::vector<std::string> texts;
        int64_t start;
        double margin;
        bool moves;
    } cases[] = {
        {"the current slide as rival, margin 0", {"Santo", a, b}, 2, 0, true},
        {"the current slide as rival, margin 0.1", {"Santo", a, b}, 2, 0.1, false},
        // Between slides: 2 is the previous slide, 4 the next, no current slide.
        {"the previous slide as rival", {"Santo", a, "Título", b}, 3, 5, false},
        {"the previous slide with the next one's content", {"Santo", a, "Título", a}, 3, 5, true},
    };
    for (const auto& c : cases) {
        MatcherConfig cfg;
        cfg.margin = c.margin;
        song::Song s = song_of(c.texts);
        if (c.texts.size() == 4) {  // drop the text-only slide 3, keep the gap
            std::erase_if(s.slides, [](const song::SongSlide& x) { return x.number == 3; });
            s = song::Song(std::move(s.slides));
        }
        Engine e(std::move(s), cfg, c.start, 0.0);
        const auto d = e.on_transcript("Santo santo santo", true, 5.0);
        EXPECT_EQ(d.has_value(), c.moves) << c.name;
        if (d) {
            EXPECT_EQ(d->rule, matcher::kInicioDoProximo) << c.name;
        }
    }
}

TEST(EngineDebounce, BlocksDecisionsButNotProgress) {
    Engine e(song_of(kUnique), MatcherConfig{}, 1, 0.0);
    ASSERT_TRUE(e.on_transcript("Eu vou cantar ao Rei dos reis", true, 1.0));
    // Within a second of the move: progress and confirmation still follow the singing.
    EXPECT_EQ(e.on_transcript("e proclamar o seu amor", true, 1.5), std::nullopt);
    EXPECT_EQ(e.progress(), 12u);
    EXPECT_EQ(e.pending(), std::nullopt);  // arming waits for the debounce too
    // The start of the next slide, still inside the debounce window.
    EXPECT_EQ(e.on_transcript("na cruz ele venceu", false, 1.9), std::nullopt);
    const auto d = e.on_transcript("na cruz ele venceu", false, 2.0);
    EXPECT_EQ(d, decision("amor na cruz ele venceu", matcher::kInicioDoProximo, 2, 3,
                          text::ratio("amor na cruz ele venceu", "na cruz ele venceu"), 2.0));
    // The final transcript repeats the partial already used: only its new word counts.
    EXPECT_EQ(e.on_transcript("na cruz ele venceu a", true, 2.5), std::nullopt);
    EXPECT_EQ(e.heard(), (Words{"a"}));
}

// Slide 3 (V2, 11 words, final zone from word 6) after its first line was sung.
Engine on_v2_first_line(const MatcherConfig& cfg) {
    Engine e(song_of(kUnique), cfg, 3, 0.0);
    EXPECT_EQ(e.on_transcript("Na cruz ele venceu a morte", true, 5.0), std::nullopt);
    EXPECT_EQ(e.progress(), 6u);
    EXPECT_TRUE(e.confirmed());
    EXPECT_EQ(e.pending(), std::nullopt);
    return e;
}

TEST(EngineEndOfSlide, Arming) {
    constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();
    const struct {
        const char* name;
        uint64_t zone_min_words, end_slack_words;
        std::string rest;
        bool armed;
    } cases[] = {
        {"two words into the zone, two before the end", 2, 2, "e hoje vive", true},
        {"one word short", 2, 2, "e hoje", false},
        {"four zone words needed", 4, 2, "e hoje vive", false},
        {"three zone words: the slack binds", 3, 2, "e hoje vive", true},
        {"one word of slack", 2, 1, "e hoje vive", false},
        {"slack beyond the word count", 2, 50, "e hoje", true},
        {"a zone larger than any count", kHuge, 2, "e hoje vive para sempre", false},
    };
    for (const auto& c : cases) {
        MatcherConfig cfg;
        cfg.zone_min_words = c.zone_min_words;
        cfg.end_slack_words = c.end_slack_words;
        Engine e = on_v2_first_line(cfg);
        EXPECT_EQ(e.on_transcript(c.rest, true, 6.0), std::nullopt) << c.name;
        EXPECT_EQ(e.pending().has_value(), c.armed) << c.name;
        if (c.armed) {
            EXPECT_EQ(e.pending()->target, 4) << c.name;
            EXPECT_EQ(e.pending()->due, 6.0 + 0.2) << c.name;
            EXPECT_EQ(e.pending()->score, 100) << c.name;
        }
    }
}

TEST(EngineEndOfSlide, TickFiresWhenDue) {
    MatcherConfig cfg;
    cfg.advance_delay_s = 0.25;
    Engine e = on_v2_first_line(cfg);
    EXPECT_EQ(e.on_transcript("e hoje vive para sempre", true, 6.0), std::nullopt);
    EXPECT_EQ(e.tick(6.2), std::nullopt);
    EXPECT_EQ(e.tick(6.25),
              decision("e hoje vive para sempre", matcher::kFimDoSlide, 3, 4, 100, 6.25));
    EXPECT_EQ(e.current(), 4);
    EXPECT_FALSE(e.confirmed());
    EXPECT_EQ(e.progress(), 0u);
    EXPECT_EQ(e.pending(), std::nullopt);
    EXPECT_EQ(e.tick(7.0), std::nullopt);
}

TEST(EngineEndOfSlide, DelayTable) {
    const struct {
        const char* name;
        double delay;
        bool at_once;
    } cases[] = {
        {"default delay", 0.2, false},
        {"no delay fires at once", 0, true},
        {"a negative delay acts as none", -1, true},
        {"an undefined delay acts as none", std::numeric_limits<double>::quiet_NaN(), true},
    };
    for (const auto& c : cases) {
        MatcherConfig cfg;
        cfg.advance_delay_s = c.delay;
        Engine e = on_v2_first_line(cfg);
        const auto d = e.on_transcript("e hoje vive para sempre", true, 6.0);
        if (c.at_once) {
            EXPECT_EQ(d, decision("e hoje vive para sempre", matcher::kFimDoSlide, 3, 4, 100, 6.0))
                << c.name;
        } else {
            EXPECT_EQ(d, std::nullopt) << c.name;
            EXPECT_TRUE(e.pending()) << c.name;
        }
    }
}

TEST(EngineEndOfSlide, TranscriptAfterDueFiresWithArmedScore) {
    Engine e = on_v2_first_line(MatcherConfig{});
    EXPECT_EQ(e.on_transcript("e hoje vive para sempre", true, 6.0), std::nullopt);
    // Whatever is heard now, the advance fires with what was heard when it was armed.
    EXPECT_EQ(e.on_transcript("aplausos aplausos aplausos", false, 6.3),
              decision("e hoje vive para sempre", matcher::kFimDoSlide, 3, 4, 100, 6.3));
    // The partial transcript belongs to the slide left behind.
    EXPECT_TRUE(e.heard().empty());
}

TEST(EngineEndOfSlide, PausedTickFiresNothing) {
    Engine e = on_v2_first_line(MatcherConfig{});
    EXPECT_EQ(e.on_transcript("e hoje vive para sempre", true, 6.0), std::nullopt);
    e.paused = true;
    EXPECT_EQ(e.tick(7.0), std::nullopt);
    EXPECT_EQ(e.on_transcript("mais palavras cantadas", true, 7.1), std::nullopt);
    e.resume(7.2);
    EXPECT_EQ(e.tick(7.3),
              decision("e hoje vive para sempre", matcher::kFimDoSlide, 3, 4, 100, 7.3));
}

TEST(EngineEndOfSlide, ResetDiscardsTheAdvance) {
    Engine e = on_v2_first_line(MatcherConfig{});
    EXPECT_EQ(e.on_transcript("e hoje vive para sempre", true, 6.0), std::nullopt);
    e.reset(5, false, 6.1);
    EXPECT_EQ(e.current(), 5);
    EXPECT_EQ(e.pending(), std::nullopt);
    EXPECT_TRUE(e.heard().empty());
    EXPECT_EQ(e.last_change(), 6.1);
    EXPECT_EQ(e.tick(9.0), std::nullopt);
}

TEST(EngineEndOfSlide, LastSlideArmsNothing) {
    Engine e(song_of(kUnique), MatcherConfig{}, 6, 0.0);
    EXPECT_EQ(e.on_transcript("Toda língua confessará que Jesus Cristo é o Senhor", true, 5.0),
              std::nullopt);
    EXPECT_EQ(e.progress(), 9u);
    EXPECT_EQ(e.pending(), std::nullopt);
    EXPECT_EQ(e.tick(10.0), std::nullopt);
}

TEST(EngineEndOfSlide, RepeatedSlideNeedsConfirmation) {
    // Slides 2 and 3 carry the same content (ratio ~97); 3 ends with one more "amém".
    const std::string first =
        "Santo santo santo é o Senhor Deus\nToda a terra proclama a sua glória\n"
        "Aleluia aleluia amém";
    const std::vector<std::string> texts = {"Santo", first, first + " amém",
                                            "Para sempre cantarei"};
    for (const bool confirmed : {false, true}) {
        Engine e(song_of(texts), MatcherConfig{}, 3, 0.0);
        ASSERT_EQ(e.song().slides[0].content_id, e.song().slides[1].content_id);
        e.reset(3, confirmed, 0.0);
        // Only the final zone is heard: it does not confirm the slide.
        EXPECT_EQ(e.on_transcript("sua glória aleluia aleluia amém amém", true, 5.0), std::nullopt);
        EXPECT_EQ(e.progress(), 18u);
        EXPECT_EQ(e.confirmed(), confirmed);
        EXPECT_EQ(e.pending().has_value(), confirmed) << confirmed;
    }
}

TEST(EngineEndOfSlide, PreviousSlideExplainsTheWords) {
    // Two identical slides: the words fit the previous one as well as the current one.
    const std::vector<std::string> texts = {"Santo", kV2, kV2, kFinal};
    Engine e(song_of(texts), MatcherConfig{}, 3, 0.0);
    EXPECT_EQ(e.on_transcript("Na cruz ele venceu a morte e hoje vive para sempre", true, 5.0),
              std::nullopt);
    EXPECT_EQ(e.progress(), 0u);
    EXPECT_FALSE(e.confirmed());
    EXPECT_EQ(e.pending(), std::nullopt);
}

TEST(EngineProgress, ZeroIsAFromPosition) {
    // From position 0 the earliest good window wins (words 0-2); without a from
    // position the later one would (words 1-3).
    Engine e(song_of({"Santo", "Santo santo santo santo\nÉ o Senhor Deus", kV1}), MatcherConfig{},
             2, 0.0);
    EXPECT_EQ(e.on_transcript("Santo, santo, santo", true, 5.0), std::nullopt);
    EXPECT_EQ(e.progress(), 3u);
}

// Title, chorus, two verses, bridge, chorus again, ending.
const std::vector<std::string> kWithChorus = {
    "Digno é o Cordeiro", kCoro, kV1, kV2, kPonte, kCoro, kFinal};

TEST(EngineJump, ToTheNearestRepeatedChorus) {
    // On V2 (4): the choruses at 2 and 6 are both two slides away; the later one wins.
    Engine e(song_of(kWithChorus), MatcherConfig{}, 4, 0.0);
    e.reset(4, true, 0.0);
    EXPECT_EQ(e.on_transcript("Glória, glória, aleluia, digno é", true, 5.0),
              decision("gloria gloria aleluia digno e", matcher::kSalto, 4, 6, 100, 5.0));
    EXPECT_TRUE(e.confirmed());
    EXPECT_EQ(e.progress(), 0u);
}

TEST(EngineJump, BackToThePreviousSlideWhenUnconfirmed) {
    // On V1 (3), right after the chorus (2). Moving back one slide is made to cost more
    // than any score.
    MatcherConfig cfg;
    cfg.back_penalty = 20;
    cfg.relocate_cap = 101;
    cfg.jump_far_cap = 101;
    for (const bool confirmed : {false, true}) {
        Engine e(song_of(kWithChorus), cfg, 3, 0.0);
        EXPECT_EQ(e.required_score(2), 101);
        e.reset(3, confirmed, 0.0);
        const auto d = e.on_transcript("Glória, glória, aleluia, digno é", true, 5.0);
        if (confirmed) {
            EXPECT_EQ(d, std::nullopt);
        } else {
            EXPECT_EQ(d,
                      decision("gloria gloria aleluia digno e", matcher::kSalto, 3, 2, 100, 5.0));
        }
    }
}

TEST(EngineJump, UnconfirmedPrefersThePreviousSlidesContent) {
    // Slide 3 is the chorus with "Ó meu Deus" before it (same content at 85); its match
    // starts at word 3, so it is no candidate, and it ends inside its first line.
    const std::vector<song::Slide> slides = {
        {"Digno é o Cordeiro", 1},
        {kV1, 2},
        {"Ó meu Deus, glória, glória, aleluia, digno é\nO Cordeiro\nDe Deus", 3},
        {kV2, 4},
        {kPonte, 5},
        {kCoro, 6}};
    const song::Song s = song::build_song(slides, true, 85);
    ASSERT_EQ(s.slides[1].content_id, s.slides[4].content_id);
    ASSERT_EQ(s.slides[1].zone_start, 8u);
    for (const bool confirmed : {false, true}) {
        Engine e(s, MatcherConfig{}, 4, 0.0);
        e.reset(4, confirmed, 0.0);
        EXPECT_EQ(e.on_transcript("Glória, glória, aleluia, digno é", true, 5.0),
                  decision("gloria gloria aleluia digno e", matcher::kSalto, 4, confirmed ? 6 : 3,
                           100, 5.0))
            << confirmed;
    }
}

TEST(EngineJump, BackTwoSlidesToUniqueContent) {
    // On the bridge (5): V1 (3) is two back. "kantar" and "rey" give 200*18/40 = 90.
    const struct {
        const char* name;
        bool jump_any;
        double jump_far_cap;
        bool jumps;
    } cases[] = {
        {"any slide, 94 capped to 90", true, 90, true},
        {"any slide, cap above the score", true, 90.1, false},
        {"unique content is not a jump target", false, 90, false},
    };
    for (const auto& c : cases) {
        MatcherConfig cfg;
        cfg.jump_any = c.jump_any;
        cfg.jump_far_cap = c.jump_far_cap;
        Engine e(song_of(kWithChorus), cfg, 5, 0.0);
        e.reset(5, true, 0.0);
        const auto d = e.on_transcript("eu vou kantar ao rey", true, 5.0);
        if (c.jumps) {
            EXPECT_EQ(d, decision("eu vou kantar ao rey", matcher::kSalto, 5, 3,
                                  text::ratio("eu vou kantar ao rey", "eu vou cantar ao rei"), 5.0))
                << c.name;
        } else {
            EXPECT_EQ(d, std::nullopt) << c.name;
        }
    }
}

TEST(EngineRelocate, Table) {
    // On V1 (2); the end of the bridge (5) is sung: no rule but the re-find applies.
    const struct {
        const char* name;
        double relocate_threshold, relocate_cap;
        uint64_t relocate_min_words;
        bool moves;
    } cases[] = {
        {"defaults", 86, 97, 4, true},
        {"needed score reaches 100", 98, 101, 4, true},
        {"needed score above 100", 98.1, 101, 4, false},
        {"too few words", 86, 97, 5, false},
    };
    for (const auto& c : cases) {
        MatcherConfig cfg;
        cfg.relocate_threshold = c.relocate_threshold;
        cfg.relocate_cap = c.relocate_cap;
        cfg.relocate_min_words = c.relocate_min_words;
        Engine e(song_of(kUnique), cfg, 2, 0.0);
        e.reset(2, true, 0.0);
        const auto d = e.on_transcript("do amor de Jesus", true, 5.0);
        if (c.moves) {
            EXPECT_EQ(d, decision("do amor de jesus", matcher::kReencontrou, 2, 5, 100, 5.0))
                << c.name;
        } else {
            EXPECT_EQ(d, std::nullopt) << c.name;
        }
    }
}

// A service: the song is followed from its title slide through partial and final
// transcripts of the cloud recogniser and the session's timer ticks.
TEST(EngineScenario, SongWithRepeatedChorus) {
    // 1 title, 2 V1, 3 chorus, 4 V2, 5 chorus, 6 bridge, 7 ending.
    const song::Song song = song_of({"Digno é o Cordeiro", kV1, kCoro, kV2, kCoro, kPonte, kFinal});
    ASSERT_EQ(song.slides.size(), 6u);
    ASSERT_EQ(song.slides[1].content_id, song.slides[3].content_id);
    ASSERT_EQ(song.slides[4].words,
              (Words{"nada", "vai", "me", "separar", "do", "amor", "de", "jesus"}));

    enum Kind { Partial, Final, Tick };
    const struct {
        double t;
        Kind kind;
        std::string text;
        std::optional<Decision> want;
    } steps[] = {
        // Two words are too few for anything.
        {1.0, Partial, "Eu vou", std::nullopt},
        // On the title slide the first line of V1 is the start of the next slide.
        {1.5, Partial, "Eu vou cantar ao Rei",
         decision("eu vou cantar ao rei", matcher::kInicioDoProximo, 1, 2, 100, 1.5)},
        // Only "dos reis" is new for slide 2.
        {2.0, Final, "Eu vou cantar ao Rei dos reis", std::nullopt},
        // Into the final zone of V1: the end-of-slide advance is armed for 2.8...
        {2.6, Partial, "E proclamar o seu", std::nullopt},
        {2.7, Tick, "", std::nullopt},
        // ... and fired by the next timer tick after it is due.
        {2.9, Tick, "", decision("reis e proclamar o seu", matcher::kFimDoSlide, 2, 3, 100, 2.9)},
        {3.0, Final, "E proclamar o seu amor", std::nullopt},
        // Within the debounce: no decision, but the chorus is confirmed.
        {3.5, Partial, "Glória, glória, aleluia", std::nullopt},
        {4.0, Final, "Glória, glória, aleluia, digno é o Cordeiro de Deus", std::nullopt},
        {4.3, Tick, "", decision("e o cordeiro de deus", matcher::kFimDoSlide, 3, 4, 100, 4.3)},
        {5.0, Partial, "Na cruz ele venceu", std::nullopt},
        {5.5, Final, "Na cruz ele venceu a morte", std::nullopt},
        // The chorus starts before V2 ends. The 5-word tail "a morte gloria gloria
        // aleluia" scores 75 at best (windows of 4 to 6 words); the 4-word tail matches
        // "gloria gloria aleluia" at 200*21/48 = 87.5.
        {6.0, Partial, "Glória, glória, aleluia",
         decision("a morte gloria gloria aleluia", matcher::kInicioDoProximo, 4, 5,
                  text::ratio("morte gloria gloria aleluia", "gloria gloria aleluia"), 6.0)},
        // Only "digno e o" is new for slide 5, and the debounce holds.
        {6.3, Partial, "Glória, glória, aleluia, digno é o", std::nullopt},
        // One second after the move the debounce is over: the advance is armed.
        {7.0, Final, "Glória, glória, aleluia, digno é o Cordeiro de Deus", std::nullopt},
        {7.3, Tick, "", decision("e o cordeiro de deus", matcher::kFimDoSlide, 5, 6, 100, 7.3)},
        {8.0, Partial, "Nada vai me separar", std::nullopt},
        {9.5, Final, "Nada vai me separar do amor de Jesus", std::nullopt},
        {9.8, Tick, "", decision("separar do amor de jesus", matcher::kFimDoSlide, 6, 7, 100, 9.8)},
        // The bridge is sung a second time (2x): the previous slide explains it, so
        // neither a jump nor a re-find moves back.
        {10.5, Partial, "Nada vai me separar", std::nullopt},
        {11.2, Final, "Nada vai me separar do amor de Jesus", std::nullopt},
        // Then the chorus again: back two slides to repeated content, needing 94
        // capped to 90; "jesus gloria gloria aleluia digno" against the chorus's
        // first four words scores 200*27/60 = 90.
        {12.5, Partial, "Glória, glória, aleluia, digno",
         decision("jesus gloria gloria aleluia digno", matcher::kSalto, 7, 5,
                  text::ratio("jesus gloria gloria aleluia digno", "gloria gloria aleluia digno"),
                  12.5)},
        {13.0, Final, "Glória, glória, aleluia, digno é o Cordeiro de Deus", std::nullopt},
        // The ending is sung instead of the bridge: re-found two slides ahead. Tails of
        // 8 and 7 words fall short of 86; the 6-word tail scores 200*32/69.
        {14.0, Partial, "Toda língua confessará que Jesus",
         decision("toda lingua confessara que jesus", matcher::kReencontrou, 5, 7,
                  text::ratio("deus toda lingua confessara que jesus",
                              "toda lingua confessara que jesus"),
                  14.0)},
    };

    Engine e(song, MatcherConfig{}, 1, 0.0);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto& st = steps[i];
        const int64_t before = e.current();
        const auto got =
            st.kind == Tick ? e.tick(st.t) : e.on_transcript(st.text, st.kind == Final, st.t);
        ASSERT_EQ(got, st.want) << "step " << i << " at " << st.t << ": "
                                << (got ? got->rule + " " + std::to_string(got->to) + " " +
                                              std::to_string(got->score) + " '" + got->heard + "'"
                                        : "nothing");
        EXPECT_EQ(e.current(), st.want ? st.want->to : before) << "step " << i;
        if (st.t == 3.5) {
            EXPECT_TRUE(e.confirmed());
            EXPECT_EQ(e.progress(), 3u);
        }
        if (st.t == 7.0) {
            EXPECT_EQ(e.heard(), (Words{"digno", "e", "o", "cordeiro", "de", "deus"}));
            EXPECT_EQ(e.pending()->due, 7.0 + 0.2);
        }
    }
}

// Two engines, one bounding the jump and re-find candidates (its bounds shifted by
// `offset`) and one searching every slide, follow random songs through the same random
// singing, speech and noise. Each round stops at its first step where they part.
struct BoundRun {
    int rounds_apart = 0;
    std::string first_apart;
    std::map<std::string, int> rules;  // the decisions both made, by rule
};

BoundRun run_bounded_and_full(double offset) {
    const Words vocab = {"santo",    "senhor", "deus",   "gloria", "aleluia", "amor", "rei",
                         "cordeiro", "digno",  "cruz",   "vida",   "graca",   "paz",  "fogo",
                         "agua",     "luz",    "nome",   "terra",  "ceu",     "mar",  "povo",
                         "sempre",   "jesus",  "cristo", "o",      "e",       "a",    "de",
                         "meu",      "teu",    "nos",    "vem",    "vamos",   "orar", "irmaos"};
    std::mt19937 rng(1216);
    auto below = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    BoundRun out;
    for (int round = 0; round < 400; ++round) {
        // A title, some verses and a chorus that comes back, sometimes a line repeated.
        std::vector<std::string> texts = {"titulo"};
        auto line = [&] {
            std::string out;
            for (std::size_t w = 2 + below(5); w-- > 0;) out += vocab[below(vocab.size())] + " ";
            return out;
        };
        const std::string chorus = line() + "\n" + line();
        for (std::size_t i = 2 + below(10); i-- > 0;) {
            texts.push_back(chance(0.3) ? chorus : line() + (chance(0.7) ? "\n" + line() : ""));
        }
        const song::Song song = song_of(texts);
        if (song.slides.empty()) continue;
        MatcherConfig cfg;
        cfg.jump_any = chance(0.5);
        cfg.margin = chance(0.5) ? 5.0 : 2.0;
        cfg.jump_threshold = chance(0.5) ? 85.0 : 75.0;
        cfg.relocate_threshold = chance(0.5) ? 86.0 : 76.0;
        // Penalties and a cap that make a far slide require less than a near one: the
        // re-find's bound for all slides must take the lowest requirement.
        if (chance(0.3)) {
            cfg.skip_penalty = -3.0;
            cfg.back_penalty = -1.0;
            cfg.relocate_cap = 80.0;
        }
        const int64_t start = song.slides[below(song.slides.size())].number;
        Engine bounded(song, cfg, start, 0.0);
        bounded.bound_offset = offset;
        Engine full(song, cfg, start, 0.0);
        full.bound_searches = false;

        double t = 0.0;
        bool apart = false;
        for (int step = 0; step < 40; ++step) {
            t += 0.2 + 0.3 * static_cast<double>(below(5));
            // Mostly a stretch of some slide, now and then with a word misheard; else
            // words at random (speech, noise).
            std::string text;
            if (chance(0.75)) {
                const auto& words = song.slides[below(song.slides.size())].words;
                const std::size_t from = below(words.size());
                const std::size_t to = std::min(words.size(), from + 2 + below(7));
                for (std::size_t i = from; i < to; ++i) {
                    text += (chance(0.1) ? vocab[below(vocab.size())] : words[i]) + " ";
                }
            } else {
                for (std::size_t w = 1 + below(8); w-- > 0;)
                    text += vocab[below(vocab.size())] + " ";
            }
            std::optional<Decision> a, b;
            if (chance(0.15)) {
                a = bounded.tick(t);
                b = full.tick(t);
            } else if (chance(0.05)) {
                const int64_t to = song.slides[below(song.slides.size())].number;
                bounded.reset(to, false, t);
                full.reset(to, false, t);
            } else {
                const bool final = chance(0.4);
                a = bounded.on_transcript(text, final, t);
                b = full.on_transcript(text, final, t);
            }
            // The draws go on after a parting, so every round sees the same input.
            if (apart) continue;
            if (a != b || bounded.current() != full.current() ||
                bounded.progress() != full.progress() || bounded.confirmed() != full.confirmed() ||
                bounded.pending() != full.pending()) {
                apart = true;
                if (out.rounds_apart++ == 0) {
                    out.first_apart =
                        "round " + std::to_string(round) + " step " + std::to_string(step) + " '" +
                        text + "': " + (a ? a->rule + " to " + std::to_string(a->to) : "nothing") +
                        " / " + (b ? b->rule + " to " + std::to_string(b->to) : "nothing");
                }
                continue;
            }
            if (a) ++out.rules[a->rule];
        }
    }
    return out;
}

// Bounding each jump and re-find candidate before searching it must not change a single
// decision.
TEST(EngineBound, SameDecisionsAsSearchingEverySlide) {
    BoundRun run = run_bounded_and_full(0.0);
    EXPECT_EQ(run.rounds_apart, 0) << run.first_apart;
    // Every rule, where the bound applies, was decided many times: the jumps and
    // re-finds, the next slide's start and the end-of-slide advances (the previous
    // slide's bound decides whether it holds them back).
    for (const auto rule : {matcher::kSalto, matcher::kReencontrou, matcher::kInicioDoProximo,
                            matcher::kFimDoSlide}) {
        EXPECT_GT(run.rules[std::string(rule)], 50)
            << rule << " " << ::testing::PrintToString(run.rules);
    }
}

// A song without slides has nothing to follow: speech of any kind moves nothing
// (the searches and their bounds run over no slides at all).
TEST(EngineBound, ASongWithoutSlidesHearsWithoutMoving) {
    const song::Song song = song::build_song({}, true, 95);
    ASSERT_TRUE(song.slides.empty());
    for (const bool bounded : {true, false}) {
        Engine e(song, MatcherConfig{}, 1, 0.0);
        e.bound_searches = bounded;
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(e.on_transcript("obrigado irmãos podem se sentar vamos orar juntos agora",
                                      i % 2 == 1, 10.0 + i),
                      std::nullopt);
        }
        EXPECT_EQ(e.current(), 1);
    }
}

// The comparison above does catch a wrong bound: one a few points below the true best
// score skips slides that would have won, and decisions change.
TEST(EngineBound, ABoundBelowTheScoreIsCaught) {
    for (const double offset : {-3.0, -10.0}) {
        EXPECT_GT(run_bounded_and_full(offset).rounds_apart, 0) << "offset " << offset;
    }
}

}  // namespace
