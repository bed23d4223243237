// The local recogniser end to end: audio made of a "tone alphabet" goes through a private
// PulseAudio server, the capture and the hub into the loop, whose generated CTC model
// hears each tone as one symbol.
#include <gtest/gtest.h>

#include <chrono>

#include "e2e/tone_alphabet.hpp"
#include "fakes/pulse_daemon.hpp"
#include "foundation/rt.hpp"
#include "listening/audio.hpp"
#include "listening/local_ctc_loop.hpp"
#include "testkit.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testkit::tones::make_tone_model;
using testkit::tones::sing;
using testkit::tones::Singer;
using testkit::tones::ToneModel;

song::Song hymn() {
    std::vector<song::SongSlide> slides = {
        {.text = "Santo santo", .words = {"santo"}, .number = 1, .content_id = 0},
        {.text = "Toda a terra", .words = {"toda"}, .number = 2, .content_id = 1},
        {.text = "Aleluia", .words = {"aleluia"}, .number = 3, .content_id = 2}};
    return song::Song(std::move(slides));
}

// A run of the loop on its own thread, with the receiving end of its events.
struct LocalRunner {
    rt::Runtime runtime;
    std::shared_ptr<local_ctc::LocalControl> control =
        local_ctc::LocalControl::create(false, false);
    std::optional<rt::Receiver<asr::AsrEvent>> events;
    std::thread thread;

    LocalRunner(std::optional<fs::path> model, std::shared_ptr<audio::AudioBus> bus) {
        auto [tx, rx] = rt::Channel<asr::AsrEvent>(256);
        events.emplace(std::move(rx));
        thread = std::thread([=, this, tx = std::move(tx)]() mutable {
            local_ctc::run_local_blocking(model, hymn(), 1, true, bus, std::move(tx), control);
        });
    }
    ~LocalRunner() {
        control->stop = true;
        events.reset();
        thread.join();
    }
    // The next event; nullopt when the loop ended or nothing came in time.
    std::optional<asr::AsrEvent> next(std::chrono::milliseconds limit) {
        auto got = runtime.block_on(rt::timeout(limit, events->recv()));
        if (!got || !*got) return std::nullopt;
        return **got;
    }
};

TEST(LocalRun, NoModelIsOneFailure) {
    testkit::ScopedAppHome home;
    testkit::ScopedEnv no_model("SAMBRIQUEL_LOCAL_MODEL", std::nullopt);
    LocalRunner run(std::nullopt, audio::AudioBus::create(30.0f));
    auto first = run.next(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<asr::LocalFailure>(*first).text,
              "Modelo local não encontrado na pasta do programa.");
    EXPECT_FALSE(run.next(2s));  // the run ended: the channel closed
}

TEST(LocalRun, ModelThatDoesNotLoad) {
    testkit::ScopedAppHome home;
    testkit::TempDir dir;
    const fs::path broken = dir.path() / "model.onnx";
    testkit::write_file(broken, "isto não é um modelo");
    LocalRunner run(broken, audio::AudioBus::create(30.0f));
    auto first = run.next(10s);
    ASSERT_TRUE(first);
    const std::string text = std::get<asr::LocalFailure>(*first).text;
    EXPECT_EQ(text.rfind("Erro ao carregar motor local: falha ao carregar modelo ", 0), 0u) << text;
    EXPECT_FALSE(run.next(2s));
    const std::string log = testkit::read_file(home.app_dir() / "sambriquel.log");
    EXPECT_NE(log.find("local_ctc: carregando " + broken.string() + " (0 MB, thr=-2.4, threads="),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("local_ctc: erro ao carregar: falha ao carregar modelo "),
              std::string::npos);
}

TEST(LocalRun, TonesThroughPulseAudioAreHeardAndMoveTheSlide) {
    testkit::ScopedAppHome home;
    testkit::TempDir dir;
    const ToneModel model = make_tone_model(dir.path());
    auto daemon = testkit::PulseDaemon::start(false);
    ASSERT_TRUE(daemon);
    testkit::PipeSource voz(*daemon, "voz", "Voz", "s16le", 16000, 1);
    ASSERT_TRUE(voz.loaded());
    auto bus = audio::AudioBus::create(30.0f);
    auto capture = audio::start_capture(bus, "Entrada: Voz", std::nullopt);
    ASSERT_TRUE(capture) << capture.error();

    LocalRunner run(model.model, bus);
    auto provider = run.next(20s);
    ASSERT_TRUE(provider);
    EXPECT_EQ(std::get<asr::Provider>(*provider).name, "local");
    auto up = run.next(5s);
    ASSERT_TRUE(up && std::holds_alternative<asr::Up>(*up));

    Singer singer(voz, sing(model, "santo santo", 1.0, 3.0));
    std::vector<std::string> heard;
    std::optional<matcher::Decision> decision;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!decision && std::chrono::steady_clock::now() < deadline) {
        auto e = run.next(500ms);
        if (!e) continue;
        if (auto* t = std::get_if<asr::Transcript>(&*e)) heard.push_back(t->text);
        if (auto* d = std::get_if<asr::TrackerDecision>(&*e)) decision = d->decision;
    }
    EXPECT_NE(std::find(heard.begin(), heard.end(), "santo santo"), heard.end())
        << ::testing::PrintToString(heard);
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->rule, "fim_llr");
    EXPECT_EQ(decision->from, 1);
    EXPECT_EQ(decision->to, 2);
    EXPECT_GE(decision->score, -2.4);
    // latency = r / 50 + 0.75, the end matched r rows before the tracker's newest row,
    // which the rule wants below 61.
    const double r = (decision->latency - 0.75) * 50.0;
    EXPECT_NEAR(r, std::round(r), 1e-6);
    EXPECT_GE(r, 1.0);
    EXPECT_LT(r, 61.0);
    const std::string log = testkit::read_file(home.app_dir() / "sambriquel.log");
    EXPECT_NE(log.find("local_ctc: carregando " + model.model.string() + " (0 MB, thr=-2.4, "),
              std::string::npos);
}

// The cache evicts the run's model (two other models loaded meanwhile): the run keeps
// the model it started with and goes on hearing.
TEST(LocalRun, KeepsItsModelAfterTheCacheEvictsIt) {
    testkit::ScopedAppHome home;
    testkit::TempDir dir;
    const ToneModel model = make_tone_model(dir.path());
    auto bus = audio::AudioBus::create(30.0f);
    LocalRunner run(model.model, bus);
    auto provider = run.next(20s);
    ASSERT_TRUE(provider && std::holds_alternative<asr::Provider>(*provider));
    ASSERT_TRUE(run.next(5s));  // Up
    {
        auto cache = local_ctc::model_cache().lock();
        const auto loaded = cache.find(model.model);
        ASSERT_TRUE(loaded);
        cache.append(dir.path() / "outro.onnx", loaded);
        cache.append(dir.path() / "mais_outro.onnx", loaded);
        ASSERT_FALSE(cache.find(model.model));
    }
    // Sung again until heard: audio put before the run starts listening is dropped.
    const std::vector<std::int16_t> samples = sing(model, "santo santo", 0.5, 1.0);
    std::optional<std::string> heard;
    for (int attempt = 0; attempt < 5 && !heard; ++attempt) {
        for (std::size_t at = 0; at < samples.size(); at += audio::CHUNK_SAMPLES) {
            const std::size_t end = std::min(samples.size(), at + audio::CHUNK_SAMPLES);
            bus->put(audio::Chunk(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                  samples.begin() + static_cast<std::ptrdiff_t>(end)));
        }
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (!heard && std::chrono::steady_clock::now() < deadline) {
            auto e = run.next(500ms);
            if (auto* t = e ? std::get_if<asr::Transcript>(&*e) : nullptr) heard = t->text;
        }
    }
    ASSERT_TRUE(heard);
    EXPECT_NE(heard->find("santo"), std::string::npos) << *heard;
    const std::string log = testkit::read_file(home.app_dir() / "sambriquel.log");
    EXPECT_EQ(log.find("modelo local descarregado"), std::string::npos) << log;
}

}  // namespace
