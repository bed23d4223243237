// Cloud streaming recogniser: streams the audio hub to a speech-to-text service over
// a WebSocket and turns its messages into recogniser events for the session.
// Also the recogniser settings and events shared with the local recogniser.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "lyrics/matcher.hpp"

namespace audio {
class AudioBus;
}
namespace rt {
template <class T>
class Sender;
}

namespace asr {

// The recogniser settings; each running recogniser owns its copy.
struct AsrConfig {
    std::string api_key;      // key of the speech service, used only without `bearer`
    std::string extra_query;  // appended to the connection query ("&device_id=...")
    std::string device_id;
    std::string url;  // WebSocket address of the service, without query
    std::string model = "soniox";
    std::string language = "pt";
    std::optional<std::string> bearer;       // access token of the maker's server
    std::optional<std::string> context;      // title and lines of the followed item
    std::optional<std::string> server_base;  // base address given to `server`
    std::optional<std::string> model_path;   // model file of the local recogniser
    double vad_silence_secs = 0.5;
    double timeout_secs = 15.0;
    bool local = false;

    // The direct-key form: the service's own key, the built-in service address.
    static AsrConfig create(std::string_view api_key);
    // The server form: through the maker's server at `base`, with its access token
    // and the installation's device id.
    static AsrConfig server(std::string_view base, std::string_view token,
                            std::string_view device_id);

    bool operator==(const AsrConfig&) const = default;
};

// Recogniser events, sent to the session on a bounded channel.
struct Transcript {
    std::string text;
    bool final = false;  // a committed utterance; a partial one may still change
    bool operator==(const Transcript&) const = default;
};
struct TrackerDecision {  // the local recogniser's acoustic tracker decided
    matcher::Decision decision;
    bool operator==(const TrackerDecision&) const = default;
};
struct LocalFailure {  // the local recogniser cannot run
    std::string text;
    bool operator==(const LocalFailure&) const = default;
};
struct Reconnecting {  // one failure; retrying at once
    std::string text;
    bool operator==(const Reconnecting&) const = default;
};
struct Down {  // a second failure in a row: recognition unavailable
    std::string text;
    bool operator==(const Down&) const = default;
};
struct Up {  // recognition works again after `Down`
    bool operator==(const Up&) const = default;
};
struct Provider {  // the engine in use ("local" for the local recogniser)
    std::string name;
    bool operator==(const Provider&) const = default;
};
using AsrEvent =
    std::variant<Transcript, TrackerDecision, LocalFailure, Reconnecting, Down, Up, Provider>;

// The recogniser task: streams the hub's main queue to the service and sends the
// service's transcripts as events, reconnecting with growing pauses after failures,
// until the receiving end of `events` is gone. Run it as a task of the runtime.
boost::asio::awaitable<void> run(AsrConfig config, std::shared_ptr<audio::AudioBus> bus,
                                 rt::Sender<AsrEvent> events);

// What a failed connection attempt left: the HTTP answer to the upgrade request,
// when the server gave one, or the WebSocket client's own error text.
struct ConnectFailure {
    std::optional<unsigned> status;
    std::string body;
    std::string client_error;
};

// The failure text of a failed connection.
std::string connect_error(const ConnectFailure& failure);

// The full connection address: `url` and the query with its values percent-encoded.
std::string connection_url(const AsrConfig& config);

// The pause before the next attempt once `failures` sessions failed in a row.
std::chrono::seconds reconnect_pause(uint32_t failures);

// One audio message: the samples as 16-bit little-endian Base64 in the service's JSON.
std::string audio_message(std::span<const int16_t> samples);

// The message that gives the service the followed item's text.
std::string context_message(std::string_view context);

// Whether a text can be sent as an HTTP header value: no control characters.
bool valid_header_value(std::string_view value);

}  // namespace asr
