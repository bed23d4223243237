// The common ground of the in-process fake peers: an HTTP server on
// 127.0.0.1 with an ephemeral port, a request log and fault knobs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fakes {

// One request as the fake received it.
struct LoggedRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // as sent, still percent-encoded; empty without one
    std::vector<std::pair<std::string, std::string>> params;   // decoded query
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent
    std::string body;
    std::chrono::system_clock::time_point time;
    int remote_port = 0;  // the client's side of the connection

    // The decoded value of a query parameter, if present.
    std::optional<std::string> param(std::string_view name) const;
    // A header's value (name compared without regard to ASCII case), if present.
    std::optional<std::string> header(std::string_view name) const;
};

// What a fake answers.
struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;

    static Reply json(std::string body, int status = 200);
    static Reply no_content();
};

enum class FaultKind {
    Slow,               // wait `delay` before answering normally
    SlowBody,           // send the headers and half the body, wait `delay`, send the rest
    Html,               // 200 with an HTML page (another program on the port)
    NotJson,            // 200 with a text that is not JSON
    Empty,              // 200 with an empty body
    Status,             // `status` with `body` (JSON content type)
    CloseWithoutReply,  // read the request, then close the connection
    TruncatedBody,      // announce a body, send part of it, close
    AnnouncedLength,    // announce a body of `length` bytes, send the real one, wait `delay`,
                        // close
    Trickle,            // send the headers, then the body one byte every `delay`
};

struct Fault {
    FaultKind kind = FaultKind::Slow;
    std::string path;  // only requests to this path; empty: every request
    std::chrono::milliseconds delay{3000};
    int status = 500;
    std::string body;
    std::uint64_t length = 0;
    // The first `spare` matching requests after the fault was set are answered as usual:
    // a peer that stops answering between two requests that belong together.
    std::size_t spare = 0;

    // The same fault, leaving the first `n` requests it matches alone.
    Fault after(std::size_t n) const {
        Fault f = *this;
        f.spare = n;
        return f;
    }

    static Fault slow(std::chrono::milliseconds delay, std::string path = {});
    static Fault slow_body(std::chrono::milliseconds delay, std::string path = {});
    static Fault html(std::string path = {});
    static Fault not_json(std::string path = {});
    static Fault empty(std::string path = {});
    static Fault status_code(int status, std::string body = {}, std::string path = {});
    static Fault close_without_reply(std::string path = {});
    static Fault truncated_body(std::string path = {});
    static Fault announced_length(std::uint64_t length, std::chrono::milliseconds delay,
                                  std::string path = {});
    static Fault trickle(std::chrono::milliseconds every, std::string path = {});
};

class HttpFake {
  public:
    HttpFake();
    virtual ~HttpFake();
    HttpFake(const HttpFake&) = delete;
    HttpFake& operator=(const HttpFake&) = delete;

    // Starts listening on 127.0.0.1 with a port the system picks; returns it.
    // Starting a running fake does nothing. Stopping wakes slow replies.
    uint16_t start();
    // The same on a given IPv4 address and port (0: one the system picks); for tests
    // inside a network namespace of their own (fakes/netns.hpp), where any may be used.
    uint16_t start_at(std::string address, uint16_t port);
    void stop();
    bool running() const;
    uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>" (or the address started at)

    std::vector<LoggedRequest> log() const;
    void clear_log();
    // The logged requests to `path` only.
    std::vector<LoggedRequest> requests_to(std::string_view path) const;

    // Faults apply to every later request they match, until cleared.
    void set_fault(Fault fault);
    void clear_faults();

  protected:
    // The peer's own answer to a request that no fault took over. Called with
    // the fake's state lock free; subclasses guard their own state.
    virtual Reply answer(const LoggedRequest& request) = 0;

  private:
    struct Server;
    std::unique_ptr<Server> server_;
};

// Closes the connection of the request that came from `peer_port` to a fake on
// `our_port`, so that the client sees no reply at all.
void hang_up(uint16_t our_port, int peer_port);

// A loopback port on which nothing listens (bound, then released).
uint16_t unused_port();

}  // namespace fakes
