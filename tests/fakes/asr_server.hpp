// A fake of the maker's recognition service: a WebSocket server on 127.0.0.1 that
// checks the connection request, records every message and plays scripted replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

// A self-signed certificate (usable as its own trust anchor) and its key, in PEM.
struct TestCertificate {
    std::string cert_pem;
    std::string key_pem;
};
// `names` are DNS names or IP addresses put in the subject alternative names.
TestCertificate make_certificate(const std::vector<std::string>& names);

class AsrServer {
  public:
    // One scripted action on an accepted connection.
    struct Step {
        enum class Kind {
            Send,   // send `text` as a text message
            Close,  // send a close frame with reason `text`
            End,    // end the TCP stream (FIN) without a close frame
            Drop,   // reset the TCP connection (RST)
        };
        Kind kind = Kind::Send;
        std::string text;
        // Played once the connection has received at least this many audio messages
        // and `delay` has passed (real time) since the previous step.
        size_t after_audio = 0;
        std::chrono::milliseconds delay{0};
    };
    static Step send(std::string text, size_t after_audio = 0,
                     std::chrono::milliseconds delay = {});
    static Step close(std::string reason, size_t after_audio = 0);
    static Step end(size_t after_audio = 0);
    static Step drop(size_t after_audio = 0);

    // What one connection meets. With no steps the server stays silent (it reads
    // and records until the client goes).
    struct Plan {
        std::optional<unsigned> refuse_status;  // refuse the upgrade with this status
        std::string refuse_body;                // and this body (JSON)
        std::vector<Step> steps;
    };
    static Plan refuse(unsigned status, std::string body);
    static Plan script(std::vector<Step> steps);

    // What the client asked for and what it sent on one connection.
    struct Connection {
        std::string method;
        std::string path;
        std::map<std::string, std::string> query;  // decoded values
        std::string raw_query;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string sni;                             // TLS only
        std::optional<std::string> rejected;         // why the request check refused it
        bool upgraded = false;
        std::vector<std::string> messages;  // text messages, in order
        // The scripted text messages the server sent, each with the time its write ended.
        std::vector<std::pair<std::chrono::system_clock::time_point, std::string>> sent;
        size_t binary_messages = 0;
        size_t audio_messages = 0;
        bool close_frame = false;  // the client closed with a close frame
        bool closed = false;       // the connection is over
    };

    struct Options {
        std::string path = "/api/asr";
        std::optional<std::string> bearer;   // expected access token
        std::optional<std::string> api_key;  // expected service key
        std::optional<TestCertificate> tls;  // serve wss with this certificate
        // Whether audio messages are kept in `messages` (they are always counted); a
        // long run leaves them out so that the fake does not grow with the audio.
        bool keep_audio = true;
    };

    AsrServer();
    explicit AsrServer(Options options);
    ~AsrServer();
    AsrServer(const AsrServer&) = delete;
    AsrServer& operator=(const AsrServer&) = delete;

    uint16_t port() const;
    // "ws://127.0.0.1:<port>" (or "wss://localhost:<port>" with TLS): a server base.
    std::string base() const;

    // Plans are taken one per connection, in order; then the default plan.
    void push(Plan plan);
    void set_default(Plan plan);

    std::vector<Connection> connections() const;
    size_t connection_count() const;
    // Waits (real time) until `ready` holds for the recorded connections.
    bool wait_until(const std::function<bool(const std::vector<Connection>&)>& ready,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace fakes
