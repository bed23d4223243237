#include "audio.hpp"

#include <chrono>
#include <cmath>
#include <limits>

namespace audio {

std::uint64_t now_ms() {
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(since_epoch).count());
}

std::size_t capacity_for(float seconds) {
    // The product is taken in double so that huge finite values stay finite, and
    // it is range-checked before the cast: NaN and negatives give 0, values past
    // the unsigned range saturate.
    const double chunks = std::trunc(static_cast<double>(seconds) * 10.0);
    constexpr double limit = 18446744073709551616.0;  // 2^64
    std::size_t n = 0;
    if (chunks >= limit) {
        n = std::numeric_limits<std::size_t>::max();
    } else if (chunks > 0.0) {
        n = static_cast<std::size_t>(chunks);
    }
    return n == 0 ? 1 : n;
}

std::shared_ptr<AudioBus> AudioBus::create(float seconds, Clock clock) {
    return std::shared_ptr<AudioBus>(new AudioBus(capacity_for(seconds), std::move(clock)));
}

void AudioBus::put(Chunk chunk) {
    {
        std::lock_guard lock(tap_mutex_);
        if (tap_) {
            if (tap_->size() >= TAP_CHUNKS) tap_->pop_front();
            tap_->push_back(chunk);
        }
    }
    {
        std::lock_guard lock(queue_mutex_);
        if (queue_.size() >= capacity_) queue_.pop_front();
        queue_.push_back(std::move(chunk));
    }
    last_put_ms.store(clock_(), std::memory_order_relaxed);
}

std::optional<Chunk> AudioBus::pop() {
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty()) return std::nullopt;
    Chunk c = std::move(queue_.front());
    queue_.pop_front();
    return c;
}

void AudioBus::flush() {
    std::lock_guard lock(queue_mutex_);
    queue_.clear();
}

void AudioBus::abrir_tap() {
    std::lock_guard lock(tap_mutex_);
    if (!tap_) tap_.emplace();
}

std::optional<Chunk> AudioBus::pop_tap() {
    std::lock_guard lock(tap_mutex_);
    if (!tap_ || tap_->empty()) return std::nullopt;
    Chunk c = std::move(tap_->front());
    tap_->pop_front();
    return c;
}

void AudioBus::flush_tap() {
    std::lock_guard lock(tap_mutex_);
    if (tap_) tap_->clear();
}

void AudioBus::set_levels(std::vector<float> levels) {
    std::lock_guard lock(levels_mutex_);
    levels_ = std::move(levels);
}

std::vector<float> AudioBus::channel_levels() const {
    if (ms_since(last_put_ms.load(std::memory_order_relaxed), clock_()) > LEVELS_FRESH_MS)
        return {};
    std::lock_guard lock(levels_mutex_);
    return levels_;
}

float AudioBus::current_rms() const {
    if (ms_since(last_put_ms.load(std::memory_order_relaxed), clock_()) > LEVELS_FRESH_MS)
        return 0.0f;
    return last_rms.load(std::memory_order_relaxed);
}

}  // namespace audio
