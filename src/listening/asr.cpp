#include "listening/asr.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <charconv>
#include <cmath>
#include <deque>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/net.hpp"
#include "foundation/rt.hpp"
#include "foundation/segredos.hpp"
#include "listening/audio.hpp"

namespace asr {
namespace {

constexpr const char* kDefaultServiceUrl = "wss://sambriquel.app/api/asr";

std::string shortest_decimal(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

void replace_first(std::string& s, std::string_view from, std::string_view to) {
    if (auto at = s.find(from); at != std::string::npos) s.replace(at, from.size(), to);
}

}  // namespace

AsrConfig AsrConfig::create(std::string_view api_key) {
    AsrConfig c;
    c.api_key = api_key;
    c.url = kDefaultServiceUrl;
    return c;
}

AsrConfig AsrConfig::server(std::string_view base, std::string_view token,
                            std::string_view device_id) {
    AsrConfig c = create("");
    std::string b(base);
    while (!b.empty() && b.back() == '/') b.pop_back();
    c.url = b;
    replace_first(c.url, "https://", "wss://");
    replace_first(c.url, "http://", "ws://");
    c.url += "/api/asr";
    // The device id is a query value: escaped so that it cannot add parameters.
    c.extra_query = "&device_id=" + net::percent_encode(device_id);
    c.device_id = device_id;
    c.bearer = std::string(token);
    c.server_base = b;
    return c;
}

std::string connection_url(const AsrConfig& c) {
    return c.url + "?model_id=" + net::percent_encode(c.model) +
           "&audio_format=pcm_16000&commit_strategy=vad&vad_silence_threshold_secs=" +
           net::percent_encode(shortest_decimal(c.vad_silence_secs)) +
           "&language_code=" + net::percent_encode(c.language) + c.extra_query;
}

std::chrono::seconds reconnect_pause(uint32_t failures) {
    const uint32_t k = failures < 2 ? 0 : failures - 2;
    const int64_t secs = int64_t{2} << std::min<uint32_t>(k, 4);
    return std::chrono::seconds(std::min<int64_t>(secs, 15));
}

std::string audio_message(std::span<const int16_t> samples) {
    std::string bytes;
    bytes.reserve(samples.size() * 2);
    for (int16_t s : samples) {
        const auto u = static_cast<uint16_t>(s);
        bytes.push_back(static_cast<char>(u & 0xff));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    std::string b64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    b64.resize(static_cast<size_t>(n));
    // Base64 needs no JSON escaping; the keys are already in byte order.
    return R"({"audio_base_64":")" + b64 +
           R"(","commit":false,"message_type":"input_audio_chunk","sample_rate":16000})";
}

std::string context_message(std::string_view context) {
    const nlohmann::json msg = {{"message_type", "session_context"}, {"text", context}};
    return msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7f;
    });
}

std::string connect_error(const ConnectFailure& f) {
    if (!f.status) return "não conectou no reconhecimento: " + f.client_error;
    std::string text = "o servidor respondeu " + std::to_string(*f.status);
    if (const auto body = json::parse(f.body))
        if (const auto* error = json::member(*body, "error"))
            if (const auto said = json::as_string(*error)) text += ": " + std::string(*said);
    return text;
}

}  // namespace asr

// ---------------------------------------------------------------------------
// The streaming client.

namespace asr {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr auto kTick = std::chrono::milliseconds(100);
constexpr auto kSilenceAfter = std::chrono::milliseconds(300);
constexpr auto kConnectLimit = std::chrono::seconds(8);
constexpr float kVoiceRms = 0.01f;
// The service's messages are transcripts of one utterance and short notices; a message
// above this is refused as it arrives, before it is buffered or parsed.
constexpr std::size_t kMaxMessage = std::size_t{1} << 20;

// A text from the service (a refusal body, an error, a close reason) with the
// credentials this recogniser holds masked, before it becomes an event.
std::string masked(const AsrConfig& config, std::string_view text) {
    return segredos::mascarar(text, {config.bearer.value_or(""), config.api_key});
}

// Where to connect, read from the connection address.
struct Address {
    bool tls = false;
    std::string host;  // without IPv6 brackets
    std::string port;
    std::string host_header;  // host[:port] as the request carries it
    std::string target;       // path and query
};

std::string url_part(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

std::expected<Address, std::string> parse_address(const std::string& text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url) return std::unexpected("sem memória");
    if (const auto rc =
            curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
        rc != CURLUE_OK)
        return std::unexpected(std::string("endereço inválido (") + curl_url_strerror(rc) + ")");
    Address a;
    const std::string scheme = url_part(url.get(), CURLUPART_SCHEME);
    if (scheme == "wss")
        a.tls = true;
    else if (scheme != "ws")
        return std::unexpected("endereço inválido (esquema \"" + scheme + "\")");
    a.host = url_part(url.get(), CURLUPART_HOST);
    if (a.host.empty()) return std::unexpected(std::string("endereço inválido (sem servidor)"));
    a.host_header = a.host;
    if (a.host.front() == '[' && a.host.back() == ']') a.host = a.host.substr(1, a.host.size() - 2);
    a.port = url_part(url.get(), CURLUPART_PORT);
    if (a.port.empty())
        a.port = a.tls ? "443" : "80";
    else
        a.host_header += ":" + a.port;
    a.target = url_part(url.get(), CURLUPART_PATH);
    if (a.target.empty()) a.target = "/";
    if (const std::string q = url_part(url.get(), CURLUPART_QUERY); !q.empty()) a.target += "?" + q;
    return a;
}

bool is_ip_literal(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// The credential header of the upgrade request.
struct Header {
    std::string name, value;
};

// The failure that ended one session, or the end of the session's receiver.
struct Ended {
    std::string failure;
    bool receiver_gone = false;
};

// The failure count and the down state, kept across sessions.
struct Link {
    bool down = false;
    uint32_t failures = 0;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Closes the connection's socket when the session leaves, however it leaves; the
// reader and the connecting coroutine then finish and let go of the stream.
template <class Ws>
struct CloseOnExit {
    std::shared_ptr<Ws> ws;
    ~CloseOnExit() {
        beast::error_code ignored;
        beast::get_lowest_layer(*ws).socket().close(ignored);
    }
};

struct Opened {
    std::optional<std::string> failure;
};

template <class Ws>
asio::awaitable<Opened> open_steps(Ws& ws, tcp::resolver& resolver, const Address& address,
                                   const Header& credential, bool secret) {
    auto fail = [](std::string text) {
        return Opened{connect_error(ConnectFailure{{}, {}, std::move(text)})};
    };
    auto [rec, endpoints] = co_await resolver.async_resolve(address.host, address.port,
                                                            asio::as_tuple(asio::use_awaitable));
    if (rec) co_return fail(rec.message());
    if (!address.tls && secret) {
        // A credential in clear text may only travel inside this computer.
        for (const auto& e : endpoints)
            if (!e.endpoint().address().is_loopback())
                co_return fail(std::string(net::kSemTlsSoLocal));
    }
    auto [cec, ep] = co_await beast::get_lowest_layer(ws).async_connect(
        endpoints, asio::as_tuple(asio::use_awaitable));
    if (cec) co_return fail(cec.message());

    if constexpr (std::is_same_v<Ws, TlsWs>) {
        // Verify the chain and that the certificate names this host; send SNI.
        auto& tls = ws.next_layer();
        SSL* ssl = tls.native_handle();
        if (is_ip_literal(address.host)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address.host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl, address.host.c_str());
            SSL_set1_host(ssl, address.host.c_str());
        }
        tls.set_verify_mode(ssl::verify_peer);
        auto [hec] = co_await tls.async_handshake(ssl::stream_base::client,
                                                  asio::as_tuple(asio::use_awaitable));
        if (hec) co_return fail(hec.message());
    }

    ws.set_option(websocket::stream_base::decorator([credential](websocket::request_type& req) {
        req.set(http::field::user_agent, "Sambriquel/" SAMBRIQUEL_VERSION);
        req.set(credential.name, credential.value);
    }));
    websocket::response_type response;
    auto [wec] = co_await ws.async_handshake(response, address.host_header, address.target,
                                             asio::as_tuple(asio::use_awaitable));
    if (wec == websocket::error::upgrade_declined)
        co_return Opened{connect_error(ConnectFailure{response.result_int(), response.body(), {}})};
    if (wec) co_return fail(wec.message());
    co_return Opened{};
}

// Resolves, connects, sets up TLS and upgrades to a WebSocket; reports how it went.
// Owns what it uses, so that it can outlive a session that gave up waiting.
template <class Ws>
asio::awaitable<void> open_ws(std::shared_ptr<Ws> ws, std::shared_ptr<tcp::resolver> resolver,
                              Address address, Header credential, bool secret,
                              rt::Sender<Opened> done) {
    Opened outcome = co_await open_steps(*ws, *resolver, address, credential, secret);
    co_await done.send(std::move(outcome));
}

// What the reader hands over: a text message, or how the connection ended.
struct Incoming {
    std::string text;
    std::optional<std::string> end;
};

template <class Ws>
std::string read_end_text(Ws& ws, const beast::error_code& ec) {
    if (ec == websocket::error::closed) {
        const auto& reason = ws.reason().reason;
        return "o reconhecimento fechou a conexão (" + std::string(reason.data(), reason.size()) +
               ")";
    }
    if (ec == asio::error::eof) return "o reconhecimento fechou a conexão";
    if (ec == websocket::error::message_too_big)
        return "conexão caiu: mensagem grande demais do reconhecimento";
    return "conexão caiu: " + ec.message();
}

// Reads frames until the connection ends; text messages go to the session in order.
template <class Ws>
asio::awaitable<void> read_frames(std::shared_ptr<Ws> ws, rt::Sender<Incoming> out) {
    for (;;) {
        beast::flat_buffer buffer;
        auto [ec, n] = co_await ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            Incoming end{{}, read_end_text(*ws, ec)};
            co_await out.send(std::move(end));
            co_return;
        }
        if (!ws->got_text()) continue;
        Incoming message{beast::buffers_to_string(buffer.data()), {}};
        if (!co_await out.send(std::move(message))) co_return;
    }
}

bool is_blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

bool is_service_error(std::string_view type) {
    static constexpr std::string_view kErrors[] = {
        "rate_limited",       "quota_exceeded",      "queue_overflow",
        "invalid_request",    "commit_throttled",    "unaccepted_terms",
        "resource_exhausted", "chunk_size_exceeded", "session_time_limit_exceeded"};
    return type.find("error") != std::string_view::npos ||
           std::find(std::begin(kErrors), std::end(kErrors), type) != std::end(kErrors);
}

// One connection to the service, from the request to its end.
//
// Values handed to coroutines (events, messages) are first put in named objects and
// moved: g++ 12 mishandles a temporary passed straight to a coroutine's parameter
// inside a co_await expression.
class Session {
  public:
    Session(const AsrConfig& config, audio::AudioBus& bus, rt::Sender<AsrEvent>& events, Link& link,
            rt::Clock& clock, asio::any_io_executor ex)
        : config_(config), bus_(bus), events_(events), link_(link), clock_(clock), ex_(ex) {}

    asio::awaitable<Ended> run(ssl::context& tls) {
        auto address = parse_address(connection_url(config_));
        if (!address) co_return Ended{address.error()};
        auto credential = credential_header();
        if (!credential) co_return Ended{credential.error()};
        if (address->tls)
            co_return co_await connect_and_stream(std::make_shared<TlsWs>(ex_, tls), *address,
                                                  *credential);
        co_return co_await connect_and_stream(std::make_shared<PlainWs>(ex_), *address,
                                              *credential);
    }

  private:
    // A value that cannot be a header value is refused, never sent.
    std::expected<Header, std::string> credential_header() const {
        if (config_.bearer) {
            if (!valid_header_value(*config_.bearer)) return std::unexpected("login inválido");
            return Header{"authorization", "Bearer " + *config_.bearer};
        }
        if (!valid_header_value(config_.api_key)) return std::unexpected("chave inválida");
        return Header{"xi-api-key", config_.api_key};
    }

    bool sends_secret() const {
        return config_.bearer ? !config_.bearer->empty() : !config_.api_key.empty();
    }

    template <class Ws>
    asio::awaitable<Ended> connect_and_stream(std::shared_ptr<Ws> ws, const Address& address,
                                              const Header& credential) {
        CloseOnExit<Ws> closer{ws};
        auto resolver = std::make_shared<tcp::resolver>(ex_);
        auto [done_tx, done_rx] = rt::channel<Opened>(1);
        asio::co_spawn(
            ex_, open_ws(ws, resolver, address, credential, sends_secret(), std::move(done_tx)),
            asio::detached);
        rt::Deadline limit(clock_.now() + kConnectLimit);
        auto got = co_await rt::select(done_rx, limit);
        if (got.index() == 1) {
            // Abort the attempt and let it finish before the stream goes away.
            resolver->cancel();
            beast::error_code ignored;
            beast::get_lowest_layer(*ws).socket().close(ignored);
            co_await done_rx.recv();
            co_return Ended{"sem resposta do reconhecimento ao conectar (internet?)"};
        }
        const auto opened = std::get<0>(std::move(got));
        if (!opened) co_return Ended{"não conectou no reconhecimento"};
        if (opened->failure) co_return Ended{*opened->failure};
        co_return co_await stream(ws);
    }

    template <class Ws>
    asio::awaitable<Ended> stream(std::shared_ptr<Ws> ws) {
        websocket::stream_base::timeout limits{};
        limits.handshake_timeout = std::chrono::seconds(5);  // for the closing handshake
        limits.idle_timeout = websocket::stream_base::none();
        limits.keep_alive_pings = false;
        ws->set_option(limits);
        ws->read_message_max(kMaxMessage);
        ws->text(true);

        if (config_.bearer && config_.context) {
            std::string context = context_message(*config_.context);
            if (auto ec = co_await write(*ws, std::move(context)))
                co_return Ended{"falha enviando a letra: " + ec.message()};
        }
        last_life_ = clock_.now();
        voice_start_.reset();
        last_audio_ = clock_.now();

        auto [in_tx, in_rx] = rt::channel<Incoming>(16);
        asio::co_spawn(ex_, read_frames(ws, std::move(in_tx)), asio::detached);
        rt::Interval ticks(kTick);
        for (;;) {
            auto got = co_await rt::select(in_rx, ticks);
            if (got.index() == 0) {
                auto incoming = std::get<0>(std::move(got));
                if (!incoming) co_return Ended{"o reconhecimento fechou a conexão"};
                if (incoming->end) co_return Ended{*incoming->end};
                if (auto failure = co_await on_message(std::move(incoming->text)))
                    co_return Ended{*failure};
                continue;
            }
            if (auto failure = co_await tick(*ws)) co_return Ended{*failure};
            if (events_.closed()) {
                co_await ws->async_close(websocket::close_code::normal,
                                         asio::as_tuple(asio::use_awaitable));
                co_return Ended{{}, true};
            }
        }
    }

    template <class Ws>
    static asio::awaitable<beast::error_code> write(Ws& ws, std::string text) {
        auto [ec, n] =
            co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        co_return ec;
    }

    // Sends the audio that arrived, or silence after a pause; then the watchdog.
    template <class Ws>
    asio::awaitable<std::optional<std::string>> tick(Ws& ws) {
        bool sent = false;
        while (auto chunk = bus_.pop()) {
            std::string message = audio_message(*chunk);
            if (auto ec = co_await write(ws, std::move(message)))
                co_return "falha enviando áudio: " + ec.message();
            sent = true;
        }
        const auto now = clock_.now();
        if (sent) {
            last_audio_ = now;
        } else if (now - last_audio_ > kSilenceAfter) {
            static const std::vector<int16_t> silence(audio::CHUNK_SAMPLES, 0);
            std::string message = audio_message(silence);
            if (auto ec = co_await write(ws, std::move(message)))
                co_return "falha enviando áudio: " + ec.message();
            last_audio_ = now;
        }
        if (bus_.current_rms() > kVoiceRms) {
            if (!voice_start_) voice_start_ = now;
            const std::chrono::duration<double> quiet = now - last_life_;
            const std::chrono::duration<double> voiced = now - *voice_start_;
            if (quiet.count() > config_.timeout_secs && voiced.count() > config_.timeout_secs / 2)
                co_return "o reconhecimento não respondeu em " +
                    std::to_string(std::llround(quiet.count())) + " s";
        }
        co_return std::nullopt;
    }

    // One text message of the service; gives the failure that ends the session.
    asio::awaitable<std::optional<std::string>> on_message(std::string text) {
        // Through the bounded parser: outside data, with its depth limit.
        const auto parsed = json::parse(text);
        if (!parsed || !parsed->is_object()) co_return std::nullopt;
        const nlohmann::json& msg = *parsed;
        auto text_member = [&](const char* key) -> std::optional<std::string> {
            const auto* member = json::member(msg, key);
            const auto said = member ? json::as_string(*member) : std::nullopt;
            return said ? std::optional<std::string>(*said) : std::nullopt;
        };
        const auto type = text_member("message_type");
        if (!type) co_return std::nullopt;

        if (*type == "session_started") {
            last_life_ = clock_.now();
            if (auto provider = text_member("provider")) {
                AsrEvent event = Provider{masked(config_, *provider)};
                co_await events_.send(std::move(event));
            }
        } else if (*type == "partial_transcript" || *type == "committed_transcript") {
            last_life_ = clock_.now();
            voice_start_.reset();
            link_.failures = 0;
            if (link_.down) {
                link_.down = false;
                AsrEvent event = Up{};
                co_await events_.send(std::move(event));
            }
            const std::string said = text_member("text").value_or("");
            if (!is_blank(said)) {
                AsrEvent event = Transcript{said, *type == "committed_transcript"};
                co_await events_.send(std::move(event));
            }
        } else if (*type != "insufficient_audio_activity" && is_service_error(*type)) {
            co_return "reconhecimento: " + text_member("error").value_or(*type);
        }
        co_return std::nullopt;
    }

    const AsrConfig& config_;
    audio::AudioBus& bus_;
    rt::Sender<AsrEvent>& events_;
    Link& link_;
    rt::Clock& clock_;
    asio::any_io_executor ex_;

    rt::Clock::time_point last_life_{}, last_audio_{};
    std::optional<rt::Clock::time_point> voice_start_;
};
}  // namespace
}  // namespace asr

namespace asr {

// The recogniser task: sessions one after another, with the reconnection rule.
asio::awaitable<void> run(AsrConfig config, std::shared_ptr<audio::AudioBus> bus,
                          rt::Sender<AsrEvent> events) {
    const auto ex = co_await asio::this_coro::executor;
    rt::Clock& clock = rt::clock_of(ex);
    ssl::context tls(ssl::context::tls_client);
    boost::system::error_code ignored;
    tls.set_default_verify_paths(ignored);
    tls.set_verify_mode(ssl::verify_peer);
    Link link;
    for (;;) {
        bus->flush();
        Session session(config, *bus, events, link, clock, ex);
        const Ended ended = co_await session.run(tls);
        if (ended.receiver_gone || events.closed()) co_return;
        const std::string failure = masked(config, ended.failure);
        const uint32_t before = link.failures;
        link.failures = before + 1;
        if (before == 0 && !link.down) {
            AsrEvent event = Reconnecting{failure};
            co_await events.send(std::move(event));
            continue;
        }
        if (!link.down) {
            link.down = true;
            AsrEvent event = Down{failure};
            co_await events.send(std::move(event));
        }
        co_await clock.sleep_until(clock.now() + reconnect_pause(link.failures));
    }
}

}  // namespace asr
