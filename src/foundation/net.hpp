// The program's one HTTP(S) client, on libcurl.
//
// A request is a blocking call with a deadline over the whole exchange
// (resolve, connect, send, receive); async callers run it on the blocking pool.
// Failures are values and are classified so callers can word them: time-out,
// no connection, other transport failure, cancelled. A request that got its
// status line and headers always comes back as a Response, even when its body
// then failed; that body failure is kept in the Response, apart from "no reply".
//
// Nothing here logs, and no failure text carries the request address (a query
// may hold an access token).
//
// A body that is not kept whole is said as what happened: it passed the size kept
// (TooLarge: a Content-Length above it is refused before any of the body is read),
// it did not arrive whole before the deadline (Timeout), or it ended early (Transport).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

enum class FailureKind {
    Timeout,    // the deadline passed
    Connect,    // the host could not be resolved or reached
    Transport,  // anything else between us and the peer
    Cancelled,  // the caller's cancel flag was raised
    TooLarge,   // the reply's body (announced or received) passed `Options::max_body`;
                // only ever a body failure
};

struct Failure {
    FailureKind kind = FailureKind::Transport;
    std::string description;  // Portuguese, never the address
};

// A caller's way to stop a request under way; copies share one flag.
class Cancel {
  public:
    Cancel() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { flag_->store(true); }
    bool cancelled() const { return flag_->load(); }

  private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Why a credential was not sent: without TLS it may only travel to this computer
// (a loopback address). Every client that sends one over a plain connection says so.
inline constexpr std::string_view kSemTlsSoLocal =
    "sem TLS a conexão só é permitida com este computador";

struct Request {
    std::string method = "GET";
    std::string url;  // scheme, host, port and path; the query goes in `query`
    Pairs query;      // names and values are percent-encoded when sent
    Pairs headers;
    std::optional<std::string> bearer;  // sent as "Authorization: Bearer ..."
    std::optional<std::string> body;    // with `content_type` when given
    std::string content_type;
    // When set, the body is handed over piece by piece instead of being kept;
    // returning false stops the transfer (the body then failed).
    std::function<bool(std::string_view)> sink;
    // With a sink: called once with the final status and headers before the first
    // piece of the body; returning false stops the transfer (the body then failed).
    std::function<bool(long status, const Pairs& headers)> on_head;
    std::optional<Cancel> cancel;

    // A request whose body is the compact JSON text `json_text`.
    static Request json(std::string method, std::string url, std::string json_text);
};

struct Response {
    long status = 0;
    std::string reason;  // the server's reason phrase, possibly empty
    Pairs headers;       // names in lower case, in the order received
    std::string body;
    // Set when the reply came but its body could not be read whole.
    std::optional<Failure> body_failure;

    // "500 Internal Server Error": the number and the standard reason phrase
    // (the server's own phrase for codes without a standard one).
    std::string status_line() const;
    std::optional<std::string> header(std::string_view name) const;
};

using Result = std::expected<Response, Failure>;

struct Options {
    std::chrono::milliseconds timeout{15000};  // whole request
    // Ignore proxy settings of the environment (presentation programs on the LAN).
    bool direct = false;
    std::size_t max_body = std::size_t{32} << 20;  // bytes kept of a reply body
    // For long downloads: a zero `timeout` sets no limit on the whole request;
    // `connect_timeout` (zero: `timeout`) bounds the connection, and `stall_timeout`
    // (zero: none; whole seconds) ends a transfer that receives nothing for that long.
    std::chrono::milliseconds connect_timeout{0};
    std::chrono::milliseconds stall_timeout{0};
};

// Copies share one transport: a pool of connections, the DNS and TLS-session
// caches. Safe to use from several threads at once. TLS peers are always
// verified; redirects are never followed; only http and https are spoken.
// A request with a bearer over plain http only connects to a loopback address;
// elsewhere it fails (Transport, kSemTlsSoLocal) before anything is sent.
class HttpClient {
  public:
    explicit HttpClient(Options options = {});

    Result send(const Request& request) const;

    const Options& options() const { return options_; }

  private:
    struct Transport;
    Options options_;
    std::shared_ptr<Transport> transport_;
};

// The request run on the async runtime's blocking pool. A task that is
// cancelled still waits for the request's end (its deadline bounds the wait);
// pass a Cancel in the request to end it sooner.
boost::asio::awaitable<Result> send_async(HttpClient client, Request request);

// The text of `value` with every byte outside the unreserved set percent-encoded.
std::string percent_encode(std::string_view value);

// The standard reason phrase of an HTTP status code, empty when it has none.
std::string_view reason_phrase(long status);

}  // namespace net
