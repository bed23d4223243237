// Audio hub: 100 ms chunks of 16 kHz mono audio from the capture to whoever
// listens, with per-channel levels and an optional second queue (the tap).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

}  // namespace audio
