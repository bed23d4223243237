// The service-assembly commands through the dispatcher, against the fake Holyrics
// and ProPresenter: the library read and search, the analysis with first lyric
// lines, sending the list, and the failure replies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>

#include "clients/holyrics_limites.hpp"
#include "despacho.hpp"
#include "fakes/holyrics_fake.hpp"
#include "fakes/propresenter_fake.hpp"
#include "shell/app/app.hpp"
#include "shell/app/montar_culto.hpp"
#include "testkit.hpp"

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

class MontarTest : public ::testing::Test {
  protected:
    MontarTest() {
        holy.add_token_with_all("tk");
        holy.start();
        pro.start();
        usar_holyrics("tk");
        app = app::App{state, std::make_shared<testkit::SemJanelas>(), &runtime, {}};
        std::lock_guard lock(app::BIBLIOTECA_LIDA().mutex);
        app::BIBLIOTECA_LIDA().musicas.clear();
    }

    void usar_holyrics(std::string token) {
        std::lock_guard lock(state->settings_mutex);
        state->settings.projetor = "holyrics";
        state->settings.host = "127.0.0.1";
        state->settings.port = holy.port();
        state->settings.token = std::move(token);
    }
    void usar_propresenter(uint16_t porta = 0) {
        std::lock_guard lock(state->settings_mutex);
        state->settings.projetor = "ProPresenter";
        state->settings.host = "127.0.0.1";
        state->settings.port = porta ? porta : pro.port();
    }

    // {"ok": value} or {"erro": text}, waiting for asynchronous commands.
    Json call(std::string name, Json args = Json::object()) {
        Json r = testkit::despachar(app, std::move(name), std::move(args), 15s);
        EXPECT_FALSE(r.contains("desconhecido"));
        return r;
    }
    Json ok(std::string name, Json args = Json::object()) {
        const Json r = call(name, std::move(args));
        EXPECT_TRUE(r.contains("ok")) << name << " " << r;
        return r.value("ok", Json());
    }

    std::string log_text() {
        std::ifstream in(settings::app_dir() / "sambriquel.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool no_log(std::string_view trecho) { return log_text().find(trecho) != std::string::npos; }

    std::vector<montar::Musica> biblioteca() {
        std::lock_guard lock(app::BIBLIOTECA_LIDA().mutex);
        return app::BIBLIOTECA_LIDA().musicas;
    }

    testkit::ScopedAppHome home;
    fakes::HolyricsFake holy;
    fakes::ProPresenterFake pro;
    rt::Runtime runtime{{.threads = 2, .blocking_threads = 2}};
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
    app::App app;
};

// ---- Failure replies ------------------------------------------------------------------

TEST(PresenterErrorMessage, SentenceByKindAndProgram) {
    using holyrics::HolyricsError;
    struct Caso {
        HolyricsError erro;
        bool pro;
        const char* kind;
        const char* frase;
    };
    const Caso casos[] = {
        {HolyricsError::network("GetSongs: x"), false, "offline",
         "Não consegui falar com o Holyrics. Confira se ele está aberto e conectado em "
         "Configurações."},
        {HolyricsError::network("/v1/libraries: x"), true, "offline",
         "Não consegui falar com o ProPresenter. Confira se ele está aberto e conectado em "
         "Configurações."},
        {HolyricsError::api("GetSongs: invalid token"), true, "token",
         "O token do Holyrics não vale mais. Confira em Configurações."},
        {HolyricsError::api("AddToPlaylist: Permission denied"), false, "permission",
         "O Holyrics não deu permissão. Clique em Permitir no Holyrics e tente de novo."},
        {HolyricsError::api("AddToPlaylist: invalid parameter"), false, "api",
         "O Holyrics recusou o pedido. Nada foi mudado na lista."},
        {HolyricsError::api("/v1/libraries: o ProPresenter respondeu 500"), true, "api",
         "O ProPresenter não aceitou montar a playlist. Nada foi mudado; monte por lá desta "
         "vez."},
        // An answer beyond the size read refused nothing: what was sent may be there.
        {holyrics::grande_demais("AddToPlaylist"), false, "api",
         "A resposta do Holyrics veio grande demais: o Sambriquel não lê uma resposta desse "
         "tamanho. Confira no Holyrics o que chegou antes de enviar de novo."},
        {holyrics::grande_demais("/v1/playlist/p1"), true, "api",
         "A resposta do ProPresenter veio grande demais: o Sambriquel não lê uma resposta "
         "desse tamanho. Confira no ProPresenter o que chegou antes de enviar de novo."},
    };
    for (const auto& c : casos)
        EXPECT_EQ(app::presenter_error_message(c.erro, c.pro),
                  (Json{{"ok", false}, {"kind", c.kind}, {"error", c.frase}}))
            << c.erro.message();
    // A reply that began and did not finish in time: the program is there, too slow, and
    // the request may have been done.
    for (const bool pro : {false, true}) {
        const std::string programa = pro ? "ProPresenter" : "Holyrics";
        EXPECT_EQ(app::presenter_error_message(
                      HolyricsError::network(std::string(pro ? "/v1/playlists" : "AddToPlaylist") +
                                             ": a resposta não chegou inteira a tempo"),
                      pro),
                  (Json{{"ok", false},
                        {"kind", "offline"},
                        {"lenta", true},
                        {"error", "O " + programa +
                                      " começou a responder, mas a resposta não chegou inteira "
                                      "a tempo: ele está respondendo devagar demais. Confira no " +
                                      programa + " o que chegou antes de enviar de novo."}}));
    }
}

TEST(SegmentoDeCaminho, AUuidStaysOneSegment) {
    EXPECT_EQ(app::segmento_de_caminho("a1-B2_c.d~"), "a1-B2_c.d~");
    EXPECT_EQ(app::segmento_de_caminho("x/../y?z#w"), "x%2F..%2Fy%3Fz%23w");
    EXPECT_EQ(app::segmento_de_caminho(".."), "%2E%2E");
    EXPECT_EQ(app::segmento_de_caminho("."), "%2E");
}

// ---- Library ----------------------------------------------------------------------------

constexpr const char* LEITURA_FALHOU_HOLYRICS =
    "Não consegui ler a biblioteca de músicas do Holyrics. Tente de novo; se continuar, "
    "confira a conexão em Configurações.";
constexpr const char* LEITURA_FALHOU_PROPRESENTER =
    "Não consegui ler a biblioteca de músicas do ProPresenter. Tente de novo; se continuar, "
    "confira a conexão em Configurações.";

TEST_F(MontarTest, HolyricsLibraryReadWithItsFields) {
    holy.add_song(
        fakes::HolyricsSong{"7", "Santo", "", "Autor", std::string(70, 'n'), "G", false, {}});
    holy.add_song(fakes::HolyricsSong{"8", "  ", "x", "", "", "", false, {}});
    holy.add_song(fakes::HolyricsSong{"9", "Velha", "", "", "", "", true, {}});
    holy.add_song(fakes::HolyricsSong{"", "Tremenda", "Grupo", "", "", "", false, {}});
    // Backgrounds read before belong to the program as it was: a new read forgets them.
    state->fundos.emplace();
    EXPECT_EQ(ok("montar_biblioteca"),
              (Json{{"ok", true}, {"musicas", 2}, {"projetor", "holyrics"}}));
    const std::vector<montar::Musica> esperado = {
        {"7", "Santo", "Autor", std::string(60, 'n') + " · tom G"}, {"", "Tremenda", "Grupo", ""}};
    EXPECT_EQ(biblioteca(), esperado);
    const auto pedido = Json::parse(holy.requests_to("/api/GetSongs").at(0).body);
    EXPECT_EQ(pedido, (Json{{"fields", "id,title,artist,author,note,key"}}));
    EXPECT_TRUE(no_log("montar culto: biblioteca com 2 músicas"));
    EXPECT_FALSE(state->fundos.has_value());
}

TEST_F(MontarTest, MissingPermissionsAreReportedAndTheLibraryKept) {
    holy.add_song(fakes::HolyricsSong{"1", "Santo", "", "", "", "", false, {}});
    ok("montar_biblioteca");
    holy.add_token("novo", {"GetSongs"});
    holy.set_request_status("aguardando");
    usar_holyrics("novo");
    EXPECT_EQ(ok("montar_biblioteca"), (Json{{"ok", false},
                                             {"kind", "permission"},
                                             {"faltam", {"AddToPlaylist", "GetMediaPlaylist"}},
                                             {"pedido", "aguardando"}}));
    EXPECT_TRUE(no_log(
        R"(montar culto: faltam permissões ["AddToPlaylist", "GetMediaPlaylist"] (aguardando))"));
    EXPECT_EQ(biblioteca().size(), 1u);
}

TEST_F(MontarTest, AnUnknownTokenIsTheTokenReplyNotMissingPermissions) {
    usar_holyrics("errado");
    const Json r = ok("montar_biblioteca");
    EXPECT_EQ(r["kind"], "token") << r;
    EXPECT_EQ(r["error"], "O token do Holyrics não vale mais. Confira em Configurações.");
    EXPECT_FALSE(r.contains("faltam"));
    EXPECT_TRUE(holy.requests_to("/api/GetSongs").empty());
}

TEST_F(MontarTest, GetSongsRefusedForAnotherReasonIsTriedOnceWithoutFields) {
    holy.add_song(fakes::HolyricsSong{"1", "Santo", "", "", "", "", false, {}});
    holy.set_fault(fakes::Fault::status_code(200, R"({"status":"error","error":"bad fields"})",
                                             "/api/GetSongs"));
    const Json r = ok("montar_biblioteca");
    EXPECT_EQ(r["kind"], "api");
    EXPECT_EQ(r["error"], LEITURA_FALHOU_HOLYRICS);
    const auto pedidos = holy.requests_to("/api/GetSongs");
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_EQ(Json::parse(pedidos[1].body), Json::object());
    EXPECT_TRUE(no_log("montar culto: biblioteca falhou: GetSongs: bad fields"));

    holy.clear_faults();
    holy.clear_log();
    holy.set_fault(fakes::Fault::status_code(
        200, R"({"status":"error","error":"Permission denied"})", "/api/GetSongs"));
    EXPECT_EQ(ok("montar_biblioteca")["kind"], "permission");
    EXPECT_EQ(holy.requests_to("/api/GetSongs").size(), 1u);
}

TEST_F(MontarTest, ProPresenterLibrariesWithTheirNames) {
    pro.add_library({"lib-a", "Louvor", {{"u1", "Santo"}, {"u2", "Tremenda"}}});
    // A uuid that would not stay one path segment unencoded.
    pro.add_library({"lib?b/c", "Hinos", {{"u3", "Castelo Forte"}}});
    usar_propresenter();
    EXPECT_EQ(ok("montar_biblioteca"),
              (Json{{"ok", true}, {"musicas", 3}, {"projetor", "propresenter"}}));
    const std::vector<montar::Musica> esperado = {{"u1", "Santo", "", "Louvor"},
                                                  {"u2", "Tremenda", "", "Louvor"},
                                                  {"u3", "Castelo Forte", "", "Hinos"}};
    EXPECT_EQ(biblioteca(), esperado);
    EXPECT_EQ(pro.requests_to("/v1/library/lib?b/c").size(), 1u);
}

// An oversized library, playlist or background list is the program's failure; nothing of
// it is kept or answered.
TEST_F(MontarTest, OversizedReadsAreRefusedAndNothingIsKept) {
    for (const fakes::Oversized o :
         {fakes::Oversized{1, std::size_t{8} << 20}, fakes::Oversized{200'000, 20}}) {
        SCOPED_TRACE(o.itens);
        holy.set_oversized(o);
        pro.set_oversized(o);
        usar_holyrics("tk");
        Json r = ok("montar_biblioteca");
        EXPECT_EQ(r.at("ok"), false);
        EXPECT_EQ(r.at("kind"), "api");
        EXPECT_LT(r.dump().size(), 1024u);
        EXPECT_TRUE(biblioteca().empty());
        r = ok("montar_fundos");
        EXPECT_EQ(r.at("fundos"), Json::array());
        EXPECT_EQ(r.at("fundos_motivo"), "api");
        usar_propresenter();
        r = ok("montar_biblioteca");
        EXPECT_EQ(r.at("ok"), false);
        EXPECT_LT(r.dump().size(), 1024u);
        EXPECT_TRUE(biblioteca().empty());
    }
    EXPECT_TRUE(no_log("GetSongs: a resposta passa do tamanho que o Sambriquel lê"));
    EXPECT_EQ(holy.requests_to("/api/GetSongs").size(), 2u);  // not tried again without fields
    EXPECT_TRUE(no_log("GetBackgrounds: a resposta passa do tamanho que o Sambriquel lê"));
}

TEST_F(MontarTest, AFailedReadKeepsThePreviousLibrarySearchable) {
    holy.add_song(fakes::HolyricsSong{"1", "Santo", "", "", "", "", false, {}});
    ok("montar_biblioteca");
    usar_propresenter(fakes::unused_port());
    const Json r = ok("montar_biblioteca");
    EXPECT_EQ(r["kind"], "offline");
    EXPECT_EQ(r["error"],
              "Não consegui falar com o ProPresenter. Confira se ele está aberto e conectado em "
              "Configurações.");
    EXPECT_EQ(ok("montar_procurar", {{"q", "santo"}}),
              Json::parse(R"([{"idx":0,"id":"1","titulo":"Santo","artista":"","extra":""}])"));
    EXPECT_EQ(ok("montar_procurar", {{"q", "s"}}), Json::array());
    pro.set_fault(fakes::Fault::status_code(500, "{}", "/v1/library/lib-default"));
    usar_propresenter();
    EXPECT_EQ(ok("montar_biblioteca")["error"], LEITURA_FALHOU_PROPRESENTER);
    EXPECT_EQ(biblioteca().size(), 1u);
}

TEST_F(MontarTest, ALibraryThatCannotBeReadIsAFailedReadNotARefusedPlaylist) {
    holy.add_song(fakes::HolyricsSong{"1", "Santo", "", "", "", "", false, {}});
    ok("montar_biblioteca");
    struct Caso {
        bool pro;
        const char* caminho;
        const char* corpo;
        const char* frase;
        const char* linha;
        int status = 200;
    };
    constexpr const char* SEM_BIBLIOTECAS =
        "/v1/libraries: o ProPresenter não devolveu a lista de bibliotecas";
    constexpr const char* SEM_MUSICAS =
        "/v1/library/lib-default: o ProPresenter não devolveu as músicas da biblioteca";
    const Caso casos[] = {
        {true, "/v1/libraries", "<html>ok</html>", LEITURA_FALHOU_PROPRESENTER,
         "/v1/libraries: o ProPresenter respondeu algo que não é a API"},
        {true, "/v1/library/lib-default", "not json", LEITURA_FALHOU_PROPRESENTER,
         "/v1/library/lib-default: o ProPresenter respondeu algo que não é a API"},
        // JSON that is no list of libraries, no content and "not found" are no library read.
        {true, "/v1/libraries", R"({"libraries":[]})", LEITURA_FALHOU_PROPRESENTER,
         SEM_BIBLIOTECAS},
        {true, "/v1/libraries", "", LEITURA_FALHOU_PROPRESENTER, SEM_BIBLIOTECAS, 204},
        {true, "/v1/libraries", "", LEITURA_FALHOU_PROPRESENTER, SEM_BIBLIOTECAS, 404},
        {true, "/v1/library/lib-default", R"({"update_type":"all"})", LEITURA_FALHOU_PROPRESENTER,
         SEM_MUSICAS},
        {true, "/v1/library/lib-default", R"({"items":{}})", LEITURA_FALHOU_PROPRESENTER,
         SEM_MUSICAS},
        {true, "/v1/library/lib-default", "", LEITURA_FALHOU_PROPRESENTER, SEM_MUSICAS, 404},
        {false, "/api/GetSongs", R"({"status":"ok","data":{"songs":[]}})", LEITURA_FALHOU_HOLYRICS,
         "GetSongs: o Holyrics não devolveu a lista de músicas"},
        {false, "/api/GetSongs", R"({"status":"ok","data":"x"})", LEITURA_FALHOU_HOLYRICS,
         "GetSongs: o Holyrics não devolveu a lista de músicas"},
        {false, "/api/GetSongs", R"({"status":"ok"})", LEITURA_FALHOU_HOLYRICS,
         "GetSongs: o Holyrics não devolveu a lista de músicas"},
    };
    for (const Caso& c : casos) {
        holy.clear_faults();
        pro.clear_faults();
        (c.pro ? static_cast<fakes::HttpFake&>(pro) : holy)
            .set_fault(fakes::Fault::status_code(c.status, c.corpo, c.caminho));
        if (c.pro)
            usar_propresenter();
        else
            usar_holyrics("tk");
        EXPECT_EQ(ok("montar_biblioteca"),
                  (Json{{"ok", false}, {"kind", "api"}, {"error", c.frase}}))
            << c.caminho << " " << c.corpo;
        EXPECT_TRUE(no_log(std::string("montar culto: biblioteca falhou: ") + c.linha)) << c.linha;
        EXPECT_EQ(biblioteca().size(), 1u) << c.corpo;
    }
    // An empty list is an empty library, read.
    holy.clear_faults();
    holy.set_fault(fakes::Fault::status_code(200, R"({"status":"ok","data":[]})", "/api/GetSongs"));
    usar_holyrics("tk");
    EXPECT_EQ(ok("montar_biblioteca"),
              (Json{{"ok", true}, {"musicas", 0}, {"projetor", "holyrics"}}));
    pro.clear_faults();
    usar_propresenter();  // one library, with no songs in its items
    EXPECT_EQ(ok("montar_biblioteca"),
              (Json{{"ok", true}, {"musicas", 0}, {"projetor", "propresenter"}}));
}

// A reply beyond the size read, whether it comes or is only announced (a length of 10 GB),
// is said as such at once, and the songs are not asked for a second time.
TEST_F(MontarTest, ALibraryBeyondTheReplyCapIsSaidTooLargeAndNotAskedAgain) {
    holy.add_song(fakes::HolyricsSong{"1", "Santo", "", "", "", "", false, {}});
    ok("montar_biblioteca");
    const std::uint64_t dez_gb = std::uint64_t{10} << 30;
    const auto grande = [](const char* programa) {
        return Json{{"ok", false},
                    {"kind", "api"},
                    {"grande", true},
                    {"error", std::string("A biblioteca de músicas do ") + programa +
                                  " veio grande demais: o Sambriquel não lê uma resposta desse "
                                  "tamanho."}};
    };
    for (int caso = 0; caso < 2; ++caso) {
        holy.clear_log();
        if (caso == 0)
            holy.set_oversized(fakes::Oversized{1, std::size_t{33} << 20});  // past 32 MiB
        else
            holy.set_fault(fakes::Fault::announced_length(dez_gb, 20s, "/api/GetSongs"));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(ok("montar_biblioteca"), grande("Holyrics")) << caso;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << caso;
        EXPECT_EQ(holy.requests_to("/api/GetSongs").size(), 1u) << caso;
        holy.set_oversized(std::nullopt);
    }
    pro.set_fault(fakes::Fault::announced_length(dez_gb, 20s, "/v1/libraries"));
    usar_propresenter();
    EXPECT_EQ(ok("montar_biblioteca"), grande("ProPresenter"));
    EXPECT_TRUE(
        no_log("montar culto: biblioteca falhou: GetSongs: a resposta passa do tamanho "
               "que o Sambriquel lê"));
    EXPECT_TRUE(
        no_log("montar culto: biblioteca falhou: /v1/libraries: a resposta passa do "
               "tamanho que o Sambriquel lê"));
    EXPECT_FALSE(no_log("não é a API"));
    EXPECT_EQ(biblioteca().size(), 1u);
}

// ---- Analysis ----------------------------------------------------------------------------

std::vector<std::string> extras(const Json& analise) {
    std::vector<std::string> out;
    for (const auto& item : analise["itens"])
        if (item["tipo"] == "musica")
            for (const auto& o : item["opcoes"]) out.push_back(o["extra"]);
    return out;
}

TEST_F(MontarTest, SameNameOptionsGainTheirFirstLyricLine) {
    holy.add_song(fakes::HolyricsSong{
        "10", "Grandioso És Tu", "", "", "", "", false, {"", " \n  Senhor meu Deus \nx"}});
    holy.add_song(fakes::HolyricsSong{
        "11", "Grandioso És Tu (Ao Vivo)", "", "", "ao vivo", "", false, {std::string(100, 'a')}});
    ok("montar_biblioteca");
    const Json a = ok("montar_analisar", {{"texto", "Louvor\nGrandioso és Tu\nAgnus Dei"}});
    ASSERT_EQ(a["itens"].size(), 3u) << a;
    EXPECT_EQ(a["itens"][1]["motivo"], "mesmo_nome");
    EXPECT_EQ(extras(a), (std::vector<std::string>{
                             "começa com \u201CSenhor meu Deus\u201D",
                             "ao vivo · começa com \u201C" + std::string(70, 'a') + "\u201D"}));
    EXPECT_FALSE(a.contains("ok"));
    EXPECT_TRUE(no_log("montar culto: 3 linhas, ok 0, confira 1, não achei 1, cultos 0"));
    // The stored library is not touched.
    EXPECT_EQ(biblioteca()[1].extra, "ao vivo");
}

TEST_F(MontarTest, AtMost24LyricLookUpsPerAnalysis) {
    // Ten songs with three versions each under the same title: 30 same-name options.
    const std::vector<std::string> nomes = {
        "Santo",   "Tremenda",    "Agnus Dei",       "Porque Ele Vive", "Castelo Forte",
        "Oceanos", "Ousado Amor", "Grandioso És Tu", "Aleluia",         "Sou Feliz"};
    std::vector<montar::Musica> musicas;
    std::string texto = "Louvor";
    for (const auto& nome : nomes) {
        texto += "\n" + nome;
        for (int v = 0; v < 3; ++v) {
            const std::string id = std::to_string(musicas.size());
            holy.add_song(fakes::HolyricsSong{id, nome, "", "", "", "", false, {"linha " + id}});
            musicas.push_back({id, nome, "", ""});
        }
    }
    {
        std::lock_guard lock(app::BIBLIOTECA_LIDA().mutex);
        app::BIBLIOTECA_LIDA().musicas = musicas;
    }
    const Json a = ok("montar_analisar", {{"texto", texto}});
    const auto e = extras(a);
    ASSERT_EQ(e.size(), 30u) << a;
    EXPECT_EQ(holy.requests_to("/api/GetLyrics").size(), 24u);
    // The first 24 in item and option order, the rest untouched.
    for (std::size_t i = 0; i < e.size(); ++i)
        EXPECT_EQ(e[i].starts_with("começa com \u201Clinha "), i < 24) << i << " " << e[i];
}

TEST_F(MontarTest, ProPresenterAndAnEmptyLibraryAskForNoLyrics) {
    const Json vazia = ok("montar_analisar", {{"texto", "Louvor\nGrandioso és Tu"}});
    EXPECT_EQ(vazia["itens"][1]["status"], "nao_achei");
    EXPECT_TRUE(no_log("montar culto: 2 linhas, ok 0, confira 0, não achei 1, cultos 0"));
    {
        std::lock_guard lock(app::BIBLIOTECA_LIDA().mutex);
        app::BIBLIOTECA_LIDA().musicas = {{"u1", "Grandioso És Tu", "", "Louvor"},
                                          {"u2", "Grandioso És Tu (Ao Vivo)", "", "Louvor"}};
    }
    usar_propresenter();
    const Json a = ok("montar_analisar", {{"texto", "Louvor\nGrandioso és Tu"}});
    EXPECT_EQ(extras(a), (std::vector<std::string>{"Louvor", "Louvor"}));
    EXPECT_TRUE(holy.requests_to("/api/GetLyrics").empty());
    EXPECT_TRUE(pro.log().empty());
}

TEST_F(MontarTest, AFailedAnalysisIsLoggedAndGivesTheEmptyResult) {
    // Kept alive until the task ends: the task holds a reference to it.
    const std::function<montar::Analise()> falha = []() -> montar::Analise {
        throw std::runtime_error("sem memória");
    };
    auto t = rt::spawn(runtime, app::analise_ou_vazia(falha));
    const auto a = t.join_for(5s);
    ASSERT_TRUE(a.has_value() && a->has_value());
    EXPECT_EQ(montar::analise_json(**a), montar::analise_json(montar::Analise{}));
    EXPECT_TRUE(no_log("montar culto: a análise falhou: sem memória"));
}

std::string vezes(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t k = 0; k < n; ++k) out += s;
    return out;
}

std::string recusa(std::string_view caracteres) {
    return "Texto grande demais: " + std::string(caracteres) +
           " caracteres, e o Montar culto lê até 250.000. Cole só a liturgia e os textos do "
           "culto.";
}

// A text far beyond any liturgy is refused before the analysis, the split or the reading of
// texts starts; a call's blocks count together, and characters are counted as the commands
// read them: composed, "é" written as "e" and a combining acute is one.
TEST_F(MontarTest, ATextBeyondTheBoundIsRefusedBeforeAnyWork) {
    const std::size_t max = montar::MAX_CARACTERES;
    const std::string grande = "Cântico: Santo\n" + std::string(max, 'a');
    const std::string metade(max / 2, 'a');
    const std::string decomposto = vezes("e\u0301", max + 1);
    const Json nenhuma = Json::array();
    const struct {
        const char* nome;
        Json args;
        std::string erro;
    } casos[] = {
        {"montar_analisar", {{"texto", grande}}, recusa("250.015")},
        {"montar_separar", {{"colado", grande}}, recusa("250.015")},
        {"montar_separar", {{"colado", grande}, {"soTextos", true}}, recusa("250.015")},
        {"montar_textos", {{"blocos", {grande}}, {"partes", nenhuma}}, recusa("250.015")},
        {"montar_textos",
         {{"blocos", {metade, metade + "a"}}, {"partes", nenhuma}},
         recusa("250.001")},
        {"montar_analisar", {{"texto", decomposto}}, recusa("250.001")},
        {"montar_separar", {{"colado", decomposto}}, recusa("250.001")},
        {"montar_textos", {{"blocos", {decomposto}}, {"partes", nenhuma}}, recusa("250.001")},
    };
    for (const auto& c : casos)
        EXPECT_EQ(call(c.nome, c.args), (Json{{"erro", c.erro}})) << c.nome << " " << c.erro;
    EXPECT_EQ(*montar::grande_demais(grande), recusa("250.015"));
    EXPECT_FALSE(no_log("montar culto:"));
    EXPECT_TRUE(holy.requests_to("/api/GetBackgrounds").empty());

    // At the bound they are read.
    const Json a = ok("montar_analisar", {{"texto", vezes("Fe\u0301 ", max / 3)}});
    EXPECT_EQ(a["linhas"], 1) << a.dump().substr(0, 200);
    const Json t = ok("montar_textos", {{"blocos", {metade, metade}}, {"partes", nenhuma}});
    EXPECT_EQ(t["textos"].size(), 2u);
}

// Accents written as combining marks, as some PDFs and systems give them.
std::string decomposto(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    nfd->normalizeUTF8(0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr,
                       status);
    EXPECT_TRUE(U_SUCCESS(status));
    return out;
}

const std::vector<std::string> TITULOS = {
    "Grandioso És Tu",
    "Tu És Fiel, Senhor",
    "Ó Pai, Ó Deus de Amor",
    "Espírito, Enche a Minha Vida",
    "Cântico de Moisés",
    "Glória ao Rei dos Reis",
    "Coração Igual ao Teu",
    "Pão da Vida",
    "Ação de Graças",
    "Família de Deus",
    "Ministério da Reconciliação",
    "Céus Proclamam",
};

// Service after service as a secretary writes it: a header, sections, songs announced and
// bare, readings, a catechism question and notices, accents everywhere.
std::string liturgia_gerada(std::size_t cultos) {
    const char* secoes[] = {"ADORAÇÃO", "Confissão de Pecados", "LOUVOR E GRATIDÃO",
                            "Pregação da Palavra", "Bênção"};
    const char* leituras[] = {"Leitura: João 3.16-17", "Leitura bíblica: Êxodo 15.1-3", "Salmo 23",
                              "Leitura: Gênesis 1.1-5"};
    std::string t;
    for (std::size_t c = 0; c < cultos; ++c) {
        t += c % 2 ? "Culto da Manhã – 10h30\n" : "Culto de Adoração – 19h\n";
        for (std::size_t s = 0; s < std::size(secoes); ++s) {
            const std::size_t k = c * 5 + s;
            t += std::string(secoes[s]) + "\n";
            t += "Cântico: " + TITULOS[k % TITULOS.size()] + "\n";
            t += TITULOS[(k + 5) % TITULOS.size()] + "\n";
            t += std::string(leituras[k % std::size(leituras)]) + "\n";
        }
        t += "Breve Catecismo\nPergunta " + std::to_string(c + 1) +
             ": Qual é o fim principal do homem?\nResposta: Glorificar a Deus e gozá-lo "
             "para sempre.\n";
        t += "AVISOS\nReunião de oração na quinta-feira às 20h\nPr. José Antônio – mensagem\n";
    }
    return t;
}

// Decomposed text gives what the same text composed gives, in every command that reads
// liturgy or pasted text.
TEST_F(MontarTest, AccentsAsCombiningMarksReadAsTheComposedText) {
    {
        std::lock_guard lock(app::BIBLIOTECA_LIDA().mutex);
        app::BIBLIOTECA_LIDA().musicas.clear();
        for (const std::string& titulo : TITULOS)
            app::BIBLIOTECA_LIDA().musicas.push_back(
                {std::to_string(app::BIBLIOTECA_LIDA().musicas.size()), titulo, "", ""});
    }
    const std::string liturgia = liturgia_gerada(12);
    const std::string nomes =
        "Oração pelos enfermos:\nJoão Araújo\nMárcia Conceição\nSônia Brandão";
    const std::string esboco =
        "Tema: A graça de Deus\n1. Introdução\n2. A graça que alcança\n3. Aplicação";
    ASSERT_NE(decomposto(liturgia), liturgia);
    const std::function<Json(std::string_view)> chamadas[] = {
        [&](std::string_view texto) {
            return call("montar_analisar", {{"texto", texto}});
        },
        [&](std::string_view texto) {
            return call("montar_separar", {{"colado", texto}});
        },
        [&](std::string_view texto) {
            return call("montar_separar", {{"colado", texto}, {"soTextos", true}});
        },
        [&](std::string_view texto) {
            return call("montar_textos",
                        {{"blocos", {texto, nomes, esboco}}, {"partes", Json::array()}});
        },
    };
    const std::string colado = liturgia + "\n\n\n" + nomes + "\n\n\n" + esboco;
    for (std::size_t k = 0; k < std::size(chamadas); ++k) {
        const Json composto = chamadas[k](colado);
        ASSERT_TRUE(composto.contains("ok")) << k << composto;
        EXPECT_EQ(chamadas[k](decomposto(colado)), composto) << k;
    }
    // What the commands read is the composed text, letter for letter.
    EXPECT_EQ(ok("montar_separar", {{"colado", decomposto(colado)}}),
              (Json{{"liturgia", colado}, {"textos", Json::array()}}));
    // Not an empty comparison: every song announced as "Cântico:" is found, from its
    // decomposed line.
    const Json a = ok("montar_analisar", {{"texto", decomposto(liturgia)}});
    std::set<std::size_t> achadas;
    for (const Json& item : a["itens"])
        if (item["tipo"] == "musica" && item["status"] == "ok")
            achadas.insert(item["linha"].get<std::size_t>());
    constexpr std::string_view anuncio = "Cântico: ";
    std::size_t linha = 0, anunciadas = 0;
    for (std::size_t i = 0; i < liturgia.size(); i = liturgia.find('\n', i) + 1, ++linha) {
        if (liturgia.compare(i, anuncio.size(), anuncio) != 0) continue;
        ++anunciadas;
        EXPECT_TRUE(achadas.contains(linha)) << linha;
    }
    EXPECT_EQ(anunciadas, 12u * 5u);
    EXPECT_EQ(ok("montar_analisar", {{"texto", liturgia}}), a);
}

TEST_F(MontarTest, AnalysisNeedsItsText) {
    EXPECT_NE(call("montar_analisar", {{"texto", 3}}).value("erro", "").find("'texto'"),
              std::string::npos);
}

// The permission question asked before the library, answered past the size read: the
// reply named is that question's, not the library, which was never asked for.
TEST_F(MontarTest, APermissionReplyTooLargeIsNamedAsSuch) {
    holy.set_fault(
        fakes::Fault::announced_length(std::uint64_t{10} << 30, 20s, "/api/CheckPermissions"));
    EXPECT_EQ(ok("montar_biblioteca"),
              (Json{{"ok", false},
                    {"kind", "api"},
                    {"grande", true},
                    {"error",
                     "A resposta do Holyrics sobre as permissões do token veio grande demais: o "
                     "Sambriquel não lê uma resposta desse tamanho."}}));
    EXPECT_TRUE(holy.requests_to("/api/GetSongs").empty());
    EXPECT_TRUE(
        no_log("montar culto: permissões falharam: CheckPermissions: a resposta passa do "
               "tamanho que o Sambriquel lê"));
}

// ---- Sending ------------------------------------------------------------------------------

Json lista() {
    return Json::parse(R"([
        {"tipo":"secao","titulo":"LOUVOR","linha":2},
        {"tipo":"musica","id":"7","titulo":"Santo"},
        ["nome","Agnus Dei"],
        {"tipo":"leitura","livro":43,"cap":3,"de":16,"ate":17,"nome":"João 3.16-17"},
        {"tipo":"leitura","livro":43,"cap":99,"de":0,"ate":0,"nome":"João 99"},
        {"tipo":"texto","titulo":"Credo","slides":["Creio em Deus"],"fundo":"th1","fundo_tipo":"theme"}])");
}

// Replies that begin and stall past the commands' time limits (15 s to read the library, 8 s
// to send), run side by side: each is said as the program answering too slowly, with the
// reply named, and never as the program being closed.
TEST_F(MontarTest, RepliesThatStallAreSaidAsTheProgramAnsweringTooSlowly) {
    rt::Runtime lento{{.threads = 2, .blocking_threads = 8}};
    const auto em = [&](uint16_t porta, const char* projetor, const char* comando, Json args) {
        auto estado = std::make_shared<app::AppState>();
        estado->settings.projetor = projetor;
        estado->settings.host = "127.0.0.1";
        estado->settings.port = porta;
        estado->settings.token = "tk";
        return std::async(std::launch::async, [&lento, estado, comando, args] {
            const app::App a{estado, std::make_shared<testkit::SemJanelas>(), &lento, {}};
            return testkit::despachar(a, comando, args, 40s);
        });
    };
    const auto devagar = [](const std::string& lido, const std::string& programa) {
        return lido + " não chegou inteira a tempo: o " + programa +
               " está respondendo devagar demais. Tente de novo; se continuar, confira se o "
               "computador dele e a rede não estão sobrecarregados.";
    };
    fakes::HolyricsFake nas_permissoes, nas_musicas, no_envio;
    for (fakes::HolyricsFake* f : {&nas_permissoes, &nas_musicas, &no_envio}) {
        f->add_token_with_all("tk");
        f->start();
    }
    // Even the shortest reply, {"status":"ok"}, takes 42 s at one byte every 3 s.
    nas_permissoes.set_fault(fakes::Fault::trickle(3s, "/api/CheckPermissions"));
    nas_musicas.set_fault(fakes::Fault::trickle(3s, "/api/GetSongs"));
    no_envio.set_fault(fakes::Fault::trickle(3s, "/api/AddToPlaylist"));
    pro.set_fault(fakes::Fault::trickle(3s, "/v1/libraries"));
    auto permissoes = em(nas_permissoes.port(), "holyrics", "montar_biblioteca", Json::object());
    auto musicas = em(nas_musicas.port(), "holyrics", "montar_biblioteca", Json::object());
    auto bibliotecas = em(pro.port(), "propresenter", "montar_biblioteca", Json::object());
    auto envio = em(no_envio.port(), "holyrics", "montar_enviar", Json{{"itens", lista()}});

    const auto lenta = [](std::string frase) {
        return Json{
            {"ok", {{"ok", false}, {"kind", "offline"}, {"lenta", true}, {"error", frase}}}};
    };
    EXPECT_EQ(permissoes.get(),
              lenta(devagar("A resposta do Holyrics sobre as permissões do token", "Holyrics")));
    EXPECT_EQ(musicas.get(), lenta(devagar("A biblioteca de músicas do Holyrics", "Holyrics")));
    EXPECT_EQ(bibliotecas.get(),
              lenta(devagar("A biblioteca de músicas do ProPresenter", "ProPresenter")));
    EXPECT_EQ(envio.get(),
              lenta("O Holyrics começou a responder, mas a resposta não chegou inteira a tempo: "
                    "ele está respondendo devagar demais. Confira no Holyrics o que chegou antes "
                    "de enviar de novo."));
    EXPECT_TRUE(
        no_log("montar culto: biblioteca falhou: GetSongs: a resposta não chegou inteira "
               "a tempo"));
}

// Sending to Holyrics, against both forms of its media list: with the songs' and verses'
// ids, and as Holyrics' API documentation gives it (only the item's own id, type and name).
class EnvioHolyrics : public MontarTest, public ::testing::WithParamInterface<fakes::MediaShape> {
  protected:
    EnvioHolyrics() {
        holy.set_media_shape(GetParam());
        // The song of lista(), which Holyrics shows under its title.
        holy.add_song(fakes::HolyricsSong{"7", "Santo", "", "", "", "", false, {}});
    }
};

INSTANTIATE_TEST_SUITE_P(FormasDaLista, EnvioHolyrics,
                         ::testing::Values(fakes::MediaShape::WithIds,
                                           fakes::MediaShape::Documented),
                         [](const auto& info) {
                             return info.param == fakes::MediaShape::WithIds ? "ComIds"
                                                                             : "Documentada";
                         });

TEST_F(MontarTest, AnEmptyListIsRefusedWithoutARequest) {
    const Json vazio = {{"ok", false}, {"kind", "vazio"}, {"error", "A lista está vazia."}};
    EXPECT_EQ(ok("montar_enviar", {{"itens", Json::array()}}), vazio);
    usar_propresenter();
    EXPECT_EQ(ok("montar_enviar", {{"itens", Json::array()}, {"nome", "x"}}), vazio);
    EXPECT_TRUE(holy.log().empty());
    EXPECT_TRUE(pro.log().empty());
}

TEST_F(MontarTest, ABadListIsAnArgumentErrorAndNothingIsSent) {
    struct Caso {
        Json args;
        const char* trecho;
    };
    const Caso casos[] = {
        {{{"itens", {{{"tipo", "Musica"}, {"id", "1"}, {"titulo", "x"}}}}},
         "argumento 'itens' do comando montar_enviar inválido: "},
        {{{"itens", {{{"tipo", "leitura"}, {"livro", 43}, {"cap", 3}, {"de", 1}, {"nome", "x"}}}}},
         "'ate'"},
        {{{"itens", Json::object()}}, "'itens'"},
        {Json::object(), "falta o argumento 'itens'"},
        {{{"itens", Json::array()}, {"nome", 3}}, "'nome'"},
    };
    for (const auto& c : casos) {
        const Json r = call("montar_enviar", c.args);
        ASSERT_TRUE(r.contains("erro")) << c.args << " " << r;
        EXPECT_NE(r["erro"].get<std::string>().find(c.trecho), std::string::npos) << r;
    }
    EXPECT_TRUE(holy.log().empty());
}

TEST_P(EnvioHolyrics, HolyricsGetsTheItemsOnceAndASecondSendFindsThemThere) {
    holy.set_media_playlist(Json::array({{{"id", "a"}, {"type", "title"}, {"name", "Antes"}}}));
    const Json r = ok("montar_enviar", {{"itens", lista()}});
    EXPECT_EQ(r, (Json{{"ok", true},
                       {"projetor", "holyrics"},
                       {"antes", 1},
                       {"depois", 6},
                       {"novos", 5},
                       {"esperados", 6},
                       {"conferido", true},
                       {"ja_estava", false}}));
    const auto enviados = holy.requests_to("/api/AddToPlaylist");
    ASSERT_EQ(enviados.size(), 1u);
    const Json itens = Json::parse(enviados[0].body)["items"];
    ASSERT_EQ(itens.size(), 5u);
    EXPECT_EQ(itens[3], (Json{{"type", "verse"}, {"ids", {"43003016", "43003017"}}}));
    EXPECT_EQ(itens[4]["theme"], "th1");
    EXPECT_TRUE(
        no_log("montar culto: Holyrics lista 1 → 6 (6 enviados, conferido true, já estava false)"));

    // The operator adds something after the run: it is still found, and nothing is sent.
    Json media = holy.media_playlist();
    media.push_back({{"id", "z"}, {"type", "title"}, {"name", "Depois"}});
    holy.set_media_playlist(media);
    EXPECT_EQ(ok("montar_enviar", {{"itens", lista()}}), (Json{{"ok", true},
                                                               {"projetor", "holyrics"},
                                                               {"antes", 7},
                                                               {"depois", 7},
                                                               {"novos", 0},
                                                               {"esperados", 6},
                                                               {"conferido", true},
                                                               {"ja_estava", true}}));
    EXPECT_EQ(holy.requests_to("/api/AddToPlaylist").size(), 1u);
    EXPECT_TRUE(
        no_log("montar culto: Holyrics lista 7 → 7 (6 enviados, conferido true, já estava true)"));
}

TEST_P(EnvioHolyrics, ATwentyItemListIsConfirmedAtOnceAndNotDoubledWhenSentAgain) {
    Json itens = Json::array();
    for (int i = 1; i <= 8; ++i) {
        const std::string n = std::to_string(i);
        holy.add_song(fakes::HolyricsSong{"m" + n, "Canto " + n, "", "", "", "", false, {}});
        itens.push_back({{"tipo", "secao"}, {"titulo", "Parte " + n}});
        itens.push_back({{"tipo", "musica"}, {"id", "m" + n}, {"titulo", "Canto " + n}});
    }
    itens.push_back({{"tipo", "leitura"},
                     {"livro", 19},
                     {"cap", 23},
                     {"de", 1},
                     {"ate", 6},
                     {"nome", "Sl 23"}});
    itens.push_back(
        {{"tipo", "leitura"}, {"livro", 43}, {"cap", 3}, {"de", 16}, {"ate", 0}, {"nome", "Jo 3"}});
    itens.push_back({{"tipo", "texto"}, {"titulo", "Credo"}, {"slides", {"Creio"}}});
    itens.push_back({{"tipo", "nome"}, {"titulo", "Bênção"}});
    ASSERT_EQ(itens.size(), 20u);

    const Json r = ok("montar_enviar", {{"itens", itens}});
    EXPECT_EQ(r["depois"], 20) << r;
    EXPECT_EQ(r["novos"], 20);
    EXPECT_EQ(r["conferido"], true);
    EXPECT_EQ(r["ja_estava"], false);
    // The items showed at once: one read before sending and one check, not twenty.
    EXPECT_EQ(holy.requests_to("/api/GetMediaPlaylist").size(), 2u);

    const Json s = ok("montar_enviar", {{"itens", itens}});
    EXPECT_EQ(s, (Json{{"ok", true},
                       {"projetor", "holyrics"},
                       {"antes", 20},
                       {"depois", 20},
                       {"novos", 0},
                       {"esperados", 20},
                       {"conferido", true},
                       {"ja_estava", true}}));
    EXPECT_EQ(holy.requests_to("/api/AddToPlaylist").size(), 1u);
    EXPECT_EQ(holy.media_playlist().size(), 20u);
    EXPECT_TRUE(no_log(
        "montar culto: Holyrics lista 20 → 20 (20 enviados, conferido true, já estava true)"));
}

TEST_P(EnvioHolyrics, TheSameSongTwiceInTheListIsSentTwice) {
    const Json santo = {{"tipo", "musica"}, {"id", "7"}, {"titulo", "Santo"}};
    const Json duas = Json::array({santo, {{"tipo", "secao"}, {"titulo", "Ofertório"}}, santo});
    const Json r = ok("montar_enviar", {{"itens", duas}});
    EXPECT_EQ(r["novos"], 3) << r;
    EXPECT_EQ(r["conferido"], true);
    const Json pedido = Json::parse(holy.requests_to("/api/AddToPlaylist").at(0).body);
    EXPECT_EQ(pedido["items"].size(), 3u);
    // Holyrics would drop the repeated song if asked to ignore duplicates.
    EXPECT_FALSE(pedido.value("ignore_duplicates", false));
    std::vector<std::string> nomes;
    for (const Json& e : holy.media_playlist()) nomes.push_back(e["name"]);
    EXPECT_EQ(nomes, (std::vector<std::string>{"Santo", "Ofertório", "Santo"}));
    // Sent again, the run is found and nothing more is added.
    EXPECT_EQ(ok("montar_enviar", {{"itens", duas}})["ja_estava"], true);
    EXPECT_EQ(holy.media_playlist().size(), 3u);
    // A different song in the list is not taken for it.
    holy.set_media_playlist(Json::array());
    holy.add_song(fakes::HolyricsSong{"8", "Santo Santo", "", "", "", "", false, {}});
    ok("montar_enviar",
       {{"itens", Json::array({{{"tipo", "musica"}, {"id", "8"}, {"titulo", "Santo Santo"}}})}});
    EXPECT_EQ(ok("montar_enviar", {{"itens", Json::array({santo})}})["ja_estava"], false);
}

TEST_F(MontarTest, ATextMatchesAMediaItemOfAnyTypeWithItsName) {
    holy.set_media_playlist(Json::array({{{"id", "a"}, {"type", "text"}, {"name", "Credo"}}}));
    const Json texto = Json::array({{{"tipo", "texto"}, {"titulo", "Credo"}, {"slides", {"x"}}}});
    EXPECT_EQ(ok("montar_enviar", {{"itens", texto}})["ja_estava"], true);
    const Json nome = Json::array({{{"tipo", "nome"}, {"titulo", "Credo"}}});
    EXPECT_EQ(ok("montar_enviar", {{"itens", nome}})["ja_estava"], false);
}

TEST_P(EnvioHolyrics, HolyricsShowingTheItemsLateIsWatchedUntilTheyCome) {
    holy.set_playlist_delay(1000ms);
    const auto inicio = std::chrono::steady_clock::now();
    const Json r = ok("montar_enviar", {{"itens", lista()}});
    const auto levou = std::chrono::steady_clock::now() - inicio;
    EXPECT_EQ(r["depois"], 5);
    EXPECT_EQ(r["conferido"], true);
    EXPECT_EQ(r["novos"], 5);
    // One read before sending, then checks a quarter second apart until the items show: at
    // least one check that still found nothing, never a check sooner than the pause, and no
    // more checks than a second of pauses holds. A loaded machine only makes the reads fewer.
    const auto leituras = holy.requests_to("/api/GetMediaPlaylist");
    ASSERT_GE(leituras.size(), 3u);
    EXPECT_LE(leituras.size(), 6u);
    for (std::size_t i = 2; i < leituras.size(); ++i)
        EXPECT_GE(leituras[i].time - leituras[i - 1].time, 240ms) << "check " << i;
    // The clock only guards against a watch that sleeps far too long.
    EXPECT_LT(levou, 10s);
}

TEST_P(EnvioHolyrics, HolyricsNeverShowingTheItemsEndsAfterTwentyChecks) {
    holy.set_playlist_delay(60s);
    const Json r = ok("montar_enviar", {{"itens", lista()}});
    EXPECT_EQ(r["depois"], 0);
    EXPECT_EQ(r["conferido"], false);
    EXPECT_EQ(holy.requests_to("/api/GetMediaPlaylist").size(), 21u);
}

// A media list that cannot be read stops the send before anything is added: taken as
// empty, every item would go again.
TEST_P(EnvioHolyrics, AMediaListThatCannotBeReadSendsNothing) {
    ok("montar_enviar", {{"itens", lista()}});
    holy.clear_log();
    for (const char* corpo : {R"({"status":"ok","data":{"items":[]}})", R"({"status":"ok"})"}) {
        holy.clear_faults();
        holy.set_fault(fakes::Fault::status_code(200, corpo, "/api/GetMediaPlaylist"));
        EXPECT_EQ(ok("montar_enviar", {{"itens", lista()}}),
                  (Json{{"ok", false},
                        {"kind", "api"},
                        {"error",
                         "Não consegui ler a lista aberta no Holyrics, então não enviei nada. "
                         "Tente de novo; se continuar, confira a conexão em Configurações."}}))
            << corpo;
    }
    EXPECT_TRUE(holy.requests_to("/api/AddToPlaylist").empty());
    EXPECT_TRUE(
        no_log("montar culto: Holyrics falhou: GetMediaPlaylist: o Holyrics não devolveu "
               "a lista de mídia"));
}

TEST_P(EnvioHolyrics, HolyricsFailuresBeforeAndWhileSending) {
    holy.set_fault(fakes::Fault::status_code(
        200, R"({"status":"error","error":"Permission denied"})", "/api/GetMediaPlaylist"));
    EXPECT_EQ(ok("montar_enviar", {{"itens", lista()}})["kind"], "permission");
    EXPECT_TRUE(holy.requests_to("/api/AddToPlaylist").empty());
    holy.clear_faults();
    holy.set_fault(fakes::Fault::status_code(200, R"({"status":"error","error":"invalid items"})",
                                             "/api/AddToPlaylist"));
    const Json r = ok("montar_enviar", {{"itens", lista()}});
    EXPECT_EQ(r, (Json{{"ok", false},
                       {"kind", "api"},
                       {"error", "O Holyrics recusou o pedido. Nada foi mudado na lista."}}));
    EXPECT_TRUE(no_log("montar culto: Holyrics falhou: AddToPlaylist: invalid items"));
}

TEST_F(MontarTest, ProPresenterGetsANewPlaylistReadBack) {
    usar_propresenter();
    const Json r = ok("montar_enviar", {{"itens", lista()}, {"nome", "  Culto da Noite "}});
    EXPECT_EQ(r, (Json{{"ok", true},
                       {"projetor", "propresenter"},
                       {"playlist", "  Culto da Noite "},
                       {"itens", 6},
                       {"esperados", 6}}));
    const auto playlists = pro.playlists();
    ASSERT_EQ(playlists.size(), 1u);
    EXPECT_EQ(playlists[0].items, montar::propresenter_itens(*montar::envios_from_json(lista())));
    EXPECT_TRUE(no_log("montar culto: ProPresenter playlist com 6 de 6 itens"));

    for (const Json& nome : {Json(nullptr), Json(" \t ")}) {
        const Json s = ok("montar_enviar", {{"itens", lista()}, {"nome", nome}});
        EXPECT_EQ(s["playlist"], "Culto (Sambriquel)");
    }
    EXPECT_EQ(ok("montar_enviar", {{"itens", lista()}})["playlist"], "Culto (Sambriquel)");
}

TEST_F(MontarTest, TheNewPlaylistUuidStaysOnePathSegment) {
    usar_propresenter();
    pro.set_next_playlist_uuid("p?x=1/..");
    const Json r = ok("montar_enviar", {{"itens", lista()}});
    EXPECT_EQ(r["itens"], 6) << r;
    EXPECT_EQ(pro.playlists().at(0).items.size(), 6u);
    EXPECT_EQ(pro.requests_to("/v1/playlist/p?x=1/..").size(), 2u);
}

TEST_F(MontarTest, ProPresenterFailures) {
    usar_propresenter();
    pro.set_fault(fakes::Fault::status_code(200, R"({"id":{"name":"x"}})", "/v1/playlists"));
    Json r = ok("montar_enviar", {{"itens", lista()}});
    EXPECT_EQ(r["kind"], "api");
    EXPECT_TRUE(
        no_log("montar culto: ProPresenter falhou: /v1/playlists: o ProPresenter não devolveu a "
               "playlist criada"));

    pro.clear_faults();
    pro.set_fault(fakes::Fault::status_code(500, "{}", "/v1/playlist/playlist-1"));
    r = ok("montar_enviar", {{"itens", lista()}});
    EXPECT_EQ(
        r["error"],
        "O ProPresenter não aceitou montar a playlist. Nada foi mudado; monte por lá desta vez.");
    // The empty playlist stays.
    ASSERT_EQ(pro.playlists().size(), 1u);
    EXPECT_TRUE(pro.playlists()[0].items.empty());

    usar_propresenter(fakes::unused_port());
    EXPECT_EQ(ok("montar_enviar", {{"itens", lista()}})["kind"], "offline");
}

}  // namespace
