// The local recogniser loop around a fake model: steps, silence, pauses, jumps and the
// rows handed to the tracker.
#include <gtest/gtest.h>

#include <cmath>

#include "listening/audio.hpp"
#include "listening/local_ctc_loop.hpp"
#include "testkit.hpp"

namespace {

using local_ctc::kSymbols;
using local_ctc::LocalControl;
using local_ctc::detail::LocalLoop;
using Rows = std::vector<float>;

constexpr float kOff = -200.0f;

void add_row(Rows& rows, std::uint8_t id) {
    const std::size_t at = rows.size();
    rows.resize(at + kSymbols, kOff);
    rows[at + id] = 0.0f;
}

Rows said(std::string_view text) {
    Rows rows;
    for (std::uint8_t id : local_ctc::text_to_29(text)) {
        add_row(rows, id);
        add_row(rows, local_ctc::kBlank);
    }
    return rows;
}

Rows quiet(std::size_t n) {
    Rows rows;
    for (std::size_t i = 0; i < n; ++i) add_row(rows, local_ctc::kBlank);
    return rows;
}

Rows cat_rows(Rows a, const Rows& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A model that hears a script of rows: each call returns `t` rows whose rows 150 to 174
// are the next 25 rows of the script (blanks before and after it).
struct FakeModel {
    Rows script;
    std::size_t t = 200;
    std::size_t calls = 0;
    std::size_t pos = 0;
    std::optional<std::string> error;

    std::expected<local_ctc::Rows, std::string> infer(std::span<const float> window) {
        EXPECT_EQ(window.size(), local_ctc::kRing);
        ++calls;
        if (error) return std::unexpected(*error);
        local_ctc::Rows out;
        out.t = t;
        out.values = quiet(t);
        for (std::size_t i = 0; i < t; ++i) {
            const std::size_t at = pos + i;  // script row at output row i + 150
            if (i + 150 < t && at < script.size() / kSymbols) {
                std::copy_n(script.begin() + static_cast<std::ptrdiff_t>(at * kSymbols), kSymbols,
                            out.values.begin() + static_cast<std::ptrdiff_t>((i + 150) * kSymbols));
            }
        }
        pos += 25;
        return out;
    }
};

song::Song two_slides() {
    std::vector<song::SongSlide> slides = {
        {.text = "Santo\nSanto é o Senhor", .words = {"santo"}, .number = 1, .content_id = 0},
        {.text = "Toda a terra canta\nSua glória", .words = {"toda"}, .number = 2, .content_id = 1},
        {.text = "Aleluia amém", .words = {"aleluia"}, .number = 3, .content_id = 2}};
    return song::Song(std::move(slides));
}

struct Harness {
    testkit::ScopedAppHome home;
    std::shared_ptr<audio::AudioBus> bus = audio::AudioBus::create(30.0f);
    std::shared_ptr<LocalControl> control = LocalControl::create(false, false);
    FakeModel model;
    std::vector<asr::AsrEvent> events;
    bool closed = false;
    double now = 0.0;
    std::unique_ptr<LocalLoop> loop;

    void start(bool reading = false, int64_t slide = 1, const song::Song& song = two_slides()) {
        control->reading = reading;
        loop = std::make_unique<LocalLoop>(
            song, slide, reading, reading ? -1.5f : -2.4f, bus, control,
            [this](std::span<const float> w) { return model.infer(w); },
            local_ctc::detail::EventSink{[this](asr::AsrEvent e) {
                                             events.push_back(std::move(e));
                                             return true;
                                         },
                                         [this] { return closed; }},
            [this] { return now; });
    }
    // Chunks of a 440 Hz tone of the given amplitude (0: silence).
    void put(std::size_t chunks, double amplitude = 0.1) {
        for (std::size_t c = 0; c < chunks; ++c) {
            audio::Chunk chunk(audio::CHUNK_SAMPLES);
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                chunk[i] = static_cast<std::int16_t>(
                    std::lround(amplitude * 32767.0 * std::sin(0.1727 * static_cast<double>(i))));
            }
            bus->put(std::move(chunk));
        }
    }
    std::size_t rows() const { return loop->tracker().frame_count(); }
    template <class E>
    std::vector<E> sent() const {
        std::vector<E> out;
        for (const auto& e : events) {
            if (auto* p = std::get_if<E>(&e)) out.push_back(*p);
        }
        return out;
    }
};

TEST(LocalLoop, StepsAndRowsPerEvaluation) {
    struct Case {
        bool reading;
        std::vector<std::size_t> chunks;  // put before each turn
        std::vector<std::size_t> rows;    // tracker rows after each turn
    } cases[] = {
        {false, {4, 1, 5}, {0, 25, 50}},
        {false, {20}, {25}},  // behind by 2 s: still 25 rows
        {true, {2, 1, 3}, {0, 15, 30}},
        {true, {20}, {100}},  // behind by 2 s: 100 rows
        {true, {100}, {150}},
    };
    for (const Case& c : cases) {
        Harness h;
        h.model.t = 400;  // room for every step
        h.start(c.reading);
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            h.put(c.chunks[i]);
            h.loop->turn();
            EXPECT_EQ(h.rows(), c.rows[i]) << c.reading << " turn " << i;
        }
    }
}

TEST(LocalLoop, SilenceSkipsTheModel) {
    struct Case {
        bool reading;
        double amplitude;
        bool silent;
    } cases[] = {{false, 0.0, true}, {false, 0.005, true}, {false, 0.008, false},
                 {true, 0.0, true},  {true, 0.0015, true}, {true, 0.0025, false}};
    for (const Case& c : cases) {
        Harness h;
        h.start(c.reading);
        h.put(10, c.amplitude);  // the whole second that is measured
        EXPECT_EQ(h.loop->turn(), LocalLoop::Turn::Evaluated);
        EXPECT_EQ(h.model.calls, c.silent ? 0u : 1u) << c.reading << " " << c.amplitude;
        EXPECT_EQ(h.rows(), c.reading ? 50u : 25u);
        EXPECT_TRUE(h.events.empty());
    }
}

TEST(LocalLoop, NoAudioAndStop) {
    Harness h;
    h.start();
    EXPECT_EQ(h.loop->turn(), LocalLoop::Turn::NoAudio);
    h.put(1);
    EXPECT_EQ(h.loop->turn(), LocalLoop::Turn::Waiting);
    h.control->stop = true;
    h.put(4);
    EXPECT_EQ(h.loop->turn(), LocalLoop::Turn::End);  // the last evaluation happened
    EXPECT_EQ(h.model.calls, 1u);
    Harness gone;
    gone.start();
    gone.closed = true;
    gone.put(5);
    EXPECT_EQ(gone.loop->turn(), LocalLoop::Turn::End);
    EXPECT_EQ(gone.model.calls, 0u);
}

TEST(LocalLoop, FewerRowsThanTheStepAsks) {
    Harness h;
    h.model.t = 10;
    h.start();
    h.put(5);
    h.loop->turn();
    EXPECT_EQ(h.rows(), 10u);
}

TEST(LocalLoop, TranscriptsAndPause) {
    Harness h;
    h.model.script = cat_rows(said("santo santo"), quiet(10));
    h.start();
    h.control->paused = true;
    h.put(5);
    h.loop->turn();
    const auto texts = h.sent<asr::Transcript>();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "santo santo");
    EXPECT_FALSE(texts[0].final);
    EXPECT_EQ(h.rows(), 0u);  // paused: the tracker is not fed
}

TEST(LocalLoop, InferenceErrorIsLoggedAndTheLoopGoesOn) {
    Harness h;
    h.model.error = "modelo local descarregado";
    h.start();
    h.put(5);
    EXPECT_EQ(h.loop->turn(), LocalLoop::Turn::Evaluated);
    h.put(5);
    h.loop->turn();
    EXPECT_EQ(h.model.calls, 2u);
    EXPECT_TRUE(h.events.empty());
    const std::string log = testkit::read_file(h.home.app_dir() / "sambriquel.log");
    EXPECT_NE(log.find("local_ctc infer erro: modelo local descarregado"), std::string::npos);
}

TEST(LocalLoop, PendingJumpTakenOnceWithTheLaterSlide) {
    Harness h;
    h.start();
    h.control->pending_jump = 2;
    h.control->pending_jump = 3;
    h.now = 4.0;
    h.loop->turn();
    EXPECT_EQ(h.loop->tracker().current(), 3);
    EXPECT_EQ(h.loop->tracker().prev(), 1);
    EXPECT_EQ(h.control->pending_jump, -1);
    h.control->pending_jump = -1;
    h.loop->turn();
    EXPECT_EQ(h.loop->tracker().prev(), 1);
}

// The end of slide 1 is sung while moves are still held back; a silent step follows.
// A decision taken on that silent step could not reach the screen, so none is taken:
// the next decision still starts from slide 1 and no slide is skipped.
TEST(LocalLoop, SilentStepNeverMovesTheTracker) {
    Harness h;
    h.model.script = cat_rows(cat_rows(quiet(18), said("Santo é o Senhor")), quiet(200));
    h.start();
    h.control->pending_jump = 1;  // slide 1 shown at time 0
    h.loop->turn();
    h.now = 1.0;
    h.put(5);
    h.loop->turn();
    h.now = 1.5;
    h.put(5);
    h.loop->turn();
    EXPECT_EQ(h.model.calls, 2u);
    h.now = 2.0;
    h.put(10, 0.0);
    h.loop->turn();
    EXPECT_EQ(h.model.calls, 2u);
    EXPECT_TRUE(h.sent<asr::TrackerDecision>().empty());
    EXPECT_EQ(h.loop->tracker().current(), 1);
    h.now = 2.5;
    h.put(5);
    h.loop->turn();
    const auto decisions = h.sent<asr::TrackerDecision>();
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0].decision.from, 1);
    EXPECT_EQ(decisions[0].decision.to, 2);
    EXPECT_EQ(decisions[0].decision.rule, "fim_llr");
}

// 1 verse A, 2 chorus, 3 verse B, 4 verse C, 5 chorus, 6 verse D.
song::Song hymn_with_chorus() {
    const std::string chorus = "Santo santo santo é o Senhor\nToda a terra proclama a tua glória";
    std::vector<song::SongSlide> slides;
    int64_t number = 1;
    for (const auto& [text, content] : std::vector<std::pair<std::string, std::size_t>>{
             {"Grande é o Senhor e mui digno de louvor\nNa cidade do nosso Deus", 0},
             {chorus, 1},
             {"Vem encher este lugar de paz\nDerrama teu amor sobre nós", 2},
             {"Teu nome é forte e poderoso\nTua mão nos guia pelo deserto", 3},
             {chorus, 1},
             {"Luz do mundo que brilha em nós\nFaz de nós um povo de fé", 4}}) {
        slides.push_back({.text = text, .words = {"x"}, .number = number++, .content_id = content});
    }
    return song::Song(std::move(slides));
}

// The chorus is sung while verse B is on screen, each half second of song after a
// second of silence. Silent steps count toward the jump search's every-second rhythm,
// so every sung step is searched: the jump comes at the first sung step after the
// chorus's first line is complete once 2.5 s have passed since the move (the third),
// not one sung step later.
TEST(LocalLoop, SilentStepsKeepTheJumpSearchRhythm) {
    Harness h;
    h.model.script = cat_rows(
        said("Santo santo santo é o Senhor Toda a terra proclama a tua glória"), quiet(200));
    h.start(false, 1, hymn_with_chorus());
    h.control->pending_jump = 3;  // verse B shown at time 0
    h.loop->turn();
    std::optional<matcher::Decision> decision;
    for (int sung = 1; sung <= 5 && !decision; ++sung) {
        h.now += 0.5;
        h.put(10, 0.0);
        ASSERT_EQ(h.loop->turn(), LocalLoop::Turn::Evaluated);
        h.now += 0.5;
        h.put(5);
        ASSERT_EQ(h.loop->turn(), LocalLoop::Turn::Evaluated);
        EXPECT_EQ(h.model.calls, static_cast<std::size_t>(sung));  // silent steps skip it
        const auto decisions = h.sent<asr::TrackerDecision>();
        if (!decisions.empty()) decision = decisions.front().decision;
    }
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->rule, "pulo_linha");
    EXPECT_EQ(decision->from, 3);
    EXPECT_EQ(decision->to, 5);
    EXPECT_DOUBLE_EQ(decision->time, 3.0);
    EXPECT_EQ(h.loop->tracker().eval_count(), 6u);
}

TEST(LocalLoop, AdvanceDelayAndJumpAnyCopiedBeforeEachStep) {
    Harness h;
    h.start(true);
    h.control->delay_ms = 300;
    h.control->jump_any = true;
    h.put(3);
    h.loop->turn();
    EXPECT_DOUBLE_EQ(h.loop->tracker().advance_delay, 0.9);  // at least 0.9 when reading
    EXPECT_TRUE(h.loop->tracker().jump_any);
    EXPECT_TRUE(h.loop->tracker().reading);
    EXPECT_FALSE(h.loop->tracker().song_mode);
    EXPECT_DOUBLE_EQ(h.loop->tracker().min_gap, 1.0);
    h.control->delay_ms = 1200;
    h.put(3);
    h.loop->turn();
    EXPECT_DOUBLE_EQ(h.loop->tracker().advance_delay, 1.2);
}

TEST(LocalThreshold, ByModelSizeModeAndEnvironment) {
    struct Case {
        std::optional<std::uintmax_t> bytes;
        bool reading;
        std::optional<std::string> env;
        float want;
    } cases[] = {
        {47185920, false, std::nullopt, -2.0f},
        {47185919, false, std::nullopt, -2.4f},
        {std::nullopt, false, std::nullopt, -2.4f},
        {47185920, true, std::nullopt, -1.5f},
        {47185919, true, std::nullopt, -1.5f},
        {47185920, false, "-3", -3.0f},
        {1000, true, "-3", -3.0f},
        {1000, false, "abc", -2.4f},
        {1000, false, "nan", -2.4f},
        {1000, true, "-inf", -1.5f},
    };
    for (const Case& c : cases) {
        testkit::ScopedEnv env("SAMBRIQUEL_CTC_THR", c.env);
        EXPECT_FLOAT_EQ(local_ctc::score_threshold(c.bytes, c.reading), c.want)
            << c.bytes.value_or(0) << " " << c.reading << " " << c.env.value_or("-");
    }
}

}  // namespace
