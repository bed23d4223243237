// Audio hub: 100 ms chunks of 16 kHz mono audio from the capture to whoever
// listens, with per-channel levels and an optional second queue (the tap).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace audio {

// Signed 16-bit samples, 16,000 per second, one channel.
using Chunk = std::vector<std::int16_t>;

inline constexpr std::size_t CHUNK_SAMPLES = 1600;  // 100 ms at 16 kHz
inline constexpr std::size_t TAP_CHUNKS = 50;       // the tap keeps 5 seconds
inline constexpr std::uint64_t LEVELS_FRESH_MS = 400;

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_ms();

// Milliseconds from `since` to `now`, 0 when the clock reads earlier.
inline std::uint64_t ms_since(std::uint64_t since, std::uint64_t now) {
    return now > since ? now - since : 0;
}

// Chunks the main queue holds for a capacity given in seconds: seconds x 10
// truncated toward zero, saturated at the unsigned range, at least 1.
std::size_t capacity_for(float seconds);

class AudioBus {
  public:
    using Clock = std::function<std::uint64_t()>;

    // A new hub holding `seconds` of audio (see capacity_for). The clock stamps
    // puts and judges the freshness of levels; tests may pass a virtual one.
    static std::shared_ptr<AudioBus> create(float seconds, Clock clock = now_ms);

    // Adds a chunk to the tap (when open) and to the main queue, each dropping
    // its oldest chunk when full, then stamps last_put_ms. Never waits.
    void put(Chunk chunk);
    std::optional<Chunk> pop();
    void flush();

    // The tap: closed until opened, then open for the hub's life.
    void abrir_tap();
    std::optional<Chunk> pop_tap();
    void flush_tap();

    // Per-channel levels (RMS, 0 to 1), written by the capture before each put.
    void set_levels(std::vector<float> levels);
    // A copy of the levels while they are at most 400 ms old, else empty.
    std::vector<float> channel_levels() const;

    // last_rms while the last put is at most 400 ms old, else 0.
    float current_rms() const;

    std::size_t capacity() const { return capacity_; }
    std::uint64_t now() const { return clock_(); }

    // Time of the last put (0 before the first) and the RMS of the last chunk.
    std::atomic<std::uint64_t> last_put_ms{0};
    std::atomic<float> last_rms{0.0f};

  private:
    AudioBus(std::size_t capacity, Clock clock) : capacity_(capacity), clock_(std::move(clock)) {}

    mutable std::mutex queue_mutex_;
    std::deque<Chunk> queue_;
    mutable std::mutex tap_mutex_;
    std::optional<std::deque<Chunk>> tap_;
    std::size_t capacity_;
    mutable std::mutex levels_mutex_;
    std::vector<float> levels_;
    Clock clock_;
};

// Sample formats that a capture accepts from the device.
enum class SampleFormat { I16, I32, F32 };

// Turns interleaved device samples (any rate, any channel count) into 16 kHz
// mono chunks on a hub, measuring every input channel on the way. The mono
// signal is the chosen channel, or the mean of all channels when none is chosen
// or the choice is beyond the channel count. Interpolation state is carried
// from one call to the next, so how the input is cut does not change the output.
// Each call must hold whole frames.
class Converter {
  public:
    Converter(std::optional<std::size_t> channel, unsigned channels, double sample_rate);

    void feed(SampleFormat format, std::span<const std::byte> samples, AudioBus& bus);

  private:
    void convert(const float* samples, std::size_t count, AudioBus& bus);
    void complete_chunk(AudioBus& bus);

    std::mutex mutex_;
    std::optional<std::size_t> chosen_;
    Chunk chunk_;
    std::vector<float> energies_;
    unsigned channels_;
    double step_;
    double position_ = 0.0;
    std::size_t frames_ = 0;
    float carried_ = 0.0f;
    std::vector<float> scaled_;  // scratch for one call's samples
    std::vector<float> mono_;    // scratch for one call's mono samples
};

// Peak-hold meter of the audio test.
class ChannelMeter {
  public:
    const std::vector<float>& update(const std::vector<float>& levels);

  private:
    std::vector<float> held_;
};

// The channel that most likely carries the voice: the loudest, when it is at
// least 0.003 and at least twice as loud as any other; needs two channels.
std::optional<std::size_t> suggest_channel(const std::vector<float>& levels);

// One input device that can be chosen in the settings.
struct AudioDevice {
    std::string label;  // "Entrada: " + name; stored in the settings
    std::string name;
    std::string kind;  // always "in"
    std::uint16_t channels;
};

// The input devices, in the platform's order; empty when they cannot be listed.
std::vector<AudioDevice> list_devices();

// A running capture. Dropping it stops the device and joins the capture thread.
class Capture {
  public:
    Capture(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
        : stop_(std::move(stop)), thread_(std::move(thread)) {}
    Capture(Capture&&) noexcept = default;
    Capture& operator=(Capture&& other) noexcept;
    ~Capture();

  private:
    void stop();

    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
};

// Opens the device named by `label` ("Entrada: NAME", "Saída: NAME" or "Saída:
// NAME (som que está tocando)"; anything else means the default input) and
// feeds `bus` from the chosen channel. Returns once the device runs or failed,
// after at most `limit` (the program uses the default 5 seconds).
std::expected<Capture, std::string> start_capture(
    std::shared_ptr<AudioBus> bus, std::optional<std::string> label,
    std::optional<std::size_t> channel,
    std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

}  // namespace audio
