#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fakes/asr_server.hpp"
#include "foundation/net.hpp"
#include "foundation/rt.hpp"
#include "listening/asr.hpp"
#include "listening/audio.hpp"
#include "testkit.hpp"

namespace {

using namespace std::chrono_literals;
using asr::AsrConfig;
using asr::AsrEvent;
using fakes::AsrServer;
namespace asio = boost::asio;

// ---------------------------------------------------------------------------------------------
// Settings, address and messages.

TEST(AsrConfig, ServerForm) {
    struct Case {
        std::string base, url, server_base;
    };
    const Case cases[] = {
        {"https://sambriquel.app", "wss://sambriquel.app/api/asr", "https://sambriquel.app"},
        {"https://h.example:8443///", "wss://h.example:8443/api/asr", "https://h.example:8443"},
        {"http://127.0.0.1:9000/", "ws://127.0.0.1:9000/api/asr", "http://127.0.0.1:9000"},
    };
    for (const auto& c : cases) {
        const auto cfg = AsrConfig::server(c.base, "tok", "dev-1");
        EXPECT_EQ(cfg.url, c.url) << c.base;
        EXPECT_EQ(cfg.server_base, c.server_base) << c.base;
        EXPECT_EQ(cfg.bearer, "tok");
        EXPECT_EQ(cfg.device_id, "dev-1");
        EXPECT_EQ(cfg.extra_query, "&device_id=dev-1");
        EXPECT_EQ(cfg.api_key, "");
        EXPECT_EQ(cfg.model, "soniox");
        EXPECT_EQ(cfg.language, "pt");
        EXPECT_FALSE(cfg.context || cfg.model_path || cfg.local);
        EXPECT_EQ(cfg.vad_silence_secs, 0.5);
        EXPECT_EQ(cfg.timeout_secs, 15.0);
    }
    // An empty token is still a token.
    EXPECT_EQ(AsrConfig::server("https://x", "", "d").bearer, "");
    // An empty id is empty, whatever lies in memory after it.
    EXPECT_EQ(AsrConfig::server("https://x", "t", std::string_view("pc-segredo", 0)).extra_query,
              "&device_id=");
    EXPECT_EQ(AsrConfig::server("https://x", "t", std::string_view()).extra_query, "&device_id=");
}

TEST(AsrConfig, DirectKeyForm) {
    const auto cfg = AsrConfig::create("k-1");
    EXPECT_EQ(cfg.api_key, "k-1");
    EXPECT_TRUE(cfg.url.starts_with("wss://"));
    EXPECT_TRUE(cfg.url.ends_with("/api/asr"));
    EXPECT_EQ(cfg.extra_query, "");
    EXPECT_FALSE(cfg.bearer || cfg.server_base || cfg.context || cfg.local);
}

TEST(AsrAddress, QueryInOrderWithValuesEncoded) {
    auto cfg = AsrConfig::server("https://sambriquel.app/", "tok", "dev-1");
    EXPECT_EQ(asr::connection_url(cfg),
              "wss://sambriquel.app/api/asr?model_id=soniox&audio_format=pcm_16000"
              "&commit_strategy=vad&vad_silence_threshold_secs=0.5&language_code=pt"
              "&device_id=dev-1");
    // Values that would add or change parameters stay inside their own.
    cfg = AsrConfig::server("https://sambriquel.app", "tok", "a&model_id=x #1");
    cfg.language = "pt&x=1";
    cfg.vad_silence_secs = 1.25;
    EXPECT_EQ(asr::connection_url(cfg),
              "wss://sambriquel.app/api/asr?model_id=soniox&audio_format=pcm_16000"
              "&commit_strategy=vad&vad_silence_threshold_secs=1.25&language_code=pt%26x%3D1"
              "&device_id=a%26model_id%3Dx%20%231");
}

TEST(AsrReconnect, PauseGrowsToFifteenSeconds) {
    const std::pair<uint32_t, int> cases[] = {{1, 2},  {2, 2},  {3, 4},   {4, 8},
                                              {5, 15}, {6, 15}, {40, 15}, {UINT32_MAX, 15}};
    for (auto [count, secs] : cases) EXPECT_EQ(asr::reconnect_pause(count).count(), secs) << count;
}

TEST(AsrMessages, AudioIsLittleEndianBase64InKeyOrder) {
    const int16_t samples[] = {0, 1, -1, 256, INT16_MIN};
    EXPECT_EQ(asr::audio_message(samples),
              R"({"audio_base_64":"AAABAP//AAEAgA==","commit":false,)"
              R"("message_type":"input_audio_chunk","sample_rate":16000})");
    const std::vector<int16_t> silence(1600, 0);
    const auto msg = nlohmann::json::parse(asr::audio_message(silence));
    EXPECT_EQ(msg["audio_base_64"].get<std::string>().size(), 4268u);
}

TEST(AsrMessages, ContextIsEscapedJson) {
    EXPECT_EQ(asr::context_message("Título \"A\"\nlinha"),
              R"({"message_type":"session_context","text":"Título \"A\"\nlinha"})");
    // Text that is not UTF-8 is replaced, not thrown.
    EXPECT_EQ(asr::context_message("a\xff"),
              "{\"message_type\":\"session_context\",\"text\":\"a\xef\xbf\xbd\"}");
}

TEST(AsrMessages, HeaderValues) {
    const std::pair<std::string, bool> cases[] = {{"abc.DEF-123_~+/=", true},
                                                  {"", true},
                                                  {"a b", true},
                                                  {"tok\r\nX-Evil: 1", false},
                                                  {"tok\n", false},
                                                  {"tok\r", false},
                                                  {std::string("a\0b", 3), false},
                                                  {"a\tb", false},
                                                  {"a\x7f", false},
                                                  {"\x1b[0m", false}};
    for (const auto& [value, ok] : cases) EXPECT_EQ(asr::valid_header_value(value), ok) << value;
}

TEST(AsrConnectError, Texts) {
    struct Case {
        asr::ConnectFailure failure;
        std::string text;
    };
    const Case cases[] = {
        {{401, R"({"error":"token inválido"})", ""}, "o servidor respondeu 401: token inválido"},
        {{429, R"({"error":"limite","x":1})", ""}, "o servidor respondeu 429: limite"},
        {{503, "<html>fora</html>", ""}, "o servidor respondeu 503"},
        {{403, R"({"error":5})", ""}, "o servidor respondeu 403"},
        {{400, R"(["error"])", ""}, "o servidor respondeu 400"},
        {{500, "", ""}, "o servidor respondeu 500"},
        {{std::nullopt, "", "Connection refused"},
         "não conectou no reconhecimento: Connection refused"},
    };
    for (const auto& c : cases) EXPECT_EQ(asr::connect_error(c.failure), c.text);
}

// ---------------------------------------------------------------------------------------------
// Against the fake service, in virtual time.

std::string text_of(const AsrEvent& e) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, asr::Transcript>)
                return (v.final ? "final:" : "partial:") + v.text;
            else if constexpr (std::is_same_v<T, asr::Reconnecting>)
                return "reconnecting:" + v.text;
            else if constexpr (std::is_same_v<T, asr::Down>)
                return "down:" + v.text;
            else if constexpr (std::is_same_v<T, asr::Up>)
                return "up";
            else if constexpr (std::is_same_v<T, asr::Provider>)
                return "provider:" + v.name;
            else
                return "other";
        },
        e);
}

asio::awaitable<void> collect(rt::Receiver<AsrEvent> rx,
                              std::shared_ptr<std::vector<std::string>> out) {
    while (auto e = co_await rx.recv()) out->push_back(text_of(*e));
}

// The access token of the fixtures (long enough to be found only where it is).
constexpr std::string_view kTok = "tok-0042";

AsrServer::Options expecting_token(std::string token) {
    AsrServer::Options o;
    o.bearer = std::move(token);
    return o;
}
AsrServer::Options expecting_key(std::string key) {
    AsrServer::Options o;
    o.api_key = std::move(key);
    return o;
}

const std::string kPartial = R"({"message_type":"partial_transcript","text":"santo santo"})";
const std::string kStarted = R"({"message_type":"session_started","provider":"soniox"})";

class AsrRun : public testing::Test {
  protected:
    std::shared_ptr<rt::ManualClock> clock = std::make_shared<rt::ManualClock>();
    rt::Runtime runtime{{.threads = 0, .blocking_threads = 1, .clock = clock}};
    std::shared_ptr<audio::AudioBus> bus = audio::AudioBus::create(3.0f, [c = clock] {
        return 1'000'000 +
               static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         c->now().time_since_epoch())
                                         .count());
    });
    std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
    rt::Task<void> collector;
    rt::Task<void> recogniser;

    void start(AsrConfig cfg) {
        auto [tx, rx] = rt::channel<AsrEvent>(256);
        collector = rt::spawn(runtime, collect(std::move(rx), events));
        recogniser = rt::spawn(runtime, asr::run(std::move(cfg), bus, std::move(tx)));
        runtime.poll();
    }

    // Runs the runtime (network included) until `ready` holds; real time, bounded.
    bool pump_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            runtime.poll();
            if (ready()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(1ms);
        }
    }
    // Lets network traffic in flight arrive and be handled.
    void settle() {
        for (int quiet = 0; quiet < 5;) {
            quiet = runtime.poll() == 0 ? quiet + 1 : 0;
            std::this_thread::sleep_for(1ms);
        }
    }
    bool events_reach(size_t n) {
        return pump_until([&] { return events->size() >= n; });
    }
    // Waits until the client's next deadline is `pause` away: it sleeps before its next
    // attempt, or streams with its next tick due (advancing virtual time before that
    // would leave the wait to start late, when the advance is already over).
    bool pausing(rt::Clock::duration pause) {
        return pump_until([&] {
            const auto next = clock->next_deadline();
            return next && *next == clock->now() + pause;
        });
    }
    // Advances virtual time in steps of `step`, letting traffic settle after each.
    void run_for(rt::Clock::duration total, rt::Clock::duration step = 100ms,
                 const std::function<void()>& each = {}) {
        for (rt::Clock::duration done{}; done < total;) {
            const auto d = std::min<rt::Clock::duration>(step, total - done);
            if (each) each();
            runtime.advance(d);
            settle();
            done += d;
        }
    }
    // Waits, running the client meanwhile, until the server's record satisfies `ready`.
    bool until_server(const AsrServer& server,
                      const std::function<bool(const std::vector<AsrServer::Connection>&)>& ready) {
        return pump_until([&] { return ready(server.connections()); });
    }
    bool upgraded(const AsrServer& server) {
        return until_server(server, [](const auto& cs) { return !cs.empty() && cs[0].upgraded; });
    }
    // Upgraded, and the client streaming: its interval's first tick (which comes at once)
    // has passed and the next is due in 100 ms. Only then does virtual time start from the
    // moment the client counts its limits from, however late it saw the handshake's end.
    bool streaming(const AsrServer& server) { return upgraded(server) && pausing(100ms); }
    AsrConfig server_config(const AsrServer& server, std::string token = std::string(kTok)) {
        return AsrConfig::server(server.base(), token, "dev 1");
    }
    void put_loud_chunk() {
        bus->last_rms = 0.25f;
        bus->put(audio::Chunk(audio::CHUNK_SAMPLES, 8000));
    }
};

TEST_F(AsrRun, RequestShapeServerForm) {
    AsrServer server(expecting_token("tok-1"));
    start(server_config(server, "tok-1"));
    ASSERT_TRUE(upgraded(server));
    const auto c = server.connections().at(0);
    EXPECT_EQ(c.method, "GET");
    EXPECT_EQ(c.path, "/api/asr");
    EXPECT_EQ(c.raw_query,
              "model_id=soniox&audio_format=pcm_16000&commit_strategy=vad"
              "&vad_silence_threshold_secs=0.5&language_code=pt&device_id=dev%201");
    EXPECT_EQ(c.query.at("device_id"), "dev 1");
    EXPECT_EQ(c.headers.at("authorization"), "Bearer tok-1");
    EXPECT_FALSE(c.headers.contains("xi-api-key"));
    EXPECT_EQ(c.headers.at("host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_TRUE(events->empty());
}

TEST_F(AsrRun, RequestShapeDirectKeyForm) {
    AsrServer server(expecting_key("key-9"));
    auto cfg = AsrConfig::create("key-9");
    cfg.url = server.base() + "/api/asr";
    cfg.context = "ignored without a bearer";
    start(cfg);
    ASSERT_TRUE(upgraded(server));
    const auto c = server.connections().at(0);
    EXPECT_EQ(c.headers.at("xi-api-key"), "key-9");
    EXPECT_FALSE(c.headers.contains("authorization"));
    EXPECT_FALSE(c.query.contains("device_id"));
    // No context message without a bearer: the first message is audio.
    put_loud_chunk();
    run_for(100ms);
    ASSERT_TRUE(until_server(server, [](const auto& cs) { return cs[0].messages.size() >= 1; }));
    EXPECT_TRUE(server.connections()[0].messages[0].find("input_audio_chunk") != std::string::npos);
}

TEST_F(AsrRun, ServiceTextsNeverCarryTheKey) {
    AsrServer server;
    server.push(AsrServer::script(
        {AsrServer::send(R"({"message_type":"session_started","provider":"motor chave-77"})"),
         AsrServer::send(R"({"message_type":"error","error":"chave-77 expirou"})")}));
    auto cfg = AsrConfig::create("chave-77");
    cfg.url = server.base() + "/api/asr";
    start(cfg);
    ASSERT_TRUE(events_reach(2));
    EXPECT_EQ(events->at(0), "provider:motor ***");
    EXPECT_EQ(events->at(1), "reconnecting:reconhecimento: *** expirou");
}

TEST_F(AsrRun, ContextGoesFirstThenAudio) {
    AsrServer server;
    auto cfg = server_config(server);
    cfg.context = "Santo\nSanto é o Senhor";
    start(cfg);
    ASSERT_TRUE(streaming(server));
    put_loud_chunk();
    run_for(100ms);
    ASSERT_TRUE(until_server(server, [](const auto& cs) { return cs[0].audio_messages >= 1; }));
    const auto msgs = server.connections()[0].messages;
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(msgs[0], R"({"message_type":"session_context","text":"Santo\nSanto é o Senhor"})");
    EXPECT_EQ(msgs[1], asr::audio_message(audio::Chunk(audio::CHUNK_SAMPLES, 8000)));
}

TEST_F(AsrRun, AudioInOrderThenSilenceEveryFourHundredMs) {
    AsrServer server;
    bus->put(audio::Chunk(10, 1));  // piled up before the connection: flushed, never sent
    start(server_config(server));
    ASSERT_TRUE(streaming(server));
    bus->put(audio::Chunk(audio::CHUNK_SAMPLES, 1));
    bus->put(audio::Chunk(audio::CHUNK_SAMPLES, 2));
    run_for(100ms);
    ASSERT_TRUE(until_server(server, [](const auto& cs) { return cs[0].audio_messages == 2; }));
    // Nothing more until more than 300 ms have passed since the last audio.
    run_for(300ms);
    EXPECT_EQ(server.connections()[0].audio_messages, 2u);
    run_for(1600ms);  // silence at 400, 800, 1200 and 1600 ms after the audio
    ASSERT_TRUE(until_server(server, [](const auto& cs) { return cs[0].audio_messages == 6; }));
    const auto msgs = server.connections()[0].messages;
    EXPECT_EQ(msgs[0], asr::audio_message(audio::Chunk(audio::CHUNK_SAMPLES, 1)));
    EXPECT_EQ(msgs[1], asr::audio_message(audio::Chunk(audio::CHUNK_SAMPLES, 2)));
    for (size_t i = 2; i < 6; ++i)
        EXPECT_EQ(msgs[i], asr::audio_message(audio::Chunk(audio::CHUNK_SAMPLES, 0))) << i;
    EXPECT_TRUE(events->empty());
}

TEST_F(AsrRun, ServiceMessagesToEvents) {
    AsrServer server;
    server.push(AsrServer::script({
        AsrServer::send(kStarted),
        AsrServer::send(R"({"message_type":"session_started"})"),
        AsrServer::send(kPartial),
        AsrServer::send(R"({"message_type":"partial_transcript","text":"  \t "})"),
        AsrServer::send(R"({"message_type":"partial_transcript"})"),
        AsrServer::send(R"({"message_type":"partial_transcript","text":7})"),
        AsrServer::send("not json"),
        AsrServer::send(R"(["message_type"])"),
        AsrServer::send(R"({"message_type":3})"),
        AsrServer::send(R"({"text":"sem tipo"})"),
        AsrServer::send(R"({"message_type":"insufficient_audio_activity","error":"x"})"),
        AsrServer::send(R"({"message_type":"something_new"})"),
        AsrServer::send(R"({"message_type":"committed_transcript","text":" santo é o Senhor "})"),
    }));
    start(server_config(server));
    ASSERT_TRUE(events_reach(3));
    run_for(1s);
    EXPECT_EQ(*events, (std::vector<std::string>{"provider:soniox", "partial:santo santo",
                                                 "final: santo é o Senhor "}));
}

struct FailureCase {
    std::string name;
    AsrServer::Plan plan;
    std::string expected;  // the Reconnecting text, or its beginning when `prefix`
    bool prefix = false;
};

class AsrFailure : public AsrRun, public testing::WithParamInterface<FailureCase> {};

TEST_P(AsrFailure, EndsSessionWithText) {
    AsrServer server;
    server.push(GetParam().plan);
    start(server_config(server));
    const auto first_failure = [&] {
        return std::find_if(events->begin(), events->end(),
                            [](const auto& e) { return e.starts_with("reconnecting:"); });
    };
    ASSERT_TRUE(pump_until([&] { return first_failure() != events->end(); })) << GetParam().name;
    const std::string expected = "reconnecting:" + GetParam().expected;
    if (GetParam().prefix)
        EXPECT_TRUE(first_failure()->starts_with(expected)) << *first_failure();
    else
        EXPECT_EQ(*first_failure(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AsrFailure,
    testing::Values(
        FailureCase{"refused_json", AsrServer::refuse(401, R"({"error":"token inválido"})"),
                    "o servidor respondeu 401: token inválido"},
        FailureCase{"refused_html", AsrServer::refuse(503, "<h1>fora</h1>"),
                    "o servidor respondeu 503"},
        FailureCase{"close_reason", AsrServer::script({AsrServer::close("manutenção")}),
                    "o reconhecimento fechou a conexão (manutenção)"},
        // The service's texts never carry the access token on.
        FailureCase{"refusal_body_masked",
                    AsrServer::refuse(401, R"({"error":"token tok-0042 recusado"})"),
                    "o servidor respondeu 401: token *** recusado"},
        FailureCase{"close_reason_masked", AsrServer::script({AsrServer::close("fim de tok-0042")}),
                    "o reconhecimento fechou a conexão (fim de ***)"},
        FailureCase{"error_field_masked",
                    AsrServer::script({AsrServer::send(
                        R"({"message_type":"error","error":"conta tok-0042 sem saldo"})")}),
                    "reconhecimento: conta *** sem saldo"},
        FailureCase{"close_no_reason", AsrServer::script({AsrServer::close("")}),
                    "o reconhecimento fechou a conexão ()"},
        FailureCase{"stream_end", AsrServer::script({AsrServer::end()}),
                    "o reconhecimento fechou a conexão"},
        FailureCase{"drop", AsrServer::script({AsrServer::send(kPartial), AsrServer::drop()}),
                    "conexão caiu: ", true},
        // Refused as it arrives, before it is buffered or parsed.
        FailureCase{"message_too_big",
                    AsrServer::script({AsrServer::send(std::string(std::size_t{2} << 20, '['))}),
                    "conexão caiu: mensagem grande demais do reconhecimento"},
        FailureCase{"error_text",
                    AsrServer::script(
                        {AsrServer::send(R"({"message_type":"error","error":"cota esgotada"})")}),
                    "reconhecimento: cota esgotada"},
        FailureCase{
            "error_in_type",
            AsrServer::script({AsrServer::send(R"({"message_type":"auth_error","error":7})")}),
            "reconhecimento: auth_error"},
        FailureCase{"queue_overflow",
                    AsrServer::script({AsrServer::send(R"({"message_type":"queue_overflow"})")}),
                    "reconhecimento: queue_overflow"},
        FailureCase{"time_limit",
                    AsrServer::script({AsrServer::send(
                        R"({"message_type":"session_time_limit_exceeded","error":"fim"})")}),
                    "reconhecimento: fim"}),
    [](const auto& info) { return info.param.name; });

TEST_F(AsrRun, WrongTokenIsRefusedByTheService) {
    AsrServer server(expecting_token("certo"));
    start(server_config(server, "errado"));
    ASSERT_TRUE(events_reach(1));
    EXPECT_EQ(events->at(0), "reconnecting:o servidor respondeu 401: token inválido");
}

TEST_F(AsrRun, CredentialsThatCannotBeHeadersAreNeverSent) {
    AsrServer server;
    const auto with_token = server_config(server, "tok\r\nX-Admin: 1");
    auto with_key = AsrConfig::create("key\n");
    with_key.url = server.base() + "/api/asr";
    for (const auto& [cfg, text] :
         {std::pair{with_token, "login inválido"}, std::pair{with_key, "chave inválida"}}) {
        events->clear();
        start(cfg);
        ASSERT_TRUE(events_reach(1));
        EXPECT_EQ(events->at(0), std::string("reconnecting:") + text);
        recogniser.cancel();
        settle();
    }
    EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(AsrRun, ClearTextCredentialOnlyToLoopback) {
    // Refused after resolving, before any connection is made.
    start(AsrConfig::server("http://10.255.255.1:9", "tok", "d"));
    ASSERT_TRUE(events_reach(1));
    EXPECT_EQ(events->at(0),
              "reconnecting:não conectou no reconhecimento: " + std::string(net::kSemTlsSoLocal));
}

TEST_F(AsrRun, AddressTheClientRejects) {
    start(AsrConfig::server("ftp://127.0.0.1", "tok", "d"));
    ASSERT_TRUE(events_reach(1));
    EXPECT_EQ(events->at(0), "reconnecting:endereço inválido (esquema \"ftp\")");
}

TEST_F(AsrRun, NobodyListening) {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = probe.local_endpoint().port();
    probe.close();
    start(AsrConfig::server("http://127.0.0.1:" + std::to_string(port), "tok", "d"));
    ASSERT_TRUE(events_reach(1));
    EXPECT_TRUE(events->at(0).starts_with("reconnecting:não conectou no reconhecimento: "))
        << events->at(0);
}

TEST_F(AsrRun, NoAnswerWithinEightSeconds) {
    // A listener that never accepts: the connection is made, the upgrade never answered.
    asio::io_context io;
    asio::ip::tcp::acceptor mute(io, {asio::ip::make_address("127.0.0.1"), 0});
    start(AsrConfig::server("http://127.0.0.1:" + std::to_string(mute.local_endpoint().port()),
                            "tok", "d"));
    settle();
    run_for(7900ms);
    EXPECT_TRUE(events->empty());
    run_for(200ms);
    ASSERT_TRUE(events_reach(1));
    EXPECT_EQ(events->at(0), "reconnecting:sem resposta do reconhecimento ao conectar (internet?)");
}

TEST_F(AsrRun, ReconnectionScheduleAndEvents) {
    AsrServer server;
    server.set_default(AsrServer::script({AsrServer::send(kStarted), AsrServer::close("fim")}));
    start(server_config(server));
    const std::string failure = "o reconhecimento fechou a conexão (fim)";
    // First failure: Reconnecting and a new attempt at once; second: Down.
    ASSERT_TRUE(pump_until([&] { return server.connection_count() == 2 && events->size() >= 4; }));
    EXPECT_EQ(*events, (std::vector<std::string>{"provider:soniox", "reconnecting:" + failure,
                                                 "provider:soniox", "down:" + failure}));
    size_t count = 2;
    for (auto pause : {2s, 4s, 8s, 15s, 15s, 15s}) {
        ASSERT_TRUE(pausing(pause)) << "pause " << pause.count();
        run_for(pause - 100ms, 1s);
        EXPECT_EQ(server.connection_count(), count) << "pause " << pause.count();
        run_for(100ms);
        ASSERT_TRUE(pump_until([&] { return server.connection_count() == count + 1; }))
            << "pause " << pause.count();
        ++count;
        settle();
    }
    // While down, a started session is no recovery: no Up, no further Down.
    for (const auto& e : std::vector(events->begin() + 4, events->end()))
        EXPECT_EQ(e, "provider:soniox");
}

TEST_F(AsrRun, TranscriptResetsTheSchedule) {
    AsrServer server;
    server.push(AsrServer::refuse(500, "{}"));
    server.push(AsrServer::refuse(500, "{}"));
    server.push(AsrServer::refuse(500, "{}"));
    server.push(AsrServer::script(
        {AsrServer::send(R"({"message_type":"partial_transcript","text":"   "})"),
         AsrServer::send(R"({"message_type":"committed_transcript","text":"amém"})"),
         AsrServer::close("fim")}));
    server.set_default(AsrServer::refuse(500, "{}"));
    start(server_config(server));
    ASSERT_TRUE(pump_until([&] { return server.connection_count() == 2; }));
    ASSERT_TRUE(pausing(2s));
    run_for(2s);  // third attempt
    ASSERT_TRUE(pump_until([&] { return server.connection_count() == 3; }));
    ASSERT_TRUE(pausing(4s));
    run_for(4s);  // fourth: the transcripts, then a close
    ASSERT_TRUE(pump_until([&] { return server.connection_count() == 5; }));
    // The fifth refusal's event may still be on its way when the server counts the connection.
    ASSERT_TRUE(events_reach(6));
    settle();
    EXPECT_EQ(*events, (std::vector<std::string>{
                           "reconnecting:o servidor respondeu 500",
                           "down:o servidor respondeu 500",
                           "up",
                           "final:amém",
                           "reconnecting:o reconhecimento fechou a conexão (fim)",
                           "down:o servidor respondeu 500",
                       }));
    // Back to the first pause.
    ASSERT_TRUE(pausing(2s));
    run_for(1900ms);
    EXPECT_EQ(server.connection_count(), 5u);
    run_for(100ms);
    EXPECT_TRUE(pump_until([&] { return server.connection_count() == 6; }));
}

struct WatchdogCase {
    const char* name;
    std::chrono::milliseconds voice_from;  // sound counts as voice from here on
    std::chrono::milliseconds ends_after;  // the first tick past both limits
    const char* text;
};

class AsrWatchdog : public AsrRun, public testing::WithParamInterface<WatchdogCase> {};

TEST_P(AsrWatchdog, EndsWhenVoiceMeetsNoAnswer) {
    const auto& c = GetParam();
    AsrServer server;  // stays silent
    start(server_config(server));
    ASSERT_TRUE(streaming(server));
    rt::Clock::duration elapsed{};
    const auto feed = [&] {
        if (elapsed >= c.voice_from) put_loud_chunk();
        elapsed += 100ms;
    };
    run_for(c.ends_after - 100ms, 100ms, feed);
    EXPECT_TRUE(events->empty()) << c.name;
    run_for(100ms, 100ms, feed);
    ASSERT_TRUE(events_reach(1)) << c.name;
    EXPECT_EQ(events->at(0), std::string("reconnecting:") + c.text) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, AsrWatchdog,
    testing::Values(
        // Voice throughout: more than 15 s without a sign of life.
        WatchdogCase{"voice_throughout", 0ms, 15100ms, "o reconhecimento não respondeu em 15 s"},
        // Voice heard from the tick at 10.1 s: it must also have lasted more than 7.5 s.
        WatchdogCase{"voice_late", 10000ms, 17700ms, "o reconhecimento não respondeu em 18 s"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AsrRun, SignOfLifeHoldsTheWatchdogOff) {
    AsrServer server;
    // A partial transcript after 100 audio messages (10 s of voice).
    server.push(AsrServer::script({AsrServer::send(kPartial, 100)}));
    start(server_config(server));
    ASSERT_TRUE(streaming(server));
    for (int i = 0; i < 100; ++i) run_for(100ms, 100ms, [&] { put_loud_chunk(); });
    ASSERT_TRUE(events_reach(1));
    EXPECT_EQ(events->at(0), "partial:santo santo");
    // 15 s after that sign of life (not after the start) the watchdog fires.
    run_for(14s, 100ms, [&] { put_loud_chunk(); });
    EXPECT_EQ(events->size(), 1u);
    run_for(2s, 100ms, [&] { put_loud_chunk(); });
    ASSERT_TRUE(events_reach(2));
    EXPECT_EQ(events->at(1), "reconnecting:o reconhecimento não respondeu em 15 s");
}

TEST_F(AsrRun, EndsAtTheNextTickOnceTheReceiverIsGone) {
    AsrServer server;
    start(server_config(server));
    ASSERT_TRUE(upgraded(server));
    // The interval's first tick comes at once: wait until it has passed and the next
    // one is due, however late the client saw the end of its handshake.
    ASSERT_TRUE(pausing(100ms));
    collector.cancel();  // drops the receiving end
    settle();
    EXPECT_FALSE(recogniser.finished());
    run_for(100ms);
    ASSERT_TRUE(pump_until([&] { return recogniser.finished(); }));
    ASSERT_TRUE(until_server(server, [](const auto& cs) { return cs[0].closed; }));
    EXPECT_TRUE(server.connections()[0].close_frame);
    EXPECT_EQ(server.connection_count(), 1u);
}

TEST_F(AsrRun, PausingTaskMakesOneMoreAttemptAfterTheReceiverIsGone) {
    AsrServer server;
    server.set_default(AsrServer::refuse(503, "{}"));
    start(server_config(server));
    ASSERT_TRUE(pump_until([&] { return server.connection_count() == 2 && events->size() == 2; }));
    ASSERT_TRUE(pausing(2s));
    collector.cancel();
    settle();
    run_for(2s);
    ASSERT_TRUE(pump_until([&] { return recogniser.finished(); }));
    run_for(60s, 1s);
    EXPECT_EQ(server.connection_count(), 3u);
}

// ---------------------------------------------------------------------------------------------
// TLS: the peer is verified, SNI is sent and the certificate must name the host.

struct TlsCase {
    const char* name;
    std::vector<std::string> cert_names;
    bool trusted;
    const char* host;
    bool connects;
};

class AsrTls : public AsrRun, public testing::WithParamInterface<TlsCase> {};

TEST_P(AsrTls, VerifiesThePeer) {
    const auto& c = GetParam();
    const auto cert = fakes::make_certificate(c.cert_names);
    testkit::TempDir dir;
    const auto trust = dir.path() / "trust.pem";
    testkit::write_file(trust,
                        c.trusted ? cert.cert_pem : fakes::make_certificate(c.cert_names).cert_pem);
    testkit::ScopedEnv cert_file("SSL_CERT_FILE", trust.string());
    testkit::ScopedEnv cert_dir("SSL_CERT_DIR", dir.path().string());

    AsrServer::Options options;
    options.tls = cert;
    AsrServer server(options);
    start(AsrConfig::server("https://" + std::string(c.host) + ":" + std::to_string(server.port()),
                            "tok", "d"));
    ASSERT_TRUE(until_server(server, [](const auto& cs) { return !cs.empty(); })) << c.name;
    settle();
    const auto conn = server.connections()[0];
    EXPECT_EQ(conn.upgraded, c.connects) << c.name << " " << conn.rejected.value_or("");
    if (std::string(c.host) == "localhost") {
        EXPECT_EQ(conn.sni, "localhost") << c.name;
    }
    if (c.connects) {
        EXPECT_EQ(conn.headers.at("authorization"), "Bearer tok");
        EXPECT_TRUE(events->empty()) << c.name;
    } else {
        ASSERT_TRUE(events_reach(1)) << c.name;
        EXPECT_TRUE(events->at(0).starts_with("reconnecting:não conectou no reconhecimento: "))
            << events->at(0);
        EXPECT_FALSE(conn.headers.contains("authorization"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, AsrTls,
    testing::Values(TlsCase{"trusted_name", {"localhost"}, true, "localhost", true},
                    TlsCase{"trusted_ip", {"127.0.0.1"}, true, "127.0.0.1", true},
                    TlsCase{"other_name", {"other.example"}, true, "localhost", false},
                    TlsCase{"name_for_ip", {"localhost"}, true, "127.0.0.1", false},
                    TlsCase{"untrusted", {"localhost"}, false, "localhost", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
