#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "clients/holyrics.hpp"
#include "clients/holyrics_limites.hpp"
#include "fakes/holyrics_fake.hpp"
#include "fakes/propresenter_fake.hpp"
#include "foundation/rt.hpp"

namespace {

using namespace std::chrono_literals;
using holyrics::HolyricsClient;
using holyrics::HolyricsError;
using holyrics::Projetor;
using nlohmann::json;
using Strings = std::vector<std::string>;

const std::string kConnect =
    "não deu para conectar (Holyrics fechado, API Server desligado ou endereço errado)";
const std::string kNotApi =
    ": o Holyrics respondeu algo que não é a API (porta de outro programa?)";

const std::string kTok = "s3gr3d0";

HolyricsClient holyrics_at(uint16_t port, std::string token = kTok, double timeout = 2.0) {
    return HolyricsClient::with(Projetor::Holyrics, "127.0.0.1", port, token, timeout);
}
HolyricsClient pro_at(uint16_t port, double timeout = 2.0) {
    return HolyricsClient::with(Projetor::ProPresenter, "127.0.0.1", port, "", timeout);
}

class Holyrics : public ::testing::Test {
  protected:
    void SetUp() override {
        fake.start();
        fake.add_token_with_all(kTok);
    }
    HolyricsClient client(double timeout = 2.0) { return holyrics_at(fake.port(), kTok, timeout); }
    fakes::HolyricsFake fake;
};

class ProPresenter : public ::testing::Test {
  protected:
    void SetUp() override { fake.start(); }
    HolyricsClient client(double timeout = 2.0) { return pro_at(fake.port(), timeout); }
    fakes::ProPresenterFake fake;
};

// ---- client, kinds, masking ---------------------------------------------------

TEST(HolyricsClientWith, TrimsAndBuildsAddresses) {
    const auto c = HolyricsClient::with(Projetor::Holyrics, " 127.0.0.1 ", 8091, "  abc ", 1.0);
    EXPECT_EQ(c.base, "http://127.0.0.1:8091");
    EXPECT_EQ(c.api, "http://127.0.0.1:8091/api");
    EXPECT_EQ(c.token, "abc");
    EXPECT_EQ(HolyricsClient::with(Projetor::Holyrics, "h", 80, "   ", 1.0).token, "");
    EXPECT_EQ(HolyricsClient::with(Projetor::Holyrics, "::1", 8091, "", 1.0).base,
              "http://[::1]:8091");
    EXPECT_EQ(HolyricsClient::with(Projetor::Holyrics, "[::1]", 1, "", 1.0).base, "http://[::1]:1");
    EXPECT_EQ(HolyricsClient::with(Projetor::Holyrics, "fe80::1%eth0", 2, "", 1.0).base,
              "http://[fe80::1%25eth0]:2");
    EXPECT_EQ(HolyricsClient::with(Projetor::Holyrics, "igreja.local", 8091, "", 1.0).base,
              "http://igreja.local:8091");
    // Time limits out of any sensible range are kept in range, not converted blindly.
    for (double t : {0.0, -1.0, 1e300, std::nan("")})
        EXPECT_GE(
            HolyricsClient::with(Projetor::Holyrics, "h", 1, "", t).transport.options().timeout,
            1ms);
}

TEST(HolyricsClientWith, UnusableHostsFailAsConnectFailures) {
    const uint16_t port = fakes::unused_port();
    for (const std::string& host :
         Strings{"", "   ", "evil.com/x", "a?b", "a#b", "user@127.0.0.1", "a b", "a\tb", "a\nb",
                 std::string("a\0b", 3), "a\x7f", "host:8091", "[nope]", "a%b", "a\\b"}) {
        const auto c = HolyricsClient::with(Projetor::Holyrics, host, port, "t", 1.0);
        EXPECT_FALSE(c.host_ok()) << host;
        const auto r = holyrics::sync::holyrics_call(c, "ActionNext", json::object());
        ASSERT_FALSE(r) << host;
        EXPECT_EQ(r.error().message(), "ActionNext: " + kConnect);
        EXPECT_EQ(r.error().kind(), "offline");
        const auto p = holyrics::sync::propresenter_get_json(
            HolyricsClient::with(Projetor::ProPresenter, host, port, "", 1.0), "/version");
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().message(), "/version: " + kConnect);
    }
}

TEST(HolyricsProjetor, FromSetting) {
    for (const char* s : {"propresenter", "ProPresenter", " PROPRESENTER \t"})
        EXPECT_EQ(Projetor::from_setting(s), Projetor::ProPresenter) << s;
    for (const char* s : {"", "holyrics", "pro presenter", "propresenterx", "outro"})
        EXPECT_EQ(Projetor::from_setting(s), Projetor::Holyrics) << s;
}

TEST(HolyricsErrorKind, Table) {
    const struct {
        HolyricsError error;
        std::string kind;
    } cases[] = {
        {HolyricsError::api("GetLyrics: Invalid Token"), "token"},
        {HolyricsError::api("GetLyrics: TOKEN INVÁLIDO"), "token"},  // full lower-casing
        {HolyricsError::api("CheckPermissions: Not Allowed"), "permission"},
        {HolyricsError::api("ShowVerse: sem permissão"), "permission"},
        {HolyricsError::api("x: Permission denied"), "permission"},
        {HolyricsError::api("ActionNext: unknown error"), "api"},
        {HolyricsError::network("ActionNext: invalid token"), "offline"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.error.message();
    }
    EXPECT_EQ(HolyricsError::api("só isto").message(), "só isto");
}

TEST(HolyricsRedact, Table) {
    const struct {
        std::string text, token, out;
    } cases[] = {
        {"GET /api/X?token=abc123 falhou: abc123", " abc123 ", "GET /api/X?token=*** falhou: ***"},
        {"a token=x&b=1 e token=y) fim", "", "a token=***&b=1 e token=***) fim"},
        {"token=\"q\" token= z", "", "token=***\"q\" token=*** z"},
        {"no fim token=", "", "no fim token=***"},
        {"nada a ver", "abc", "nada a ver"},
        {"token=***&x", "", "token=***&x"},
        {"aaaa", "aa", "******"},
        {"token=abcabc", "abc", "token=***"},
    };
    for (const auto& c : cases) EXPECT_EQ(holyrics::redact(c.text, c.token), c.out) << c.text;
}

TEST(HolyricsNetworkReason, Table) {
    EXPECT_EQ(holyrics::network_reason({net::FailureKind::Timeout, ""}),
              "o Holyrics não respondeu a tempo");
    EXPECT_EQ(holyrics::network_reason({net::FailureKind::Connect, ""}), kConnect);
    EXPECT_EQ(holyrics::network_reason({net::FailureKind::Transport, ""}),
              "falha de rede ao falar com o Holyrics");
    EXPECT_EQ(holyrics::network_reason({net::FailureKind::Cancelled, ""}),
              "falha de rede ao falar com o Holyrics");
}

// ---- Holyrics calls ---------------------------------------------------------

TEST_F(Holyrics, RequestShape) {
    fake.add_token("a b&c=d", {"ActionNext"});
    const auto c = holyrics_at(fake.port(), "  a b&c=d  ");
    ASSERT_TRUE(holyrics::sync::holyrics_call(c, "ActionNext", json::object()));
    const auto log = fake.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/api/ActionNext");
    EXPECT_EQ(log[0].query, "token=a%20b%26c%3Dd");
    EXPECT_EQ(log[0].body, "{}");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(log[0].header("Authorization"));

    // An empty token still rides as "token=".
    fake.clear_log();
    (void)holyrics::sync::holyrics_call(holyrics_at(fake.port(), ""), "ActionNext", json::object());
    EXPECT_EQ(fake.log().at(0).query, "token=");
}

TEST_F(Holyrics, Replies) {
    // ok without data is null; with data, the data.
    auto r = holyrics::sync::holyrics_call(client(), "ActionNext", json::object());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    r = holyrics::sync::holyrics_call(client(), "GetBibleSettings", json::object());
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["tab_version_1"], "ARA");

    r = holyrics::sync::holyrics_call(holyrics_at(fake.port(), "outro"), "ActionNext",
                                      json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "ActionNext: invalid token");
    EXPECT_EQ(r.error().kind(), "token");
}

TEST_F(Holyrics, ReplyBodiesThatAreNotTheApi) {
    const struct {
        fakes::Fault fault;
        std::string expect;  // message after "GetCurrentPresentation"
    } cases[] = {
        {fakes::Fault::html(), kNotApi},
        {fakes::Fault::not_json(), kNotApi},
        {fakes::Fault::empty(), kNotApi},
        {fakes::Fault::status_code(200, R"([1,2])"), kNotApi},
        {fakes::Fault::status_code(200, R"({"data":1})"), kNotApi},
        {fakes::Fault::status_code(200, R"({"status":"ok","status":"ok"})"), kNotApi},
        {fakes::Fault::status_code(200, R"({"status":"error"})"), ": null"},
        {fakes::Fault::status_code(200, R"({"status":1,"error":{"b":1,"a":[2]}})"),
         R"(: {"a":[2],"b":1})"},
        {fakes::Fault::status_code(200, R"({"status":"error","error":"ruim token=s3gr3d0 &x"})"),
         ": ruim token=*** &x"},
        {fakes::Fault::status_code(200, R"({"status":"error","error":"o s3gr3d0 vazou"})"),
         ": o *** vazou"},
    };
    for (const auto& c : cases) {
        fake.clear_faults();
        fake.set_fault(c.fault);
        const auto r =
            holyrics::sync::holyrics_call(client(), "GetCurrentPresentation", json::object());
        ASSERT_FALSE(r) << c.expect;
        EXPECT_FALSE(r.error().is_network());
        EXPECT_EQ(r.error().message(), "GetCurrentPresentation" + c.expect);
    }
    // The status code is not looked at: a 500 with a valid body is that body.
    fake.clear_faults();
    fake.set_fault(fakes::Fault::status_code(500, R"({"status":"ok","data":5})"));
    const auto r = holyrics::sync::holyrics_call(client(), "X", json::object());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 5);
}

// A reply that came but did not arrive whole says what happened to it, for both programs:
// too large to be read (at once, from its announced length), cut off, or late. It never
// reads as another program on the port.
TEST(ReplyBodies, ThatDidNotArriveWholeSayWhatHappened) {
    fakes::HolyricsFake holy;
    holy.start();
    holy.add_token_with_all(kTok);
    fakes::ProPresenterFake pro;
    pro.start();
    const std::string grande = ": a resposta passa do tamanho que o Sambriquel lê";
    const std::string lenta = ": a resposta não chegou inteira a tempo";
    const struct {
        fakes::Fault fault;
        std::string message;  // after the action or path; a prefix for a network error
        bool network;
        bool slow;  // the program is there and answers too slowly, not closed
    } cases[] = {
        {fakes::Fault::announced_length(std::uint64_t{10} << 30, 10s), grande, false, false},
        {fakes::Fault::truncated_body(), ": a resposta chegou incompleta (", true, false},
        {fakes::Fault::slow_body(10s), lenta, true, true},
        {fakes::Fault::trickle(1s), lenta, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        holy.clear_faults();
        holy.set_fault(c.fault);
        pro.clear_faults();
        pro.set_fault(c.fault);
        const auto t0 = std::chrono::steady_clock::now();
        const auto h = holyrics::sync::holyrics_call(holyrics_at(holy.port(), kTok, 1.0),
                                                     "GetCurrentPresentation", json::object());
        const auto p = holyrics::sync::propresenter_get_json(pro_at(pro.port(), 1.0), "/version");
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
        for (const auto& [r, what] : {std::pair{&h, std::string("GetCurrentPresentation")},
                                      std::pair{&p, std::string("/version")}}) {
            ASSERT_FALSE(*r) << what;
            EXPECT_EQ(r->error().is_network(), c.network) << what;
            EXPECT_EQ(r->error().kind(), c.network ? "offline" : "api") << what;
            EXPECT_TRUE(r->error().message().starts_with(what + c.message)) << r->error().message();
            EXPECT_EQ(r->error().message().find("não é a API"), std::string::npos);
            EXPECT_EQ(holyrics::e_lenta_demais(r->error()), c.slow) << what;
            EXPECT_EQ(holyrics::e_grande_demais(r->error()), c.message == grande) << what;
        }
    }
    // No answer at all within the time limit is no slow answer: nothing began to come.
    holy.clear_faults();
    holy.set_fault(fakes::Fault::slow(3s));
    const auto silent = holyrics::sync::holyrics_call(holyrics_at(holy.port(), kTok, 0.3),
                                                      "GetCurrentPresentation", json::object());
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().message(), "GetCurrentPresentation: o Holyrics não respondeu a tempo");
    EXPECT_FALSE(holyrics::e_lenta_demais(silent.error()));
    // Nor is it a refusal of every action asked for: the permission question was not read.
    holy.clear_faults();
    holy.set_fault(fakes::Fault::truncated_body("/api/CheckPermissions"));
    const auto asked =
        holyrics::sync::pedir_permissoes(holyrics_at(holy.port()), Strings{"GetSongs"});
    ASSERT_FALSE(asked);
    EXPECT_TRUE(
        asked.error().message().starts_with("CheckPermissions: a resposta chegou incompleta"))
        << asked.error().message();
}

// Holyrics' refusal form: an error object with request_status and the refused actions.
TEST_F(Holyrics, RefusalFormIsAPermissionRefusal) {
    const struct {
        std::string error;  // compact, keys in order
        std::string kind;
    } cases[] = {
        {R"({"request_status":"pending"})", "permission"},
        {R"({"request_status":"pending","unauthorized_actions":"ActionNext"})", "permission"},
        {R"({"unauthorized_actions":"ActionNext"})", "permission"},
        {R"({"reason":"Invalid token","request_status":"x"})", "token"},  // the token rule first
        {R"({"code":7})", "api"},
    };
    for (const auto& c : cases) {
        fake.clear_faults();
        fake.set_fault(
            fakes::Fault::status_code(200, R"({"status":"error","error":)" + c.error + "}"));
        const auto r =
            holyrics::sync::holyrics_call(client(), "GetCurrentPresentation", json::object());
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().message(), "GetCurrentPresentation: " + c.error);
        EXPECT_EQ(r.error().kind(), c.kind) << c.error;
    }
}

// A refused move tells the operator what to do, in words.
TEST_F(Holyrics, RefusedMoveGivesTheInstruction) {
    fake.set_presentation(fakes::HolyricsPresentation::song("s", "Hino", {"a", "b", "c"}));
    fake.set_fault(fakes::Fault::status_code(
        200,
        R"({"status":"error","error":{"request_status":"pending","unauthorized_actions":"X"}})"));
    const std::pair<std::string, holyrics::Resultado<void>> moves[] = {
        {"ActionNext", holyrics::sync::next_slide(client())},
        {"ActionPrevious", holyrics::sync::previous_slide(client())},
        {"ActionGoToIndex", holyrics::sync::go_to_slide(client(), 2)},
    };
    for (const auto& [action, result] : moves) {
        ASSERT_FALSE(result) << action;
        EXPECT_EQ(result.error().message(),
                  holyrics::sem_permissao(HolyricsError::api("x: unauthorized"), action).message());
        EXPECT_EQ(result.error().kind(), "permission");
        EXPECT_EQ(result.error().message().find('{'), std::string::npos);
    }
}

TEST_F(Holyrics, NoReplyFailures) {
    fake.set_fault(fakes::Fault::slow(3s));
    auto r = holyrics::sync::holyrics_call(client(0.2), "ActionNext", json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "ActionNext: o Holyrics não respondeu a tempo");
    EXPECT_EQ(r.error().kind(), "offline");

    fake.clear_faults();
    fake.set_fault(fakes::Fault::close_without_reply());
    r = holyrics::sync::holyrics_call(client(), "ActionNext", json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "ActionNext: falha de rede ao falar com o Holyrics");

    r = holyrics::sync::holyrics_call(holyrics_at(fakes::unused_port()), "ActionNext",
                                      json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "ActionNext: " + kConnect);
    EXPECT_TRUE(r.error().is_network());
}

// ---- permissions --------------------------------------------------------------

TEST_F(Holyrics, RequiredPermissionCheck) {
    auto r = holyrics::sync::holyrics_check_permissions(client());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    const auto sent = fake.requests_to("/api/CheckPermissions").at(0);
    EXPECT_EQ(json::parse(sent.body),
              json({{"actions",
                     "GetCurrentPresentation,ActionNext,ActionPrevious,ActionGoToIndex,GetLyrics,"
                     "ShowVerse,GetBibleSettings,SetBibleSettings,GetBibleVersionsV2,"
                     "IdentifyVerseReferences,GetSongs,AddToPlaylist,GetMediaPlaylist,"
                     "GetBackgrounds"}}));

    std::set<std::string> most(fakes::holyrics_actions().begin(), fakes::holyrics_actions().end());
    most.erase("GetLyrics");
    most.erase("ActionNext");
    most.erase("GetSongs");
    fake.add_token("parcial", most);
    r = holyrics::sync::holyrics_check_permissions(holyrics_at(fake.port(), "parcial"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (Strings{"ActionNext", "GetLyrics"}));

    fake.grant("parcial", "GetLyrics");
    fake.grant("parcial", "ActionNext");
    r = holyrics::sync::holyrics_check_permissions(holyrics_at(fake.port(), "parcial"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());  // only GetSongs is refused

    r = holyrics::sync::holyrics_check_permissions(holyrics_at(fake.port(), "desconhecido"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), "token");
}

TEST_F(Holyrics, RequiredPermissionCheckReadsRefusalTexts) {
    const Strings all5 = {"GetCurrentPresentation", "ActionNext", "ActionPrevious",
                          "ActionGoToIndex", "GetLyrics"};
    const struct {
        std::string error;
        Strings missing;
    } cases[] = {
        {R"("GetLyrics não autorizado")", {"GetLyrics"}},
        {R"("ActionPrevious e GetCurrentPresentation")",
         {"GetCurrentPresentation", "ActionPrevious"}},
        // A refusal that names no action withholds them all.
        {R"("Unauthorized action")", all5},
        {R"("Not allowed")", all5},
        {R"({"request_status":"pending"})", all5},
        // No refusal list: the required actions named in the message.
        {R"({"unauthorized_actions":["GetLyrics"]})", {"GetLyrics"}},
    };
    for (const auto& c : cases) {
        fake.clear_faults();
        fake.set_fault(
            fakes::Fault::status_code(200, R"({"status":"error","error":)" + c.error + "}"));
        const auto r = holyrics::sync::holyrics_check_permissions(client());
        ASSERT_TRUE(r) << c.error;
        EXPECT_EQ(*r, c.missing) << c.error;
    }
    // An answer that refused nothing is no list of missing actions: it fails as it is.
    const struct {
        fakes::Fault fault;
        std::string message;
    } errors[] = {
        {fakes::Fault::status_code(200, R"({"status":"error","error":"algo deu errado"})"),
         "CheckPermissions: algo deu errado"},
        {fakes::Fault::status_code(200, R"({"status":"error","error":"token inválido"})"),
         "CheckPermissions: token inválido"},
        {fakes::Fault::announced_length(std::uint64_t{10} << 30, 10s),
         "CheckPermissions: a resposta passa do tamanho que o Sambriquel lê"},
        {fakes::Fault::trickle(1s), "CheckPermissions: a resposta não chegou inteira a tempo"},
    };
    for (const auto& c : errors) {
        fake.clear_faults();
        fake.set_fault(c.fault);
        const auto r = holyrics::sync::holyrics_check_permissions(client(0.5));
        ASSERT_FALSE(r) << c.message << ": " << testing::PrintToString(*r);
        EXPECT_EQ(r.error().message(), c.message);
    }
    fake.clear_faults();
    fake.set_fault(fakes::Fault::html());
    const auto r = holyrics::sync::holyrics_check_permissions(client());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "CheckPermissions" + kNotApi);
    fake.clear_faults();
    fake.set_fault(fakes::Fault::slow(3s));
    EXPECT_EQ(holyrics::sync::holyrics_check_permissions(client(0.2)).error().kind(), "offline");
}

TEST_F(ProPresenter, RequiredPermissionCheckReadsVersion) {
    auto r = holyrics::sync::holyrics_check_permissions(client());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(fake.log().at(0).path, "/version");
    // What discovery takes for ProPresenter passes; any other answer is another program's.
    const struct {
        const char* version;
        bool propresenter;
    } versions[] = {
        {R"({"name":"ProPresenter 7"})", true},
        {R"({"name":"","api_version":"v1"})", true},
        {R"({"host_description":"Mac de projeção"})", true},
        {R"({"name":"vMix","version":"27"})", false},
        {R"({"version":"1.0"})", false},
        {R"({})", false},
        {R"(["ProPresenter"])", false},
        {R"("ProPresenter")", false},
        {"", false},
    };
    for (const auto& v : versions) {
        fake.clear_faults();
        fake.set_fault(fakes::Fault::status_code(200, v.version, "/version"));
        r = holyrics::sync::holyrics_check_permissions(client());
        EXPECT_EQ(r.has_value(), v.propresenter) << v.version;
        if (!v.propresenter) {
            EXPECT_EQ(r.error().message(), "/version: não é a API do ProPresenter") << v.version;
        }
    }
    fake.clear_faults();
    fake.set_fault(fakes::Fault::status_code(404));
    r = holyrics::sync::holyrics_check_permissions(client());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "/version: não é a API do ProPresenter");
    EXPECT_EQ(r.error().kind(), "api");
    r = holyrics::sync::holyrics_check_permissions(pro_at(fakes::unused_port()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "/version: " + kConnect);
}

TEST_F(Holyrics, AskingForPermissions) {
    using holyrics::Permissoes;
    const Strings songs = {"GetSongs"};
    auto r = holyrics::sync::pedir_permissoes(client(), songs);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Permissoes{});

    fake.add_token("novo", {"GetCurrentPresentation"});
    fake.set_request_status("aguardando");
    r = holyrics::sync::pedir_permissoes(holyrics_at(fake.port(), "novo"),
                                         Strings{"ShowVerse", "GetSongs", "Outra"});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (Permissoes{{"ShowVerse", "GetSongs"}, "aguardando"}));
    // The whole permission list is always sent.
    const auto sent = json::parse(fake.requests_to("/api/CheckPermissions").back().body);
    EXPECT_EQ(sent["actions"], holyrics::lista_de_permissoes());
    fake.approve_pending("novo");
    r = holyrics::sync::pedir_permissoes(holyrics_at(fake.port(), "novo"), Strings{"ShowVerse"});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->recusadas.empty());

    fake.set_fault(fakes::Fault::not_json());
    r = holyrics::sync::pedir_permissoes(client(), songs);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (Permissoes{songs, ""}));

    r = holyrics::sync::pedir_permissoes(holyrics_at(fakes::unused_port()), songs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "CheckPermissions: " + kConnect);
    EXPECT_EQ(r.error().kind(), "offline");

    // ProPresenter: nothing is asked, nothing is missing.
    r = holyrics::sync::pedir_permissoes(pro_at(fakes::unused_port()), songs);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Permissoes{});
}

TEST(HolyricsRefusals, NaoAutorizadas) {
    const Strings asked = {"GetSongs", "ShowVerse", "ActionNext"};
    const struct {
        std::string error;
        std::optional<Strings> out;
    } cases[] = {
        {R"({"unauthorized_actions":"ShowVerse, GetSongs ,,x"})", Strings{"GetSongs", "ShowVerse"}},
        {R"({"unauthorized_actions":"getsongs"})", Strings{}},
        {R"({"unauthorized_actions":""})", Strings{}},
        {R"({"unauthorized_actions":["GetSongs"]})", std::nullopt},
        {R"({"request_status":"pending"})", std::nullopt},
        {R"("GetSongs")", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(holyrics::nao_autorizadas(json::parse(c.error), asked), c.out) << c.error;
}

TEST(HolyricsRefusals, SemPermissao) {
    const auto e =
        holyrics::sem_permissao(HolyricsError::api("ShowVerse: Unauthorized action"), "ShowVerse");
    EXPECT_EQ(e.message(),
              "o token do Holyrics ainda não tem a permissão \"ShowVerse\". Clique em Permitir no "
              "pedido que o Sambriquel abriu no Holyrics (ou em Arquivo › Configurações › API "
              "Server › gerenciar permissões, marque ShowVerse)");
    EXPECT_EQ(e.kind(), "permission");
    EXPECT_FALSE(e.is_network());
    const auto net = HolyricsError::network("ShowVerse: unauthorized");
    EXPECT_EQ(holyrics::sem_permissao(net, "ShowVerse"), net);
    const auto other = HolyricsError::api("ShowVerse: outra coisa");
    EXPECT_EQ(holyrics::sem_permissao(other, "ShowVerse"), other);
}

TEST_F(Holyrics, SemPermissaoFromTheFakesRefusal) {
    fake.add_token("semverso", {"GetCurrentPresentation"});
    const auto r = holyrics::sync::holyrics_call(holyrics_at(fake.port(), "semverso"), "ShowVerse",
                                                 json{{"ids", {"43003016"}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(holyrics::sem_permissao(r.error(), "ShowVerse").kind(), "permission");
}

TEST_F(Holyrics, MediaPlaylist) {
    fake.set_media_playlist(json::parse(R"([
        {"type":"song","song_id":42,"name":"x"},
        {"type":"verse","verse_id":"43003016"},
        {"type":"title","name":"Avisos"},
        {"name":"sem tipo"},
        {"type":"song"},
        "lixo",
        {"id":"i9","type":"song","name":"Santo"},
        {"id":"i10","type":"verse","name":"João 3:16"},
        {"id":"i11","type":"song","song_id":null,"name":"Santo"}])"));
    const auto r = holyrics::sync::read_media_playlist(client());
    ASSERT_TRUE(r);
    using holyrics::MediaItem;
    // The last three have the documented form: the item's own id, its type and name.
    EXPECT_EQ(*r, (std::vector<MediaItem>{{"song", "42", "x", false},
                                          {"verse", "43003016", "", false},
                                          {"title", "Avisos", "Avisos", false},
                                          {"", "sem tipo", "sem tipo", false},
                                          {"song", "", "", true},
                                          {"", "", "", false},
                                          {"song", "", "Santo", true},
                                          {"verse", "", "João 3:16", true},
                                          {"song", "", "Santo", true}}));
    EXPECT_EQ(fake.requests_to("/api/GetMediaPlaylist").at(0).body, "{}");
    fake.set_media_playlist(json::array());
    EXPECT_EQ(holyrics::sync::read_media_playlist(client()), std::vector<MediaItem>{});
    // Data that is not a list is a media list not read, never an empty one.
    for (const char* reply : {R"({"status":"ok","data":{"items":[]}})", R"({"status":"ok"})",
                              R"({"status":"ok","data":"x"})"}) {
        fake.set_fault(fakes::Fault::status_code(200, reply, "/api/GetMediaPlaylist"));
        const auto m = holyrics::sync::read_media_playlist(client());
        ASSERT_FALSE(m) << reply;
        EXPECT_EQ(m.error().message(),
                  "GetMediaPlaylist: o Holyrics não devolveu a lista de mídia");
        EXPECT_EQ(m.error().kind(), "api");
    }
}

// ---- ProPresenter calls ---------------------------------------------------------

TEST_F(ProPresenter, Reads) {
    const std::string p = "/v1/libraries";
    const struct {
        fakes::Fault fault;
        std::optional<json> value;  // nullopt: an error with `message`
        std::string message;
        bool network = false;
    } cases[] = {
        {fakes::Fault::status_code(204), json(), ""},
        {fakes::Fault::status_code(404), json(), ""},
        {fakes::Fault::empty(), json(), ""},
        {fakes::Fault::status_code(200, " \n\t\r\n "), json(), ""},
        {fakes::Fault::not_json(), std::nullopt,
         p + ": o ProPresenter respondeu algo que não é a API (porta de outro programa?)"},
        {fakes::Fault::status_code(503), std::nullopt,
         p + ": o ProPresenter respondeu 503 Service Unavailable"},
        {fakes::Fault::status_code(302), std::nullopt, p + ": o ProPresenter respondeu 302 Found"},
        {fakes::Fault::truncated_body(), std::nullopt, "", true},
    };
    for (const auto& c : cases) {
        fake.clear_faults();
        fake.set_fault(c.fault);
        const auto r = holyrics::sync::propresenter_get_json(client(), p);
        if (c.value) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(*r, *c.value);
            continue;
        }
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().is_network(), c.network);
        if (c.network) {
            EXPECT_TRUE(r.error().message().starts_with(p + ": a resposta chegou incompleta"))
                << r.error().message();
            EXPECT_EQ(r.error().kind(), "offline");
        } else {
            EXPECT_EQ(r.error().message(), c.message);
            EXPECT_EQ(r.error().kind(), "api");
        }
    }
    fake.clear_faults();
    const auto r = holyrics::sync::propresenter_get_json(client(), p);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0]["id"]["name"], "Default");
    EXPECT_EQ(fake.log().back().method, "GET");
    EXPECT_EQ(fake.log().back().query, "");
}

TEST_F(ProPresenter, Writes) {
    auto r = holyrics::sync::propresenter_send_json(client(), "POST", "/v1/playlists",
                                                    json{{"name", "Culto"}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["id"]["name"], "Culto");
    EXPECT_EQ(json::parse(fake.log().back().body), json({{"name", "Culto"}}));

    r = holyrics::sync::propresenter_send_json(client(), "PUT", "/v1/playlist/nada", json::array());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "/v1/playlist/nada: o ProPresenter respondeu 404 Not Found");

    fake.set_fault(fakes::Fault::not_json());
    r = holyrics::sync::propresenter_send_json(client(), "POST", "/v1/playlists",
                                               json{{"name", "x"}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    fake.clear_faults();
    fake.set_fault(fakes::Fault::truncated_body());
    r = holyrics::sync::propresenter_send_json(client(), "POST", "/v1/playlists",
                                               json{{"name", "x"}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());

    r = holyrics::sync::propresenter_send_json(pro_at(fakes::unused_port()), "PUT",
                                               "/v1/playlist/a", json::array());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "/v1/playlist/a: " + kConnect);
}

// ---- presentation on screen ------------------------------------------------------

TEST(HolyricsPresentation, FromApi) {
    using holyrics::Presentation;
    auto p = Presentation::from_api(json::parse(
        R"({"id":123,"type":"song","name":"Hino","slide_number":2,"total_slides":5,
            "slides":[{"text":"a"},{"number":7,"text":"b"},{"number":1.5,"text":3}]})"));
    EXPECT_EQ(p.id, "123");
    EXPECT_EQ(p.slides, (std::vector<song::Slide>{{"a", 1}, {"b", 7}, {"", 3}}));
    EXPECT_EQ(p.slide_number, 2);
    EXPECT_EQ(p.total_slides, 5);
    EXPECT_FALSE(p.orig_slide);
    EXPECT_FALSE(p.propresenter);

    EXPECT_EQ(Presentation::from_api(json::parse(R"({"type":"song"})")).id, "null");
    EXPECT_FALSE(Presentation::from_api(json::parse(R"({"slide_number":2.0})")).slide_number);
    EXPECT_FALSE(Presentation::from_api(json::parse(R"({"slide_number":9223372036854775808})"))
                     .slide_number);

    p = Presentation::from_api(json::parse(
        R"({"id":"x","type":"verse","name":"João 3:16","slide_number":31000,"total_slides":3})"));
    EXPECT_EQ(p.slide_number, 16);
    EXPECT_EQ(p.orig_slide, 31000);
    EXPECT_EQ(p.id, "biblia:43:3:3");
    p = Presentation::from_api(
        json::parse(R"({"type":"verse","name":"João 3:16","slide_number":31000})"));
    EXPECT_EQ(p.id, "biblia:43:3:0");
    p = Presentation::from_api(json::parse(R"({"type":"verse","name":"João 3:16"})"));
    EXPECT_FALSE(p.orig_slide);
    EXPECT_EQ(p.slide_number, 16);

    p = Presentation::from_api(
        json::parse(R"({"id":"v","type":"verse","name":"Avisos","slide_number":4})"));
    EXPECT_EQ(p.slide_number, 4);
    EXPECT_EQ(p.id, "v");
    EXPECT_FALSE(p.orig_slide);

    p = Presentation::from_api(json(5));
    EXPECT_TRUE(p.slides.empty());
    EXPECT_EQ(p.id, "null");
    EXPECT_EQ(p.type, "");
    EXPECT_FALSE(p.slide_number || p.total_slides);
}

TEST_F(Holyrics, CurrentPresentation) {
    auto r = holyrics::sync::current_presentation(client(), false);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);  // nothing on screen is not an error

    fake.set_presentation(fakes::HolyricsPresentation::song("s9", "Hino", {"a", "b"}));
    r = holyrics::sync::current_presentation(client(), true);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->id, "s9");
    EXPECT_EQ((*r)->slide_number, 1);
    EXPECT_EQ((*r)->slides, (std::vector<song::Slide>{{"a", 1}, {"b", 2}}));
    EXPECT_EQ(json::parse(fake.log().back().body), json({{"include_slides", true}}));

    fake.set_presentation(
        fakes::HolyricsPresentation::passage("p", "João 3", {{16, 2}, {17, 1}}, 31000));
    ASSERT_TRUE(holyrics::sync::next_slide(client()));
    r = holyrics::sync::current_presentation(client(), false);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->slide_number, 16);
    EXPECT_EQ((*r)->orig_slide, 31001);
    EXPECT_EQ((*r)->id, "biblia:43:3:3");
    EXPECT_TRUE((*r)->is_bible());

    fake.set_fault(fakes::Fault::html());
    r = holyrics::sync::current_presentation(client(), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "GetCurrentPresentation" + kNotApi);
}

fakes::ProPresentation two_groups() {
    return fakes::ProPresentation{"u1",
                                  "Hino",
                                  "presentation",
                                  {{"Verso", {{"linha 1\r\nlinha 2"}, {"oculto", false}}},
                                   {"Coro", {{"a\rb"}, {"  "}, {"fim"}}}},
                                  std::nullopt};
}

TEST_F(ProPresenter, CurrentPresentationNumbersSlidesAcrossGroups) {
    auto r = holyrics::sync::current_presentation(client(), true);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);

    auto pres = two_groups();
    pres.index = 0;
    fake.set_presentation(pres);
    r = holyrics::sync::current_presentation(client(), true);
    ASSERT_TRUE(r && *r);
    const auto& p = **r;
    EXPECT_EQ(p.slides, (std::vector<song::Slide>{
                            {"linha 1\nlinha 2", 1}, {"", 2}, {"a\nb", 3}, {"  ", 4}, {"fim", 5}}));
    EXPECT_EQ(p.total_slides, 5);
    EXPECT_EQ(p.slide_number, 1);
    EXPECT_EQ(p.id, "u1");
    EXPECT_EQ(p.name, "Hino");
    EXPECT_EQ(p.type, "song");
    EXPECT_TRUE(p.propresenter);
    EXPECT_FALSE(p.orig_slide);
    const auto log = fake.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].path, "/v1/presentation/active");
    EXPECT_EQ(log[2].path, "/v1/presentation/slide_index");

    r = holyrics::sync::current_presentation(client(), false);
    ASSERT_TRUE(r && *r);
    EXPECT_TRUE((*r)->slides.empty());
    EXPECT_EQ((*r)->total_slides, 5);
}

TEST_F(ProPresenter, SlideIndexAndDestination) {
    auto pres = two_groups();
    pres.index = 3;
    fake.set_presentation(pres);
    fake.set_slide_index_owner("outra");
    EXPECT_FALSE(holyrics::sync::current_presentation(client(), false).value()->slide_number);
    fake.set_slide_index_owner(std::nullopt);
    EXPECT_EQ(holyrics::sync::current_presentation(client(), false).value()->slide_number, 4);

    // A failed slide-index read only drops the number.
    fake.set_fault(fakes::Fault::html("/v1/presentation/slide_index"));
    auto r = holyrics::sync::current_presentation(client(), false);
    ASSERT_TRUE(r && *r);
    EXPECT_FALSE((*r)->slide_number);
    fake.clear_faults();

    fakes::ProPresentation blank{"u2", "Vazio", "presentation", {{"G", {{""}, {" \n"}}}}, 0};
    fake.set_presentation(blank);
    EXPECT_EQ(holyrics::sync::current_presentation(client(), false).value()->type, "presentation");
    blank.destination = "announcements";
    blank.groups[0].slides[0].text = "texto";
    fake.set_presentation(blank);
    EXPECT_EQ(holyrics::sync::current_presentation(client(), false).value()->type, "announcements");

    fake.set_fault(fakes::Fault::not_json("/v1/presentation/active"));
    r = holyrics::sync::current_presentation(client(), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "/v1/presentation/active: o ProPresenter respondeu algo que não é a API (porta de "
              "outro programa?)");
}

TEST_F(ProPresenter, IdentifierShapes) {
    const struct {
        std::string active, index;
        std::optional<std::string> id;
        std::string name;
        std::optional<int64_t> slide;
    } cases[] = {
        {R"({"presentation":{"id":"abc","groups":[]}})",
         R"({"presentation_index":{"index":2,"presentation_id":"abc"}})", "abc", "abc", 3},
        {R"({"presentation":{"id":{"uuid":"u","name":"N"}}})",
         R"({"presentation_index":{"index":9223372036854775807,"presentation_id":{"uuid":"u"}}})",
         "u", "N", std::nullopt},
        {R"({"presentation":{"id":{"uuid":""}}})", "{}", std::nullopt, "", std::nullopt},
        {R"({"presentation":{"uuid":"u"}})", "{}", std::nullopt, "", std::nullopt},
        {R"([])", "{}", std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        fake.clear_faults();
        fake.set_fault(fakes::Fault::status_code(200, c.active, "/v1/presentation/active"));
        fake.set_fault(fakes::Fault::status_code(200, c.index, "/v1/presentation/slide_index"));
        const auto r = holyrics::sync::current_presentation(client(), false);
        ASSERT_TRUE(r) << c.active;
        ASSERT_EQ(r->has_value(), c.id.has_value()) << c.active;
        if (!c.id) continue;
        EXPECT_EQ((*r)->id, *c.id);
        EXPECT_EQ((*r)->name, c.name);
        EXPECT_EQ((*r)->slide_number, c.slide);
        EXPECT_EQ((*r)->total_slides, 0);
        EXPECT_EQ((*r)->type, "presentation");
    }
}

// Reads beyond the bounds are refused, whatever their shape; a presentation at the bounds
// is read whole.
TEST_F(Holyrics, OversizedReadsAreRefused) {
    const std::string recusa = ": a resposta passa do tamanho que o Sambriquel lê";
    for (const fakes::Oversized o :
         {fakes::Oversized{1, std::size_t{8} << 20}, fakes::Oversized{200'000, 20},
          fakes::Oversized{holyrics::MAX_SLIDES + 1, 10},
          fakes::Oversized{1, holyrics::MAX_TEXTO_SLIDE + 1},
          fakes::Oversized{100, holyrics::MAX_TEXTO_SLIDE}}) {
        SCOPED_TRACE(std::to_string(o.itens) + " x " + std::to_string(o.bytes));
        fake.set_oversized(o);
        for (bool slides : {false, true}) {
            const auto p = holyrics::sync::current_presentation(client(30.0), slides);
            ASSERT_FALSE(p.has_value());
            EXPECT_EQ(p.error().kind(), "api");
            EXPECT_EQ(p.error().message(), "GetCurrentPresentation" + recusa);
        }
        if (o.bytes > holyrics::MAX_NOME || o.itens > holyrics::MAX_ITENS) {
            const auto m = holyrics::sync::read_media_playlist(client(30.0));
            ASSERT_FALSE(m.has_value());
            EXPECT_EQ(m.error().message(), "GetMediaPlaylist" + recusa);
        }
    }
    fake.set_oversized(fakes::Oversized{holyrics::MAX_SLIDES, 500});
    const auto p = holyrics::sync::current_presentation(client(30.0), true);
    ASSERT_TRUE(p.has_value() && p->has_value());
    EXPECT_EQ((*p)->slides.size(), holyrics::MAX_SLIDES);
    EXPECT_EQ((*p)->slides.back().text.size(), 500u);
    fake.set_oversized(fakes::Oversized{20'000, 40});
    EXPECT_EQ(holyrics::sync::read_media_playlist(client(30.0))->size(), 20'000u);
}

TEST_F(ProPresenter, OversizedPresentationIsRefused) {
    for (const fakes::Oversized o :
         {fakes::Oversized{1, std::size_t{8} << 20}, fakes::Oversized{200'000, 20}}) {
        fake.set_oversized(o);
        for (bool slides : {false, true}) {
            const auto p = holyrics::sync::current_presentation(client(30.0), slides);
            ASSERT_FALSE(p.has_value()) << o.itens << " " << slides;
            EXPECT_EQ(p.error().message(),
                      "/v1/presentation/active: a resposta passa do tamanho que o Sambriquel lê");
        }
    }
}

TEST(HolyricsBounds, ListsFit) {
    const std::string longo(holyrics::MAX_NOME + 1, 'x');
    const json tags = json::array({std::string(10, 't'), longo});
    EXPECT_TRUE(holyrics::lista_cabe(json::object(), {"name"}));
    EXPECT_TRUE(holyrics::lista_cabe(json::array({{{"name", "a"}, {"note", longo}}}), {"name"}));
    EXPECT_FALSE(holyrics::lista_cabe(json::array({{{"name", longo}}}), {"name"}));
    EXPECT_FALSE(holyrics::lista_cabe(json::array({{{"name", "a"}, {"tags", tags}}}), {"name"}));
    const json muitas_tags = json(std::vector<std::string>(holyrics::MAX_ITENS, "t"));
    EXPECT_FALSE(
        holyrics::lista_cabe(json::array({{{"name", "a"}, {"tags", muitas_tags}}}), {"name"}));
    EXPECT_TRUE(holyrics::lista_cabe(json(std::vector<int>(holyrics::MAX_ITENS, 1)), {}));
    EXPECT_FALSE(holyrics::lista_cabe(json(std::vector<int>(holyrics::MAX_ITENS + 1, 1)), {}));
}

TEST(HolyricsPresentation, IsBibleAndReferences) {
    const auto pro = [](std::string type, std::string name) {
        holyrics::Presentation p;
        p.type = std::move(type);
        p.name = std::move(name);
        p.propresenter = true;
        return p;
    };
    EXPECT_TRUE(pro("song", "Salmos 23").is_bible());
    EXPECT_TRUE(pro("song", "João 3:16").is_bible());
    EXPECT_TRUE(pro("song", "Jo 3.16").is_bible());
    EXPECT_FALSE(pro("song", "Grandioso És Tu").is_bible());
    EXPECT_FALSE(pro("song", "Salmos 23 cantado").is_bible());
    EXPECT_FALSE(pro("song", "Romanos 8").is_bible());
    EXPECT_FALSE(pro("presentation", "João 3:16").is_bible());
    EXPECT_TRUE(pro("verse", "qualquer").is_bible());
    auto h = pro("song", "João 3:16");
    h.propresenter = false;
    EXPECT_FALSE(h.is_bible());
    h.type = "verse";
    EXPECT_TRUE(h.is_bible());
}

// ---- slide moves -------------------------------------------------------------------

TEST_F(Holyrics, SlideMoves) {
    fake.set_presentation(fakes::HolyricsPresentation::song("s", "Hino", {"a", "b", "c"}));
    ASSERT_TRUE(holyrics::sync::next_slide(client()));
    ASSERT_TRUE(holyrics::sync::go_to_slide(client(), 3));
    ASSERT_TRUE(holyrics::sync::previous_slide(client()));
    ASSERT_TRUE(holyrics::sync::go_to_slide(client(), 1));
    const auto log = fake.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].path, "/api/ActionNext");
    EXPECT_EQ(log[0].body, "{}");
    EXPECT_EQ(log[1].body, R"({"index":2})");
    EXPECT_EQ(log[2].path, "/api/ActionPrevious");
    EXPECT_EQ(log[3].body, R"({"index":0})");
    EXPECT_EQ(fake.presentation()->index, 0u);

    const auto bad = holyrics::sync::go_to_slide(client(), INT64_MIN);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "ActionGoToIndex: slide fora do alcance");
    EXPECT_EQ(fake.log().size(), 4u);

    fake.add_token("so-ler", {"GetCurrentPresentation"});
    const auto refused = holyrics::sync::next_slide(holyrics_at(fake.port(), "so-ler"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "ActionNext: Unauthorized action");
}

TEST_F(ProPresenter, SlideMoves) {
    auto pres = two_groups();
    pres.index = 0;
    fake.set_presentation(pres);
    ASSERT_TRUE(holyrics::sync::next_slide(client()));
    ASSERT_TRUE(holyrics::sync::go_to_slide(client(), 5));
    ASSERT_TRUE(holyrics::sync::previous_slide(client()));
    ASSERT_TRUE(holyrics::sync::go_to_slide(client(), 1));
    const auto log = fake.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].path, "/v1/presentation/active/next/trigger");
    EXPECT_EQ(log[1].path, "/v1/presentation/active/4/trigger");
    EXPECT_EQ(log[2].path, "/v1/presentation/active/previous/trigger");
    EXPECT_EQ(log[3].path, "/v1/presentation/active/0/trigger");
    for (const auto& r : log) EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(fake.presentation()->index, 0);

    const auto out_of_range = holyrics::sync::go_to_slide(client(), 99);
    ASSERT_FALSE(out_of_range);
    EXPECT_EQ(out_of_range.error().message(),
              "/v1/presentation/active/98/trigger: o ProPresenter respondeu 400 Bad Request");
    // "Not found" is a move that did not happen (past the last slide), unlike a read.
    for (const std::string path :
         {"/v1/presentation/active/next/trigger", "/v1/presentation/active/previous/trigger",
          "/v1/presentation/active/5/trigger"}) {
        fake.clear_faults();
        fake.set_fault(fakes::Fault::status_code(404, "", path));
        const auto moved = path.ends_with("next/trigger") ? holyrics::sync::next_slide(client())
                           : path.ends_with("previous/trigger")
                               ? holyrics::sync::previous_slide(client())
                               : holyrics::sync::go_to_slide(client(), 6);
        ASSERT_FALSE(moved) << path;
        EXPECT_EQ(moved.error().message(), path + ": o ProPresenter respondeu 404 Not Found");
        EXPECT_EQ(moved.error().kind(), "api");
    }
    EXPECT_TRUE(holyrics::sync::propresenter_get_json(client(), "/v1/presentation/active/5/trigger")
                    ->is_null());
}

// ---- verse-slide position tracker -----------------------------------------------

using holyrics::ParteLeitura;
using holyrics::PosHolyrics;

struct Obs {
    int64_t verse;
    std::optional<int64_t> own;
    uint8_t part;
};

void walk(PosHolyrics& pos, std::initializer_list<Obs> steps) {
    int i = 0;
    for (const auto& s : steps) {
        const auto [v, part] = pos.ver(s.verse, s.own);
        EXPECT_EQ(v, s.verse) << "step " << i;
        EXPECT_EQ(part, s.part) << "step " << i << " (" << s.verse << ", "
                                << (s.own ? std::to_string(*s.own) : "-") << ")";
        ++i;
    }
}

const std::vector<ParteLeitura> kReading = {
    {16, 16, 90, 1, 2}, {16, 16, 90, 2, 2}, {17, 17, 40, 1, 1}};

TEST(PosHolyrics, WorkedExample) {
    auto pos = PosHolyrics::novo(kReading);
    walk(pos, {{16, 100, 1}, {16, 101, 2}, {16, 102, 3}, {17, 103, 1}, {16, 102, 3}});
    auto fresh = PosHolyrics::novo(kReading);
    walk(fresh, {{17, 103, 1}, {16, 102, 2}});
}

TEST(PosHolyrics, EdgeCases) {
    auto pos = PosHolyrics::novo(kReading);
    // No own number: part 1, and as if it had not happened.
    walk(pos, {{16, 100, 1}, {16, std::nullopt, 1}, {16, 101, 2}});

    // A verse not given counts as one part until a one-slide step teaches more;
    // learning stops at eight parts.
    auto empty = PosHolyrics::novo({});
    walk(empty, {{5, 100, 1},
                 {5, 101, 2},
                 {5, 102, 3},
                 {5, 103, 4},
                 {5, 104, 5},
                 {5, 105, 6},
                 {5, 106, 7},
                 {5, 107, 8},
                 {5, 108, 1}});

    // A jump of two inside a verse does not learn; the part is capped.
    auto jump = PosHolyrics::novo(kReading);
    walk(jump, {{16, 100, 1}, {16, 102, 1}, {16, 103, 2}});

    // Back two slides from 17 into 16: anchored at the slide on screen.
    auto back = PosHolyrics::novo(kReading);
    walk(back, {{17, 103, 1}, {16, 101, 1}, {16, 101, 1}});
}

TEST(PosHolyrics, ZeroPartsCountAsOne) {
    const std::vector<ParteLeitura> zero = {{3, 3, 10, 0, 0}};
    auto pos = PosHolyrics::novo(zero);
    walk(pos, {{3, 50, 1}, {3, 50, 1}, {3, 51, 2}});
}

TEST(PosHolyrics, ExtremeSlideNumbersStayDefined) {
    auto pos = PosHolyrics::novo(kReading);
    walk(pos, {{16, INT64_MIN, 1},
               {16, INT64_MAX, 1},
               {16, INT64_MIN + 1, 1},
               {17, INT64_MAX, 1},
               {16, INT64_MAX - 1, 2}});  // one back from 17: 16's last part
    // Stepping back one slide into a two-part verse at the very bottom of the
    // range would anchor below it: no position.
    auto low = PosHolyrics::novo(kReading);
    walk(low, {{17, INT64_MIN + 1, 1}, {16, INT64_MIN, 1}, {16, INT64_MIN + 1, 1}});
    const std::vector<ParteLeitura> huge = {{UINT64_MAX, UINT64_MAX, 1, 1, 3}};
    auto skipped = PosHolyrics::novo(huge);
    walk(skipped, {{-1, 7, 1}});
}

}  // namespace

// ---- asynchronous calls ---------------------------------------------------------------

namespace {

// Runs one operation on the runtime and waits (bounded) for its value.
template <class T>
std::optional<T> run(rt::Runtime& runtime, boost::asio::awaitable<T> op) {
    auto done = rt::spawn(runtime, std::move(op)).join_for(10s);
    if (!done || !*done) return std::nullopt;
    return std::move(**done);
}

// Three moves in a row, then what is on screen.
holyrics::Tarefa<std::optional<holyrics::Presentation>> move_around(HolyricsClient c) {
    if (auto r = co_await holyrics::next_slide(c); !r) co_return std::unexpected(r.error());
    if (auto r = co_await holyrics::go_to_slide(c, 3); !r) co_return std::unexpected(r.error());
    if (auto r = co_await holyrics::previous_slide(c); !r) co_return std::unexpected(r.error());
    co_return co_await holyrics::current_presentation(c, true);
}

TEST_F(Holyrics, AsynchronousCallsRunOnTheBlockingPool) {
    rt::Runtime runtime;
    fake.set_presentation(fakes::HolyricsPresentation::song("s", "Hino", {"a", "b", "c"}));
    const auto c = client();
    auto moved = run(runtime, move_around(c));
    ASSERT_TRUE(moved);
    ASSERT_TRUE(*moved && **moved);
    EXPECT_EQ((**moved)->slide_number, 2);
    EXPECT_EQ((**moved)->slides.size(), 3u);

    const auto call = run(runtime, holyrics::holyrics_call(c, "GetBibleSettings", json::object()));
    ASSERT_TRUE(call && *call);
    EXPECT_EQ((**call)["tab_version_1"], "ARA");
    const auto media = run(runtime, holyrics::read_media_playlist(c));
    ASSERT_TRUE(media && *media);
    const auto check = run(runtime, holyrics::holyrics_check_permissions(c));
    ASSERT_TRUE(check && *check);
    EXPECT_TRUE((*check)->empty());
    const auto asked = run(runtime, c.pedir_permissoes({"GetSongs"}));
    ASSERT_TRUE(asked && *asked);
    EXPECT_TRUE((*asked)->recusadas.empty());

    // Several tasks share one client at once.
    std::vector<rt::Task<holyrics::Resultado<std::optional<holyrics::Presentation>>>> tasks;
    for (int i = 0; i < 8; ++i)
        tasks.push_back(rt::spawn(runtime, holyrics::current_presentation(c, false)));
    for (auto& t : tasks) {
        const auto r = t.join_for(5s);
        ASSERT_TRUE(r && *r && **r && ***r);
    }

    const auto offline = run(runtime, holyrics::next_slide(holyrics_at(fakes::unused_port())));
    ASSERT_TRUE(offline);
    ASSERT_FALSE(*offline);
    EXPECT_EQ(offline->error().kind(), "offline");
}

TEST_F(ProPresenter, AsynchronousReadsAndWrites) {
    rt::Runtime runtime;
    const auto version = run(runtime, holyrics::propresenter_get_json(client(), "/version"));
    ASSERT_TRUE(version && *version);
    EXPECT_EQ((**version)["api_version"], "v1");
    const auto made = run(runtime, holyrics::propresenter_send_json(
                                       client(), "POST", "/v1/playlists", json{{"name", "C"}}));
    ASSERT_TRUE(made && *made);
    EXPECT_EQ(fake.playlists().size(), 1u);
}

}  // namespace
