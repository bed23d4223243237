#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <set>
#include <thread>

#include "fakes/http_fake.hpp"
#include "foundation/net.hpp"
#include "foundation/rt.hpp"
#include "testkit.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Answers "/status/<code>" with that code, "/big/<n>" with n bytes, "/redirect"
// with a redirect, and anything else with an echo of the request.
class EchoFake : public fakes::HttpFake {
  protected:
    fakes::Reply answer(const fakes::LoggedRequest& r) override {
        if (r.path.starts_with("/status/"))
            return fakes::Reply::json(R"({"x":1})", std::stoi(r.path.substr(8)));
        if (r.path.starts_with("/big/"))
            return fakes::Reply{200, "text/plain", std::string(std::stoul(r.path.substr(5)), 'a')};
        if (r.path == "/redirect") return fakes::Reply{302, "text/plain", "moved"};
        return fakes::Reply::json(json{{"method", r.method}, {"body", r.body}}.dump());
    }
};

net::Request get(std::string url) {
    net::Request r;
    r.url = std::move(url);
    return r;
}

class Net : public ::testing::Test {
  protected:
    void SetUp() override { fake.start(); }
    net::HttpClient client(std::chrono::milliseconds timeout = 2000ms, bool direct = true) {
        return net::HttpClient(net::Options{timeout, direct});
    }
    std::string url(const std::string& path) { return fake.base_url() + path; }
    EchoFake fake;
};

TEST_F(Net, SendsJsonBodyQueryHeadersAndBearer) {
    auto req = net::Request::json("POST", url("/api/Ping"), R"({"a":1})");
    req.query = {{"token", "a b&c=d/é?#"}, {"x", ""}};
    req.headers = {{"X-Sb-App", "3.8.9"}};
    req.bearer = "segredo";
    const auto res = client().send(req);
    ASSERT_TRUE(res) << res.error().description;
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(res->body_failure);

    const auto log = fake.log();
    ASSERT_EQ(log.size(), 1u);
    const auto& got = log[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.path, "/api/Ping");
    EXPECT_EQ(got.query, "token=a%20b%26c%3Dd%2F%C3%A9%3F%23&x=");
    EXPECT_EQ(got.param("token"), "a b&c=d/é?#");
    EXPECT_EQ(got.body, R"({"a":1})");
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.header("Authorization"), "Bearer segredo");
    EXPECT_EQ(got.header("X-Sb-App"), "3.8.9");
}

TEST_F(Net, MethodsAndBodies) {
    for (const std::string method : {"GET", "PUT", "DELETE", "POST"}) {
        net::Request req;
        req.method = method;
        req.url = url("/m");
        if (method == "PUT") req.body = "[1,2]";
        const auto res = client().send(req);
        ASSERT_TRUE(res) << method;
        const auto echo = json::parse(res->body);
        EXPECT_EQ(echo["method"], method);
        EXPECT_EQ(echo["body"], method == "PUT" ? "[1,2]" : "");
    }
}

TEST_F(Net, StatusLineUsesTheStandardPhrase) {
    const struct {
        long code;
        std::string line;
    } cases[] = {{200, "200 OK"},
                 {204, "204 No Content"},
                 {404, "404 Not Found"},
                 {500, "500 Internal Server Error"},
                 {503, "503 Service Unavailable"}};
    for (const auto& c : cases) {
        const auto res = client().send(get(url("/status/" + std::to_string(c.code))));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.code);
        EXPECT_EQ(res->status_line(), c.line);
    }
    net::Response unusual;
    unusual.status = 299;
    unusual.reason = "Quase";
    EXPECT_EQ(unusual.status_line(), "299 Quase");
}

TEST_F(Net, RedirectsAreNotFollowed) {
    const auto res = client().send(get(url("/redirect")));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(fake.log().size(), 1u);
}

TEST_F(Net, NoReplyFailuresAreClassified) {
    // Over the deadline.
    fake.set_fault(fakes::Fault::slow(5s, "/slow"));
    const auto start = std::chrono::steady_clock::now();
    auto res = client(200ms).send(get(url("/slow")));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, net::FailureKind::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    // Nothing listens.
    const auto closed = "http://127.0.0.1:" + std::to_string(fakes::unused_port());
    res = client().send(get(closed + "/x"));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, net::FailureKind::Connect);
    EXPECT_EQ(res.error().description, "não deu para conectar");

    // The peer hangs up without a word.
    fake.set_fault(fakes::Fault::close_without_reply("/hangup"));
    res = client().send(get(url("/hangup")));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, net::FailureKind::Transport);
    EXPECT_EQ(res.error().description.find("127.0.0.1"), std::string::npos);
}

TEST_F(Net, BodyFailuresKeepTheReply) {
    fake.set_fault(fakes::Fault::truncated_body("/cut"));
    auto res = client().send(get(url("/cut")));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    ASSERT_TRUE(res->body_failure);
    EXPECT_EQ(res->body_failure->kind, net::FailureKind::Transport);

    fake.set_fault(fakes::Fault::slow_body(5s, "/stall"));
    res = client(300ms).send(get(url("/stall")));
    ASSERT_TRUE(res);
    ASSERT_TRUE(res->body_failure);
    EXPECT_EQ(res->body_failure->kind, net::FailureKind::Timeout);
    EXPECT_EQ(res->body_failure->description, "a resposta não chegou inteira a tempo");
}

TEST_F(Net, BodyIsCapped) {
    net::HttpClient small(net::Options{2000ms, true, 1000});
    auto res = small.send(get(url("/big/1000")));
    ASSERT_TRUE(res);
    EXPECT_FALSE(res->body_failure);
    EXPECT_EQ(res->body.size(), 1000u);

    res = small.send(get(url("/big/1001")));
    ASSERT_TRUE(res);
    ASSERT_TRUE(res->body_failure);
    EXPECT_EQ(res->body_failure->kind, net::FailureKind::TooLarge);
    EXPECT_EQ(res->body_failure->description, "a resposta passou do limite de 1000 bytes");
    EXPECT_TRUE(res->body.empty());
}

// A reply announced far beyond the cap is refused at its headers, not waited for until
// the deadline; one without a length is cut where it passes the cap. Both are "too large",
// never a transport failure or a time-out.
TEST_F(Net, RepliesBeyondTheCapAreTooLargeAtOnce) {
    fake.set_fault(fakes::Fault::announced_length(std::uint64_t{10} << 30, 10s, "/dez-gb"));
    const auto t0 = std::chrono::steady_clock::now();
    auto res = client(5000ms).send(get(url("/dez-gb")));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    ASSERT_TRUE(res->body_failure);
    EXPECT_EQ(res->body_failure->kind, net::FailureKind::TooLarge);
    EXPECT_EQ(res->body_failure->description, "a resposta passou do limite de 33554432 bytes");

    httplib::Server chunked;
    chunked.Get("/", [](const httplib::Request&, httplib::Response& r) {
        r.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            const std::string piece(600, 'a');
            return sink.write(piece.data(), piece.size());
        });
    });
    const int port = chunked.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread loop([&] { chunked.listen_after_bind(); });
    while (!chunked.is_running()) std::this_thread::sleep_for(1ms);
    res = net::HttpClient(net::Options{2000ms, true, 1000})
              .send(get("http://127.0.0.1:" + std::to_string(port) + "/"));
    chunked.stop();
    loop.join();
    ASSERT_TRUE(res);
    ASSERT_TRUE(res->body_failure);
    EXPECT_EQ(res->body_failure->kind, net::FailureKind::TooLarge);
    EXPECT_TRUE(res->body.empty());
}

TEST_F(Net, SinkReceivesTheBodyWithoutKeepingIt) {
    std::string got;
    net::Request req = get(url("/big/5000"));
    req.sink = [&](std::string_view piece) {
        got.append(piece);
        return true;
    };
    const auto res = client().send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(got, std::string(5000, 'a'));
    EXPECT_TRUE(res->body.empty());
}

TEST_F(Net, CancelStopsARequestUnderWay) {
    fake.set_fault(fakes::Fault::slow(10s, "/slow"));
    net::Cancel cancel;
    std::thread canceller([cancel] {
        std::this_thread::sleep_for(100ms);
        cancel.cancel();
    });
    net::Request req = get(url("/slow"));
    req.cancel = cancel;
    const auto start = std::chrono::steady_clock::now();
    const auto res = client(20s).send(req);
    canceller.join();
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, net::FailureKind::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(Net, HeaderInjectionIsRefusedBeforeSending) {
    net::Request req = get(url("/x"));
    req.bearer = "abc\r\nX-Evil: 1";
    auto res = client().send(req);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, net::FailureKind::Transport);
    req.bearer.reset();
    req.headers = {{"X-Ok", "a\nb"}};
    EXPECT_FALSE(client().send(req));
    EXPECT_TRUE(fake.log().empty());
}

// A bearer over plain http goes only to this computer; the refusal comes before any
// connection is made (the address below is never contacted).
TEST_F(Net, ClearTextBearerOnlyToLoopback) {
    net::Request away = get("http://10.255.255.1:9/x");
    away.bearer = "segredo";
    const auto refused = client().send(away);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, net::FailureKind::Transport);
    EXPECT_EQ(refused.error().description, net::kSemTlsSoLocal);

    net::Request here = get(url("/x"));
    here.bearer = "segredo";
    ASSERT_TRUE(client().send(here));
    ASSERT_EQ(fake.log().size(), 1u);
    EXPECT_EQ(fake.log()[0].header("Authorization"), "Bearer segredo");
}

TEST_F(Net, ProxyVariablesAreIgnoredOnlyWhenDirect) {
    const auto proxy = "http://127.0.0.1:" + std::to_string(fakes::unused_port());
    testkit::ScopedEnv http_proxy("http_proxy", proxy);
    testkit::ScopedEnv no_proxy("no_proxy", std::nullopt);
    testkit::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    EXPECT_TRUE(client(2000ms, true).send(get(url("/x"))));
    const auto via_proxy = client(2000ms, false).send(get(url("/x")));
    ASSERT_FALSE(via_proxy);
    EXPECT_EQ(via_proxy.error().kind, net::FailureKind::Connect);
}

TEST_F(Net, OnlyHttpAndHttpsAreSpoken) {
    const auto res = client().send(get("file:///etc/passwd"));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, net::FailureKind::Transport);
}

TEST_F(Net, CopiesShareOneTransport) {
    const auto a = client();
    const auto b = a;  // NOLINT: the copy is the point
    ASSERT_TRUE(a.send(get(url("/1"))));
    ASSERT_TRUE(b.send(get(url("/2"))));
    const auto log = fake.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].remote_port, log[1].remote_port);  // one connection, reused

    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, c = a] {
            for (int i = 0; i < 15; ++i)
                if (auto r = c.send(get(url("/p"))); r && r->status == 200) ++ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 90);
}

// A self-signed certificate for 127.0.0.1, made in memory.
struct SelfSigned {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    SelfSigned() {
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
    }
    ~SelfSigned() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

TEST(NetTls, UntrustedCertificatesAreRefused) {
    SelfSigned identity;
    httplib::SSLServer server(identity.cert, identity.key);
    std::atomic<int> served{0};
    server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
        ++served;
        res.set_content("{}", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread loop([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);

    net::Request req;
    req.url = "https://127.0.0.1:" + std::to_string(port) + "/";
    const auto res = net::HttpClient(net::Options{2000ms, true}).send(req);
    server.stop();
    loop.join();
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, net::FailureKind::Transport);
    EXPECT_EQ(served.load(), 0);
}

TEST(NetEncode, PercentEncoding) {
    EXPECT_EQ(net::percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(net::percent_encode("a+b c"), "a%2Bb%20c");
    EXPECT_EQ(net::percent_encode(std::string("\0\xff", 2)), "%00%FF");
    EXPECT_EQ(net::percent_encode(""), "");
}

}  // namespace

namespace {

// Runs one operation on the runtime and waits (bounded) for its value.
template <class T>
std::optional<T> run(rt::Runtime& runtime, boost::asio::awaitable<T> op) {
    auto done = rt::spawn(runtime, std::move(op)).join_for(10s);
    if (!done || !*done) return std::nullopt;
    return std::move(**done);
}

TEST_F(Net, AsynchronousSendRunsOnTheBlockingPool) {
    rt::Runtime runtime;
    const auto res = run(runtime, net::send_async(client(), get(url("/status/204"))));
    ASSERT_TRUE(res && *res);
    EXPECT_EQ((*res)->status, 204);
}

}  // namespace
