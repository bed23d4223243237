// The live session end to end with the local recogniser: a song on the fake Holyrics,
// its lyrics sung in the "tone alphabet" through a private PulseAudio server, the real
// capture, the real local start with the generated CTC model, and a real runtime on the
// real clock. The recogniser's acoustic decision must move the slide on Holyrics.
#include "session/controller.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "e2e/tone_alphabet.hpp"
#include "fakes/holyrics_fake.hpp"
#include "fakes/live_session.hpp"
#include "fakes/pulse_daemon.hpp"
#include "foundation/settings.hpp"
#include "testkit.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Slide 1 is the title, left out of the followed song; the operator shows slide 2.
const std::vector<std::string> kSlides = {"Santo", "Santo santo", "Toda a terra", "Aleluia"};

// A session on the fake Holyrics showing slide 2, with the local recogniser on `model`,
// capturing the private server's source "Entrada: Voz".
void start_local(testkit::LiveSession& session, const std::filesystem::path& model,
                 controller::Hooks hooks) {
    auto p = fakes::HolyricsPresentation::song("tons", "Santo", kSlides);
    p.index = 1;
    session.holyrics.set_presentation(p);
    controller::Inputs in = session.inputs();
    in.device = "Entrada: Voz";
    in.asr.local = true;
    in.asr.model_path = model.string();
    session.start(std::move(in), std::move(hooks));
}

std::string app_log() {
    return testkit::read_file(settings::app_dir() / "sambriquel.log");
}

TEST(ControllerTones, LocalRecogniserHearsTheSongAndMovesHolyrics) {
    const auto t0 = std::chrono::steady_clock::now();
    testkit::TempDir dir;
    const auto model = testkit::tones::make_tone_model(dir.path());
    auto daemon = testkit::PulseDaemon::start(false);
    ASSERT_TRUE(daemon);
    testkit::PipeSource voz(*daemon, "voz", "Voz", "s16le", 16000, 1);
    ASSERT_TRUE(voz.loaded());
    testkit::LiveSession session({.song_id = "tons", .song_name = "Santo", .slides = kSlides});
    const fakes::HolyricsFake& fake = session.holyrics;
    start_local(session, model.model, {});
    ASSERT_TRUE(session.wait_for("asr_provider", 20s));
    const auto inicio = session.of("inicio");
    ASSERT_EQ(inicio.size(), 1u);
    EXPECT_EQ(inicio[0].at("audio_ok"), true) << inicio[0];
    const auto start = session.of("song_start");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].at("name"), "Santo");
    EXPECT_EQ(start[0].at("slide"), 2);
    EXPECT_EQ(start[0].at("total"), 4);
    EXPECT_EQ(session.of("asr_provider")[0],
              (json{{"type", "asr_provider"}, {"provider", "local"}}));
    EXPECT_EQ(daemon->recording_sources(), std::vector<std::string>{"voz"});

    {
        testkit::tones::Singer singer(voz, testkit::tones::sing(model, "santo santo", 1.0, 3.0));
        EXPECT_TRUE(session.wait_for("executed", 15s));
    }
    const auto decisions = session.of("decision");
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0].at("rule"), "fim_llr");
    EXPECT_EQ(decisions[0].at("from"), 2);
    EXPECT_EQ(decisions[0].at("to"), 3);
    EXPECT_EQ(decisions[0].at("live"), true);
    const auto moves = fake.requests_to("/api/ActionGoToIndex");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(json::parse(moves[0].body), (json{{"index", 2}}));
    EXPECT_EQ(fake.presentation()->index, 2u);
    const auto executed = session.of("executed");
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].at("to"), 3);
    // The session heard the tones as the slide's text.
    bool heard = false;
    for (const auto& t : session.of("transcript")) heard |= t.at("text") == "santo santo";
    EXPECT_TRUE(heard);
    EXPECT_FALSE(session.has("error"));
    EXPECT_FALSE(session.has("info"));

    // Polls past the 0.8 s after the move see Holyrics on the decided slide: not taken for
    // the operator's move.
    const auto polls = fake.requests_to("/api/GetCurrentPresentation").size();
    ASSERT_TRUE(testkit::eventually(
        [&] { return fake.requests_to("/api/GetCurrentPresentation").size() >= polls + 4; }));
    EXPECT_FALSE(session.has("operator"));
    EXPECT_FALSE(session.has("operator_ctx"));

    ASSERT_TRUE(session.stop());
    const auto stops = session.of("song_stop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0], (json{{"type", "song_stop"}, {"name", "Santo"}, {"reason", "parado"}}));
    EXPECT_NE(app_log().find("reconhecimento: local"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
}

TEST(ControllerTones, LocalModelThatDoesNotOpenFallsBackToTheCloud) {
    testkit::TempDir dir;
    auto daemon = testkit::PulseDaemon::start(false);
    ASSERT_TRUE(daemon);
    testkit::PipeSource voz(*daemon, "voz", "Voz", "s16le", 16000, 1);
    ASSERT_TRUE(voz.loaded());

    std::mutex mutex;
    std::vector<asr::AsrConfig> cloud;
    std::vector<rt::Sender<asr::AsrEvent>> senders;  // kept open, as a running recogniser
    controller::Hooks hooks;
    hooks.start_cloud = [&](asr::AsrConfig c, std::shared_ptr<audio::AudioBus>,
                            rt::Sender<asr::AsrEvent> tx) {
        std::lock_guard lock(mutex);
        cloud.push_back(std::move(c));
        senders.push_back(std::move(tx));
        return rt::Task<void>();
    };
    const auto missing = dir.path() / "nao-existe.onnx";
    {
        testkit::LiveSession session({.song_id = "tons", .song_name = "Santo", .slides = kSlides});
        start_local(session, missing, std::move(hooks));
        ASSERT_TRUE(session.wait_for("info", 15s));
        EXPECT_EQ(session.of("info")[0].at("msg"),
                  "O motor deste computador não abriu; por enquanto ele ouve pela reserva "
                  "online. Reinstale o Sambriquel pelo site se isso continuar.");
        {
            std::lock_guard lock(mutex);
            ASSERT_EQ(cloud.size(), 1u);
            EXPECT_FALSE(cloud[0].local);
            EXPECT_EQ(cloud[0].context, "Santo\nSanto\nSanto santo\nToda a terra\nAleluia");
        }
        EXPECT_FALSE(session.has("asr_provider"));
        // The one log line: the loader's reason in parentheses, then the fallback.
        const std::string log = app_log();
        const std::string head =
            "motor local indisponível (Erro ao carregar motor local: falha ao abrir modelo " +
            missing.string() + ": ";
        const auto at = log.find(head);
        ASSERT_NE(at, std::string::npos) << log;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_TRUE(line.ends_with("); usando Soniox na nuvem")) << line;

        ASSERT_TRUE(session.stop());
        const auto stops = session.of("song_stop");
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(stops[0].at("reason"), "parado");
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(cloud.size(), 1u);
}

// The session ends a song by setting the local run's stop flag and cancelling its task;
// the task must wait for the run, and end with it, whichever way the run is told to end.
TEST(ControllerTones, CancelledLocalStartEndsWithItsRun) {
    testkit::ScopedAppHome home;
    testkit::TempDir dir;
    const auto model = testkit::tones::make_tone_model(dir.path());
    asr::AsrConfig config;
    config.local = true;
    config.model_path = model.model.string();
    const song::Song song = song::build_song({{"Santo santo", 1}, {"Toda a terra", 2}}, false, 0.8);

    for (const bool by_stop_flag : {true, false}) {
        SCOPED_TRACE(by_stop_flag ? "stop flag" : "receiver gone");
        rt::Runtime runtime;
        auto [tx, rx] = rt::Channel<asr::AsrEvent>(16);
        std::optional<rt::Receiver<asr::AsrEvent>> events(std::move(rx));
        auto control = local_ctc::LocalControl::create(false, false);
        auto task = controller::spawn_local_authorized(
            runtime.executor(),
            controller::LocalStart{config, song, 1, audio::AudioBus::create(3.0f), std::move(tx),
                                   control});
        auto first = runtime.block_on(rt::timeout(20s, events->recv()));
        ASSERT_TRUE(first && *first && **first);
        EXPECT_EQ(std::get<asr::Provider>(***first).name, "local");

        task.cancel();
        EXPECT_FALSE(task.join_for(300ms));  // the run goes on
        if (by_stop_flag)
            control->stop = true;
        else
            events.reset();
        auto joined = task.join_for(5s);
        ASSERT_TRUE(joined);
        EXPECT_TRUE(joined->has_value());
    }
}

}  // namespace
