// The live session against the fake presentation programs, in virtual time: the
// recogniser is scripted by the test, the audio hub is fed by the test and every event
// is recorded.
#include "session/controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <thread>

#include "fakes/holyrics_fake.hpp"
#include "fakes/live_session.hpp"
#include "fakes/propresenter_fake.hpp"
#include "foundation/settings.hpp"
#include "scripture/pregacao.hpp"
#include "testkit.hpp"
#include "unit/session/controller_harness.hpp"

namespace {

using namespace std::chrono_literals;
using testkit::Harness;
using testkit::kToken;
using json = nlohmann::json;
using controller::Cmd;

// 1 title, 2 V1, 3 chorus, 4 V2, 5 chorus, 6 ending.
const std::vector<std::string>& kSong = testkit::repeated_chorus_song();
std::vector<int64_t> goto_indexes(const fakes::HolyricsFake& fake) {
    std::vector<int64_t> out;
    for (const auto& r : fake.requests_to("/api/ActionGoToIndex"))
        out.push_back(json::parse(r.body).at("index").get<int64_t>());
    return out;
}

std::vector<std::pair<int64_t, int64_t>> moves_of(const std::vector<json>& decisions) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& d : decisions) out.emplace_back(d.at("from"), d.at("to"));
    return out;
}

// The song sung through, as partial and final transcripts at session times.
struct Line {
    double at;
    std::string text;
    bool final;
};
// The song sung through, line by line.
const std::vector<Line> kSung = [] {
    std::vector<Line> out;
    for (const auto& l : testkit::repeated_chorus_lines()) out.push_back({l.at, l.text, l.final});
    return out;
}();

void sing(Harness& h, const std::vector<Line>& lines) {
    for (const auto& l : lines) {
        const double wait = l.at - h.session_time();
        if (wait > 0)
            h.run_for(std::chrono::duration_cast<rt::Clock::duration>(
                std::chrono::duration<double>(wait)));
        h.hear(asr::Transcript{l.text, l.final});
    }
    h.run_for(2s);
}

void follow_song(Harness& h, fakes::HolyricsFake& fake) {
    fake.set_presentation(fakes::HolyricsPresentation::song("s1", "Digno", kSong));
    h.run_for(400ms);
    ASSERT_EQ(h.of("song_start").size(), 1u);
}

// A session following the six-slide song on a fake Holyrics that accepts every call.
struct Followed {
    fakes::HolyricsFake fake;
    Harness h;
    explicit Followed(const std::function<void(controller::Inputs&)>& adjust = {}) {
        fake.add_token_with_all(kToken);
        auto in = h.holyrics_inputs(fake.start());
        if (adjust) adjust(in);
        h.start(in);
        follow_song(h, fake);
    }
};

const std::vector<std::pair<int64_t, int64_t>> kWalk = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}};

TEST(ControllerScenario, CloudSongMovesHolyricsInOrder) {
    Followed f;
    auto& [fake, h] = f;
    const json start = h.of("song_start")[0];
    EXPECT_EQ(start.at("name"), "Digno");
    EXPECT_EQ(start.at("slide"), 1);
    EXPECT_EQ(start.at("total"), 6);
    EXPECT_EQ(start.at("leitura"), false);
    EXPECT_EQ(start.at("slides").size(), 6u);
    EXPECT_EQ(start.at("slides")[2], (json{{"n", 3}, {"text", kSong[2]}, {"rotulo", "3"}}));
    EXPECT_EQ(h.cloud_starts, 1);

    sing(h, kSung);
    const auto decisions = h.of("decision");
    EXPECT_EQ(moves_of(decisions), kWalk);
    for (const auto& d : decisions) EXPECT_EQ(d.at("live"), true);
    EXPECT_EQ(goto_indexes(fake), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    const auto executed = h.of("executed");
    ASSERT_EQ(executed.size(), 5u);
    for (std::size_t i = 0; i < executed.size(); ++i)
        EXPECT_EQ(executed[i].at("to"), kWalk[i].second);
    EXPECT_TRUE(h.of("operator").empty());
    EXPECT_TRUE(h.of("operator_ctx").empty());
    EXPECT_EQ(fake.presentation()->index, 5u);

    h.stop();
    const auto stops = h.of("song_stop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0], (json{{"type", "song_stop"}, {"name", "Digno"}, {"reason", "parado"}}));
}

TEST(ControllerScenario, LiveOffReportsDecisionsWithoutMoving) {
    Followed f([](controller::Inputs& in) { in.live = false; });
    auto& [fake, h] = f;
    sing(h, kSung);
    const auto decisions = h.of("decision");
    EXPECT_EQ(moves_of(decisions), kWalk);
    for (const auto& d : decisions) EXPECT_EQ(d.at("live"), false);
    EXPECT_TRUE(fake.requests_to("/api/ActionGoToIndex").empty());
    EXPECT_TRUE(h.of("executed").empty());
    h.stop();
}

TEST(ControllerScenario, ProPresenterGetsTriggerRequests) {
    fakes::ProPresenterFake fake;
    Harness h;
    controller::Inputs in;
    in.projetor = "propresenter";
    in.port = fake.start();
    in.modo_biblia = false;
    h.start(in);
    fakes::ProPresentation p{.uuid = "u-1", .name = "Digno", .groups = {}, .index = 0};
    fakes::ProGroup group{.name = "Música", .slides = {}};
    for (const auto& t : kSong) group.slides.push_back({t});
    p.groups.push_back(group);
    fake.set_presentation(p);
    h.run_for(400ms);
    ASSERT_EQ(h.of("song_start").size(), 1u);
    sing(h, kSung);
    EXPECT_EQ(moves_of(h.of("decision")), kWalk);
    std::vector<std::string> paths;
    for (const auto& r : fake.log())
        if (r.path.ends_with("/trigger")) paths.push_back(r.path);
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "/v1/presentation/active/1/trigger", "/v1/presentation/active/2/trigger",
                         "/v1/presentation/active/3/trigger", "/v1/presentation/active/4/trigger",
                         "/v1/presentation/active/5/trigger"}));
    h.stop();
}

TEST(ControllerScenario, OperatorMoveIsFollowed) {
    Followed f;
    auto& [fake, h] = f;
    sing(h, {{1.0, "Eu vou cantar ao Rei dos reis", true}});
    ASSERT_EQ(moves_of(h.of("decision")), (std::vector<std::pair<int64_t, int64_t>>{{1, 2}}));

    // The operator jumps to V2 by hand.
    auto p = fake.presentation();
    p->index = 3;
    fake.set_presentation(p);
    h.run_for(400ms);
    const auto ctx = h.of("operator_ctx");
    ASSERT_EQ(ctx.size(), 1u);
    EXPECT_EQ(ctx[0].at("de"), 2);
    EXPECT_EQ(ctx[0].at("para"), 4);
    EXPECT_EQ(ctx[0].at("motor_achava"), 2);
    EXPECT_EQ(ctx[0].at("ultima_decisao").at("de"), 1);
    EXPECT_EQ(ctx[0].at("ultima_decisao").at("para"), 2);
    EXPECT_EQ(ctx[0].at("ultimo_trecho"), "Eu vou cantar ao Rei dos reis");
    EXPECT_EQ(ctx[0].at("pausado"), false);
    EXPECT_EQ(h.of("operator"), (std::vector<json>{{{"type", "operator"}, {"slide", 4}}}));

    // The matcher follows from there: the chorus after V2 is slide 5.
    sing(h,
         {{h.session_time() + 0.5, "Na cruz ele venceu a morte", true},
          {h.session_time() + 1.0, "E hoje vive para sempre", true},
          {h.session_time() + 2.5, "Glória, glória, aleluia, digno é o Cordeiro de Deus", true}});
    const auto decisions = moves_of(h.of("decision"));
    ASSERT_GE(decisions.size(), 2u);
    EXPECT_EQ(decisions[1], (std::pair<int64_t, int64_t>{4, 5}));
    EXPECT_EQ(h.of("operator").size(), 1u);  // our own moves are not the operator's
    h.stop();
}

TEST(ControllerScenario, EndOfSlideAdvanceMovesWhenDueNotAtTheNextPoll) {
    Followed f;  // polls at 0, 0.3, 0.6, ... s
    auto& [fake, h] = f;
    sing(h, {{1.0, "Eu vou cantar ao Rei dos reis", true}});
    ASSERT_EQ(goto_indexes(fake), (std::vector<int64_t>{1}));

    // V1's last line at 3.05 s arms the advance, due 0.2 s later; the next poll is at 3.3 s.
    h.run_for(std::chrono::milliseconds(50));
    ASSERT_NEAR(h.session_time(), 3.05, 1e-9);
    h.hear(asr::Transcript{"E proclamar o seu amor", true});
    h.run_for(150ms);
    EXPECT_EQ(h.of("decision").size(), 1u);
    h.run_for(60ms);
    const auto decisions = h.of("decision");
    ASSERT_EQ(decisions.size(), 2u);
    EXPECT_EQ(decisions[1].at("rule"), "fim_do_slide");
    EXPECT_EQ(decisions[1].at("to"), 3);
    EXPECT_EQ(goto_indexes(fake), (std::vector<int64_t>{1, 2}));
    h.stop();
}

TEST(ControllerScenario, RefusedTokenThenRecovery) {
    Followed f;
    auto& [fake, h] = f;

    fake.set_fault(fakes::Fault::status_code(200, R"({"status":"error","error":"invalid token"})"));
    const std::size_t before = fake.requests_to("/api/GetCurrentPresentation").size();
    h.run_for(4500ms);
    const std::size_t polls = fake.requests_to("/api/GetCurrentPresentation").size() - before;
    // One poll fails, then the polls are held back 1.5 s each time: 3 in 4.5 s, not 15.
    EXPECT_GE(polls, 2u);
    EXPECT_LE(polls, 4u);
    const auto problems = h.of("holyrics_problem");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], (json{{"type", "holyrics_problem"},
                                 {"kind", "token"},
                                 {"host", "127.0.0.1"},
                                 {"port", fake.port()},
                                 {"local", true}}));
    const auto stops = h.of("song_stop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].at("reason"), "Holyrics fora");
    EXPECT_EQ(h.of("status").back().at("holyrics"), "token");

    // Retry ends the hold at once; the program answers again.
    fake.clear_faults();
    h.send(controller::cmd::Retry{});
    h.run_for(400ms);
    EXPECT_EQ(h.of("status").back().at("holyrics"), "ok");
    EXPECT_EQ(h.of("song_start").size(), 2u);
    EXPECT_EQ(h.of("holyrics_problem").size(), 1u);
    h.stop();

    const std::string log = h.app_log();
    EXPECT_NE(log.find("Holyrics 127.0.0.1:" + std::to_string(fake.port()) + ": "),
              std::string::npos);
    EXPECT_NE(log.find("Holyrics voltou a responder"), std::string::npos);
    EXPECT_EQ(log.find(kToken), std::string::npos);
    for (const auto& e : h.events) EXPECT_EQ(e.dump().find(kToken), std::string::npos);
}

TEST(ControllerScenario, SongWithoutLyricsIsRetriedEvery30s) {
    fakes::HolyricsFake fake;
    fake.add_token_with_all(kToken);
    Harness h;
    h.start(h.holyrics_inputs(fake.start()));
    fake.set_presentation(
        fakes::HolyricsPresentation::song("s9", "Só Som", {"Só Som", "Instrumental", "(2x)"}));
    h.run_for(29s);
    ASSERT_EQ(h.of("troca_musica").size(), 1u);
    EXPECT_EQ(
        h.of("info"),
        (std::vector<json>{{{"type", "info"},
                            {"msg", "\"Só Som\" não tem letra, então não há o que acompanhar."}}}));
    h.run_for(2s);
    EXPECT_EQ(h.of("troca_musica").size(), 2u);
    EXPECT_EQ(h.of("info").size(), 2u);
    EXPECT_TRUE(h.of("song_start").empty());
    EXPECT_EQ(h.cloud_starts, 0);
    h.stop();
}

// Runs the session until a song starts, at most `limit`; the seconds it took.
double seconds_until_start(Harness& h, std::chrono::seconds limit) {
    const double from = h.session_time();
    while (h.of("song_start").empty() && h.session_time() - from < limit.count()) h.run_for(100ms);
    return h.session_time() - from;
}

// The program stops answering just as a song goes on screen: the poll saw the song, the
// read of its slides got no reply. The song is no less followable for that: it starts as
// soon as the program answers again, however long the outage, not 30 s after the failed
// start.
TEST(ControllerScenario, SongProjectedAsTheProgramStopsAnsweringStartsWhenItAnswers) {
    for (const auto outage : {3s, 20s, 45s}) {
        SCOPED_TRACE(outage.count());
        fakes::HolyricsFake fake;
        fake.add_token_with_all(kToken);
        Harness h;
        h.start(h.holyrics_inputs(fake.start()));
        h.run_for(400ms);
        auto down = fakes::Fault::close_without_reply("/api/GetCurrentPresentation");
        down.spare = 1;  // the poll that sees the song
        fake.set_fault(down);
        fake.set_presentation(fakes::HolyricsPresentation::song("s1", "Digno", kSong));
        h.run_for(outage);
        EXPECT_EQ(h.of("troca_musica").size(), 1u);
        EXPECT_TRUE(h.of("song_start").empty());
        EXPECT_TRUE(h.of("info").empty());
        const auto problems = h.of("holyrics_problem");
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].at("kind"), "offline");
        EXPECT_EQ(h.of("status").back().at("holyrics"), "sem conexão");

        fake.clear_faults();
        EXPECT_LE(seconds_until_start(h, 40s), 2.0);
        const auto starts = h.of("song_start");
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].at("slides").size(), kSong.size());
        EXPECT_EQ(h.of("troca_musica").size(), 2u);
        h.run_for(300ms);
        EXPECT_EQ(h.of("status").back().at("holyrics"), "ok");
        h.stop();
        EXPECT_NE(h.app_log().find("\"Digno\" não começou, sem resposta do Holyrics"),
                  std::string::npos);
    }
}

// A peer answering with an oversized presentation is a problem of the program, reported
// once; nothing of the presentation reaches the pages; the song is followed once it is
// normal again.
TEST(ControllerScenario, OversizedPresentationIsRefusedAndNothingOfItReachesThePages) {
    for (const fakes::Oversized o :
         {fakes::Oversized{1, std::size_t{8} << 20}, fakes::Oversized{200'000, 20}}) {
        SCOPED_TRACE(o.itens);
        fakes::HolyricsFake fake;
        fake.add_token_with_all(kToken);
        fake.set_presentation(fakes::HolyricsPresentation::song("s1", "Digno", kSong));
        fake.set_oversized(o);
        Harness h;
        h.start(h.holyrics_inputs(fake.start()));
        h.run_for(4s);
        const auto problems = h.of("holyrics_problem");
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].at("kind"), "api");
        EXPECT_EQ(problems[0].value("grande", false), true);
        EXPECT_TRUE(h.of("song_start").empty());
        EXPECT_EQ(h.of("status").back().at("holyrics"), "erro");
        {
            std::lock_guard lock(h.mutex);
            for (const auto& e : h.events) EXPECT_LT(e.dump().size(), 4096u) << e.at("type");
        }
        EXPECT_NE(h.app_log().find("GetCurrentPresentation: a resposta passa do tamanho"),
                  std::string::npos);

        fake.set_oversized(std::nullopt);
        h.send(controller::cmd::Retry{});
        h.run_for(600ms);
        ASSERT_EQ(h.of("song_start").size(), 1u);
        EXPECT_EQ(h.of("song_start")[0].at("slides").size(), kSong.size());
        h.stop();
    }
}

// The problem report follows what the page says of it, not only the short status: a reply
// too large, then one that is not the API (both "erro"), then one that stalls, then none
// at all (both "sem conexão") are four reports and four log lines, each with its own words.
TEST(ControllerScenario, AProblemIsReportedAgainWhenWhatThePageSaysChanges) {
    fakes::HolyricsFake fake;
    fake.add_token_with_all(kToken);
    fake.set_presentation(fakes::HolyricsPresentation::song("s1", "Digno", kSong));
    Harness h;
    h.client_timeout_s = 3.0;  // a stalled reply costs this much real time
    const uint16_t port = fake.start();
    h.start(h.holyrics_inputs(port));
    h.run_for(600ms);
    ASSERT_EQ(h.of("song_start").size(), 1u);

    const auto problem = [&](const char* kind, const char* marca) {
        json p{{"type", "holyrics_problem"},
               {"kind", kind},
               {"host", "127.0.0.1"},
               {"port", port},
               {"local", true}};
        if (marca) p[marca] = true;
        return p;
    };
    const struct {
        fakes::Fault fault;
        json problem;
        const char* status;
        const char* log;
    } steps[] = {
        {fakes::Fault::announced_length(std::uint64_t{10} << 30, 10s), problem("api", "grande"),
         "erro", "GetCurrentPresentation: a resposta passa do tamanho que o Sambriquel lê"},
        {fakes::Fault::html(), problem("api", nullptr), "erro",
         "GetCurrentPresentation: o Holyrics respondeu algo que não é a API"},
        {fakes::Fault::trickle(1s), problem("offline", "lenta"), "sem conexão",
         "GetCurrentPresentation: a resposta não chegou inteira a tempo"},
        {fakes::Fault::close_without_reply(), problem("offline", nullptr), "sem conexão",
         "GetCurrentPresentation: falha de rede ao falar com o Holyrics"},
    };
    std::vector<json> want;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.log);
        fake.clear_faults();
        fake.set_fault(step.fault);
        h.run_for(2s);
        want.push_back(step.problem);
        EXPECT_EQ(h.of("holyrics_problem"), want);
        EXPECT_EQ(h.of("status").back().at("holyrics"), step.status);
        EXPECT_NE(h.app_log().find("Holyrics 127.0.0.1:" + std::to_string(port) + ": " + step.log),
                  std::string::npos);
    }
    // The same problem again is not said again.
    h.run_for(4s);
    EXPECT_EQ(h.of("holyrics_problem"), want);

    // Once the program answers, the next problem is said even when it is the last one again.
    fake.clear_faults();
    h.send(controller::cmd::Retry{});
    h.run_for(600ms);
    EXPECT_EQ(h.of("status").back().at("holyrics"), "ok");
    fake.set_fault(fakes::Fault::close_without_reply());
    h.run_for(2s);
    want.push_back(problem("offline", nullptr));
    EXPECT_EQ(h.of("holyrics_problem"), want);
    h.stop();
}

TEST(ControllerScenario, LocalFailureFallsBackToTheCloud) {
    fakes::HolyricsFake fake;
    fake.add_token_with_all(kToken);
    Harness h;
    auto in = h.holyrics_inputs(fake.start());
    in.asr.local = true;
    h.on_local = [](controller::LocalStart& s) {
        EXPECT_EQ(s.control->delay_ms.load(), 0u);
        EXPECT_EQ(s.start_slide, 1);
        s.events.try_send(asr::LocalFailure{"nenhum modelo encontrado"});
    };
    h.start(in);
    follow_song(h, fake);
    h.run_for(100ms);
    EXPECT_EQ(h.local_starts, 1);
    EXPECT_EQ(h.cloud_starts, 1);
    const auto infos = h.of("info");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].at("msg"),
              "O motor deste computador não abriu; por enquanto ele ouve pela reserva online. "
              "Reinstale o Sambriquel pelo site se isso continuar.");
    EXPECT_TRUE(h.local_inputs[0].control->stop.load());
    EXPECT_NE(h.app_log().find(
                  "motor local indisponível (nenhum modelo encontrado); usando Soniox na nuvem"),
              std::string::npos);
    // The cloud recogniser now serves the song through the matcher.
    sing(h, {{h.session_time() + 0.5, "Eu vou cantar ao Rei dos reis", true}});
    EXPECT_EQ(moves_of(h.of("decision")), (std::vector<std::pair<int64_t, int64_t>>{{1, 2}}));
    EXPECT_EQ(goto_indexes(fake), (std::vector<int64_t>{1}));
    h.stop();
}

TEST(ControllerScenario, LocalDecisionsMoveWithTheExtraDelay) {
    Followed f([](controller::Inputs& in) {
        in.asr.local = true;
        in.tuning.advance_delay_s = 1.0;
    });
    auto& [fake, h] = f;
    // Local transcripts never reach the matcher.
    h.hear(asr::Transcript{"Eu vou cantar ao Rei dos reis", true});
    h.run_for(400ms);
    EXPECT_TRUE(h.of("decision").empty());
    EXPECT_EQ(h.of("transcript").size(), 1u);

    h.hear(asr::TrackerDecision{{"", "fim_llr", 1, 2, -1.25, 0.0, 0.123}});
    const auto d = h.of("decision");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].at("latency_s"), 0.12);
    EXPECT_EQ(d[0].at("rule"), "fim_llr");
    // The move waits the excess of the advance delay over 0.2 s: 0.8 s.
    h.run_for(700ms);
    EXPECT_TRUE(goto_indexes(fake).empty());
    h.run_for(200ms);
    EXPECT_EQ(goto_indexes(fake), (std::vector<int64_t>{1}));

    // Two delayed decisions 0.3 s apart: only the second moves.
    h.hear(asr::TrackerDecision{{"", "fim_llr", 2, 3, -1.0, 0.0, 0.0}});
    h.run_for(300ms);
    h.hear(asr::TrackerDecision{{"", "fim_llr", 3, 4, -1.0, 0.0, 0.0}});
    h.run_for(1500ms);
    EXPECT_EQ(goto_indexes(fake), (std::vector<int64_t>{1, 3}));
    EXPECT_TRUE(h.of("operator").empty());
    h.stop();
}

// Two immediate moves, the first answered slowly: the second waits for it, so the
// screen ends on the newer target (sent concurrently, the older one would land last).
TEST(ControllerScenario, ImmediateMovesReachTheProgramInOrder) {
    Followed f([](controller::Inputs& in) { in.asr.local = true; });
    auto& [fake, h] = f;

    fake.set_fault(fakes::Fault::slow(300ms, "/api/ActionGoToIndex"));
    ASSERT_TRUE(h.recogniser->try_send(asr::TrackerDecision{{"", "salto", 1, 3, -1.0, 0.0, 0.0}}));
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (fake.requests_to("/api/ActionGoToIndex").empty() &&
           std::chrono::steady_clock::now() < until) {
        h.runtime.poll();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(fake.requests_to("/api/ActionGoToIndex").size(), 1u);
    fake.clear_faults();  // the next move would be answered at once
    h.hear(asr::TrackerDecision{{"", "salto", 3, 4, -1.0, 0.0, 0.0}});
    h.run_for(100ms);
    EXPECT_EQ(goto_indexes(fake), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(fake.presentation()->index, 3u);
    const auto executed = h.of("executed");
    ASSERT_EQ(executed.size(), 2u);
    EXPECT_EQ(executed[0].at("to"), 3);
    EXPECT_EQ(executed[1].at("to"), 4);
    h.stop();
}

TEST(ControllerScenario, FailedMoveIsReportedAndTheMatcherGoesBack) {
    fakes::HolyricsFake fake;
    fake.add_token(kToken, {"GetCurrentPresentation"});  // moves are refused
    Harness h;
    h.start(h.holyrics_inputs(fake.start()));
    follow_song(h, fake);
    sing(h, {{1.0, "Eu vou cantar ao Rei dos reis", true}});
    const auto errors = h.of("error");
    ASSERT_EQ(errors.size(), 1u);
    const std::string msg = errors[0].at("msg");
    EXPECT_TRUE(msg.starts_with("Não foi possível trocar para o slide 2: ")) << msg;
    EXPECT_EQ(msg.find(kToken), std::string::npos);
    EXPECT_TRUE(h.of("executed").empty());
    EXPECT_EQ(h.of("status").back().at("slide"), 1);  // back to the decision's from
    EXPECT_TRUE(h.of("operator").empty());
    h.stop();
}

TEST(ControllerCommands, PauseLiveConfigAndManualMoves) {
    Followed f;
    auto& [fake, h] = f;

    h.send(controller::cmd::PauseToggle{});
    h.run_for(200ms);
    EXPECT_EQ(h.of("status").back().at("mode"), "PAUSADO");
    sing(h, {{h.session_time() + 0.1, "Eu vou cantar ao Rei dos reis", true}});
    EXPECT_TRUE(h.of("decision").empty());  // paused: heard, not decided
    EXPECT_EQ(h.of("status").back().at("heard"), "Eu vou cantar ao Rei dos reis");
    h.send(controller::cmd::PauseToggle{});
    h.send(controller::cmd::Live{false});
    h.send(controller::cmd::Live{true});
    matcher::MatcherConfig c;
    c.jump_any = true;
    c.advance_delay_s = 0.5;
    h.send(controller::cmd::NewConfig{c});
    h.send(controller::cmd::BibleVersion{"NVI"});
    std::vector<json> infos;
    for (const auto& e : h.of("info")) infos.push_back(e.at("msg"));
    EXPECT_EQ(infos, (std::vector<json>{"Automático pausado", "Automático retomado",
                                        "Só observando, sem mexer no Holyrics",
                                        "Passando os slides no Holyrics"}));
    EXPECT_EQ(
        h.of("ajuste"),
        (std::vector<json>{{{"type", "ajuste"}, {"modo", "ensaio"}, {"momento_troca_s", 0.5}}}));
    EXPECT_NE(h.app_log().find("versão da Bíblia pedida (NVI) ignorada: segue a do projetor"),
              std::string::npos);

    h.send(controller::cmd::Next{});
    h.send(controller::cmd::Next{});
    h.send(controller::cmd::Previous{});
    h.run_for(100ms);
    EXPECT_EQ(fake.requests_to("/api/ActionNext").size(), 2u);
    EXPECT_EQ(fake.requests_to("/api/ActionPrevious").size(), 1u);
    EXPECT_EQ(fake.presentation()->index, 1u);
    h.stop();
}

TEST(ControllerCommands, ManualMoveFailureNamesTheDirection) {
    fakes::HolyricsFake fake;
    fake.add_token(kToken, {"GetCurrentPresentation"});
    Harness h;
    h.start(h.holyrics_inputs(fake.start()));
    h.send(controller::cmd::Previous{});
    h.run_for(50ms);
    const auto errors = h.of("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].at("msg").get<std::string>().starts_with("Holyrics (anterior): "));
    h.stop();
}

TEST(ControllerStartup, InicioAndAudioFailure) {
    fakes::HolyricsFake fake;
    fake.add_token_with_all(kToken);
    Harness h;
    auto in = h.holyrics_inputs(fake.start());
    in.device = "Entrada: Mesa \"A\"";
    in.tuning.jump_any = true;
    h.start(in, /*audio_ok=*/false);
    const auto errors = h.of("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at("msg"), "Erro no áudio: dispositivo sumiu");
    const auto inicio = h.of("inicio");
    ASSERT_EQ(inicio.size(), 1u);
    EXPECT_EQ(inicio[0].at("sistema"), "linux");
    EXPECT_EQ(inicio[0].at("modo"), "ensaio");
    EXPECT_EQ(inicio[0].at("canal"), "todos");
    EXPECT_EQ(inicio[0].at("entrada"), "Entrada: Mesa \"A\"");
    EXPECT_EQ(inicio[0].at("audio_ok"), false);
    EXPECT_EQ(inicio[0].at("passa_slides"), true);
    EXPECT_NE(h.app_log().find(
                  "audio: falhou ao abrir Some(\"Entrada: Mesa \\\"A\\\"\"): dispositivo sumiu"),
              std::string::npos);
    // Without a song: waiting, nothing followed.
    h.run_for(200ms);
    const json status = h.of("status").back();
    EXPECT_EQ(status.at("mode"), "aguardando música");
    EXPECT_EQ(status.at("song"), nullptr);
    EXPECT_EQ(status.at("listening"), false);
    EXPECT_EQ(status.at("pregacao"), "desligada");
    h.stop();
    EXPECT_TRUE(h.of("song_stop").empty());
}

TEST(ControllerStartup, ChannelIsCountedFromOne) {
    fakes::HolyricsFake fake;
    Harness h;
    auto in = h.holyrics_inputs(fake.start());
    in.channel = 0;
    in.tuning.advance_delay_s = std::numeric_limits<double>::quiet_NaN();
    h.start(in);
    EXPECT_EQ(h.of("inicio")[0].at("canal"), 1);
    EXPECT_EQ(h.of("inicio")[0].at("momento_troca_s"), nullptr);  // not finite
    EXPECT_EQ(h.of("inicio")[0].at("audio_ok"), true);
    EXPECT_EQ(h.of("inicio")[0].at("entrada"), "padrão do sistema");
    h.stop();
}

TEST(ControllerItems, SongLeavingAndReplaced) {
    Followed f;
    auto& [fake, h] = f;
    // Gone for less than 2 s: nothing.
    fake.set_presentation(std::nullopt);
    h.run_for(1500ms);
    fake.set_presentation(fakes::HolyricsPresentation::song("s1", "Digno", kSong));
    h.run_for(600ms);
    EXPECT_TRUE(h.of("song_stop").empty());
    // Gone for 2 s: the song stops; the next one is "after the previous left".
    fake.set_presentation(std::nullopt);
    h.run_for(2500ms);
    ASSERT_EQ(h.of("song_stop").size(), 1u);
    EXPECT_EQ(h.of("song_stop")[0].at("reason"), "música saiu do Holyrics");
    fake.set_presentation(fakes::HolyricsPresentation::song("s2", "Outra", kSong));
    h.run_for(400ms);
    // Replaced directly.
    fake.set_presentation(fakes::HolyricsPresentation::song("s3", "Terceira", kSong));
    h.run_for(400ms);
    EXPECT_EQ(h.of("song_stop")[1].at("reason"), "operador trocou de música no Holyrics");
    const auto trocas = h.of("troca_musica");
    ASSERT_EQ(trocas.size(), 3u);
    EXPECT_EQ(trocas[0].at("motivo"), "música projetada no Holyrics");
    EXPECT_EQ(trocas[1].at("motivo"), "nova música depois de a anterior sair");
    EXPECT_EQ(trocas[2].at("motivo"), "música projetada no Holyrics");
    // song_stop, troca_musica, song_start in that order for the direct replacement
    const auto t = h.types();
    std::vector<std::string> tail(t.end() - 3, t.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"song_stop", "troca_musica", "song_start"}));
    h.stop();
}

TEST(ControllerSilence, IdleAfterTenMinutesAndWakeBySound) {
    Followed f;
    auto& [fake, h] = f;
    // Ten minutes without a voice. The quiet stretch is skipped over; the ticks around
    // the limit run one by one.
    h.jump(599s);
    EXPECT_TRUE(h.of("asr_idle").empty());
    h.run_for(2s);
    const auto idle = h.of("asr_idle");
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_EQ(idle[0].at("minutes"), 10.0);
    EXPECT_EQ(h.of("status").back().at("mode"), "PAUSADO (sem voz)");
    EXPECT_NE(h.app_log().find("sem voz há 10 min: reconhecimento pausado"), std::string::npos);
    EXPECT_FALSE(h.of("audio").empty());

    // Quiet (no audio: stale) for 3 s, then a voice level: wake by sound.
    h.run_for(3100ms);
    auto loud = [&] {
        h.bus->last_rms = 0.09f;  // as the capture's converter stamps it
        h.bus->put(audio::Chunk(audio::CHUNK_SAMPLES, 3000));
        h.run_for(100ms);
    };
    for (int i = 0; i < 3; ++i) loud();
    const auto wake = h.of("asr_wake");
    ASSERT_EQ(wake.size(), 1u);
    EXPECT_EQ(wake[0].at("reason"), "som");
    EXPECT_EQ(h.cloud_starts, 2);
    // The next idle limit is 2 minutes.
    h.jump(119s);
    EXPECT_EQ(h.of("asr_idle").size(), 1u);
    h.run_for(2s);
    ASSERT_EQ(h.of("asr_idle").size(), 2u);
    EXPECT_EQ(h.of("asr_idle")[1].at("minutes"), 2.0);

    // The operator's slide change wakes it too.
    auto p = fake.presentation();
    p->index = 2;
    fake.set_presentation(p);
    h.run_for(400ms);
    ASSERT_EQ(h.of("asr_wake").size(), 2u);
    EXPECT_EQ(h.of("asr_wake")[1].at("reason"), "operador");
    h.stop();
}

// The local recogniser is never stopped for silence.
TEST(ControllerSilence, LocalRecogniserNeverGoesIdle) {
    Followed f([](controller::Inputs& in) { in.asr.local = true; });
    auto& [fake, h] = f;
    h.jump(659s);
    h.run_for(1s);
    EXPECT_TRUE(h.of("asr_idle").empty());
    EXPECT_EQ(h.of("status").back().at("mode"), "automático");
    EXPECT_FALSE(h.local_inputs[0].control->stop.load());
    h.stop();
}

// Down, then the operator pauses and resumes: the matcher stays paused until the
// recogniser is up again; an older move's failure leaves the matcher where it is.
TEST(ControllerRecogniser, ResumeWhileDownWaitsForUp) {
    Followed f;
    auto& [fake, h] = f;
    h.hear(asr::Down{"sem serviço"});
    h.send(controller::cmd::PauseToggle{});
    h.run_for(200ms);
    EXPECT_EQ(h.of("status").back().at("mode"), "MANUAL (ASR fora do ar)");  // down first
    h.send(controller::cmd::PauseToggle{});
    sing(h, {{h.session_time() + 0.1, "Eu vou cantar ao Rei dos reis", true}});
    EXPECT_TRUE(h.of("decision").empty());
    h.hear(asr::Up{});
    sing(h, {{h.session_time() + 0.1, "Eu vou cantar ao Rei dos reis", true}});
    ASSERT_EQ(moves_of(h.of("decision")), (std::vector<std::pair<int64_t, int64_t>>{{1, 2}}));
    h.stop();
}

TEST(ControllerRecogniser, DownUpProviderAndReconnect) {
    Followed f;
    auto& [fake, h] = f;
    h.hear(asr::Up{});
    EXPECT_TRUE(h.of("asr_up").empty());  // no down before it
    h.hear(asr::Reconnecting{"caiu a conexão"});
    h.hear(asr::Down{"sem serviço"});
    h.run_for(200ms);
    EXPECT_EQ(h.of("status").back().at("mode"), "MANUAL (ASR fora do ar)");
    EXPECT_EQ(h.of("status").back().at("listening"), false);
    sing(h, {{h.session_time() + 0.1, "Eu vou cantar ao Rei dos reis", true}});
    EXPECT_TRUE(h.of("decision").empty());
    h.hear(asr::Up{});
    h.hear(asr::Provider{"soniox"});
    EXPECT_EQ(h.of("asr_reconnect")[0].at("error"), "caiu a conexão");
    EXPECT_EQ(h.of("asr_down")[0].at("error"), "sem serviço");
    EXPECT_EQ(h.of("asr_up").size(), 1u);
    EXPECT_EQ(h.of("asr_provider")[0].at("provider"), "soniox");
    h.stop();
}

// Texts from the recogniser and the presentation program reach the log and the events
// with every secret the session holds masked, not only the presentation token.
TEST(ControllerRecogniser, EverySecretIsMaskedInReportedTexts) {
    const std::string account = "conta-7f3e", key = "chave-91ab";
    Followed f([&](controller::Inputs& in) {
        in.asr.bearer = account;
        in.asr.api_key = key;
    });
    auto& [fake, h] = f;
    const std::string all = std::string(kToken) + " " + account + " " + key;
    h.hear(asr::Reconnecting{"recusado: " + all});
    h.hear(asr::Down{"fora: " + all});
    h.hear(asr::Provider{"motor " + all});
    h.hear(asr::LocalFailure{"modelo: " + all});
    fake.set_fault(
        fakes::Fault::status_code(200, R"({"status":"error","error":"ruim )" + all + R"("})"));
    h.send(controller::cmd::Next{});
    h.run_for(400ms);
    h.stop();
    EXPECT_EQ(h.of("asr_reconnect").at(0).at("error"), "recusado: *** *** ***");
    EXPECT_EQ(h.of("asr_down").at(0).at("error"), "fora: *** *** ***");
    EXPECT_EQ(h.of("asr_provider").at(0).at("provider"), "motor *** *** ***");
    bool manual_error = false;
    for (const auto& e : h.of("error"))
        manual_error = manual_error || e.at("msg").get<std::string>().ends_with("ruim *** *** ***");
    EXPECT_TRUE(manual_error);
    const std::string log = h.app_log();
    EXPECT_NE(log.find("modelo: *** *** ***"), std::string::npos) << log;
    for (const std::string& secret : {std::string(kToken), account, key}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        for (const auto& e : h.events)
            EXPECT_EQ(e.dump().find(secret), std::string::npos) << secret;
    }
}

TEST(ControllerHelpers, Sung) {
    controller::Session s(matcher::Engine(song::build_song({{"a b c", 1}}, false, 95),
                                          matcher::MatcherConfig{}, 1, 0.0));
    s.song_words = {"gente", "canta", "junto", "aqui"};
    EXPECT_FALSE(s.sung("a gente canta"));                                // two hits
    EXPECT_TRUE(s.sung("gente canta junto nunca"));                       // three of four
    EXPECT_FALSE(s.sung("gente canta junto um dois tres quatro cinco"));  // three of seven
    EXPECT_TRUE(s.sung("é a gente no canta pé junto"));  // short words do not count
    EXPECT_FALSE(s.sung(""));
}

TEST(ControllerHelpers, IndiceContextRulesAndDelays) {
    controller::Session s(matcher::Engine(song::build_song({{"a b c", 1}}, false, 95),
                                          matcher::MatcherConfig{}, 1, 0.0));
    EXPECT_EQ(s.indice(3, 2), (std::pair<bool, std::size_t>{false, 2}));
    s.reading_parts = {{16, 16, 50, 1, 2}, {16, 16, 50, 2, 2}, {17, 18, 40, 1, 1}};
    EXPECT_EQ(s.indice(16, 2), (std::pair<bool, std::size_t>{true, 2}));
    EXPECT_EQ(s.indice(18, 1), (std::pair<bool, std::size_t>{true, 3}));
    EXPECT_EQ(s.indice(19, 1), (std::pair<bool, std::size_t>{false, 3}));

    EXPECT_EQ(controller::contexto_asr(false, "Hino", {"A", "B"}), "Hino\nA\nB");
    EXPECT_EQ(controller::contexto_asr(true, "Hino", {"A"}), std::nullopt);

    for (auto [rule, want] : std::vector<std::pair<std::string, bool>>{{"fim_llr", true},
                                                                       {"destrava_fim", false},
                                                                       {"fim_do_slide", false},
                                                                       {"FIM_LLR", false},
                                                                       {"", false}})
        EXPECT_EQ(controller::local_delay_rule(rule), want) << rule;

    for (auto [s, ms] : std::vector<std::pair<double, uint64_t>>{
             {0.2, 0}, {0.5, 0}, {-0.4, 600}, {-0.3, 500}, {-2.0, 1500}, {-1.3, 1500}})
        EXPECT_EQ(controller::local_delay_ms(s), ms) << s;
    EXPECT_DOUBLE_EQ(controller::local_extra_delay(1.0), 0.8);
    EXPECT_DOUBLE_EQ(controller::local_extra_delay(2.5), 1.5);
    EXPECT_DOUBLE_EQ(controller::local_extra_delay(0.0), 0.0);

    EXPECT_EQ(controller::last_advance_json(std::nullopt, 3.0), nullptr);
    EXPECT_EQ(
        controller::last_advance_json(controller::LastDecision{"salto", 3, 5, 91.256, 1.0}, 3.46),
        (json{{"de", 3}, {"para", 5}, {"regra", "salto"}, {"confianca", 91.26}, {"ha_s", 2.5}}));

    EXPECT_EQ(controller::checked_add(INT64_MAX, 1), std::nullopt);
    EXPECT_EQ(controller::checked_sub(INT64_MIN, 1), std::nullopt);
    EXPECT_EQ(controller::checked_add(5, -2), 3);
    EXPECT_EQ(controller::device_debug(std::nullopt), "None");
    EXPECT_EQ(controller::device_debug("a\\b"), "Some(\"a\\\\b\")");
}

TEST(ControllerHelpers, Acompanha) {
    holyrics::Presentation song;
    song.type = "song";
    song.name = "Hino";
    EXPECT_TRUE(controller::acompanha(song, true, false));
    EXPECT_FALSE(controller::acompanha(song, false, true));
    song.type = "Song";
    EXPECT_FALSE(controller::acompanha(song, true, true));
    holyrics::Presentation verse;
    verse.type = "verse";
    verse.name = "João 3:16";
    EXPECT_FALSE(controller::acompanha(verse, true, false));
    EXPECT_TRUE(controller::acompanha(verse, false, true));
}

// ---- Preaching mode ----------------------------------------------------------------------

TEST(ControllerPreaching, StartedOnceWithBibleModeAndAudioAndStoppedAtTheEnd) {
    struct Caso {
        const char* nome;
        bool modo_biblia;
        bool audio_ok;
        bool local;
        int starts;
    };
    for (const Caso& c :
         {Caso{"bible mode and audio", true, true, true, 1}, Caso{"no audio", true, false, true, 0},
          Caso{"bible mode off", false, true, true, 0},
          Caso{"local engine off", true, true, false, 0}}) {
        fakes::HolyricsFake fake;
        Harness h;
        int starts = 0;
        std::shared_ptr<pregacao::Controle> controle;
        std::shared_ptr<audio::AudioBus> bus;
        controller::EventCallback callback;
        h.start_preaching = [&](std::shared_ptr<audio::AudioBus> b,
                                std::shared_ptr<pregacao::Controle> ctl,
                                controller::EventCallback e) {
            ++starts;
            bus = std::move(b);
            controle = std::move(ctl);
            callback = std::move(e);
        };
        auto in = h.holyrics_inputs(fake.start());
        in.modo_biblia = c.modo_biblia;
        in.asr.local = c.local;
        h.start(in, c.audio_ok);
        h.run_for(1s);
        EXPECT_EQ(starts, c.starts) << c.nome;
        if (c.starts == 0) {
            h.stop();
            continue;
        }
        EXPECT_EQ(bus, h.bus) << c.nome;
        // Its events reach the session's callback; its state shows in the status.
        callback(
            json{{"type", "pregacao"}, {"estado", "pronto"}, {"modo", "completo"}, {"erro", ""}});
        EXPECT_EQ(h.of("pregacao").size(), 1u);
        EXPECT_EQ(h.of("status").back().at("pregacao"), "carregando");
        controle->estado = pregacao::Controle::kPronto;
        h.run_for(200ms);
        EXPECT_EQ(h.of("status").back().at("pregacao"), "ouvindo");
        EXPECT_TRUE(controle->ouvindo.load());
        EXPECT_FALSE(controle->parar.load());
        h.stop();
        EXPECT_TRUE(controle->parar.load()) << c.nome;
        EXPECT_FALSE(controle->ouvindo.load()) << c.nome;
    }
}

TEST(ControllerPreaching, WithoutModelsTheStatusLeavesLoading) {
    // The real preaching mode in an empty application folder finds no model: the status
    // tells "sem_modelo" instead of "carregando" for the whole service.
    fakes::HolyricsFake fake;
    Harness h;
    testkit::ScopedEnv leitura("SAMBRIQUEL_LEITURA_MODEL", std::nullopt);
    testkit::ScopedEnv local("SAMBRIQUEL_LOCAL_MODEL", std::nullopt);
    auto in = h.holyrics_inputs(fake.start());
    in.modo_biblia = true;
    in.asr.local = true;
    h.start(in);
    const bool sem_modelo = testkit::LiveSession::wait_until(
        [&] { return !h.of("pregacao").empty(); }, std::chrono::seconds(20));
    ASSERT_TRUE(sem_modelo);
    EXPECT_EQ(h.of("pregacao").front(),
              (json{{"type", "pregacao"}, {"estado", "sem_modelo"}, {"erro", ""}}));
    h.run_for(200ms);
    EXPECT_EQ(h.of("status").back().at("pregacao"), "sem_modelo");
    h.stop();
}

}  // namespace
