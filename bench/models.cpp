// The hot paths of the local models: the log-mel front end on 30 s of audio and the
// subsequence scorer on a 500-row window, each beside the independent numpy
// computation of tests/models/reference.py (counters "numpy_ms" and "vs_numpy", how
// many times faster than numpy); the acoustic tracker following a sung song; and one
// step of the local recogniser (front end, model, tracker) with a base-size model.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include "listening/local_ctc.hpp"
#include "testkit.hpp"

namespace {

// Timings of tests/models/reference.py, measured once per process.
const nlohmann::json& numpy_timings() {
    static const nlohmann::json timings = [] {
        const std::string cmd =
            "/usr/bin/python3 " SAMBRIQUEL_SOURCE_DIR "/tests/models/reference.py bench";
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p)) out += buf;
            ::pclose(p);
        }
        return nlohmann::json::parse(out, nullptr, false);
    }();
    return timings;
}

template <typename Fn>
void run_against_numpy(benchmark::State& state, const char* key, Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) fn();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count() /
        static_cast<double>(state.iterations());
    const auto& numpy = numpy_timings();
    if (numpy.is_object() && numpy.contains(key) && ms > 0) {
        const double numpy_ms = numpy[key].get<double>();
        state.counters["numpy_ms"] = numpy_ms;
        state.counters["vs_numpy"] = numpy_ms / ms;
    }
}

void BM_LogMel30s(benchmark::State& state) {
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> audio(16000 * 30);
    for (float& x : audio) x = noise(rng);
    const local_ctc::WhisperMelFrontend frontend;
    state.SetLabel("reference: tests/models/reference.py logmel (numpy)");
    run_against_numpy(state, "logmel_30s_ms",
                      [&] { benchmark::DoNotOptimize(frontend.compute(audio)); });
}
BENCHMARK(BM_LogMel30s)->Unit(benchmark::kMillisecond);

void BM_Scorer500Rows(benchmark::State& state) {
    std::mt19937 rng(2);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> rows(500 * 29);
    for (float& x : rows) x = g(rng);
    std::uniform_int_distribution<int> letter(2, 27);
    local_ctc::Symbols target(20);
    for (auto& id : target) id = static_cast<std::uint8_t>(letter(rng));
    state.SetLabel("reference: tests/models/reference.py scorer (numpy)");
    run_against_numpy(state, "scorer_500_ms", [&] {
        benchmark::DoNotOptimize(local_ctc::ctc_subseq_llr_29(rows, 500, target));
    });
}
BENCHMARK(BM_Scorer500Rows)->Unit(benchmark::kMillisecond);

// ---- A sung song, as the tracker sees it ----

song::Song sung_hymn() {
    const std::string chorus =
        "Santo santo santo é o Senhor Deus\nToda a terra está cheia da sua glória";
    const std::vector<std::string> verses = {
        "Grande é o Senhor e mui digno de louvor\nNa cidade do nosso Deus",
        "Vem encher este lugar de paz\nDerrama teu amor sobre nós",
        "Teu nome é forte e poderoso\nTua mão nos guia pelo deserto",
        "Luz do mundo que brilha em nós\nFaz de nós um povo de fé",
        "Eu navegarei no oceano do Espírito\nE ali adorarei ao Deus do meu amor",
        "Lâmpada para os meus pés é a tua palavra\nLuz para o meu caminho",
    };
    // verse, chorus, verse, verse, chorus, ... : 12 slides, 7 contents.
    std::vector<song::SongSlide> slides;
    int64_t number = 1;
    for (std::size_t i = 0; i < verses.size(); ++i) {
        slides.push_back(
            {.text = verses[i], .words = {"x"}, .number = number++, .content_id = i + 1});
        if (i % 2 == 0) {
            slides.push_back({.text = chorus, .words = {"x"}, .number = number++, .content_id = 0});
        }
    }
    return song::Song(std::move(slides));
}

// Rows of a model hearing a text sung: each symbol held for three rows, then a blank,
// the heard symbol peaked over noisy log-probabilities; a pause after each line.
void sing_rows(std::vector<float>& rows, std::string_view text, std::mt19937& rng) {
    std::normal_distribution<float> noise(0.0f, 1.5f);
    auto row = [&](std::uint8_t id) {
        float v[local_ctc::kSymbols];
        float top = -1e9f;
        for (std::size_t s = 0; s < local_ctc::kSymbols; ++s) {
            v[s] = noise(rng) + (s == id ? 9.0f : 0.0f);
            top = std::max(top, v[s]);
        }
        float sum = 0.0f;
        for (float x : v) sum += std::exp(x - top);
        for (float x : v) rows.push_back(x - top - std::log(sum));
    };
    for (const std::string& line : local_ctc::strip_annotation_lines(text)) {
        for (std::uint8_t id : local_ctc::text_to_29(line)) {
            for (int i = 0; i < 3; ++i) row(id);
            row(local_ctc::kBlank);
        }
        for (int i = 0; i < 20; ++i) row(local_ctc::kBlank);
    }
}

// One half-second step of the loop: 25 new rows and the transcript of the last 2 s.
struct Step {
    std::size_t first_row;
    std::string heard;
};

struct SungSong {
    song::Song song = sung_hymn();
    std::vector<float> rows;
    std::vector<Step> steps;

    SungSong() {
        std::mt19937 rng(3);
        // Sung in order, with the chorus once more at the end (a jump back).
        for (const auto& s : song.slides) sing_rows(rows, s.text, rng);
        sing_rows(rows, song.slides[1].text, rng);
        const std::size_t total = rows.size() / local_ctc::kSymbols;
        for (std::size_t at = 0; at + 25 <= total; at += 25) {
            const std::size_t from = at + 25 > 100 ? at + 25 - 100 : 0;
            steps.push_back(
                {at, local_ctc::greedy_decode_29(
                         std::span(rows).subspan(from * local_ctc::kSymbols), at + 25 - from)});
        }
    }
    std::span<const float> rows_of(const Step& s) const {
        return std::span(rows).subspan(s.first_row * local_ctc::kSymbols, 25 * local_ctc::kSymbols);
    }
};

const SungSong& sung_song() {
    static const SungSong s;
    return s;
}

// The tracker following the whole song, step by step; the figures are per step.
void BM_TrackerSungSong(benchmark::State& state) {
    const SungSong& s = sung_song();
    std::size_t moves = 0;
    double total = 0.0, worst = 0.0;
    for (auto _ : state) {
        auto tracker = local_ctc::CtcSlideTracker::from_song(s.song, 1, true, -2.4f);
        moves = 0;
        double t = 0.0;
        for (const Step& step : s.steps) {
            const auto start = std::chrono::steady_clock::now();
            if (tracker.push_and_eval(s.rows_of(step), 25, step.heard, t)) ++moves;
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            total += ms;
            worst = std::max(worst, ms);
            t += 0.5;
        }
    }
    state.counters["steps"] = static_cast<double>(s.steps.size());
    state.counters["moves"] = static_cast<double>(moves);
    state.counters["ms_per_step"] =
        total / static_cast<double>(state.iterations() * s.steps.size());
    state.counters["worst_step_ms"] = worst;
}
BENCHMARK(BM_TrackerSungSong)->Unit(benchmark::kMillisecond);

// ---- One step of the local recogniser with a base-size model ----

struct BaseModel {
    testkit::TempDir dir;
    std::optional<local_ctc::LocalWhisperCtc> model;
    std::string error;

    BaseModel() {
        const std::filesystem::path path = dir.path() / "base.onnx";
        if (testkit::run_model_script("gen_models.py", {"base", path.string()}) != 0) {
            error = "gen_models.py base failed";
            return;
        }
        auto loaded =
            local_ctc::LocalWhisperCtc::load(path, std::filesystem::path(SAMBRIQUEL_ORT_DYLIB), 2);
        if (loaded) {
            model.emplace(std::move(*loaded));
        } else {
            error = loaded.error();
        }
    }
};

// Per step: the front end on the 4 s window, the model on it (its own front end
// excluded), and the tracker on its 25 rows; one iteration per step of the sung song.
// "share_pct" is front end plus tracker as a percentage of the model.
void BM_LocalStepBaseModel(benchmark::State& state) {
    static BaseModel base;
    if (!base.model) {
        state.SkipWithError(base.error.c_str());
        return;
    }
    const SungSong& s = sung_song();
    std::mt19937 rng(4);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> window(64000);
    for (float& x : window) x = noise(rng);
    auto tracker = local_ctc::CtcSlideTracker::from_song(s.song, 1, true, -2.4f);
    std::size_t step = 0;
    double front_ms = 0.0, infer_ms = 0.0, tracker_ms = 0.0;
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::time_point a, clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    for (auto _ : state) {
        const auto t0 = clock::now();
        benchmark::DoNotOptimize(base.model->frontend().compute(window));
        const auto t1 = clock::now();
        benchmark::DoNotOptimize(base.model->infer(window));
        const auto t2 = clock::now();
        const Step& st = s.steps[step % s.steps.size()];
        benchmark::DoNotOptimize(
            tracker.push_and_eval(s.rows_of(st), 25, st.heard, 0.5 * static_cast<double>(step)));
        ++step;
        const auto t3 = clock::now();
        front_ms += ms(t0, t1);
        infer_ms += ms(t1, t2);
        tracker_ms += ms(t2, t3);
    }
    const double n = static_cast<double>(state.iterations());
    const double model_ms = (infer_ms - front_ms) / n;
    state.counters["front_ms"] = front_ms / n;
    state.counters["model_ms"] = model_ms;
    state.counters["tracker_ms"] = tracker_ms / n;
    state.counters["share_pct"] = 100.0 * (front_ms + tracker_ms) / n / model_ms;
}
const bool registered = [] {
    benchmark::RegisterBenchmark("BM_LocalStepBaseModel", BM_LocalStepBaseModel)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(static_cast<benchmark::IterationCount>(sung_song().steps.size()));
    return true;
}();

}  // namespace
