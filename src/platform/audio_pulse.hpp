// PulseAudio client: source and sink lists, the default source, and one record
// stream whose data arrives on PulseAudio's own thread. Works on PipeWire too.
#pragma once

#include <pulse/channelmap.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace audio_pulse {

// The sample format a record stream asks for. Formats the program does not
// take as they are (24-bit, other byte order, A-law, mu-law) are asked for as
// the nearest of the first three and converted by the server.
enum class Format { S16, S32, F32, U8 };

struct Source {
    std::string name;         // the server's name, used to open it
    std::string description;  // what people see
    Format format;
    std::uint32_t rate;
    std::uint8_t channels;
    pa_channel_map map;
};

struct Sink {
    std::string description;
    std::string monitor_source;  // name of its monitor source
};

// Whole interleaved frames in the stream's format.
using DataFn = std::function<void(std::span<const std::byte>)>;

// One connection to the server, with its own thread. At most one record stream.
// Destroying the client stops the stream; the data callback is not called after.
class Client {
  public:
    static std::expected<std::unique_ptr<Client>, std::string> connect();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    std::expected<std::vector<Source>, std::string> sources();
    std::expected<std::vector<Sink>, std::string> sinks();
    // The server's default source name; empty when it has none.
    std::expected<std::string, std::string> default_source();

    // Starts recording `source` in its own format, rate and channel map, in
    // fragments of about 20 ms. When the source goes away the stream ends
    // (it never moves to another source) and data simply stops.
    std::expected<void, std::string> record(const Source& source, DataFn on_data);

    struct State;

  private:
    explicit Client(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace audio_pulse
