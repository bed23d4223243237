// The acoustic slide tracker and its jump search, fed with synthetic rows: 0 on the
// path of the symbols heard, a large negative value everywhere else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listening/local_ctc.hpp"
#include "testkit.hpp"

namespace {

using local_ctc::CtcSlideTracker;
using local_ctc::kSymbols;
using Rows = std::vector<float>;

constexpr float kOff = -200.0f;

void add_row(Rows& rows, std::uint8_t id, float cost) {
    const std::size_t at = rows.size();
    rows.resize(at + kSymbols, kOff);
    if (cost < 0.0f) {
        rows[at] = 0.0f;  // the blank is the best symbol; the heard one trails by `cost`
        rows[at + id] = cost;
    } else {
        rows[at + id] = 0.0f;
    }
}

// The rows of a text said once: each symbol, then one blank. With `cost` below 0
// each symbol is heard that much worse than the blank.
Rows said(std::string_view text, float cost = 0.0f) {
    Rows rows;
    for (std::uint8_t id : local_ctc::text_to_29(text)) {
        add_row(rows, id, cost);
        add_row(rows, local_ctc::kBlank, 0.0f);
    }
    return rows;
}

Rows quiet(std::size_t n) {
    Rows rows;
    for (std::size_t i = 0; i < n; ++i) add_row(rows, local_ctc::kBlank, 0.0f);
    return rows;
}

Rows cat(std::initializer_list<Rows> parts) {
    Rows all;
    for (const Rows& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::optional<matcher::Decision> feed(CtcSlideTracker& tr, const Rows& rows, std::string_view heard,
                                      double t) {
    return tr.push_and_eval(rows, rows.size() / kSymbols, heard, t);
}

// Slides numbered from 1 with their content ids.
song::Song make_song(const std::vector<std::pair<std::string, std::size_t>>& slides) {
    std::vector<song::SongSlide> out;
    int64_t number = 1;
    for (const auto& [text, content] : slides) {
        out.push_back({.text = text, .words = {"x"}, .number = number++, .content_id = content});
    }
    return song::Song(std::move(out));
}

const std::string kVerseA = "Grande é o Senhor e mui digno de louvor\nNa cidade do nosso Deus";
const std::string kChorus = "Santo santo santo é o Senhor\nToda a terra proclama a tua glória";
const std::string kVerseB = "Vem encher este lugar de paz\nDerrama teu amor sobre nós";
const std::string kVerseC = "Teu nome é forte e poderoso\nTua mão nos guia pelo deserto";
const std::string kVerseD = "Luz do mundo que brilha em nós\nFaz de nós um povo de fé";

// 1 verse A, 2 chorus, 3 verse B, 4 verse C, 5 chorus, 6 verse D.
song::Song hymn() {
    return make_song(
        {{kVerseA, 0}, {kChorus, 1}, {kVerseB, 2}, {kVerseC, 3}, {kChorus, 1}, {kVerseD, 4}});
}

TEST(TrackerBuild, SequencesAndUniqueness) {
    const song::Song s = make_song({{"Aleluia (2x)\n[coro]\nGlória ao Rei", 0},
                                    {"Um só\nUm só", 1},
                                    {"(instrumental)", 2},
                                    {"123\nsó números acima", 3},
                                    {"Aleluia aleluia aleluia\nfim da canção agora", 4},
                                    {"Aleluia aleluia aleluia\noutro final diferente", 5}});
    const auto tr = CtcSlideTracker::from_song(s, 1, true, -2.4f);
    ASSERT_EQ(tr.slides().size(), 4u);  // no cleaned line, or a first line without letters
    const auto& one = tr.slides()[0];
    EXPECT_EQ(one.first, local_ctc::text_to_29("Aleluia"));
    EXPECT_EQ(one.tail, local_ctc::text_to_29("Glória ao Rei"));
    EXPECT_EQ(one.full, local_ctc::text_to_29("Aleluia Glória ao Rei"));
    EXPECT_EQ(one.letters, "aleluiagloriaaorei");
    EXPECT_EQ(tr.slides()[1].tail, local_ctc::text_to_29("Um só Um só"));  // first == last
    const auto& four = tr.slides()[2];
    EXPECT_EQ(four.head, local_ctc::text_to_29("Aleluia aleluia aleluia"));
    EXPECT_FALSE(four.first_unique);  // two contents begin with it
    EXPECT_TRUE(four.last_unique);
    EXPECT_FALSE(one.first_unique);  // shorter than 12 symbols
    EXPECT_EQ(tr.content_first(), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(tr.current(), 1);
}

TEST(TrackerBuild, PickSlideInGroup) {
    struct Case {
        int64_t current;
        std::size_t content;
        std::optional<int64_t> want;
    } cases[] = {{3, 1, 5}, {1, 1, 2}, {5, 1, 5}, {6, 1, 5}, {4, 0, 1}, {1, 9, std::nullopt}};
    for (const Case& c : cases) {
        const auto tr = CtcSlideTracker::from_song(hymn(), c.current, true, -2.4f);
        EXPECT_EQ(tr.pick_slide_in_group(c.content), c.want) << c.current << " " << c.content;
    }
}

TEST(Tracker, EndOfSlideMovesWithItsLatency) {
    auto tr = CtcSlideTracker::from_song(hymn(), 1, true, -2.4f);
    const Rows rows = cat({quiet(40), said("Na cidade do nosso Deus"), quiet(23)});
    const auto d = feed(tr, rows, "na cidade do nosso deus", 5.0);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->rule, "fim_llr");
    EXPECT_EQ(d->from, 1);
    EXPECT_EQ(d->to, 2);
    EXPECT_EQ(d->heard, "na cidade do nosso deus");
    EXPECT_FLOAT_EQ(d->score, 0.0);
    EXPECT_DOUBLE_EQ(d->time, 5.0);
    EXPECT_DOUBLE_EQ(d->latency, 1.25);  // 25 rows from the newest
    EXPECT_EQ(tr.current(), 2);
    EXPECT_EQ(tr.prev(), 1);
}

TEST(Tracker, EndHeardTooLongAgoOrTooFewRows) {
    auto late = CtcSlideTracker::from_song(hymn(), 1, true, -2.4f);
    EXPECT_FALSE(feed(late, cat({quiet(20), said("Na cidade do nosso Deus"), quiet(70)}), "", 5));
    // The newest rows alone would do, but fewer than 25 rows exist.
    auto early = CtcSlideTracker::from_song(hymn(), 3, true, -2.4f);
    EXPECT_FALSE(feed(early, said("Teu nome"), "", 5.0));
    EXPECT_EQ(early.frames(), 16u);
}

TEST(Tracker, StartOfNextSlide) {
    auto tr = CtcSlideTracker::from_song(hymn(), 3, true, -2.4f);
    const auto d =
        feed(tr, cat({quiet(30), said("Teu nome é forte e poderoso"), quiet(9)}), "", 3.0);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->rule, "inicio_prox");
    EXPECT_EQ(d->to, 4);
    EXPECT_DOUBLE_EQ(d->latency, 11 / 50.0 + 0.75);  // 10 rows after the match
}

TEST(Tracker, NothingAfterTheLastSlideOrWithinTheGap) {
    auto last = CtcSlideTracker::from_song(hymn(), 6, true, -2.4f);
    EXPECT_FALSE(feed(last, cat({quiet(30), said("Faz de nós um povo de fé"), quiet(5)}), "", 5));

    auto tr = CtcSlideTracker::from_song(hymn(), 1, true, -2.4f);
    tr.set_slide(3, 10.0);
    EXPECT_EQ(tr.prev(), 1);
    const Rows next_start = cat({quiet(30), said("Teu nome é forte e poderoso"), quiet(5)});
    EXPECT_FALSE(feed(tr, next_start, "", 11.7));
    const auto d = feed(tr, quiet(4), "", 11.8);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->to, 4);
}

TEST(Tracker, EndTargetShortenedForTheAdvanceDelay) {
    struct Case {
        std::string line;  // 30 symbols
        std::string sung;  // what was heard of it
        double delay;
        bool moves;
    } cases[] = {
        {"vem encher este lugar de paz e", "vem encher este lugar de paz", 0.0, false},
        {"vem encher este lugar de paz e", "vem encher este lugar de paz", 0.4, true},
        {"vem encher este lugar de paz e", "vem encher este lugar de pa", 0.4, false},
        // The 28th symbol is a word separator: the end moves back before it.
        {"vem encher esta casa de paz oh", "vem encher esta casa de paz", 0.4, true},
        // 1.5 s at most: 8 symbols cut; more delay cuts no more.
        {"vem encher este lugar de paz e", "vem encher este luga", 9.0, false},
        {"vem encher este lugar de paz e", "vem encher este lugar", 1.5, true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(local_ctc::text_to_29(c.line).size(), 30u);
        auto tr =
            CtcSlideTracker::from_song(make_song({{c.line, 0}, {kVerseD, 1}}), 1, true, -2.4f);
        tr.advance_delay = c.delay;
        const auto d = feed(tr, cat({quiet(30), said(c.sung), quiet(5)}), "", 5.0);
        EXPECT_EQ(d.has_value(), c.moves) << c.sung << " " << c.delay;
        if (d) {
            EXPECT_EQ(d->rule, "fim_llr");
        }
    }
}

// The next slide's first line heard only weakly (-2.7 a symbol): it counts once the
// same slide has been held 22 s and the song has been heard in two recent transcripts.
TEST(Tracker, UnlockAfterTwentyTwoSeconds) {
    struct Case {
        std::size_t held_rows;
        const char* heard;
        const char* want;
    } cases[] = {
        {1900, "toda a terra proclama", "destrava_prox"},
        {1000, "toda a terra proclama", nullptr},  // 20 s
        {1900, "xyzw", nullptr},                   // not the song
    };
    for (const Case& c : cases) {
        auto tr = CtcSlideTracker::from_song(hymn(), 3, true, -2.4f);
        double t = 0.0;
        for (std::size_t done = 0; done < c.held_rows; done += 100) {
            EXPECT_FALSE(feed(tr, quiet(100), c.heard, t += 2.0));
        }
        const auto d =
            feed(tr, cat({said("Teu nome é forte e poderoso", -2.7f), quiet(5)}), c.heard, t + 2);
        EXPECT_EQ(d.has_value(), c.want != nullptr) << c.held_rows << " " << c.heard;
        if (d && c.want) {
            EXPECT_EQ(d->rule, c.want);
        }
    }
}

TEST(Tracker, UnlockedEndOfSlide) {
    auto tr = CtcSlideTracker::from_song(hymn(), 3, true, -2.4f);
    double t = 0.0;
    for (int i = 0; i < 19; ++i) feed(tr, quiet(100), "derrama teu amor", t += 2.0);
    const auto d = feed(tr, cat({quiet(30), said("Derrama teu amor sobre nós", -2.6f), quiet(5)}),
                        "derrama teu amor", t + 2.0);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->rule, "destrava_fim");
    EXPECT_NEAR(d->score, -2.6, 1e-4);
}

// A passage read aloud: slides of one verse each.
song::Song passage() {
    return make_song({{"No princípio criou Deus os céus e a terra", 0},
                      {"E a terra era sem forma e vazia e havia trevas", 1},
                      {"E o Espírito de Deus se movia sobre a face das águas", 2},
                      {"Disse Deus haja luz e houve luz", 3},
                      {"Viu Deus que a luz era boa e separou a luz das trevas", 4},
                      {"Chamou Deus à luz dia e às trevas noite", 5}});
}

CtcSlideTracker reader() {
    auto tr = CtcSlideTracker::from_song(passage(), 1, false, -1.5f);
    tr.reading = true;
    tr.min_gap = 1.0;
    tr.song_mode = false;
    return tr;
}

TEST(TrackerReading, ShortStartOfNextVerse) {
    auto tr = reader();
    const auto d = feed(tr, cat({quiet(30), said("E a terra era"), quiet(4)}), "e a terra era", 2);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->rule, "inicio_curto");
    EXPECT_EQ(d->to, 2);
    EXPECT_DOUBLE_EQ(d->latency, 6 / 50.0 + 0.75);
    // After a move, nothing for 1.0 s.
    EXPECT_FALSE(feed(tr, cat({said("E o Espírito de Deus"), quiet(4)}), "e o espirito", 2.9));
    EXPECT_TRUE(feed(tr, quiet(2), "", 3.0));
}

TEST(TrackerReading, WindowStartsAtTheMove) {
    auto tr = reader();
    // Heard long before the move to slide 2: the reading window (rows since the move
    // plus 15) no longer reaches it.
    feed(tr, cat({said("E o Espírito de Deus se movia"), quiet(2)}), "", 0.5);
    tr.set_slide(2, 1.0);
    EXPECT_FALSE(feed(tr, quiet(30), "", 2.5));
}

TEST(TrackerReading, SkipAheadWithMarginsFromTheEnvironment) {
    struct Case {
        std::optional<std::string> a;
        std::optional<std::string> m;
        const char* heard;
        bool jumps;
    } cases[] = {
        {std::nullopt, std::nullopt, "viu deus que a luz", true},
        {"abc", std::nullopt, "viu deus que a luz", true},  // not a number: 0.6
        {"inf", "nan", "viu deus que a luz", true},         // not finite: unset
        {"2", std::nullopt, "viu deus que a luz", false},   // needs 0.5 above 0
        {std::nullopt, "1e9", "viu deus que a luz", false},
        {std::nullopt, std::nullopt, "viu de", false},  // fewer than 6 letters heard
    };
    for (const Case& c : cases) {
        testkit::ScopedEnv a("SAMBRIQUEL_PULO_A", c.a);
        testkit::ScopedEnv m("SAMBRIQUEL_PULO_M", c.m);
        auto tr = reader();
        tr.set_slide(2, 0.0);
        const auto d = feed(tr, cat({quiet(30), said("Viu Deus que a"), quiet(4)}), c.heard, 2);
        EXPECT_EQ(d.has_value(), c.jumps) << c.a.value_or("-") << " " << c.m.value_or("-");
        if (d) {
            EXPECT_EQ(d->rule, "pulo_leitura");
            EXPECT_EQ(d->from, 2);
            EXPECT_EQ(d->to, 5);
        }
    }
}

TEST(TrackerReading, SkipAheadIgnoresHeadsInsideTheCurrentOrNextVerse) {
    // Slide 4 begins with words that slide 2 also says: hearing them proves nothing.
    auto tr = CtcSlideTracker::from_song(make_song({{"No princípio criou Deus os céus", 0},
                                                    {"E disse haja luz sobre a terra toda", 1},
                                                    {"Outro verso que ninguém leu", 2},
                                                    {"Disse haja luz e houve luz", 3}}),
                                         1, false, -1.5f);
    tr.reading = true;
    tr.min_gap = 1.0;
    EXPECT_FALSE(
        feed(tr, cat({quiet(30), said("Disse haja luz e"), quiet(4)}), "disse haja luz", 2.0));
}

// ---- jump search ----

// Slide 3 (verse B) on screen, the heard rows given; one odd evaluation of silence
// before, so that the given rows reach the search.
struct Jump {
    CtcSlideTracker tr = CtcSlideTracker::from_song(hymn(), 3, true, -2.4f);
    double t = 10.0;
    std::optional<matcher::Decision> hear(const Rows& rows, std::string_view heard) {
        feed(tr, quiet(100), heard, t);
        t += 0.5;
        auto d = feed(tr, rows, heard, t);
        t += 0.5;
        return d;
    }
};

TEST(TrackerJump, ChorusAgainWhileAVerseIsOn) {
    struct Case {
        Rows rows;
        const char* heard;
        bool jump_any;
        const char* want;
    } cases[] = {
        {cat({said(kChorus), quiet(10)}), "santo santo santo", false, "pulo_bloco"},
        {cat({said(kChorus), quiet(10)}), "santo santo santo", true, "pulo_bloco"},
        {cat({said("Santo santo santo é o Senhor"), quiet(10)}), "santo santo", false,
         "pulo_linha"},
        {cat({said("Toda a terra proclama a tua glória"), quiet(10)}), "toda a terra", false,
         "pulo_fim"},
        // Never to a slide whose words no recent transcript shares.
        {cat({said(kChorus), quiet(10)}), "aleluia amem", false, nullptr},
        // Too few letters heard.
        {cat({said(kChorus), quiet(10)}), "san", false, nullptr},
        // Heard too long ago (96 rows).
        {cat({said(kChorus), quiet(96)}), "santo santo santo", false, nullptr},
    };
    for (const Case& c : cases) {
        Jump j;
        j.tr.jump_any = c.jump_any;
        const auto d = j.hear(c.rows, c.heard);
        EXPECT_EQ(d.has_value(), c.want != nullptr) << c.heard << " " << c.want;
        if (d && c.want) {
            EXPECT_EQ(d->rule, c.want);
            EXPECT_EQ(d->from, 3);
            EXPECT_EQ(d->to, 5);  // the chorus after the current slide
        }
    }
}

TEST(TrackerJump, OnlyOnEvenEvaluations) {
    Jump j;
    feed(j.tr, quiet(60), "santo santo", 1.0);
    feed(j.tr, quiet(60), "santo santo", 2.0);
    EXPECT_FALSE(feed(j.tr, cat({said(kChorus), quiet(10)}), "santo santo santo", 10.0));
    EXPECT_TRUE(feed(j.tr, quiet(1), "santo santo santo", 10.5));
}

TEST(TrackerJump, TimesAfterMovesAndJumps) {
    struct Case {
        bool jump_any;
        double since_move;
        bool jumps;
    } cases[] = {{false, 2.4, false}, {false, 2.5, true}, {true, 1.9, false}, {true, 2.0, true}};
    for (const Case& c : cases) {
        Jump j;
        j.tr.jump_any = c.jump_any;
        j.tr.set_slide(3, 5.0);
        feed(j.tr, quiet(100), "santo santo santo", 5.0 + c.since_move);
        const auto d =
            feed(j.tr, cat({said(kChorus), quiet(10)}), "santo santo santo", 5.0 + c.since_move);
        EXPECT_EQ(d.has_value(), c.jumps) << c.jump_any << " " << c.since_move;
    }
    // After a jump at t, the next jump waits 4.0 s (2.5 s with jump_any), even once the
    // 2.5 s after the move have passed.
    for (bool ja : {false, true}) {
        Jump j;
        j.tr.jump_any = ja;
        ASSERT_TRUE(j.hear(cat({said(kChorus), quiet(10)}), "santo santo santo"));
        const double jumped = j.t - 0.5;
        const Rows verse_a = cat({said(kVerseA), quiet(10)});
        feed(j.tr, quiet(100), "grande e o senhor", jumped + 2.0);
        EXPECT_FALSE(feed(j.tr, verse_a, "grande e o senhor", jumped + (ja ? 2.4 : 3.9)));
        feed(j.tr, quiet(1), "grande e o senhor", jumped + 4.0);
        const auto d = feed(j.tr, quiet(1), "grande e o senhor", jumped + 4.0);
        ASSERT_TRUE(d) << ja;
        EXPECT_EQ(d->rule, "pulo_bloco");
        EXPECT_EQ(d->to, 1);
    }
}

TEST(TrackerJump, PreviousSlideAvoidedRightAfterAMove) {
    // From the chorus (2) the tracker moved to 3; the chorus is the previous slide's
    // content for 7 s (4 s with jump_any), after which it may be jumped to (slide 5).
    for (auto [ja, since, jumps] : {std::tuple{false, 6.5, false},
                                    {false, 7.0, true},
                                    {true, 3.5, false},
                                    {true, 4.0, true}}) {
        Jump j;
        j.tr.jump_any = ja;
        j.tr.set_slide(2, 0.0);
        j.tr.set_slide(3, 1.0);
        feed(j.tr, quiet(200), "santo santo santo", 1.0 + since);
        const auto d =
            feed(j.tr, cat({said(kChorus), quiet(10)}), "santo santo santo", 1.0 + since);
        EXPECT_EQ(d.has_value(), jumps) << ja << " " << since;
    }
}

TEST(TrackerJump, WeakEvidenceMustRepeat) {
    const Rows weak = cat({said(kChorus, -2.3f), quiet(10)});
    Jump j;
    EXPECT_FALSE(j.hear(weak, "santo santo santo"));
    EXPECT_EQ(j.tr.llr_pending(), 1u);
    EXPECT_EQ(j.tr.llr_count(), 1);
    const auto d = j.hear(weak, "santo santo santo");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->rule, "pulo_llr");
    EXPECT_EQ(d->to, 5);
    EXPECT_NEAR(d->score, -2.3, 1e-4);
    EXPECT_FALSE(j.tr.llr_pending());

    // A search in between without a candidate starts the count again.
    Jump k;
    EXPECT_FALSE(k.hear(weak, "santo santo santo"));
    EXPECT_FALSE(k.hear(quiet(60), "santo santo santo"));
    EXPECT_FALSE(k.tr.llr_pending());
    EXPECT_FALSE(k.hear(weak, "santo santo santo"));
    EXPECT_EQ(k.tr.llr_count(), 1);

    // Stopped at the gate (a move): the candidate is forgotten.
    Jump g;
    EXPECT_FALSE(g.hear(weak, "santo santo santo"));
    g.tr.set_slide(3, g.t);
    EXPECT_FALSE(g.tr.llr_pending());
}

// A silent step counts like an evaluation, for the search's even rhythm and for the
// gate that forgets a weak candidate, but never moves, whatever its rows hold.
TEST(TrackerSilence, CountsLikeAnEvaluationButNeverMoves) {
    const Rows weak = cat({said(kChorus, -2.3f), quiet(10)});
    for (const bool gated : {false, true}) {
        Jump j;
        ASSERT_FALSE(j.hear(weak, "santo santo santo"));
        ASSERT_EQ(j.tr.llr_pending(), 1u);
        const auto evals = j.tr.eval_count();
        if (gated) j.tr.min_gap = 100.0;
        j.tr.push_silence(quiet(25), 25, j.t);
        EXPECT_EQ(j.tr.eval_count(), evals + 1) << gated;
        EXPECT_EQ(j.tr.llr_pending().has_value(), !gated) << gated;
        EXPECT_EQ(j.tr.current(), 3);
    }
    // Rows that end slide 1 come in on a silent step: no move; the next evaluation, one
    // later in the count, moves from slide 1.
    auto tr = CtcSlideTracker::from_song(hymn(), 1, true, -2.4f);
    const Rows rows = cat({quiet(40), said("Na cidade do nosso Deus"), quiet(20)});
    tr.push_silence(rows, rows.size() / kSymbols, 5.0);
    EXPECT_EQ(tr.current(), 1);
    EXPECT_EQ(tr.eval_count(), 1u);
    const auto d = feed(tr, quiet(3), "na cidade do nosso deus", 5.5);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->rule, "fim_llr");
    EXPECT_EQ(d->from, 1);
    EXPECT_EQ(tr.eval_count(), 2u);
}

TEST(TrackerJump, NotInReadingOrWithoutSongMode) {
    Jump j;
    j.tr.song_mode = false;
    EXPECT_FALSE(j.hear(cat({said(kChorus), quiet(10)}), "santo santo santo"));
}

TEST(Tracker, RowsCountedOnlyAsFarAsGiven) {
    auto tr = CtcSlideTracker::from_song(hymn(), 1, true, -2.4f);
    const Rows rows = quiet(10);
    EXPECT_FALSE(tr.push_and_eval(rows, 25, "", 1.0));
    EXPECT_EQ(tr.frames(), 10u);
    EXPECT_EQ(tr.frame_count(), 10u);
    for (int i = 0; i < 30; ++i) tr.push_and_eval(quiet(25), 25, "", 2.0 + i);
    EXPECT_EQ(tr.frames(), CtcSlideTracker::kMaxFrames);
    EXPECT_EQ(tr.frame_count(), 760u);
}

TEST(TrackerEnv, FiniteFloatsOnly) {
    struct Case {
        std::optional<std::string> value;
        std::optional<float> want;
    } cases[] = {{std::nullopt, std::nullopt},
                 {"-3", -3.0f},
                 {"0.75", 0.75f},
                 {"+1.5", 1.5f},
                 {"abc", std::nullopt},
                 {"", std::nullopt},
                 {"1.5x", std::nullopt},
                 {"inf", std::nullopt},
                 {"NaN", std::nullopt},
                 {"1e60", std::nullopt}};
    for (const Case& c : cases) {
        testkit::ScopedEnv env("SAMBRIQUEL_TEST_FLOAT", c.value);
        EXPECT_EQ(local_ctc::env_float("SAMBRIQUEL_TEST_FLOAT"), c.want) << c.value.value_or("-");
    }
}

}  // namespace
