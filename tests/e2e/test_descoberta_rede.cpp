// The scans and the port search, each test inside a network namespace of its own with
// addresses on its loopback device and fakes bound there: nothing reaches beyond it,
// and nothing else listens in it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <atomic>
#include <future>
#include <thread>

#include "clients/descoberta.hpp"
#include "fakes/holyrics_fake.hpp"
#include "fakes/netns.hpp"
#include "fakes/propresenter_fake.hpp"
#include "foundation/rt.hpp"
#include "platform/processos.hpp"
#include "shell/app/app.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace netns = testkit::netns;

const std::string kTok = "tok-rede";

template <class T>
T run(rt::asio::awaitable<T> op) {
    rt::Runtime runtime;
    auto r = runtime.block_on(std::move(op));
    if (!r) throw std::runtime_error("task failed: " + r.error().message);
    return std::move(*r);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The network of these tests: this computer is 10.77.0.23 on a /24 whose other
// addresses (10.77.0.7, .40, .50) are the other computers; the rest of the block answers
// nothing, so connections there run into their time-out.
void lan() {
    for (const char* a : {"10.77.0.23/24", "10.77.0.7/24", "10.77.0.40/24", "10.77.0.50/24"})
        netns::ip({"addr", "add", a, "dev", "lo"});
    netns::ip({"route", "add", "default", "dev", "lo", "src", "10.77.0.23"});
}

// A peer that answers every request with one reply.
class Resposta : public fakes::HttpFake {
  public:
    explicit Resposta(fakes::Reply reply) : reply_(std::move(reply)) {}
    ~Resposta() override { stop(); }

  protected:
    fakes::Reply answer(const fakes::LoggedRequest&) override { return reply_; }

  private:
    fakes::Reply reply_;
};

std::unique_ptr<fakes::HolyricsFake> holyrics_at(const std::string& address, uint16_t port) {
    auto fake = std::make_unique<fakes::HolyricsFake>();
    fake->start_at(address, port);
    fake->add_token_with_all(kTok);
    return fake;
}

descoberta::Sistema holyrics_roda(bool roda, std::shared_ptr<std::atomic<int>> calls = nullptr) {
    return {.holyrics_roda = [roda, calls] {
        if (calls) ++*calls;
        return roda;
    }};
}

// ---- this computer's address ----------------------------------------------------------

TEST(LocalIpv4, TheSourceAddressOfTheWayOut) {
    if (netns::ran_inside()) return;
    EXPECT_EQ(descoberta::local_ipv4(), std::nullopt);  // no route at all
    netns::ip({"route", "add", "default", "dev", "lo"});
    EXPECT_EQ(descoberta::local_ipv4(), std::nullopt);  // a way out without an address for it
    netns::ip({"addr", "add", "10.77.0.23/24", "dev", "lo"});
    netns::ip({"route", "replace", "default", "dev", "lo", "src", "10.77.0.23"});
    EXPECT_EQ(descoberta::local_ipv4(), (descoberta::Ipv4{10, 77, 0, 23}));
    EXPECT_EQ(descoberta::dotted({10, 77, 0, 23}), "10.77.0.23");
}

// ---- the first-run probe's port search ---------------------------------------------------

TEST(HolyricsProbeSearch, TheUsualPortsInOrderWhenHolyricsRunsHere) {
    if (netns::ran_inside()) return;
    // Port 8090, asked for, is another program's; the API answers on 8091 and 8092.
    Resposta other({200, "text/html", "<html></html>"});
    other.start_at("127.0.0.1", 8090);
    auto first = holyrics_at("127.0.0.1", 8091);
    auto second = holyrics_at("127.0.0.1", 8092);
    const Json r = run(descoberta::holyrics_probe("localhost", "8090", kTok, holyrics_roda(true)));
    EXPECT_EQ(r["local"], true);
    EXPECT_EQ(r["running"], true);
    EXPECT_EQ(r["api"], true);
    EXPECT_EQ(r["found_port"], 8091);
    EXPECT_EQ(r["port"], 8090);
    EXPECT_EQ(r["other_program"], false);  // the API was found elsewhere
    EXPECT_EQ(r["token"], "ok");           // checked on the port found
    EXPECT_EQ(other.log().size(), 1u);     // asked once, skipped in the search
    const auto checks = first->requests_to("/api/CheckPermissions");
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].param("token"), "");
    EXPECT_EQ(checks[1].param("token"), kTok);
    EXPECT_TRUE(second->log().empty());  // the search stopped at the first
}

TEST(HolyricsProbeSearch, FromEightyNinetyOneToTheLastUsualPort) {
    if (netns::ran_inside()) return;
    // The API only on 8089, the last of the list; an HTTP program on 8080 on the way.
    Resposta other({200, "text/html", "<html></html>"});
    other.start_at("127.0.0.1", 8080);
    auto last = holyrics_at("127.0.0.1", 8089);
    const Json r = run(descoberta::holyrics_probe("", "não é porta", "", holyrics_roda(true)));
    EXPECT_EQ(r["port"], 8091);  // an unreadable port is the default one
    EXPECT_EQ(r["found_port"], 8089);
    EXPECT_EQ(r["api"], true);
    EXPECT_EQ(r["other_program"], false);
    EXPECT_EQ(r["token"], "empty");
    EXPECT_EQ(other.log().size(), 1u);

    // Nothing anywhere: the asked port's outcome stands.
    last->stop();
    const Json none = run(descoberta::holyrics_probe("::1", 8088, kTok, holyrics_roda(true)));
    EXPECT_EQ(none["found_port"], nullptr);
    EXPECT_EQ(none["api"], false);
    EXPECT_EQ(none["token"], "unknown");
}

TEST(HolyricsProbeSearch, NoSearchWhenHolyricsDoesNotRunHereOrTheHostIsAnother) {
    if (netns::ran_inside()) return;
    lan();
    auto here = holyrics_at("127.0.0.1", 8091);
    auto there = holyrics_at("10.77.0.40", 8091);
    const Json r = run(descoberta::holyrics_probe("127.0.0.1", 8090, kTok, holyrics_roda(false)));
    EXPECT_EQ(r["running"], false);
    EXPECT_EQ(r["api"], false);
    EXPECT_EQ(r["found_port"], nullptr);
    EXPECT_TRUE(here->log().empty());

    auto calls = std::make_shared<std::atomic<int>>(0);
    const Json remote =
        run(descoberta::holyrics_probe("10.77.0.40", 8090, kTok, holyrics_roda(true, calls)));
    EXPECT_EQ(remote["local"], false);
    EXPECT_EQ(remote["running"], nullptr);
    EXPECT_EQ(remote["api"], false);
    EXPECT_EQ(remote["found_port"], nullptr);
    EXPECT_TRUE(there->log().empty());
    EXPECT_EQ(*calls, 0);
}

// This computer's own address on the network is this computer: the API answering there is
// Holyrics open here, and with nothing answering the process list says whether it runs; on
// another computer neither is asked.
TEST(HolyricsProbe, ThisComputersOwnAddressIsThisComputer) {
    if (netns::ran_inside()) return;
    lan();
    auto mine = holyrics_at("10.77.0.23", 8091);
    auto there = holyrics_at("10.77.0.40", 8091);
    auto calls = std::make_shared<std::atomic<int>>(0);
    const Json here =
        run(descoberta::holyrics_probe("10.77.0.23", 8091, kTok, holyrics_roda(false, calls)));
    EXPECT_EQ(here["local"], true);
    EXPECT_EQ(here["running"], true);
    EXPECT_EQ(here["api"], true);
    EXPECT_EQ(here["token"], "ok");
    EXPECT_EQ(*calls, 1);
    const Json remote =
        run(descoberta::holyrics_probe("10.77.0.40", 8091, kTok, holyrics_roda(false, calls)));
    EXPECT_EQ(remote["local"], false);
    EXPECT_EQ(remote["running"], nullptr);
    EXPECT_EQ(remote["api"], true);
    EXPECT_EQ(*calls, 1);

    mine->stop();
    const Json closed =
        run(descoberta::holyrics_probe("10.77.0.23", 8091, kTok, holyrics_roda(false, calls)));
    EXPECT_EQ(closed["local"], true);
    EXPECT_EQ(closed["running"], false);
    EXPECT_EQ(closed["api"], false);
    EXPECT_EQ(*calls, 2);
}

// ---- Holyrics on the local network -----------------------------------------------------------

TEST(HolyricsDiscover, EveryInstanceOfTheBlockInHostOrder) {
    if (netns::ran_inside()) return;
    lan();
    auto mine = holyrics_at("10.77.0.23", 8091);
    auto a = holyrics_at("10.77.0.40", 8091);
    auto b = holyrics_at("10.77.0.40", 8090);
    auto c = holyrics_at("10.77.0.7", 8090);
    Resposta other({200, "text/html", "<html></html>"});  // another program on 8091
    other.start_at("10.77.0.50", 8091);
    fakes::ProPresenterFake pro;
    pro.start_at("10.77.0.50", 8090);

    const auto t0 = std::chrono::steady_clock::now();
    const Json both = run(descoberta::holyrics_discover(" 8090 "));
    // 508 probes, most of them into a connection time-out of 0.7 s: all at once.
    EXPECT_LT(seconds_since(t0), 4.0);
    EXPECT_EQ(both, (Json{{"found",
                           {{{"host", "10.77.0.7"}, {"port", 8090}, {"this_pc", false}},
                            {{"host", "127.0.0.1"}, {"port", 8091}, {"this_pc", true}},
                            {{"host", "10.77.0.40"}, {"port", 8090}, {"this_pc", false}},
                            {{"host", "10.77.0.40"}, {"port", 8091}, {"this_pc", false}}}},
                          {"me", "10.77.0.23"}}));

    const Json only_default = {{"found",
                                {{{"host", "127.0.0.1"}, {"port", 8091}, {"this_pc", true}},
                                 {{"host", "10.77.0.40"}, {"port", 8091}, {"this_pc", false}}}},
                               {"me", "10.77.0.23"}};
    for (const Json& port : {Json("8091"), Json(""), Json("abc"), Json(8091), Json(nullptr)}) {
        b->clear_log();
        EXPECT_EQ(run(descoberta::holyrics_discover(port)), only_default) << port;
        EXPECT_TRUE(b->log().empty()) << port;
    }
}

// ---- ProPresenter's port ---------------------------------------------------------------------

TEST(PropresenterProcurar, EveryOpenPortFrom1024UpInOrder) {
    if (netns::ran_inside()) return;
    fakes::ProPresenterFake low, first, mid, last;
    low.start_at("127.0.0.1", 1023);
    first.start_at("127.0.0.1", 1024);
    mid.start_at("127.0.0.1", 33333);
    last.start_at("127.0.0.1", 65535);
    const std::vector<uint16_t> open = {1024, 33333, 65535};

    std::atomic<int> resolved{0};
    descoberta::Resolver counting = [&](const std::string& host) {
        ++resolved;
        return descoberta::resolve(host);
    };
    // A connect time-out past one SYN retransmission: on a saturated machine a listener's
    // full queue drops a first SYN, and the port must not then read as closed.
    EXPECT_EQ(run(descoberta::propresenter_procurar("localhost", {1500ms, 1024}, counting)), open);
    EXPECT_EQ(resolved, 1);  // once for the whole scan
    EXPECT_EQ(run(descoberta::propresenter_procurar("127.0.0.1", {1500ms, 1024})), open);
    EXPECT_EQ(run(descoberta::propresenter_procurar("nao.existe.invalid", {150ms, 1024})),
              std::vector<uint16_t>{});
    // A narrower range keeps both of its ends and nothing outside them.
    EXPECT_EQ(run(descoberta::propresenter_procurar("127.0.0.1", {1500ms, 1024},
                                                    descoberta::resolve, {1000, 1024})),
              (std::vector<uint16_t>{1023, 1024}));
    EXPECT_EQ(run(descoberta::propresenter_procurar("127.0.0.1", {1500ms, 1024},
                                                    descoberta::resolve, {33333, 33333})),
              std::vector<uint16_t>{33333});
    EXPECT_TRUE(low.log().empty() && first.log().empty());  // connections only, no request
}

TEST(PropresenterProcurar, ConnectionsThatNeverOpenEndAtTheirTimeOut) {
    if (netns::ran_inside()) return;
    lan();
    const auto t0 = std::chrono::steady_clock::now();
    // 10.77.0.99 is nobody: every attempt runs into its time-out.
    EXPECT_EQ(run(descoberta::propresenter_procurar("10.77.0.99", {20ms, 4096})),
              std::vector<uint16_t>{});
    EXPECT_LT(seconds_since(t0), 20.0);  // sequential attempts would take twenty minutes
}

TEST(PropresenterProcurar, AFewOpenFilesDoNotMakePortsReadAsClosed) {
    if (netns::ran_inside()) return;
    fakes::ProPresenterFake a, b, c;
    a.start_at("127.0.0.1", 2000);
    b.start_at("127.0.0.1", 40000);
    c.start_at("127.0.0.1", 65000);
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    rlimit tight = lim;
    tight.rlim_cur = 256;  // far below the 1,024 attempts a local scan may run at once
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    EXPECT_EQ(run(descoberta::propresenter_procurar("127.0.0.1", {150ms, 1024})),
              (std::vector<uint16_t>{2000, 40000, 65000}));

    // At start-up the program lifts the soft limit to the hard one.
    EXPECT_EQ(processos::raise_open_file_limit(), lim.rlim_max);
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &tight), 0);
    EXPECT_EQ(tight.rlim_cur, lim.rlim_max);
}

// The ports of the scans below that check what is done with the open ports, not which
// ports are scanned (a whole range costs seconds of CPU per scan): every fake they start
// lies inside.
const descoberta::Faixa kFaixaCurta{1024, 8191};

TEST(PropresenterDiscover, TheLowestPortThatAnswersAsProPresenter) {
    if (netns::ran_inside()) return;
    fakes::HolyricsFake holyrics;  // GET /version: 404, an empty answer
    holyrics.start_at("127.0.0.1", 1500);
    Resposta html({200, "text/html", "<html></html>"});
    html.start_at("127.0.0.1", 1600);
    Resposta plain(fakes::Reply::json(R"({"name":"Servidor de mídia","version":"2"})"));
    plain.start_at("127.0.0.1", 1700);
    fakes::ProPresenterFake pro, later;
    pro.start_at("127.0.0.1", 3000);
    later.start_at("127.0.0.1", 4000);

    // The first over every port, as the command scans; the others over the short range.
    for (const auto& [host, faixa] :
         {std::pair<const char*, descoberta::Faixa>{"", {}},
          std::pair<const char*, descoberta::Faixa>{"  ", kFaixaCurta}}) {
        const Json r = run(descoberta::propresenter_discover(host, faixa));
        EXPECT_EQ(r, (Json{{"found", true},
                           {"host", "127.0.0.1"},
                           {"port", 3000},
                           {"name", "Sala de Projeção"}}));
    }
    EXPECT_EQ(html.requests_to("/version").size(), 2u);  // every open port asked in turn
    EXPECT_TRUE(later.log().empty());                    // until the first that qualifies
    EXPECT_EQ(run(descoberta::propresenter_discover(" localhost ", kFaixaCurta))["host"],
              "localhost");

    pro.stop();
    later.stop();
    EXPECT_EQ(run(descoberta::propresenter_discover("", kFaixaCurta)),
              (Json{{"found", false}, {"host", "127.0.0.1"}}));
}

TEST(PropresenterDiscover, TheSignsOfTheVersionReply) {
    if (netns::ran_inside()) return;
    lan();
    struct Case {
        const char* body;
        Json name;  // null: does not qualify
    };
    const Case cases[] = {
        {R"({"name":"meu PROPRESENTER 7"})", "meu PROPRESENTER 7"},
        {R"({"name":"","api_version":"v1"})", "ProPresenter"},
        {R"({"host_description":null})", "ProPresenter"},
        {R"({"name":7,"api_version":1})", "ProPresenter"},
        {R"({"name":"Sala","host_description":"x"})", "Sala"},
        {R"(["ProPresenter"])", nullptr},
        {R"("ProPresenter")", nullptr},
        {R"({"name":"Pro Presenter"})", nullptr},
    };
    for (const auto& c : cases) {
        Resposta peer(fakes::Reply::json(c.body));
        peer.start_at("10.77.0.40", 5000);  // another host: its own limits
        const Json r = run(descoberta::propresenter_discover("10.77.0.40", kFaixaCurta));
        if (c.name.is_null())
            EXPECT_EQ(r, (Json{{"found", false}, {"host", "10.77.0.40"}})) << c.body;
        else
            EXPECT_EQ(
                r,
                (Json{{"found", true}, {"host", "10.77.0.40"}, {"port", 5000}, {"name", c.name}}))
                << c.body;
    }
}

// ---- the commands through the dispatcher ---------------------------------------------------

Json dispatch(app::App& shell, std::string name, Json args) {
    auto done = std::make_shared<std::promise<Json>>();
    auto future = done->get_future();
    app::Resposta r{[done](Json v) { done->set_value(v); },
                    [done](std::string e) {
                        done->set_value(Json{{"erro", e}});
                    }};
    EXPECT_TRUE(app::command_dispatch(shell, {"main", std::move(name), std::move(args)}, r));
    // A generous bound: a full port scan under the sanitizers on a loaded machine is slow.
    EXPECT_EQ(future.wait_for(90s), std::future_status::ready);
    return future.get();
}

TEST(DiscoveryCommands, AnswerThePagesCalls) {
    if (netns::ran_inside()) return;
    lan();
    auto mine = holyrics_at("10.77.0.23", 8091);
    fakes::ProPresenterFake pro;
    pro.start_at("127.0.0.1", 20562);
    rt::Runtime runtime{{.threads = 2, .blocking_threads = 4}};
    app::App shell{std::make_shared<app::AppState>(), nullptr, &runtime, {}};

    EXPECT_EQ(dispatch(shell, "holyrics_discover", {{"port", 8091}}),
              (Json{{"found", {{{"host", "127.0.0.1"}, {"port", 8091}, {"this_pc", true}}}},
                    {"me", "10.77.0.23"}}));
    EXPECT_EQ(dispatch(shell, "propresenter_discover", {{"host", ""}}),
              (Json{{"found", true},
                    {"host", "127.0.0.1"},
                    {"port", 20562},
                    {"name", "Sala de Projeção"}}));
}

}  // namespace
