// The service builder's text commands through the dispatcher: splitting pasted text,
// preparing texts with their parts and backgrounds, and the backgrounds read from a fake
// Holyrics and kept between calls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <sstream>

#include "despacho.hpp"
#include "fakes/holyrics_fake.hpp"
#include "shell/app/app.hpp"
#include "shell/app/montar_culto.hpp"
#include "testkit.hpp"
#include "unit/assembly/montar_resumo.hpp"

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kToken = "segredo-123";

const Json BACKGROUNDS = Json::parse(R"([
    {"id": "t1", "type": "theme", "name": " Avisos da igreja ", "tags": ["azul", "", 7, null]},
    {"id": 42, "type": "image", "name": "Fundo azul"},
    {"id": "sem-nome", "type": "image"},
    {"id": "", "type": "image", "name": "Sem id"},
    "não é um fundo",
    {"id": "v9", "type": "video", "name": "Oração", "tags": "não é lista"}
])");

class MontarTextosTest : public ::testing::Test {
  protected:
    MontarTextosTest() {
        fake.start();
        fake.add_token_with_all(kToken);
        fake.set_backgrounds(BACKGROUNDS);
        state->event_log = std::make_shared<settings::EventLog>();
        state->settings.projetor = "holyrics";
        state->settings.host = "127.0.0.1";
        state->settings.port = fake.port();
        state->settings.token = kToken;
        app = app::App{state, std::make_shared<testkit::SemJanelas>(), &runtime, {}};
    }

    // Runs one call and returns {"ok": value} or {"erro": text}.
    Json call(std::string name, Json args = Json::object()) {
        return testkit::despachar(app, std::move(name), std::move(args), 10s);
    }

    Json textos(Json blocos, Json partes = Json::array(), Json prontos = nullptr) {
        Json args{{"blocos", std::move(blocos)}, {"partes", std::move(partes)}};
        if (!prontos.is_null()) args["prontos"] = std::move(prontos);
        return call("montar_textos", std::move(args));
    }

    std::string log_text() {
        std::ifstream in(settings::app_dir() / "sambriquel.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::size_t pedidos_de_fundos() { return fake.requests_to("/api/GetBackgrounds").size(); }

    testkit::ScopedAppHome home;
    fakes::HolyricsFake fake;
    rt::Runtime runtime{{.threads = 2, .blocking_threads = 2}};
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
    app::App app;
};

const Json FUNDOS_LIDOS = Json::parse(R"([
    {"id": "t1", "tipo": "theme", "nome": "Avisos da igreja", "tags": ["azul", "7"]},
    {"id": "42", "tipo": "image", "nome": "Fundo azul", "tags": []},
    {"id": "v9", "tipo": "video", "nome": "Oração", "tags": []}
])");

TEST_F(MontarTextosTest, BackgroundsAreReadFromHolyricsAndUnreadableOnesSkipped) {
    const Json r = call("montar_fundos");
    EXPECT_EQ(r, (Json{{"ok", {{"fundos", FUNDOS_LIDOS}, {"fundos_motivo", ""}}}}));
    EXPECT_NE(log_text().find("montar culto: 3 temas e fundos"), std::string::npos);
    ASSERT_EQ(pedidos_de_fundos(), 1u);
    EXPECT_EQ(fake.requests_to("/api/GetBackgrounds")[0].body, "{}");

    // only the one action is needed
    fake.add_token(kToken, {"GetBackgrounds"});
    EXPECT_EQ(call("montar_fundos")["ok"]["fundos"], FUNDOS_LIDOS);

    // data that is not a list is an empty list, with no reason
    fake.set_backgrounds(Json{{"fundos", 1}});
    EXPECT_EQ(call("montar_fundos"),
              (Json{{"ok", {{"fundos", Json::array()}, {"fundos_motivo", ""}}}}));
}

TEST_F(MontarTextosTest, TextsUseTheCachedBackgroundsUntilTheyAreReadAgain) {
    Json r = textos({"Avisos\nEnsaio do coral no sábado às 16h\nCeia no domingo"});
    ASSERT_TRUE(r.contains("ok")) << r;
    EXPECT_EQ(r["ok"]["fundos"], FUNDOS_LIDOS);
    EXPECT_EQ(r["ok"]["fundos_motivo"], "");
    EXPECT_EQ(r["ok"]["textos"][0]["tipo"], "avisos");
    EXPECT_EQ(r["ok"]["textos"][0]["fundo"], 0);
    EXPECT_EQ(pedidos_de_fundos(), 1u);

    // later calls use the cache, even after the settings changed to ProPresenter
    state->settings.projetor = "propresenter";
    fake.set_backgrounds(Json::array());
    r = textos(Json::array());
    EXPECT_EQ(r["ok"]["fundos"], FUNDOS_LIDOS);
    EXPECT_EQ(r["ok"]["fundos_motivo"], "");
    EXPECT_EQ(pedidos_de_fundos(), 1u);

    // a forced read asks the program configured now
    r = call("montar_fundos");
    EXPECT_EQ(r, (Json{{"ok", {{"fundos", Json::array()}, {"fundos_motivo", "propresenter"}}}}));
    EXPECT_EQ(pedidos_de_fundos(), 1u);
    // and leaves the cache as it was
    EXPECT_EQ(textos(Json::array())["ok"]["fundos"], FUNDOS_LIDOS);

    // Holyrics again: the fresh list replaces the cached one
    state->settings.projetor = "holyrics";
    r = call("montar_fundos");
    EXPECT_EQ(r["ok"]["fundos"], Json::array());
    EXPECT_EQ(textos(Json::array())["ok"]["fundos"], Json::array());
    EXPECT_EQ(pedidos_de_fundos(), 2u);
}

TEST_F(MontarTextosTest, AFailedReadAnswersTheReasonAndKeepsTheCache) {
    ASSERT_EQ(call("montar_fundos")["ok"]["fundos"], FUNDOS_LIDOS);

    struct Caso {
        const char* nome;
        std::function<void()> preparar;
        const char* motivo;
    };
    const Caso casos[] = {
        {"no permission", [&] { fake.add_token(kToken, {"CheckPermissions"}); }, "permission"},
        {"nothing listening", [&] { state->settings.port = fakes::unused_port(); }, "offline"},
        {"error reply",
         [&] {
             fake.set_fault(fakes::Fault::status_code(
                 200, R"({"status":"error","error":"quebrou com token=segredo-123 e segredo-123"})",
                 "/api/GetBackgrounds"));
         },
         "api"},
        {"token refused by the call",
         [&] {
             fake.set_fault(fakes::Fault::status_code(
                 200, R"({"status":"error","error":"invalid token"})", "/api/GetBackgrounds"));
         },
         "token"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        c.preparar();
        const Json r = call("montar_fundos");
        EXPECT_EQ(r, (Json{{"ok", {{"fundos", Json::array()}, {"fundos_motivo", c.motivo}}}}));
        // the cached list stays for the next unforced read
        EXPECT_EQ(textos(Json::array())["ok"]["fundos"], FUNDOS_LIDOS);
        fake.clear_faults();
        fake.add_token_with_all(kToken);
        state->settings.token = kToken;
        state->settings.port = fake.port();
    }
    const std::string log = log_text();
    EXPECT_NE(
        log.find("montar culto: fundos falharam: GetBackgrounds: quebrou com token=*** e ***"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("montar culto: fundos falharam: GetBackgrounds: invalid token"),
              std::string::npos);
    EXPECT_EQ(log.find("segredo-123"), std::string::npos);
    // only the failed call itself is logged as a failure
    EXPECT_EQ(log.find("fundos falharam: CheckPermissions"), std::string::npos);
}

TEST_F(MontarTextosTest, WithoutBackgroundsTheTextsAreStillPreparedWithTheReason) {
    state->settings.projetor = "propresenter";
    const Json r = textos({"Avisos\nEnsaio do coral no sábado\nCeia no domingo",
                           "Pedidos de oração\nAna Souza\nBruno Lima\nCarla Dias"});
    ASSERT_TRUE(r.contains("ok")) << r;
    EXPECT_EQ(r["ok"]["fundos"], Json::array());
    EXPECT_EQ(r["ok"]["fundos_motivo"], "propresenter");
    ASSERT_EQ(r["ok"]["textos"].size(), 2u);
    for (const Json& t : r["ok"]["textos"]) EXPECT_TRUE(t["fundo"].is_null()) << t;

    state->settings.projetor = "holyrics";
    state->settings.port = fakes::unused_port();
    const Json nada = textos(Json::array());
    EXPECT_EQ(nada, (Json{{"ok",
                           {{"textos", Json::array()},
                            {"fundos", Json::array()},
                            {"fundos_motivo", "offline"}}}}));
}

TEST_F(MontarTextosTest, TextsArePlacedInTheirPartsAndLogged) {
    const Json partes = Json::parse(R"([
        {"titulo": "Momento de oração", "linha": 3, "conteudo": "Grandioso és Tu"},
        {"titulo": "Catecismo", "linha": 10, "conteudo": "Pergunta 1"},
        {"titulo": "Palavra", "linha": 15, "conteudo": "Texto: Rm 8.1-11"}
    ])");
    // a ready text carrying a stale part and background: both are replaced
    const Json pronto = {{"titulo", "Pergunta 1"},
                         {"tipo", "catecismo"},
                         {"texto", "Pergunta 1\nQual é o fim principal do homem?"},
                         {"formato", "unico"},
                         {"slides", {"Pergunta 1"}},
                         {"linha", 12},
                         {"parte", 0},
                         {"fundo", 7}};
    const std::string esboco =
        "Tema: A vida no Espírito\nTexto base: Romanos 8.1-11\n1. Sem condenação\n"
        "2. Andar no Espírito\n3. Filhos de Deus";
    // a plain text whose background only its part's title suggests
    const Json leitura = {{"titulo", "Leitura especial"},   {"tipo", "geral"},
                          {"texto", "Leitura especial"},    {"formato", "unico"},
                          {"slides", {"Leitura especial"}}, {"linha", 4}};
    const Json r =
        textos({esboco, "Recado solto sem parte alguma"}, partes, Json::array({pronto, leitura}));
    ASSERT_TRUE(r.contains("ok")) << r;
    const Json& ts = r["ok"]["textos"];
    ASSERT_EQ(ts.size(), 4u);
    EXPECT_EQ(ts[0]["linha"], 12);
    EXPECT_EQ(ts[0]["parte"], 1);
    EXPECT_TRUE(ts[0]["fundo"].is_null());
    EXPECT_EQ(ts[1]["parte"], 0);
    EXPECT_EQ(ts[1]["fundo"], 2);  // "Oração", like the part's title
    EXPECT_EQ(ts[2]["tipo"], "esboco");
    EXPECT_TRUE(ts[2]["linha"].is_null());
    EXPECT_EQ(ts[2]["parte"], 2);  // by the chapter it shares with the part
    EXPECT_TRUE(ts[3]["parte"].is_null());

    std::string esperado = "montar culto: 4 textos (";
    for (std::size_t i = 0; i < ts.size(); ++i) {
        if (i > 0) esperado += ", ";
        esperado += ts[i]["tipo"].get<std::string>() + " " +
                    std::to_string(ts[i]["slides"].size()) + " slides";
    }
    EXPECT_NE(log_text().find(esperado + ")\n"), std::string::npos) << log_text();
}

TEST_F(MontarTextosTest, TheTextsLogLineNamesEachKindAndSlideCount) {
    const Json outline = {{"titulo", "Esboço"},
                          {"tipo", "esboco"},
                          {"texto", "x"},
                          {"formato", "topicos"},
                          {"slides", {"1", "2", "3", "4", "5"}}};
    const Json nomes = {{"titulo", "Nomes"},    {"tipo", "nomes"},      {"texto", "y"},
                        {"formato", "lista:4"}, {"slides", {"a", "b"}}, {"linha", nullptr}};
    ASSERT_TRUE(textos(Json::array(), Json::array(), {outline, nomes}).contains("ok"));
    EXPECT_NE(log_text().find("montar culto: 2 textos (esboco 5 slides, nomes 2 slides)\n"),
              std::string::npos);
    ASSERT_TRUE(textos(Json::array()).contains("ok"));
    EXPECT_NE(log_text().find("montar culto: 0 textos ()\n"), std::string::npos);
}

constexpr const char* LITURGIA =
    "Culto de domingo\nPRELÚDIO\nLeitura: Sl 95.1-7\nLOUVOR\nGrandioso és Tu\nPorque Ele "
    "Vive\nPALAVRA\nTexto: Romanos 12.1-2";

TEST_F(MontarTextosTest, PastedTextIsSplitAgainstTheStoredLibrary) {
    {
        std::lock_guard lock(app::BIBLIOTECA_LIDA().mutex);
        app::BIBLIOTECA_LIDA().musicas =
            montar_teste::biblioteca({"Grandioso És Tu", "Porque Ele Vive"});
    }
    const std::string avisos = "Avisos\nEnsaio do coral no sábado";
    const std::string chat = "[12/03/2024, 19:45:10] Fulano: " + std::string(LITURGIA) +
                             "\n[12/03/2024, 19:46:00] Beltrano: " + avisos + "\n";
    EXPECT_EQ(call("montar_separar", {{"colado", chat}}),
              (Json{{"ok", {{"liturgia", LITURGIA}, {"textos", {avisos}}}}}));
    EXPECT_EQ(call("montar_separar", {{"colado", chat}, {"soTextos", true}}),
              (Json{{"ok", {{"liturgia", ""}, {"textos", {LITURGIA, avisos}}}}}));
    // no chat headers and a liturgy as a whole: everything is the liturgy, trimmed
    const std::string inteiro = "\n  " + std::string(LITURGIA) + "\n\n\n" + avisos + "  \n";
    EXPECT_EQ(call("montar_separar", {{"colado", inteiro}, {"soTextos", false}}),
              (Json{{"ok",
                     {{"liturgia", std::string(LITURGIA) + "\n\n\n" + avisos},
                      {"textos", Json::array()}}}}));
    // as texts, each line keeps its indent
    EXPECT_EQ(
        call("montar_separar", {{"colado", inteiro}, {"soTextos", true}}),
        (Json{{"ok", {{"liturgia", ""}, {"textos", {"  " + std::string(LITURGIA), avisos}}}}}));
}

TEST_F(MontarTextosTest, BadArgumentsStopTheCommandsBeforeAnythingIsRead) {
    const Json parte = {{"titulo", "A"}, {"linha", 1}, {"conteudo", ""}};
    struct Caso {
        const char* nome;
        Json args;
        const char* erro;
    };
    const Caso casos[] = {
        {"montar_separar", Json::object(), "falta o argumento 'colado' do comando montar_separar"},
        {"montar_separar", {{"colado", 3}}, "'colado' do comando montar_separar inválido"},
        {"montar_separar", {{"colado", "x"}, {"soTextos", "sim"}}, "'soTextos'"},
        {"montar_textos", {{"partes", Json::array()}}, "falta o argumento 'blocos'"},
        {"montar_textos", {{"blocos", Json::array()}}, "falta o argumento 'partes'"},
        {"montar_textos", {{"blocos", "texto"}, {"partes", Json::array()}}, "'blocos'"},
        {"montar_textos", {{"blocos", {1}}, {"partes", Json::array()}}, "'blocos'"},
        {"montar_textos",
         {{"blocos", Json::array()}, {"partes", {{{"titulo", "A"}, {"linha", 1}}}}},
         "argumento 'partes' do comando montar_textos inválido: missing field `conteudo`"},
        {"montar_textos", {{"blocos", Json::array()}, {"partes", {parte, 5}}}, "'partes'"},
        {"montar_textos",
         {{"blocos", Json::array()}, {"partes", Json::array()}, {"prontos", {{{"titulo", "x"}}}}},
         "'prontos'"},
        {"montar_textos",
         {{"blocos", Json::array()}, {"partes", Json::array()}, {"prontos", "x"}},
         "'prontos'"},
    };
    for (const auto& c : casos) {
        const Json r = call(c.nome, c.args);
        ASSERT_TRUE(r.contains("erro")) << c.nome << " " << c.args << " " << r;
        EXPECT_NE(r["erro"].get<std::string>().find(c.erro), std::string::npos) << r;
    }
    EXPECT_EQ(pedidos_de_fundos(), 0u);
    // an absent or null optional argument is accepted
    EXPECT_TRUE(call("montar_separar", {{"colado", "x"}, {"soTextos", nullptr}}).contains("ok"));
    EXPECT_TRUE(textos(Json::array(), Json::array(), nullptr).contains("ok"));
    EXPECT_TRUE(call("montar_textos",
                     {{"blocos", Json::array()}, {"partes", Json::array()}, {"prontos", nullptr}})
                    .contains("ok"));
}

}  // namespace
