// The live session following Bible passages, in virtual time, against the fake
// presentation programs and a small Bible store: the reading slides, the walk to a
// reading slide, the failures of a passage, and the Bible mode, permission and verse
// projection tasks.
#include <gtest/gtest.h>

#include <limits>

#include "bible/biblia.hpp"
#include "fakes/holyrics_fake.hpp"
#include "fakes/propresenter_fake.hpp"
#include "listening/modelos.hpp"
#include "scripture/pregacao.hpp"
#include "session/controller_leitura.hpp"
#include "unit/clients/leitura_fixture.hpp"
#include "unit/session/controller_harness.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testkit::Harness;
using testkit::kToken;
namespace lf = leitura_fixture;

const std::string kInfoMotor =
    "A leitura da Bíblia usa o motor deste computador; ele não está disponível agora.";

// Holyrics shows João 3:16 (cut in two), 17 and 18, with its own slide numbers.
fakes::HolyricsPresentation passage() {
    return fakes::HolyricsPresentation::passage("p1", "João 3", {{16, 2}, {17, 1}, {18, 1}},
                                                lf::proprio(16));
}

struct Reading {
    fakes::HolyricsFake fake;
    Harness h;
    std::vector<controller::EventCallback> preaching;  // the callbacks handed to it

    explicit Reading(bool store = true, const std::function<void(controller::Inputs&)>& adjust = {},
                     const std::function<void(fakes::HolyricsFake&)>& before = {}) {
        if (store) lf::instalar(h.home);
        fake.add_token_with_all(kToken);
        if (before) before(fake);
        auto in = h.holyrics_inputs(fake.start());
        in.modo_biblia = true;
        in.asr.local = true;
        if (adjust) adjust(in);
        h.start_preaching = [this](auto, auto, controller::EventCallback e) {
            preaching.push_back(std::move(e));
        };
        h.start(in);
    }

    void decide(int64_t from, int64_t to) {
        h.hear(asr::TrackerDecision{
            matcher::Decision{.heard = "", .rule = "fim_llr", .from = from, .to = to}});
    }
};

std::vector<std::string> rotulos(const json& start) {
    std::vector<std::string> out;
    for (const auto& s : start.at("slides")) out.push_back(s.at("rotulo"));
    return out;
}

// ---- A passage followed slide by slide ---------------------------------------------

TEST(ControllerReading, HolyricsPassageFollowedSlideBySlide) {
    Reading r;
    auto& [fake, h, preaching] = r;
    fake.set_presentation(passage());
    h.run_for(400ms);
    const auto starts = h.of("song_start");
    ASSERT_EQ(starts.size(), 1u) << h.app_log();
    const json& start = starts[0];
    EXPECT_EQ(start.at("leitura"), true);
    EXPECT_EQ(start.at("name"), "João 3");
    EXPECT_EQ(start.at("slide"), 1);
    EXPECT_EQ(start.at("total"), 4);
    EXPECT_EQ(rotulos(start), (std::vector<std::string>{"16 (1/2)", "16 (2/2)", "17", "18"}));

    // The cut was worked out from Holyrics' own slide number and goes to the settings.
    const auto corte = h.of("leitura_corte");
    ASSERT_EQ(corte.size(), 1u);
    EXPECT_EQ(corte[0].at("limite"), 100);
    EXPECT_EQ(h.of("leitura_versao"),
              (std::vector<json>{{{"type", "leitura_versao"}, {"versao", "ARA"}, {"aba", "ARA"}}}));
    // The local recogniser serves the passage in reading mode, without a context.
    ASSERT_EQ(h.local_starts, 1);
    EXPECT_TRUE(h.local_inputs[0].control->reading.load());
    EXPECT_FALSE(h.local_inputs[0].config.context);

    // One slide forward: one step; two slides forward: two steps, each checked.
    r.decide(1, 2);
    h.run_for(1s);
    EXPECT_EQ(fake.presentation()->index, 1u);
    r.decide(2, 4);
    h.run_for(2s);
    EXPECT_EQ(fake.presentation()->index, 3u);
    const auto executed = h.of("executed");
    ASSERT_EQ(executed.size(), 2u);
    EXPECT_EQ(executed[0].at("to"), 2);
    EXPECT_EQ(executed[1].at("to"), 4);
    EXPECT_EQ(fake.requests_to("/api/ActionNext").size(), 3u);
    EXPECT_TRUE(fake.requests_to("/api/ActionGoToIndex").empty());
    EXPECT_NE(h.app_log().find("leitura: 2→4 em 2 passos"), std::string::npos);

    // The operator steps back on Holyrics: the passage follows to reading slide 2.
    auto p = fake.presentation();
    p->index = 1;
    fake.set_presentation(p);
    h.run_for(3s);
    EXPECT_EQ(h.of("operator"), (std::vector<json>{{{"type", "operator"}, {"slide", 2}}}));
    h.stop();
}

// The version on Holyrics changes to one without text: the passage ends, fails to start
// again with its own information, and starts again once the version is back, with the
// cut stored by the first start.
TEST(ControllerReading, VersionChangeRestartsThePassage) {
    Reading r;
    auto& [fake, h, preaching] = r;
    fake.set_presentation(passage());
    h.run_for(400ms);
    ASSERT_EQ(h.of("song_start").size(), 1u);

    fake.set_bible_settings(json{{"tab_version_1", "pt_kjf"}, {"show_x_verses", 1}});
    h.run_for(5s);
    const auto stops = h.of("song_stop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].at("reason"), "versão trocada no Holyrics");
    const auto failed = h.of("leitura_falhou");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].at("motivo"), "versao_sem_texto");
    EXPECT_EQ(failed[0].at("arquivo"), "dados");
    EXPECT_EQ(failed[0].at("versoes"), 1);
    EXPECT_EQ(h.of("info").back().at("msg"),
              "A leitura acompanhada não está disponível para a versão que está no Holyrics. "
              "Passe os versículos pelo Holyrics, como de costume.");
    EXPECT_NE(h.app_log().find("leitura: versão trocada no Holyrics (ARA → )"), std::string::npos);

    fake.set_bible_settings(json{{"tab_version_1", "ARA"}, {"show_x_verses", 1}});
    h.run_for(31s);
    EXPECT_EQ(h.of("song_start").size(), 2u);
    EXPECT_EQ(h.of("leitura_corte").size(), 1u);  // found again, equal to the stored one
    EXPECT_NE(
        h.app_log().find(" (guardado " +
                         std::to_string(uint64_t(h.of("leitura_corte")[0].at("limite"))) + ")"),
        std::string::npos);
    h.stop();
}

// Without a Bible store: one failure event and one information, the start retried every
// 30 s without repeating them.
TEST(ControllerReading, NoBibleStore) {
    Reading r(false);
    auto& [fake, h, preaching] = r;
    fake.set_presentation(
        fakes::HolyricsPresentation::passage("p2", "Marcos 4", {{1, 1}, {2, 1}}, 900));
    h.run_for(65s);
    EXPECT_TRUE(h.of("song_start").empty());
    EXPECT_EQ(h.of("troca_musica").size(), 3u);
    const auto failed = h.of("leitura_falhou");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], (json{{"type", "leitura_falhou"},
                               {"motivo", "sem_texto_no_arquivo"},
                               {"pronto", false},
                               {"arquivo", "nenhum"},
                               {"tamanho", 0},
                               {"versoes", 0}}));
    EXPECT_EQ(
        h.of("info"),
        (std::vector<json>{{{"type", "info"}, {"msg", biblia::mensagem_leitura_baixando()}}}));
    EXPECT_NE(h.app_log().find("leitura: sem o texto de Marcos 4:1 na versão ARA"),
              std::string::npos);
    // Ten minutes later the same failure is reported again.
    h.run_for(600s);
    EXPECT_EQ(h.of("leitura_falhou").size(), 2u);
    h.stop();
}

// A reading without its files says that they are coming only while a download will bring
// them: not when they cannot be checked, nor after the download gave up.
TEST(ControllerReading, WithoutItsFilesTheInformationFollowsTheDownload) {
    struct Caso {
        json estado;  // the reading package's published download state
        std::string msg;
    };
    const std::vector<Caso> casos = {
        {{{"estado", "erro"}, {"erro", "x"}, {"motivo", "sem_digesto"}},
         biblia::mensagem_leitura_sem_conferir()},
        {{{"estado", "erro"}, {"erro", "x"}}, biblia::mensagem_leitura_nao_baixou()},
        {{{"estado", "erro"}, {"erro", "x"}, {"motivo", "tenta_de_novo"}},
         biblia::mensagem_leitura_baixando()},
        {{{"estado", "baixando"}, {"baixado", 0}, {"total", 10}},
         biblia::mensagem_leitura_baixando()},
    };
    Reading r(false);
    auto& [fake, h, preaching] = r;
    for (std::size_t i = 0; i < casos.size(); ++i) {
        modelos::publicar_estado({}, "leitura", casos[i].estado);
        fake.set_presentation(fakes::HolyricsPresentation::passage(
            "p" + std::to_string(i), "Marcos " + std::to_string(i + 1), {{1, 1}, {2, 1}}, 900));
        h.run_for(5s);
        const auto infos = h.of("info");
        ASSERT_EQ(infos.size(), i + 1) << i;
        EXPECT_EQ(infos[i]["msg"], casos[i].msg) << i;
    }
    h.stop();
}

TEST(ControllerReading, LastFailureIsReportedOncePer600s) {
    const auto t0 = rt::Clock::time_point{} + std::chrono::hours(1000);
    struct Passo {
        const char* nome;
        std::chrono::seconds at;
        bool relata;
    };
    for (const Passo& p : {Passo{"Atos 2:1", 0s, true}, Passo{"Atos 2:1", 599s, false},
                           Passo{"Atos 9:1", 600s, true}, Passo{"Atos 2:1", 601s, true},
                           Passo{"Atos 2:1", 1201s, true}})
        EXPECT_EQ(controller::falha_a_relatar(p.nome, t0 + p.at), p.relata)
            << p.nome << " at " << p.at.count();
}

TEST(ControllerReading, FailureMotivos) {
    struct Caso {
        const char* reason;
        const char* motivo;
    };
    for (const Caso& c : {Caso{"sem texto para a versão KJF", "versao_sem_texto"},
                          Caso{"sem o texto de João 5:1 na versão ARA", "sem_texto_no_arquivo"},
                          Caso{"não reconheci a referência \"x\"", "referencia"},
                          Caso{"o token do Holyrics ainda não tem a permissão \"X\"", "permissao"},
                          Caso{"IdentifyVerseReferences: sem resposta", "outro"}})
        EXPECT_EQ(controller::motivo_leitura(c.reason), c.motivo) << c.reason;
}

// The passage of passage() under a name that is no reference: Holyrics identifies it.
fakes::HolyricsPresentation named_passage(fakes::HolyricsFake& fake) {
    auto p = passage();
    for (auto& slide : p.slides) slide.name = "Leitura do dia";
    fake.set_references(
        "Leitura do dia",
        json::array(
            {json{{"verses", json::array({{{"book", 43}, {"chapter", 3}, {"verse", 16}}})}}}));
    return p;
}

// The reading slides' labels of a passage started while Holyrics answers throughout.
std::vector<std::string> labels_when_answered(bool named) {
    Reading r;
    r.fake.set_presentation(named ? named_passage(r.fake) : passage());
    r.h.run_for(400ms);
    const auto starts = r.h.of("song_start");
    EXPECT_EQ(starts.size(), 1u);
    r.h.stop();
    return starts.empty() ? std::vector<std::string>{} : rotulos(starts[0]);
}

// Holyrics stops answering at some request of a passage's start. The passage is no less
// followable for that: nothing says it failed, nothing is built on settings that did not
// come, and it starts as soon as Holyrics answers again, as it would have without the
// outage.
TEST(ControllerReading, PassageProjectedAsHolyricsStopsAnsweringStartsWhenItAnswers) {
    ASSERT_EQ(labels_when_answered(false),
              (std::vector<std::string>{"16 (1/2)", "16 (2/2)", "17", "18"}));
    struct Caso {
        const char* nome;
        std::size_t answered;  // requests answered from the poll that sees the passage on
        bool named;            // a name that is no reference
    };
    for (const Caso& c : {Caso{"the read of its slides", 1, false},
                          Caso{"the read logged before building it", 2, false},
                          Caso{"the Bible settings", 3, false},
                          Caso{"the reference of a passage named otherwise", 3, true}}) {
        SCOPED_TRACE(c.nome);
        Reading r;
        auto& [fake, h, preaching] = r;
        h.run_for(400ms);
        auto down = fakes::Fault::close_without_reply();
        down.spare = c.answered;
        fake.set_fault(down);
        fake.set_presentation(c.named ? named_passage(fake) : passage());
        h.run_for(20s);
        EXPECT_TRUE(h.of("song_start").empty());
        EXPECT_TRUE(h.of("leitura_falhou").empty());
        EXPECT_TRUE(h.of("info").empty());
        const auto problems = h.of("holyrics_problem");
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].at("kind"), "offline");

        fake.clear_faults();
        const double back = h.session_time();
        while (h.of("song_start").empty() && h.session_time() - back < 40.0) h.run_for(100ms);
        EXPECT_LE(h.session_time() - back, 2.0);
        const auto starts = h.of("song_start");
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(rotulos(starts[0]), labels_when_answered(c.named));
        EXPECT_TRUE(h.of("song_stop").empty());
        EXPECT_TRUE(h.of("leitura_falhou").empty());
        h.stop();
    }
}

// A Holyrics that answers the polls but never identifies one passage's reference cannot
// give that passage: after a second try it waits 30 s between tries, as a passage that
// cannot be followed does, instead of being tried at every poll.
TEST(ControllerReading, PassageWhoseReferenceNeverComesIsHeldAfterTwoTries) {
    Reading r;
    auto& [fake, h, preaching] = r;
    h.run_for(400ms);
    fake.set_fault(fakes::Fault::close_without_reply("/api/IdentifyVerseReferences"));
    fake.set_presentation(named_passage(fake));
    h.run_for(25s);
    EXPECT_EQ(h.of("troca_musica").size(), 2u);
    h.run_for(10s);
    EXPECT_EQ(h.of("troca_musica").size(), 3u);
    EXPECT_TRUE(h.of("song_start").empty());
    EXPECT_EQ(h.of("status").back().at("holyrics"), "ok");
    h.stop();
    EXPECT_NE(h.app_log().find("não começou, sem resposta do Holyrics"), std::string::npos);
    EXPECT_NE(h.app_log().find("tenta de novo em 30 s"), std::string::npos);
}

// ---- Learning the cut from a jump -----------------------------------------------------

// A passage João 3:16-19 started with no cut, at Holyrics' own slide 18.
controller::Session uncut_passage() {
    std::vector<song::Slide> slides;
    for (int64_t i = 1; i <= 4; ++i) slides.push_back({"verso " + std::to_string(i), i});
    controller::Session s(
        matcher::Engine(song::build_song(slides, false, 0.9), matcher::MatcherConfig{}, 1, 0.0));
    s.is_reading = true;
    s.reading_version = "ARA";
    s.reading_ref = std::make_pair(uint64_t{43}, uint64_t{3});
    s.reading_seen = std::make_pair(int64_t{16}, int64_t{18});
    for (uint64_t v = 16; v <= 19; ++v) s.reading_parts.push_back({v, v, 30, 1, 1});
    return s;
}

TEST(ControllerReading, CutLearnedFromAJump) {
    testkit::ScopedAppHome home;
    lf::instalar(home);
    // Verse 17 shows two slides after verse 16: 16 is cut in two.
    controller::Session s = uncut_passage();
    const auto limite = s.aprender_corte(17, 20);
    ASSERT_TRUE(limite);
    EXPECT_EQ(biblia::partes_holyrics(lf::kLongo, *limite).size(), 2u);
    EXPECT_EQ(*limite, s.cut_candidates.front());
    for (uint64_t c : s.cut_candidates)
        EXPECT_EQ(biblia::partes_holyrics(lf::kLongo, c).size(), 2u) << c;

    // Nothing to learn: already found, not past the start, a song, or parts that match.
    struct Caso {
        const char* nome;
        std::function<void(controller::Session&)> ajuste;
        int64_t verso, proprio;
    };
    const std::vector<Caso> casos = {
        {"cut found at the start", [](auto& x) { x.cut_discovered = true; }, 17, 20},
        {"verse at the start", [](auto&) {}, 16, 19},
        {"a song", [](auto& x) { x.reading_ref.reset(); }, 17, 20},
        {"one slide per verse, as built", [](auto&) {}, 17, 19},
        {"own slide number below the start", [](auto&) {}, 17, std::numeric_limits<int64_t>::min()},
    };
    for (const Caso& c : casos) {
        controller::Session x = uncut_passage();
        c.ajuste(x);
        EXPECT_FALSE(x.aprender_corte(c.verso, c.proprio)) << c.nome;
    }
    controller::Session same = uncut_passage();
    same.aprender_corte(17, 19);  // no cut: the parts already match
    EXPECT_FALSE(same.cut_candidates.empty());
    EXPECT_EQ(same.cut_candidates.front(), 0u);
}

// ---- ProPresenter -------------------------------------------------------------------

fakes::ProPresentation pro_psalm() {
    fakes::ProPresentation p{.uuid = "u-23", .name = "Salmo 23", .groups = {}, .index = 0};
    p.groups.push_back({.name = "Salmo",
                        .slides = {{"O Senhor\né meu pastor e nada me faltará"},
                                   {"Deitar-me faz em verdes pastos"}}});
    return p;
}

TEST(ControllerReading, ProPresenterPassageIsRewrapped) {
    fakes::ProPresenterFake fake;
    Harness h;
    controller::Inputs in;
    in.projetor = "propresenter";
    in.port = fake.start();
    in.asr.local = true;
    h.start(in);
    fake.set_presentation(pro_psalm());
    h.run_for(400ms);
    const auto starts = h.of("song_start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].at("leitura"), true);
    EXPECT_EQ(starts[0].at("name"), "Salmo 23");
    EXPECT_EQ(starts[0].at("slides")[0].at("text"), "O Senhor é meu pastor\ne nada me faltará");
    EXPECT_EQ(rotulos(starts[0]), (std::vector<std::string>{"1", "2"}));
    ASSERT_EQ(h.local_starts, 1);
    EXPECT_TRUE(h.local_inputs[0].control->reading.load());
    EXPECT_TRUE(h.of("leitura_versao").empty());
    h.stop();
}

// With the local engine off a passage cannot be followed: the operator is told, once per
// start attempt, and attempts come 30 s apart.
TEST(ControllerReading, PassageWithoutTheLocalEngineSaysSo) {
    fakes::ProPresenterFake fake;
    Harness h;
    controller::Inputs in;
    in.projetor = "propresenter";
    in.port = fake.start();
    in.asr.local = false;
    h.start(in);
    fake.set_presentation(pro_psalm());
    h.run_for(65s);
    EXPECT_TRUE(h.of("song_start").empty());
    EXPECT_EQ(h.of("troca_musica").size(), 3u);
    const auto infos = h.of("info");
    ASSERT_EQ(infos.size(), 3u);
    for (const auto& i : infos) EXPECT_EQ(i.at("msg"), kInfoMotor);
    EXPECT_EQ(h.cloud_starts, 0);
    h.stop();
}

// ---- The walk and its faults ----------------------------------------------------------

// A newer decision while a walk is under way: the older walk stops before its next step
// instead of taking the screen on to its own target.
TEST(ControllerReading, NewerMoveStopsAnOlderWalk) {
    Reading r;
    auto& [fake, h, preaching] = r;
    fake.set_presentation(passage());
    h.run_for(400ms);
    ASSERT_EQ(h.of("song_start").size(), 1u);
    r.decide(1, 4);  // first step sent, now waiting to see it
    r.decide(1, 2);
    h.run_for(3s);
    EXPECT_EQ(fake.presentation()->index, 1u);
    EXPECT_EQ(fake.requests_to("/api/ActionNext").size(), 1u);
    EXPECT_TRUE(fake.requests_to("/api/ActionPrevious").empty());
    const auto executed = h.of("executed");
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].at("to"), 2);
    EXPECT_TRUE(h.of("error").empty());
    h.stop();
}

// A walk that cannot reach its target is a failed move, not an executed one.
TEST(ControllerReading, WalkThatGivesUpIsAFailure) {
    struct Caso {
        const char* nome;
        std::function<void(fakes::HolyricsFake&)> depois;
        std::chrono::seconds espera;
    };
    const std::vector<Caso> casos = {
        {"Holyrics never reaches it",
         [](fakes::HolyricsFake& f) {
             // Same passage, own numbers shifted: the own target is never on screen.
             auto p = fakes::HolyricsPresentation::passage("p1", "João 3",
                                                           {{16, 2}, {17, 1}, {18, 1}}, 5000);
             f.set_presentation(p);
         },
         30s},
        {"nothing on screen any more",
         [](fakes::HolyricsFake& f) { f.set_presentation(std::nullopt); }, 1s},
    };
    for (const Caso& c : casos) {
        Reading r;
        auto& [fake, h, preaching] = r;
        fake.set_presentation(passage());
        h.run_for(400ms);
        ASSERT_EQ(h.of("song_start").size(), 1u) << c.nome;
        c.depois(fake);
        r.decide(1, 3);
        h.run_for(c.espera);
        EXPECT_TRUE(h.of("executed").empty()) << c.nome;
        const auto errors = h.of("error");
        ASSERT_FALSE(errors.empty()) << c.nome;
        EXPECT_TRUE(errors[0].at("msg").get<std::string>().starts_with(
            "Não foi possível trocar para o slide 3: "))
            << c.nome << ": " << errors[0];
        h.stop();
    }
}

// Holyrics' own slide numbers at the ends of the 64-bit range: positions that do not fit
// are no position, not a wrapped one.
TEST(ControllerReading, ExtremeOwnSlideNumbersAreNoPosition) {
    Reading r;
    auto& [fake, h, preaching] = r;
    fake.set_presentation(passage());
    h.run_for(400ms);
    ASSERT_EQ(h.of("song_start").size(), 1u);
    for (int64_t own :
         {std::numeric_limits<int64_t>::max() - 4, std::numeric_limits<int64_t>::min() + 1}) {
        fake.set_presentation(
            fakes::HolyricsPresentation::passage("p1", "João 3", {{16, 2}, {17, 1}, {18, 1}}, own));
        h.run_for(3s);  // past the hold-off of the move before
        r.decide(1, 2);
        h.run_for(1s);
    }
    EXPECT_TRUE(h.of("operator").empty());
    h.stop();
}

// ---- Verse projection ---------------------------------------------------------------

TEST(ControllerVerse, ProjectionWithAndWithoutTheStore) {
    struct Caso {
        const char* nome;
        bool store;
        std::vector<std::string> ids;
    };
    for (const Caso& c : {Caso{"with the store: the rest of the chapter",
                               true,
                               {"43003016", "43003017", "43003018", "43003019", "43003020"}},
                          Caso{"without: the cited verse only", false, {"43003016"}}}) {
        Reading r(c.store, [](controller::Inputs& in) { in.modo_biblia = false; });
        auto& [fake, h, preaching] = r;
        h.send(controller::cmd::ProjectVerse{43, 3, 16});
        h.run_for(100ms);
        EXPECT_EQ(fake.shown_verses(), c.ids) << c.nome;
        EXPECT_EQ(h.of("citacao_projetada"),
                  (std::vector<json>{
                      {{"type", "citacao_projetada"}, {"livro", 43}, {"cap", 3}, {"verso", 16}}}))
            << c.nome;
        h.stop();
    }
}

TEST(ControllerVerse, RefusedTwiceGivesThePermissionInstruction) {
    Reading r(true, [](controller::Inputs& in) { in.modo_biblia = false; });
    auto& [fake, h, preaching] = r;
    fake.add_token(kToken, {"GetCurrentPresentation"});
    h.send(controller::cmd::ProjectVerse{43, 3, 16});
    h.run_for(100ms);
    EXPECT_EQ(fake.requests_to("/api/ShowVerse").size(), 2u);
    const auto errors = h.of("error");
    ASSERT_EQ(errors.size(), 1u);
    const std::string msg = errors[0].at("msg");
    EXPECT_TRUE(msg.starts_with("Não consegui projetar o versículo: ")) << msg;
    EXPECT_NE(msg.find("permissão \"ShowVerse\""), std::string::npos) << msg;
    EXPECT_EQ(msg.find(kToken), std::string::npos);
    EXPECT_TRUE(h.of("citacao_projetada").empty());
    h.stop();
}

// ---- Permission task -----------------------------------------------------------------

TEST(ControllerPermissions, ReportedOnceAndRecheckedUntilGranted) {
    fakes::HolyricsFake fake;
    Harness h;
    fake.add_token(kToken, {"GetCurrentPresentation", "ShowVerse", "GetBibleSettings"});
    auto in = h.holyrics_inputs(fake.start());
    in.modo_biblia = true;
    h.start_preaching = [](auto, auto, auto) {};
    h.start(in);
    h.run_for(40s);
    auto reported = h.of("holyrics_permissao");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], (json{{"type", "holyrics_permissao"},
                                 {"faltam", {"SetBibleSettings", "GetBibleVersionsV2"}},
                                 {"pedido", "pending"}}));
    EXPECT_EQ(fake.requests_to("/api/CheckPermissions").size(), 3u);  // at 0, 15 and 30 s
    EXPECT_NE(h.app_log().find("Holyrics: permissões da Bíblia que faltam [\"SetBibleSettings\", "
                               "\"GetBibleVersionsV2\"] (pedido: pending)"),
              std::string::npos);

    fake.approve_pending(kToken);
    h.run_for(15s);
    reported = h.of("holyrics_permissao");
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[1],
              (json{{"type", "holyrics_permissao"}, {"faltam", json::array()}, {"pedido", ""}}));
    const auto checks = fake.requests_to("/api/CheckPermissions").size();
    h.run_for(60s);
    EXPECT_EQ(fake.requests_to("/api/CheckPermissions").size(), checks);
    h.stop();
}

TEST(ControllerPermissions, NotAskedOfProPresenterNorWithoutBibleMode) {
    {
        fakes::HolyricsFake fake;
        Harness h;
        fake.add_token(kToken, {"GetCurrentPresentation"});
        h.start(h.holyrics_inputs(fake.start()));  // Bible mode off
        h.run_for(20s);
        EXPECT_TRUE(fake.requests_to("/api/CheckPermissions").empty());
        EXPECT_TRUE(h.of("holyrics_permissao").empty());
        h.stop();
    }
}

// ---- Bible mode: the version on screen and the citations -----------------------------

TEST(ControllerBibleMode, CitationsCarryTheVersionOnScreenAndTheVerse) {
    struct Caso {
        const char* nome;
        json settings;  // null: Holyrics refuses to give them
        std::string versao;
        json texto;
        json verso1;
    };
    for (const Caso& c :
         {Caso{"ARA on Holyrics", json{{"tab_version_1", "pt_ara"}}, "ARA", lf::kLongo,
               lf::curto(1)},
          Caso{"a version without text", json{{"tab_version_1", "KJF"}}, "", nullptr, nullptr},
          Caso{"settings refused", nullptr, "ARA", lf::kLongo, lf::curto(1)}}) {
        Reading r(true, {}, [&](fakes::HolyricsFake& f) {
            if (c.settings.is_null())
                f.add_token(kToken, {"GetCurrentPresentation"});
            else
                f.set_bible_settings(c.settings);
        });
        auto& [fake, h, preaching] = r;
        h.run_for(100ms);
        ASSERT_EQ(preaching.size(), 1u) << c.nome;
        preaching[0](json{{"type", "citacao"},
                          {"referencia", "João 3:16"},
                          {"n_livro", 43},
                          {"cap", 3},
                          {"verso", 16}});
        preaching[0](json{{"type", "citacao"}, {"n_livro", 43}, {"cap", 1}, {"verso", nullptr}});
        const json state{{"type", "pregacao"}, {"estado", "pronto"}};
        preaching[0](state);
        const auto cits = h.of("citacao");
        ASSERT_EQ(cits.size(), 2u) << c.nome;
        EXPECT_EQ(cits[0].at("versao"), c.versao) << c.nome;
        EXPECT_EQ(cits[0].at("pode_projetar"), true) << c.nome;
        EXPECT_EQ(cits[0].at("texto"), c.texto) << c.nome;
        EXPECT_EQ(cits[0].at("referencia"), "João 3:16") << c.nome;
        // A citation without a verse gets verse 1's text and keeps its null verse.
        EXPECT_TRUE(cits[1].at("verso").is_null()) << c.nome;
        EXPECT_EQ(cits[1].at("texto"), c.verso1) << c.nome;
        EXPECT_EQ(h.of("pregacao"), std::vector<json>{state}) << c.nome;
        h.stop();
    }
}

TEST(ControllerBibleMode, ProPresenterCannotProjectAndNeedsTheLocalEngine) {
    for (const bool local : {true, false}) {
        fakes::ProPresenterFake fake;
        Harness h;
        lf::instalar(h.home);
        std::vector<controller::EventCallback> preaching;
        h.start_preaching = [&](auto, auto, controller::EventCallback e) {
            preaching.push_back(std::move(e));
        };
        controller::Inputs in;
        in.projetor = "propresenter";
        in.port = fake.start();
        in.asr.local = local;
        h.start(in);
        h.run_for(100ms);
        if (!local) {
            EXPECT_TRUE(preaching.empty());
            h.stop();
            continue;
        }
        ASSERT_EQ(preaching.size(), 1u);
        preaching[0](json{{"type", "citacao"}, {"n_livro", 43}, {"cap", 3}, {"verso", 16}});
        const auto cits = h.of("citacao");
        ASSERT_EQ(cits.size(), 1u);
        EXPECT_EQ(cits[0].at("versao"), "ARA");
        EXPECT_EQ(cits[0].at("pode_projetar"), false);
        EXPECT_EQ(cits[0].at("texto"), lf::kLongo);
        h.stop();
    }
}

}  // namespace
