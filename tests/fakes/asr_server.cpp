#include "fakes/asr_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

std::string bio_string(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(n));
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() &&
            std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(
                static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
            continue;
        }
        out.push_back(s[i] == '+' ? ' ' : s[i]);
    }
    return out;
}

std::map<std::string, std::string> parse_query(std::string_view q) {
    std::map<std::string, std::string> out;
    while (!q.empty()) {
        const auto amp = q.find('&');
        const auto pair = q.substr(0, amp);
        const auto eq = pair.find('=');
        if (!pair.empty()) {
            out[percent_decode(pair.substr(0, eq))] =
                eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    return out;
}

std::string error_body(std::string_view text) {
    return nlohmann::json{{"error", text}}.dump();
}

}  // namespace

TestCertificate make_certificate(const std::vector<std::string>& names) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("certificate: key generation failed");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("fake recognition service"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);

    std::string san;
    for (const auto& n : names) {
        if (!san.empty()) san += ",";
        boost::system::error_code not_ip;
        asio::ip::make_address(n, not_ip);
        const bool ip = !not_ip;
        san += (ip ? "IP:" : "DNS:") + n;
    }
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] :
         {std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")},
          std::pair{NID_subject_alt_name, san}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        if (!ext) throw std::runtime_error("certificate: bad extension");
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());

    TestCertificate out;
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    out.cert_pem = bio_string(bio);
    BIO_free(bio);
    bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    out.key_pem = bio_string(bio);
    BIO_free(bio);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

AsrServer::Step AsrServer::send(std::string text, size_t after_audio,
                                std::chrono::milliseconds delay) {
    return Step{Step::Kind::Send, std::move(text), after_audio, delay};
}
AsrServer::Step AsrServer::close(std::string reason, size_t after_audio) {
    return Step{Step::Kind::Close, std::move(reason), after_audio, {}};
}
AsrServer::Step AsrServer::end(size_t after_audio) {
    return Step{Step::Kind::End, {}, after_audio, {}};
}
AsrServer::Step AsrServer::drop(size_t after_audio) {
    return Step{Step::Kind::Drop, {}, after_audio, {}};
}
AsrServer::Plan AsrServer::refuse(unsigned status, std::string body) {
    Plan p;
    p.refuse_status = status;
    p.refuse_body = std::move(body);
    return p;
}
AsrServer::Plan AsrServer::script(std::vector<Step> steps) {
    Plan p;
    p.steps = std::move(steps);
    return p;
}

struct AsrServer::State : std::enable_shared_from_this<AsrServer::State> {
    Options options;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<ssl::context> tls;
    // With TLS, each connection's TLS ends in a relay that passes the plain bytes to
    // this second acceptor, so the service itself is written once, for plain TCP.
    tcp::acceptor inner{io};
    std::map<uint16_t, std::string> sni_by_port;  // the relay's local port → the SNI
    std::thread thread;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::vector<Connection> connections;
    std::deque<Plan> plans;
    Plan default_plan;

    template <class F>
    void update(size_t index, F&& change) {
        {
            std::lock_guard lock(mu);
            change(connections[index]);
        }
        cv.notify_all();
    }

    Plan next_plan() {
        std::lock_guard lock(mu);
        if (plans.empty()) return default_plan;
        Plan p = std::move(plans.front());
        plans.pop_front();
        return p;
    }

    size_t audio_count(size_t index) const {
        std::lock_guard lock(mu);
        return connections[index].audio_messages;
    }

    // The service's own request check: path, query and credentials.
    std::optional<std::pair<unsigned, std::string>> check(const Connection& c) const {
        if (c.path != options.path) return std::pair{404u, std::string("not found")};
        for (const char* key : {"model_id", "audio_format", "commit_strategy",
                                "vad_silence_threshold_secs", "language_code"}) {
            if (!c.query.contains(key)) return std::pair{400u, "missing " + std::string(key)};
        }
        auto header = [&](const char* name) -> std::optional<std::string> {
            auto it = c.headers.find(name);
            return it == c.headers.end() ? std::nullopt : std::optional(it->second);
        };
        if (options.bearer && header("authorization") != "Bearer " + *options.bearer)
            return std::pair{401u, std::string("token inválido")};
        if (options.api_key && header("xi-api-key") != *options.api_key)
            return std::pair{401u, std::string("chave inválida")};
        return std::nullopt;
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            if (tls) {
                auto stream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(
                    beast::tcp_stream(std::move(socket)), *tls);
                asio::co_spawn(io, serve_tls(stream), asio::detached);
            } else {
                asio::co_spawn(io, serve(std::make_shared<beast::tcp_stream>(std::move(socket))),
                               asio::detached);
            }
        }
    }

    asio::awaitable<void> inner_accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await inner.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            asio::co_spawn(io, serve(std::make_shared<beast::tcp_stream>(std::move(socket))),
                           asio::detached);
        }
    }

    using TlsStream = beast::ssl_stream<beast::tcp_stream>;
    using Ws = websocket::stream<beast::tcp_stream&>;

    asio::awaitable<void> serve_tls(std::shared_ptr<TlsStream> stream) {
        auto [ec] = co_await stream->async_handshake(ssl::stream_base::server,
                                                     asio::as_tuple(asio::use_awaitable));
        std::string sni;
        if (const char* name =
                SSL_get_servername(stream->native_handle(), TLSEXT_NAMETYPE_host_name))
            sni = name;
        if (ec) {
            // A failed handshake (the client refused the certificate) is recorded too.
            std::lock_guard lock(mu);
            Connection c;
            c.sni = sni;
            c.rejected = "tls: " + ec.message();
            c.closed = true;
            connections.push_back(std::move(c));
            cv.notify_all();
            co_return;
        }
        auto plain = std::make_shared<tcp::socket>(io);
        auto [cec] = co_await plain->async_connect(inner.local_endpoint(),
                                                   asio::as_tuple(asio::use_awaitable));
        if (cec) co_return;
        {
            std::lock_guard lock(mu);
            sni_by_port[plain->local_endpoint().port()] = sni;
        }
        asio::co_spawn(io, relay_in(stream, plain), asio::detached);
        co_await relay_out(plain, stream);
    }

    // Client to service: the decrypted bytes; the client's end ends the plain stream.
    static asio::awaitable<void> relay_in(std::shared_ptr<TlsStream> from,
                                          std::shared_ptr<tcp::socket> to) {
        std::array<char, 16384> buf;
        for (;;) {
            auto [ec, n] = co_await from->async_read_some(asio::buffer(buf),
                                                          asio::as_tuple(asio::use_awaitable));
            if (ec) break;
            auto [wec, w] = co_await asio::async_write(*to, asio::buffer(buf.data(), n),
                                                       asio::as_tuple(asio::use_awaitable));
            if (wec) co_return;
        }
        beast::error_code ignored;
        to->shutdown(tcp::socket::shutdown_send, ignored);
    }

    // Service to client: the service's FIN and RST reach the client as they are.
    static asio::awaitable<void> relay_out(std::shared_ptr<tcp::socket> from,
                                           std::shared_ptr<TlsStream> to) {
        std::array<char, 16384> buf;
        auto& socket = beast::get_lowest_layer(*to).socket();
        for (;;) {
            auto [ec, n] = co_await from->async_read_some(asio::buffer(buf),
                                                          asio::as_tuple(asio::use_awaitable));
            beast::error_code ignored;
            if (ec == asio::error::eof) {
                socket.shutdown(tcp::socket::shutdown_send, ignored);
                co_return;
            }
            if (ec) {
                socket.set_option(asio::socket_base::linger(true, 0), ignored);
                socket.close(ignored);
                co_return;
            }
            auto [wec, w] = co_await asio::async_write(*to, asio::buffer(buf.data(), n),
                                                       asio::as_tuple(asio::use_awaitable));
            if (wec) co_return;
        }
    }

    std::string take_sni(const tcp::socket& socket) {
        if (!tls) return {};
        beast::error_code ec;
        const auto peer = socket.remote_endpoint(ec);
        if (ec) return {};
        std::lock_guard lock(mu);
        const auto it = sni_by_port.find(peer.port());
        if (it == sni_by_port.end()) return {};
        std::string sni = std::move(it->second);
        sni_by_port.erase(it);
        return sni;
    }

    asio::awaitable<void> serve(std::shared_ptr<beast::tcp_stream> stream) {
        const std::string sni = take_sni(stream->socket());
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        auto [ec, n] =
            co_await http::async_read(*stream, buffer, req, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;

        Connection c;
        c.method = std::string(req.method_string());
        const std::string target(req.target());
        const auto qmark = target.find('?');
        c.path = target.substr(0, qmark);
        c.raw_query = qmark == std::string::npos ? "" : target.substr(qmark + 1);
        c.query = parse_query(c.raw_query);
        for (const auto& field : req) {
            std::string name(field.name_string());
            for (auto& ch : name)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            c.headers[name] = std::string(field.value());
        }
        c.sni = sni;

        Plan plan = next_plan();
        std::optional<std::pair<unsigned, std::string>> refusal;
        if (auto bad = check(c)) {
            c.rejected = bad->second;
            refusal = std::pair{bad->first, error_body(bad->second)};
        } else if (plan.refuse_status) {
            refusal = std::pair{*plan.refuse_status, plan.refuse_body};
        }
        size_t index;
        {
            std::lock_guard lock(mu);
            index = connections.size();
            c.upgraded = !refusal && websocket::is_upgrade(req);
            connections.push_back(c);
        }
        cv.notify_all();

        if (refusal || !websocket::is_upgrade(req)) {
            http::response<http::string_body> res{
                static_cast<http::status>(refusal ? refusal->first : 426), req.version()};
            res.set(http::field::content_type, "application/json");
            res.body() = refusal ? refusal->second : error_body("upgrade required");
            res.keep_alive(false);
            res.prepare_payload();
            co_await http::async_write(*stream, res, asio::as_tuple(asio::use_awaitable));
            beast::error_code ignored;
            beast::get_lowest_layer(*stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
            update(index, [](Connection& x) { x.closed = true; });
            co_return;
        }

        auto ws = std::make_shared<Ws>(*stream);
        auto [aec] = co_await ws->async_accept(req, asio::as_tuple(asio::use_awaitable));
        if (aec) {
            update(index, [](Connection& x) { x.closed = true; });
            co_return;
        }
        auto done = std::make_shared<bool>(false);
        asio::co_spawn(io, read_loop(ws, index, done), asio::detached);
        co_await play(ws, index, std::move(plan.steps), done);
        // Hold the stream until the reader is over.
        asio::steady_timer wait(io);
        while (!*done) {
            wait.expires_after(std::chrono::milliseconds(5));
            co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        (void)stream;
    }

    asio::awaitable<void> read_loop(std::shared_ptr<Ws> ws, size_t index,
                                    std::shared_ptr<bool> done) {
        for (;;) {
            beast::flat_buffer buffer;
            auto [ec, n] = co_await ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (ec) {
                if (ec == websocket::error::closed)
                    update(index, [](Connection& x) { x.close_frame = true; });
                break;
            }
            const bool text = ws->got_text();
            std::string body = beast::buffers_to_string(buffer.data());
            update(index, [&](Connection& x) {
                if (!text) {
                    ++x.binary_messages;
                    return;
                }
                const auto msg = nlohmann::json::parse(body, nullptr, false);
                const bool audio =
                    msg.is_object() && msg.value("message_type", "") == "input_audio_chunk";
                if (audio) ++x.audio_messages;
                if (!audio || options.keep_audio) x.messages.push_back(std::move(body));
            });
        }
        *done = true;
        update(index, [](Connection& x) { x.closed = true; });
    }

    asio::awaitable<void> play(std::shared_ptr<Ws> ws, size_t index, std::vector<Step> steps,
                               std::shared_ptr<bool> done) {
        asio::steady_timer timer(io);
        for (auto& step : steps) {
            if (step.delay.count() > 0) {
                timer.expires_after(step.delay);
                co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            while (!*done && audio_count(index) < step.after_audio) {
                timer.expires_after(std::chrono::milliseconds(2));
                co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            if (*done) co_return;
            auto& socket = beast::get_lowest_layer(*ws).socket();
            switch (step.kind) {
                case Step::Kind::Send: {
                    ws->text(true);
                    auto [ec, n] = co_await ws->async_write(asio::buffer(step.text),
                                                            asio::as_tuple(asio::use_awaitable));
                    if (ec) co_return;
                    update(index, [&](Connection& x) {
                        x.sent.emplace_back(std::chrono::system_clock::now(), step.text);
                    });
                    break;
                }
                case Step::Kind::Close: {
                    websocket::close_reason reason(websocket::close_code::normal, step.text);
                    co_await ws->async_close(reason, asio::as_tuple(asio::use_awaitable));
                    co_return;
                }
                case Step::Kind::End: {
                    beast::error_code ignored;
                    socket.shutdown(tcp::socket::shutdown_send, ignored);
                    co_return;
                }
                case Step::Kind::Drop: {
                    beast::error_code ignored;
                    socket.set_option(asio::socket_base::linger(true, 0), ignored);
                    socket.close(ignored);
                    co_return;
                }
            }
        }
    }
};

AsrServer::AsrServer() : AsrServer(Options{}) {}

AsrServer::AsrServer(Options options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    if (state_->options.tls) {
        state_->tls.emplace(ssl::context::tls_server);
        const auto& cert = *state_->options.tls;
        state_->tls->use_certificate_chain(asio::buffer(cert.cert_pem));
        state_->tls->use_private_key(asio::buffer(cert.key_pem), ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(asio::socket_base::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
    if (state_->tls) {
        state_->inner.open(endpoint.protocol());
        state_->inner.bind(endpoint);
        state_->inner.listen();
        asio::co_spawn(state_->io, state_->inner_accept_loop(), asio::detached);
    }
    state_->thread = std::thread([s = state_] { s->io.run(); });
}

AsrServer::~AsrServer() {
    state_->io.stop();
    state_->thread.join();
}

uint16_t AsrServer::port() const {
    return state_->acceptor.local_endpoint().port();
}

std::string AsrServer::base() const {
    return (state_->options.tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port());
}

void AsrServer::push(Plan plan) {
    std::lock_guard lock(state_->mu);
    state_->plans.push_back(std::move(plan));
}

void AsrServer::set_default(Plan plan) {
    std::lock_guard lock(state_->mu);
    state_->default_plan = std::move(plan);
}

std::vector<AsrServer::Connection> AsrServer::connections() const {
    std::lock_guard lock(state_->mu);
    return state_->connections;
}

size_t AsrServer::connection_count() const {
    std::lock_guard lock(state_->mu);
    return state_->connections.size();
}

bool AsrServer::wait_until(const std::function<bool(const std::vector<Connection>&)>& ready,
                           std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, limit, [&] { return ready(state_->connections); });
}

}  // namespace fakes
