// The reading slides of a Holyrics Bible passage and the projection of a cited verse,
// against the fake Holyrics and a small Bible store.
#include "clients/leitura.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bible/biblia.hpp"
#include "fakes/holyrics_fake.hpp"
#include "testkit.hpp"
#include "unit/clients/leitura_fixture.hpp"

namespace {

using json = nlohmann::json;
namespace lf = leitura_fixture;
using holyrics::ParteLeitura;

const std::string kToken = "tok-leitura";

struct Store {
    testkit::ScopedAppHome home;
    fakes::HolyricsFake fake;
    holyrics::HolyricsClient client;
    Store() {
        lf::instalar(home);
        fake.add_token_with_all(kToken);
        client = holyrics::HolyricsClient::with(holyrics::Projetor::Holyrics, "127.0.0.1",
                                                fake.start(), kToken, 2.0);
    }
};

holyrics::Presentation verse(std::string name, std::optional<int64_t> total,
                             std::optional<int64_t> own = std::nullopt) {
    holyrics::Presentation p;
    p.type = "verse";
    p.name = std::move(name);
    p.total_slides = total;
    p.orig_slide = own;
    return p;
}

std::vector<std::string> rotulos(const holyrics::VerseSlides& v) {
    std::vector<std::string> out;
    for (const auto& p : v.parts) {
        std::string r = std::to_string(p.de);
        if (p.ate != p.de) r += "-" + std::to_string(p.ate);
        if (p.partes > 1) r += " " + std::to_string(p.parte) + "/" + std::to_string(p.partes);
        out.push_back(r);
    }
    return out;
}

TEST(VerseSlides, GroupsOfShowXVersesAreNeverCut) {
    Store s;
    s.fake.set_bible_settings(json{{"tab_version_1", "ARA"}, {"show_x_verses", 2}});
    const auto built = holyrics::sync::verse_slides(s.client, verse("Rute 1:1", 4), 80);
    ASSERT_TRUE(built) << built.error().motivo;
    EXPECT_EQ(rotulos(*built), (std::vector<std::string>{"1-2", "3-4", "5-6", "7"}));
    EXPECT_EQ(built->slides.size(), 4u);
    EXPECT_EQ(built->slides[0].text, biblia::em_linhas(lf::curto(1) + " " + lf::curto(2), 7));
    EXPECT_EQ(built->slides[3].number, 4);
    EXPECT_EQ(built->parts[0].letras, holyrics::letras(lf::curto(1) + " " + lf::curto(2)));
    EXPECT_EQ(built->version, "ARA");
    EXPECT_EQ(built->tab, "ARA");
    EXPECT_TRUE(built->whole_chapter);
}

// show_x_verses that is 0, a text or negative counts as one verse per slide.
TEST(VerseSlides, OddShowXVersesCountAsOne) {
    for (const json& show : {json(0), json("2"), json(-3), json(nullptr)}) {
        Store s;
        s.fake.set_bible_settings(json{{"tab_version_1", "ARA"}, {"show_x_verses", show}});
        const auto built = holyrics::sync::verse_slides(s.client, verse("Rute 1:1", 7), 0);
        ASSERT_TRUE(built) << show;
        EXPECT_EQ(built->slides.size(), 7u) << show;
    }
}

// From the cited verse, as many verses as Holyrics reports slides, each cut as the limit
// in force cuts it; below 48 characters nothing is cut.
TEST(VerseSlides, PassageFromTheCitedVerseUnderTheLimitInForce) {
    struct Caso {
        uint64_t limite;
        std::vector<std::string> rotulos;
    };
    for (const Caso& c : {Caso{100, {"16 1/2", "16 2/2", "17", "18", "19"}},
                          Caso{40, {"16", "17", "18", "19", "20"}}}) {
        Store s;
        const auto built = holyrics::sync::verse_slides(s.client, verse("João 3:16", 5), c.limite);
        ASSERT_TRUE(built) << built.error().motivo;
        EXPECT_EQ(rotulos(*built), c.rotulos) << c.limite;
        EXPECT_FALSE(built->whole_chapter);
        EXPECT_FALSE(built->limit_found);
    }
}

// Holyrics' own slide number and count explain the cut: the limit is found.
TEST(VerseSlides, LimitFoundFromHolyricsOwnSlideNumber) {
    Store s;
    const auto built =
        holyrics::sync::verse_slides(s.client, verse("João 3:16", 4, lf::proprio(16)), 0);
    ASSERT_TRUE(built) << built.error().motivo;
    EXPECT_EQ(rotulos(*built), (std::vector<std::string>{"16 1/2", "16 2/2", "17", "18"}));
    ASSERT_TRUE(built->limit_found);
    EXPECT_EQ(*built->limit_found, 100u);
}

TEST(VerseSlides, ReferenceIdentifiedByHolyrics) {
    Store s;
    s.fake.set_references(
        "Leitura do dia",
        json::array({json{{"verses", json::array({
                                         {{"book", 43}, {"chapter", 3}, {"verse", 0}},
                                         {{"book", "43"}, {"chapter", "3"}, {"verse", "18"}},
                                     })}}}));
    auto p = verse("Leitura do dia", 2);
    const auto built = holyrics::sync::verse_slides(s.client, p, 0);
    ASSERT_TRUE(built) << built.error().motivo;
    EXPECT_EQ(rotulos(*built), (std::vector<std::string>{"18", "19"}));
}

TEST(VerseSlides, FailureReasons) {
    struct Caso {
        const char* nome;
        holyrics::Presentation p;
        json settings;
        std::string motivo;
    };
    const json ara{{"tab_version_1", "ARA"}, {"show_x_verses", 1}};
    const std::vector<Caso> casos = {
        {"no reference, Holyrics only gives verse 0", verse("Culto de domingo", 3), ara,
         "não reconheci a referência \"Culto de domingo\""},
        {"version without text", verse("João 3:16", 3), json{{"tab_version_1", "pt_kjf"}},
         "sem texto para a versão KJF"},
        {"chapter not in the store", verse("João 5:1", 3), ara,
         "sem o texto de João 5:1 na versão ARA"},
        // A verse past the chapter's end would give a passage of no slides.
        {"verse past the chapter's end", verse("João 3:25", 3), ara,
         "não reconheci a referência \"João 3:25\""},
    };
    for (const Caso& c : casos) {
        Store s;
        s.fake.set_bible_settings(c.settings);
        s.fake.set_references(
            "Culto de domingo",
            json::array(
                {json{{"verses", json::array({{{"book", 43}, {"chapter", 3}, {"verse", 0}}})}}}));
        const auto built = holyrics::sync::verse_slides(s.client, c.p, 0);
        ASSERT_FALSE(built) << c.nome;
        EXPECT_EQ(built.error().motivo, c.motivo) << c.nome;
        EXPECT_FALSE(built.error().sem_resposta) << c.nome;
    }
}

TEST(VerseSlides, RefusedIdentificationSpeaksOfPermission) {
    Store s;
    s.fake.add_token(kToken, {"GetCurrentPresentation", "GetBibleSettings"});
    const auto built = holyrics::sync::verse_slides(s.client, verse("Culto", 3), 0);
    ASSERT_FALSE(built);
    const std::string& motivo = built.error().motivo;
    EXPECT_NE(motivo.find("IdentifyVerseReferences"), std::string::npos) << motivo;
    EXPECT_NE(motivo.find("permiss"), std::string::npos) << motivo;
    EXPECT_FALSE(built.error().sem_resposta);
}

// Holyrics not answering says nothing of the passage: the failure says so, and settings
// that did not come are not guessed. Settings it refuses count as none.
TEST(VerseSlides, HolyricsNotAnsweringIsNoReasonOfThePassage) {
    struct Caso {
        const char* nome;
        std::string path;
        bool sem_resposta;
    };
    for (const Caso& c : {Caso{"the reference", "/api/IdentifyVerseReferences", true},
                          Caso{"the Bible settings", "/api/GetBibleSettings", true}}) {
        Store s;
        s.fake.set_references(
            "Leitura do dia",
            json::array(
                {json{{"verses", json::array({{{"book", 43}, {"chapter", 3}, {"verse", 16}}})}}}));
        s.fake.set_fault(fakes::Fault::close_without_reply(c.path));
        const auto built = holyrics::sync::verse_slides(s.client, verse("Leitura do dia", 2), 0);
        ASSERT_FALSE(built) << c.nome;
        ASSERT_TRUE(built.error().sem_resposta) << c.nome;
        EXPECT_TRUE(built.error().sem_resposta->is_network()) << c.nome;
        EXPECT_EQ(built.error().motivo, built.error().sem_resposta->message()) << c.nome;
    }
    Store s;
    s.fake.add_token(kToken, {"GetCurrentPresentation"});
    const auto built = holyrics::sync::verse_slides(s.client, verse("Rute 1:1", 7), 0);
    ASSERT_TRUE(built) << built.error().motivo;
    EXPECT_EQ(built->version, "ARA");
    EXPECT_EQ(built->slides.size(), 7u);
}

// ---- Verse projection -------------------------------------------------------------

TEST(ShowVerses, AtMostAHundredIdsThenTheSingleVerse) {
    struct Caso {
        const char* nome;
        uint32_t livro, cap, verso, ultimo;
        bool lista;
        std::vector<std::string> ids;
    };
    std::vector<std::string> psalm;
    for (int v = 1; v <= 100; ++v) psalm.push_back(holyrics::id_verso(19, 119, v));
    const std::vector<Caso> casos = {
        {"Psalm 119:1 of 176", 19, 119, 1, 176, true, psalm},
        {"last verse", 43, 3, 36, 36, true, {"43003036"}},
        {"older Holyrics: the single verse", 43, 3, 16, 36, false, {"43003016"}},
    };
    for (const Caso& c : casos) {
        Store s;
        s.fake.set_show_verse_accepts_ids(c.lista);
        const auto shown = holyrics::sync::show_verses(s.client, c.livro, c.cap, c.verso, c.ultimo);
        ASSERT_TRUE(shown) << c.nome << ": " << shown.error().message();
        EXPECT_EQ(s.fake.shown_verses(), c.ids) << c.nome;
    }
}

TEST(ShowVerses, RefusalsAndProPresenter) {
    Store s;
    s.fake.add_token(kToken, {"GetCurrentPresentation"});
    const auto refused = holyrics::sync::show_verses(s.client, 43, 3, 16, 20);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("permissão \"ShowVerse\""), std::string::npos)
        << refused.error().message();
    EXPECT_EQ(s.fake.requests_to("/api/ShowVerse").size(), 2u);

    const auto pro = holyrics::HolyricsClient::with(holyrics::Projetor::ProPresenter, "127.0.0.1",
                                                    s.fake.port(), "", 2.0);
    const auto no = holyrics::sync::show_verses(pro, 43, 3, 16, 20);
    ASSERT_FALSE(no);
    EXPECT_EQ(no.error().message(), "o ProPresenter não abre versículo pela API; projete por lá");
    EXPECT_EQ(s.fake.requests_to("/api/ShowVerse").size(), 2u);
}

TEST(ShowVerses, IdsArePadded) {
    EXPECT_EQ(holyrics::id_verso(43, 3, 16), "43003016");
    EXPECT_EQ(holyrics::id_verso(1, 1, 1), "01001001");
}

}  // namespace
