// The sent list: reading its items, and what Holyrics and ProPresenter receive for
// them; the library search.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "assembly/montar_analise.hpp"

namespace {

using Json = nlohmann::json;
using namespace montar;
using V = std::vector<std::string>;

TEST(EnvioLido, EachKindFromItsObjectAndArrayForms) {
    struct Caso {
        Json entrada;
        Envio esperado;
    };
    const Caso casos[] = {
        // An extra key is ignored.
        {{{"tipo", "secao"}, {"titulo", "LOUVOR"}, {"linha", 3}}, EnvioSecao{"LOUVOR"}},
        {{{"tipo", "musica"}, {"id", "12"}, {"titulo", "Santo"}}, EnvioMusica{"12", "Santo"}},
        {{{"tipo", "nome"}, {"titulo", "Agnus Dei"}}, EnvioNome{"Agnus Dei"}},
        {{{"tipo", "leitura"},
          {"livro", 43},
          {"cap", 3},
          {"de", 16},
          {"ate", 4294967295U},
          {"nome", "João 3.16"}},
         EnvioLeitura{43, 3, 16, 4294967295U, "João 3.16"}},
        {{{"tipo", "texto"}, {"titulo", "Credo"}, {"slides", Json::array()}},
         EnvioTexto{"Credo", {}, std::nullopt, std::nullopt}},
        {{{"tipo", "texto"},
          {"titulo", "Credo"},
          {"slides", {"a", "b"}},
          {"fundo", nullptr},
          {"fundo_tipo", "theme"}},
         EnvioTexto{"Credo", {"a", "b"}, std::nullopt, "theme"}},
        {Json::array({"musica", "12", "Santo"}), EnvioMusica{"12", "Santo"}},
        {Json::array({"texto", "Credo", {"x"}, "f1"}), EnvioTexto{"Credo", {"x"}, "f1", {}}},
        {Json::array({"leitura", 19, 23, 0, 0, "Salmos 23"}),
         EnvioLeitura{19, 23, 0, 0, "Salmos 23"}},
    };
    for (const auto& c : casos) {
        const auto lido = envio_from_json(c.entrada);
        ASSERT_TRUE(lido) << c.entrada << " " << lido.error();
        EXPECT_EQ(*lido, c.esperado) << c.entrada;
    }
}

TEST(EnvioLido, RefusalsNameWhatIsWrong) {
    struct Caso {
        Json entrada;
        const char* trecho;
    };
    const Caso casos[] = {
        {{{"tipo", "Musica"}, {"id", "1"}, {"titulo", "x"}},
         "esperava secao, musica, nome, leitura ou texto"},
        {{{"tipo", "leitura"}, {"livro", 43}, {"cap", 3}, {"de", 16}, {"nome", "Jo"}}, "'ate'"},
        {{{"tipo", "leitura"}, {"livro", -1}, {"cap", 3}, {"de", 16}, {"ate", 16}, {"nome", "x"}},
         "'livro'"},
        {{{"tipo", "leitura"},
          {"livro", 4294967296},
          {"cap", 3},
          {"de", 1},
          {"ate", 1},
          {"nome", "x"}},
         "'livro'"},
        {{{"tipo", "leitura"}, {"livro", 43.0}, {"cap", 3}, {"de", 1}, {"ate", 1}, {"nome", "x"}},
         "'livro'"},
        {{{"tipo", "musica"}, {"id", 12}, {"titulo", "Santo"}}, "'id'"},
        {{{"tipo", "texto"}, {"titulo", "t"}, {"slides", {"a", 1}}}, "'slides'"},
        {{{"tipo", "texto"}, {"titulo", "t"}, {"slides", {"a"}}, {"fundo", 3}}, "'fundo'"},
        {{{"titulo", "t"}}, "'tipo'"},
        {{{"tipo", 1}, {"titulo", "t"}}, "'tipo'"},
        {Json("secao"), "objeto"},
        {Json::array({"secao"}), "'titulo'"},
        {Json::array({"secao", "a", "b"}), "demais"},
    };
    for (const auto& c : casos) {
        const auto lido = envio_from_json(c.entrada);
        ASSERT_FALSE(lido) << c.entrada;
        EXPECT_NE(lido.error().find(c.trecho), std::string::npos)
            << c.entrada << " " << lido.error();
    }
}

TEST(EnvioLido, TheListIsAnArrayAndOneBadItemRefusesIt) {
    EXPECT_FALSE(envios_from_json(Json::object()));
    const auto ok = envios_from_json(Json::array({{{"tipo", "nome"}, {"titulo", "a"}}}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 1u);
    const auto ruim =
        envios_from_json(Json::array({{{"tipo", "nome"}, {"titulo", "a"}}, {{"tipo", "nome"}}}));
    ASSERT_FALSE(ruim);
    EXPECT_NE(ruim.error().find("'titulo'"), std::string::npos);
}

TEST(IdsVersos, RangesWholeChaptersAndBounds) {
    struct Caso {
        std::uint32_t livro, cap, de, ate;
        V esperado;
    };
    const Caso casos[] = {
        {43, 3, 16, 18, {"43003016", "43003017", "43003018"}},
        {43, 3, 16, 2, {"43003016"}},  // ate below de: de alone
        {1, 1, 31, 40, {"01001031"}},  // Genesis 1 has 31 verses
        {1, 1, 32, 32, {}},            // past the chapter's end
        {66, 1, 0, 0, {}},             // filled below from the table
        {0, 1, 1, 3, {}},
        {67, 1, 1, 3, {}},
        {43, 0, 1, 3, {}},
        {43, 99, 0, 0, {}},  // whole chapter missing from the table
    };
    for (const auto& c : casos) {
        if (c.livro == 66) continue;
        EXPECT_EQ(ids_versos(c.livro, c.cap, c.de, c.ate), c.esperado) << c.livro << " " << c.cap;
    }
    const auto ap1 = ids_versos(66, 1, 0, 0);
    ASSERT_EQ(ap1.size(), 20u);
    EXPECT_EQ(ap1.front(), "66001001");
    EXPECT_EQ(ap1.back(), "66001020");
}

TEST(IdsVersos, AHugeRangeOfAnUnknownChapterIsCapped) {
    const auto ids = ids_versos(43, 99, 1, 4294967295U);
    ASSERT_EQ(ids.size(), MAX_IDS_VERSOS);
    EXPECT_EQ(ids.back(), "43099176");
    EXPECT_EQ(ids_versos(19, 119, 170, 4294967295U).size(), 7u);  // Psalm 119 ends at 176
}

TEST(TextoHolyrics, LinesTrimmedBlankSlidesDropped) {
    EXPECT_EQ(texto_holyrics(V{"  Santo \r\n\n  Santo  ", "   \n "}), "Santo\nSanto");
    EXPECT_EQ(texto_holyrics(V{"a\rb", "c"}), "a\rb\n\nc");
    EXPECT_EQ(texto_holyrics(V{}), "");
}

std::vector<Envio> lista_de_tudo() {
    return {EnvioSecao{"LOUVOR"},
            EnvioMusica{"12", "Santo"},
            EnvioNome{"Agnus Dei"},
            EnvioLeitura{43, 3, 16, 17, "João 3.16-17"},
            EnvioLeitura{43, 99, 0, 0, "João 99"},
            EnvioTexto{"Credo", {"Creio"}, "f1", "theme"},
            EnvioTexto{"Aviso", {"x"}, "b2", std::nullopt},
            EnvioTexto{"Oração", {"y"}, "", "theme"}};
}

TEST(Holyrics, ItemsAndExpectedKeysOfEachKind) {
    const auto envios = lista_de_tudo();
    const Json esperado = Json::parse(R"([
        {"type":"title","name":"LOUVOR","background_color":"C56D4B"},
        {"type":"song","id":"12"},
        {"type":"title","name":"Agnus Dei"},
        {"type":"verse","ids":["43003016","43003017"]},
        {"type":"plain_text","name":"Credo","text":"Creio","theme":"f1"},
        {"type":"plain_text","name":"Aviso","text":"x","background":"b2"},
        {"type":"plain_text","name":"Oração","text":"y"}])");
    EXPECT_EQ(holyrics_itens(envios), esperado);
    const std::vector<Chave> chaves = {{"title", "LOUVOR"},     {"song", "12", "Santo"},
                                       {"title", "Agnus Dei"},  {"verse", "43003016,43003017"},
                                       {"plain_text", "Credo"}, {"plain_text", "Aviso"},
                                       {"plain_text", "Oração"}};
    EXPECT_EQ(holyrics_chaves(envios), chaves);
}

TEST(Holyrics, SameItemNeedsTheTypeExceptForTexts) {
    EXPECT_TRUE(mesmo_item({"song", "12"}, {"song", "12"}));
    EXPECT_FALSE(mesmo_item({"song", "12"}, {"title", "12"}));
    EXPECT_FALSE(mesmo_item({"title", "Santo"}, {"title", "santo"}));
    EXPECT_TRUE(mesmo_item({"plain_text", "Credo"}, {"text", "Credo"}));
    EXPECT_FALSE(mesmo_item({"plain_text", "Credo"}, {"plain_text", "Credo "}));
}

TEST(Holyrics, AnEntryWithoutItsIdIsKnownByWhatItShows) {
    // Holyrics' documented reply gives a song's title and a passage's reference in its
    // own words, without the song's or the verses' ids.
    const Chave santo{"song", "12", "Santo"};
    const Chave versos{"verse", "43003016,43003017"};
    struct Caso {
        Chave esperada, na_lista;
        bool mesmo;
    };
    const Caso casos[] = {
        {santo, {"song", "", "Santo", true}, true},
        {santo, {"song", "", "Santo Santo", true}, false},
        {santo, {"title", "Santo", "Santo"}, false},
        {santo, {"song", "13", "Santo"}, false},  // with its id, the id decides
        {santo, {"song", "12", "Outro nome"}, true},
        {versos, {"verse", "", "João 3:16-17", true}, true},
        {versos, {"song", "", "João 3:16-17", true}, false},
        {versos, {"verse", "43003016", "", false}, false},
        {{"title", "Santo"}, {"song", "", "Santo", true}, false},
        {{"plain_text", "Credo"}, {"plain_text", "Credo", "Credo"}, true},
    };
    for (const auto& c : casos)
        EXPECT_EQ(mesmo_item(c.esperada, c.na_lista), c.mesmo)
            << c.esperada.tipo << " " << c.na_lista.tipo << " " << c.na_lista.titulo;
}

TEST(ProPresenter, PlaylistItemsNumberedOverTheWholeList) {
    const auto itens = propresenter_itens(lista_de_tudo());
    ASSERT_EQ(itens.size(), 8u);
    EXPECT_EQ(itens[0], Json::parse(R"({"id":{"uuid":null,"name":"LOUVOR","index":0},
        "type":"header","header_color":{"red":0.77,"green":0.43,"blue":0.29,"alpha":1.0},
        "is_hidden":false,"is_pco":false})"));
    EXPECT_EQ(itens[1], Json::parse(R"({"id":{"uuid":"12","name":"Santo","index":1},
        "type":"presentation","is_hidden":false,"is_pco":false})"));
    EXPECT_EQ(itens[2]["header_color"]["red"], 0.5);
    EXPECT_EQ(itens[3]["id"]["name"], "Leitura: João 3.16-17");
    EXPECT_EQ(itens[3]["header_color"]["green"], 0.3);
    // A reading without verse ids still has its header, at its own position.
    EXPECT_EQ(itens[4]["id"]["index"], 4);
    EXPECT_EQ(itens[5]["id"]["name"], "Texto: Credo");
    EXPECT_EQ(itens[7]["id"]["index"], 7);
}

std::vector<Musica> biblioteca() {
    return {{"1", "Santo Santo Santo", "", ""},          // 0
            {"2", "Santo", "Cantor", ""},                // 1
            {"3", "Santo Espírito", "", ""},             // 2
            {"4", "Porque Ele Vive", "Harpa", ""},       // 3
            {"5", "Santo Espirito", "", ""},             // 4: same score as 2
            {"6", "Grandioso És Tu", "Coral", "tom G"},  // 5
            {"7", "Tremenda", "", ""}};                  // 6
}

std::vector<std::size_t> indices(const std::vector<Opcao>& o) {
    std::vector<std::size_t> out;
    for (const auto& x : o) out.push_back(x.idx);
    return out;
}

TEST(Procurar, ScoresAndOrder) {
    const auto b = biblioteca();
    struct Caso {
        const char* q;
        std::vector<std::size_t> esperado;
    };
    const Caso casos[] = {
        {"", {}},
        {"a", {}},
        {"ś", {}},
        // Equal title first, then the shorter start, equal scores in library order.
        {"santo", {1, 2, 4, 0}},
        // Fuzzy after the starts: "santo san" is near the query's start (72.8) and
        // "santo" is near the whole query (71.4).
        {"SANTO esp", {2, 4, 0, 1}},
        // One word in the title and one in the artist.
        {"vive harpa", {3}},
        // Fuzzy: a misspelt start of a longer title.
        {"grandiozo", {5}},
        {"tremnda", {6}},
        {"xyzw", {}},
    };
    for (const auto& c : casos) EXPECT_EQ(indices(procurar(c.q, b, 8)), c.esperado) << c.q;
    EXPECT_EQ(indices(procurar("santo", b, 2)), (std::vector<std::size_t>{1, 2}));
    const auto o = procurar("grandioso es tu", b, 8);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0], (Opcao{5, "6", "Grandioso És Tu", "Coral", "tom G"}));
}

TEST(JsonTextValue, NumbersStringsAndTheRest) {
    EXPECT_EQ(json_text_value(Json(42)), "42");
    EXPECT_EQ(json_text_value(Json(-3)), "-3");
    EXPECT_EQ(json_text_value(Json("  Santo \n")), "Santo");
    EXPECT_EQ(json_text_value(Json(nullptr)), "");
    EXPECT_EQ(json_text_value(Json::array({1})), "");
    EXPECT_EQ(json_text_value(Json(true)), "");
}

}  // namespace
