// The fake peers themselves: what later tests rely on them to do.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/holyrics_fake.hpp"
#include "fakes/propresenter_fake.hpp"
#include "foundation/net.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json call(const fakes::HolyricsFake& fake, const std::string& action, const json& body,
          const std::string& token = "tok") {
    auto req = net::Request::json("POST", fake.base_url() + "/api/" + action, body.dump());
    req.query = {{"token", token}};
    const auto res = net::HttpClient(net::Options{2000ms, true}).send(req);
    EXPECT_TRUE(res);
    return res ? json::parse(res->body, nullptr, false) : json();
}

json get(const fakes::ProPresenterFake& fake, const std::string& path, long* status = nullptr) {
    net::Request req;
    req.url = fake.base_url() + path;
    const auto res = net::HttpClient(net::Options{2000ms, true}).send(req);
    EXPECT_TRUE(res);
    if (status) *status = res ? res->status : 0;
    return res && !res->body.empty() ? json::parse(res->body, nullptr, false) : json();
}

TEST(HolyricsFake, TokensAndGrants) {
    fakes::HolyricsFake fake;
    fake.start();
    fake.add_token("tok", {"GetCurrentPresentation"});
    EXPECT_EQ(call(fake, "GetCurrentPresentation", json::object()), json({{"status", "ok"}}));
    EXPECT_EQ(call(fake, "ActionNext", json::object()),
              json({{"status", "error"}, {"error", "Unauthorized action"}}));
    EXPECT_EQ(call(fake, "ActionNext", json::object(), "other"),
              json({{"status", "error"}, {"error", "invalid token"}}));

    const json refusal = call(fake, "CheckPermissions",
                              {{"actions", "GetCurrentPresentation,ActionNext, GetLyrics"}});
    EXPECT_EQ(refusal, json({{"status", "error"},
                             {"error",
                              {{"unauthorized_actions", "ActionNext,GetLyrics"},
                               {"request_status", "pending"}}}}));
    fake.approve_pending("tok");
    EXPECT_EQ(call(fake, "CheckPermissions", {{"actions", "ActionNext,GetLyrics"}})["status"],
              "ok");
    EXPECT_EQ(call(fake, "ActionNext", json::object())["status"], "ok");
}

TEST(HolyricsFake, SlidesMoveAndVersesReportOwnNumbers) {
    fakes::HolyricsFake fake;
    fake.start();
    fake.add_token_with_all("tok");
    fake.set_presentation(fakes::HolyricsPresentation::song("s1", "Hino", {"a", "b", "c"}));
    auto now = [&] {
        return call(fake, "GetCurrentPresentation", {{"include_slides", false}})["data"];
    };
    EXPECT_EQ(now()["slide_number"], 1);
    EXPECT_EQ(now()["total_slides"], 3);
    EXPECT_FALSE(now().contains("slides"));
    call(fake, "ActionNext", json::object());
    call(fake, "ActionNext", json::object());
    call(fake, "ActionNext", json::object());  // stays on the last slide
    EXPECT_EQ(now()["slide_number"], 3);
    call(fake, "ActionPrevious", json::object());
    EXPECT_EQ(now()["slide_number"], 2);
    call(fake, "ActionGoToIndex", {{"index", 0}});
    EXPECT_EQ(now()["slide_number"], 1);
    const json with = call(fake, "GetCurrentPresentation", {{"include_slides", true}})["data"];
    EXPECT_EQ(with["slides"],
              json::parse(
                  R"([{"number":1,"text":"a"},{"number":2,"text":"b"},{"number":3,"text":"c"}])"));

    fake.set_presentation(
        fakes::HolyricsPresentation::passage("v1", "João 3", {{16, 2}, {17, 1}}, 31000));
    EXPECT_EQ(now()["name"], "João 3:16");
    EXPECT_EQ(now()["slide_number"], 31000);
    call(fake, "ActionGoToIndex", {{"index", 2}});
    EXPECT_EQ(now()["name"], "João 3:17");
    EXPECT_EQ(now()["slide_number"], 31002);
    EXPECT_EQ(now()["type"], "verse");
}

TEST(HolyricsFake, LibraryPlaylistAndVerses) {
    fakes::HolyricsFake fake;
    fake.start();
    fake.add_token_with_all("tok");
    fake.add_song({"42", "Grandioso És Tu", "Coral", "", "", "G", false, {"Senhor meu Deus"}});
    EXPECT_EQ(call(fake, "GetLyrics", {{"id", "42"}})["data"]["slides"][0]["text"],
              "Senhor meu Deus");
    EXPECT_EQ(call(fake, "GetLyrics", {{"id", "7"}}), json({{"status", "ok"}}));
    EXPECT_EQ(call(fake, "GetSongs", {{"fields", "id,title"}})["data"][0]["title"],
              "Grandioso És Tu");

    call(fake, "AddToPlaylist",
         {{"items", json::parse(R"([{"type":"title","name":"Louvor"},{"type":"song","id":42},
                                    {"type":"verse","ids":["43003016"]}])")}});
    const json list = call(fake, "GetMediaPlaylist", json::object())["data"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1]["song_id"], "42");
    EXPECT_EQ(list[2]["verse_id"], "43003016");

    fake.set_show_verse_accepts_ids(false);
    EXPECT_EQ(call(fake, "ShowVerse", {{"ids", {"43003016"}}})["status"], "error");
    EXPECT_EQ(call(fake, "ShowVerse", {{"id", "43003016"}})["status"], "ok");
    EXPECT_EQ(fake.shown_verses(), std::vector<std::string>{"43003016"});
    EXPECT_EQ(call(fake, "GetBibleSettings", json::object())["data"]["tab_version_1"], "ARA");
}

TEST(HolyricsFake, MediaListInTheDocumentedShapeAndIgnoringDuplicates) {
    fakes::HolyricsFake fake;
    fake.start();
    fake.add_token_with_all("tok");
    fake.add_song({"42", "Grandioso És Tu", "Coral", "", "", "G", false, {}});
    fake.set_media_shape(fakes::MediaShape::Documented);
    const json itens = json::parse(R"([{"type":"song","id":42},{"type":"song","id":"42"},
                                      {"type":"verse","ids":["43003016","43003017"]}])");
    call(fake, "AddToPlaylist", {{"items", itens}});
    EXPECT_EQ(call(fake, "GetMediaPlaylist", json::object())["data"], json::parse(R"([
        {"id":"item1","type":"song","name":"Grandioso És Tu"},
        {"id":"item2","type":"song","name":"Grandioso És Tu"},
        {"id":"item3","type":"verse","name":"43 3:16-17"}])"));
    EXPECT_EQ(fake.media_playlist().size(), 3u);
    // With ignore_duplicates, what the list already holds is not added again.
    call(fake, "AddToPlaylist",
         {{"items", json::parse(R"([{"type":"song","id":"42"},{"type":"title","name":"Fim"},
                                    {"type":"title","name":"Fim"}])")},
          {"ignore_duplicates", true}});
    const json list = fake.media_playlist();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[3], (json{{"id", "item4"}, {"type", "title"}, {"name", "Fim"}}));
    fake.set_media_shape(fakes::MediaShape::WithIds);
    EXPECT_EQ(fake.media_playlist()[0]["song_id"], "42");
}

TEST(ProPresenterFake, ActiveSlideIndexAndTriggers) {
    fakes::ProPresenterFake fake;
    fake.start();
    long status = 0;
    EXPECT_EQ(get(fake, "/version")["api_version"], "v1");
    EXPECT_TRUE(get(fake, "/v1/presentation/active")["presentation"].is_null());

    fakes::ProPresentation p{
        "u1", "Hino", "presentation", {{"V1", {{"a"}, {"b", false}}}, {"C", {{"c"}}}}, 0};
    fake.set_presentation(p);
    const json active = get(fake, "/v1/presentation/active");
    EXPECT_EQ(active["presentation"]["id"]["uuid"], "u1");
    EXPECT_EQ(active["presentation"]["groups"][0]["slides"][1]["enabled"], false);
    get(fake, "/v1/presentation/active/next/trigger", &status);
    EXPECT_EQ(status, 204);
    EXPECT_EQ(get(fake, "/v1/presentation/slide_index")["presentation_index"]["index"], 1);
    get(fake, "/v1/presentation/active/2/trigger");
    EXPECT_EQ(get(fake, "/v1/presentation/slide_index")["presentation_index"]["index"], 2);
    get(fake, "/v1/presentation/active/3/trigger", &status);
    EXPECT_EQ(status, 400);
    get(fake, "/v1/presentation/active/previous/trigger");
    EXPECT_EQ(fake.presentation()->index, 1);
    get(fake, "/v1/nada", &status);
    EXPECT_EQ(status, 404);
}

TEST(ProPresenterFake, Playlists) {
    fakes::ProPresenterFake fake;
    fake.start();
    const net::HttpClient http(net::Options{2000ms, true});
    const auto made = http.send(net::Request::json("POST", fake.base_url() + "/v1/playlists",
                                                   R"({"name":"Culto","type":"playlist"})"));
    ASSERT_TRUE(made);
    const std::string id = json::parse(made->body)["id"]["uuid"];
    const auto put = http.send(net::Request::json("PUT", fake.base_url() + "/v1/playlist/" + id,
                                                  R"([{"id":{"name":"Hino"}}])"));
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 204);
    ASSERT_EQ(fake.playlists().size(), 1u);
    EXPECT_EQ(fake.playlists()[0].items.size(), 1u);
    const auto missing =
        http.send(net::Request::json("PUT", fake.base_url() + "/v1/playlist/x", "[]"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST(HttpFake, RestartsAndLogsTime) {
    fakes::HolyricsFake fake;
    const auto before = std::chrono::system_clock::now();
    fake.start();
    fake.add_token_with_all("tok");
    call(fake, "GetBackgrounds", json::object());
    fake.stop();
    EXPECT_FALSE(fake.running());
    fake.start();
    EXPECT_EQ(call(fake, "GetBackgrounds", json::object())["data"].size(), 2u);
    const auto log = fake.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_GE(log[0].time, before);
    EXPECT_EQ(log[0].param("token"), "tok");
}

}  // namespace
