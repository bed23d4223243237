#include "listening/audio.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <string_view>
#include <system_error>

#include "foundation/settings.hpp"
#include "platform/audio_pulse.hpp"

namespace audio {

std::uint64_t now_ms() {
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(since_epoch).count());
}

std::size_t capacity_for(float seconds) {
    // The product is taken in the seconds' own 32-bit precision, so that 0.9 s
    // gives 9 chunks (in 64-bit it is 8.99...), and range-checked before the
    // cast: NaN and negatives give 0, values past the unsigned range (including
    // an infinite product) saturate.
    const float product = seconds * 10.0f;
    const double chunks = std::trunc(static_cast<double>(product));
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

namespace audio {

namespace {

// Reads the sample at `index` of a byte run holding samples of type T.
template <class T>
T sample_at(std::span<const std::byte> bytes, std::size_t index) {
    T value;
    std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
    return value;
}

template <class T, class Scale>
void scale_into(std::vector<float>& out, std::span<const std::byte> bytes, Scale scale) {
    const std::size_t count = bytes.size() / sizeof(T);
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = scale(sample_at<T>(bytes, i));
}

// A value on the -1 to 1 scale as a 16-bit sample: clamped, times 32,767,
// truncated toward zero. NaN has no sample value and becomes silence.
std::int16_t to_i16(float v) {
    if (std::isnan(v)) return 0;
    v = std::clamp(v, -1.0f, 1.0f);
    return static_cast<std::int16_t>(v * 32767.0f);
}

// A level that is not a finite positive number counts as 0.
float usable(float level) {
    return std::isfinite(level) && level > 0.0f ? level : 0.0f;
}

}  // namespace

Converter::Converter(std::optional<std::size_t> channel, unsigned channels, double sample_rate)
    : chosen_(channel), channels_(channels), step_(sample_rate / 16000.0) {
    chunk_.reserve(CHUNK_SAMPLES);
}

void Converter::feed(SampleFormat format, std::span<const std::byte> samples, AudioBus& bus) {
    std::lock_guard lock(mutex_);
    // A device without channels or with no usable rate has nothing to give.
    if (channels_ == 0 || !(step_ > 0.0) || !std::isfinite(step_)) return;
    switch (format) {
        case SampleFormat::F32:
            scale_into<float>(scaled_, samples, [](float s) { return s; });
            break;
        case SampleFormat::I32:
            scale_into<std::int32_t>(
                scaled_, samples, [](std::int32_t s) { return static_cast<float>(s) * 0x1p-31f; });
            break;
        case SampleFormat::I16:
            scale_into<std::int16_t>(
                scaled_, samples, [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
            break;
    }
    convert(scaled_.data(), scaled_.size(), bus);
}

void Converter::convert(const float* samples, std::size_t count, AudioBus& bus) {
    if (energies_.size() != channels_) energies_.assign(channels_, 0.0f);
    const bool use_chosen = chosen_ && *chosen_ < channels_;

    mono_.clear();
    float frame_sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const float s = samples[i];
        const std::size_t ch = i % channels_;
        energies_[ch] += s * s;
        if (use_chosen) {
            if (ch == *chosen_) mono_.push_back(s);
        } else {
            frame_sum += s;
        }
        if (ch == channels_ - 1) {
            ++frames_;
            if (!use_chosen) {
                mono_.push_back(frame_sum / static_cast<float>(channels_));
                frame_sum = 0.0f;
            }
        }
    }
    if (mono_.empty()) return;

    // Linear interpolation over the carried sample followed by this call's
    // mono samples; the position stays relative to the carried sample.
    const std::size_t length = mono_.size() + 1;
    auto source = [&](std::size_t k) { return k == 0 ? carried_ : mono_[k - 1]; };
    while (position_ + 1.0 < static_cast<double>(length)) {
        const double whole = std::floor(position_);
        const auto k = static_cast<std::size_t>(whole);
        const float a = source(k);
        const float b = source(k + 1);
        const auto fraction = static_cast<float>(position_ - whole);
        chunk_.push_back(to_i16(a + (b - a) * fraction));
        if (chunk_.size() == CHUNK_SAMPLES) complete_chunk(bus);
        position_ += step_;
    }
    position_ -= static_cast<double>(length - 1);
    carried_ = mono_.back();
}

void Converter::complete_chunk(AudioBus& bus) {
    Chunk full;
    full.swap(chunk_);
    chunk_.reserve(CHUNK_SAMPLES);

    float sum = 0.0f;
    for (std::int16_t s : full) {
        const float x = static_cast<float>(s) / 32768.0f;
        sum += x * x;
    }
    bus.last_rms.store(std::sqrt(sum / static_cast<float>(full.size())), std::memory_order_relaxed);

    if (frames_ > 0) {
        std::vector<float> levels(energies_.size());
        for (std::size_t c = 0; c < energies_.size(); ++c) {
            levels[c] = std::sqrt(energies_[c] / static_cast<float>(frames_));
        }
        bus.set_levels(std::move(levels));
        std::fill(energies_.begin(), energies_.end(), 0.0f);
        frames_ = 0;
    }
    bus.put(std::move(full));
}

const std::vector<float>& ChannelMeter::update(const std::vector<float>& levels) {
    if (levels.size() != held_.size()) held_.assign(levels.size(), 0.0f);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        held_[i] = std::max(held_[i] * 0.92f, usable(levels[i]));
    }
    return held_;
}

std::optional<std::size_t> suggest_channel(const std::vector<float>& levels) {
    if (levels.size() < 2) return std::nullopt;
    std::size_t loudest = 0;
    for (std::size_t i = 1; i < levels.size(); ++i) {
        if (usable(levels[i]) >= usable(levels[loudest])) loudest = i;
    }
    const float top = usable(levels[loudest]);
    if (top < 0.003f) return std::nullopt;
    float second = 0.0f;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (i != loudest) second = std::max(second, usable(levels[i]));
    }
    if (2.0f * second <= top) return loudest;
    return std::nullopt;
}

}  // namespace audio

namespace audio {

namespace {

constexpr std::string_view INPUT_PREFIX = "Entrada: ";
constexpr std::string_view OUTPUT_PREFIX = "Saída: ";
constexpr std::string_view PLAYING_SUFFIX = " (som que está tocando)";

// The source that a device label names, or the server's default source.
std::expected<audio_pulse::Source, std::string> choose_source(
    audio_pulse::Client& client, const std::optional<std::string>& label) {
    auto sources = client.sources();
    if (!sources) return std::unexpected(sources.error());
    auto by_name = [&](std::string_view name) -> const audio_pulse::Source* {
        for (const auto& s : *sources) {
            if (s.name == name) return &s;
        }
        return nullptr;
    };

    const std::string_view text = label ? std::string_view(*label) : std::string_view();
    if (text.starts_with(INPUT_PREFIX)) {
        const auto wanted = text.substr(INPUT_PREFIX.size());
        for (const auto& s : *sources) {
            if (s.description == wanted) return s;
        }
    } else if (text.starts_with(OUTPUT_PREFIX)) {
        auto wanted = text.substr(OUTPUT_PREFIX.size());
        if (wanted.ends_with(PLAYING_SUFFIX)) wanted.remove_suffix(PLAYING_SUFFIX.size());
        auto sinks = client.sinks();
        if (!sinks) return std::unexpected(sinks.error());
        for (const auto& sink : *sinks) {
            if (sink.description != wanted) continue;
            if (const auto* s = by_name(sink.monitor_source)) return *s;
        }
    }

    auto fallback = client.default_source();
    if (!fallback) return std::unexpected(fallback.error());
    if (const auto* s = by_name(*fallback)) return *s;
    return std::unexpected(std::string("nenhum microfone encontrado"));
}

std::expected<SampleFormat, std::string> accepted_format(audio_pulse::Format f) {
    switch (f) {
        case audio_pulse::Format::S16:
            return SampleFormat::I16;
        case audio_pulse::Format::S32:
            return SampleFormat::I32;
        case audio_pulse::Format::F32:
            return SampleFormat::F32;
        case audio_pulse::Format::U8:
            break;
    }
    return std::unexpected(std::string("formato de áudio não suportado: U8"));
}

// Chooses the device, opens and starts its stream feeding `bus`.
std::expected<std::unique_ptr<audio_pulse::Client>, std::string> open_stream(
    const std::shared_ptr<AudioBus>& bus, const std::optional<std::string>& label,
    std::optional<std::size_t> channel) {
    auto client = audio_pulse::Client::connect();
    if (!client) return std::unexpected(client.error());
    auto source = choose_source(**client, label);
    if (!source) return std::unexpected(source.error());
    auto format = accepted_format(source->format);
    if (!format) return std::unexpected(format.error());

    auto converter = std::make_shared<Converter>(channel, source->channels, source->rate);
    auto started = (*client)->record(
        *source, [converter, bus, f = *format](std::span<const std::byte> samples) {
            converter->feed(f, samples, *bus);
        });
    if (!started) return std::unexpected(started.error());
    return std::move(*client);
}

// The capture thread: open, report, then hold the stream until told to stop.
// A failure that escapes as an exception leaves the promise unanswered, which
// the opener reads as no answer.
void run_capture(std::shared_ptr<AudioBus> bus, std::optional<std::string> label,
                 std::optional<std::size_t> channel, std::shared_ptr<std::atomic<bool>> stop,
                 std::promise<std::optional<std::string>> ready) {
    pthread_setname_np(pthread_self(), "audio");
    try {
        auto stream = open_stream(bus, label, channel);
        if (!stream) {
            ready.set_value(stream.error());
            return;
        }
        ready.set_value(std::nullopt);
        stop->wait(false);
    } catch (const std::exception& e) {
        settings::app_log(std::string("áudio: falha na captura: ") + e.what());
    }
}

}  // namespace

std::vector<AudioDevice> list_devices() {
    std::vector<AudioDevice> devices;
    auto client = audio_pulse::Client::connect();
    if (!client) return devices;
    auto sources = (*client)->sources();
    if (!sources) return devices;
    // Monitor sources are listed too: an output's monitor is how the sound
    // that the computer plays (ReaStream, OBS, a video) reaches the program.
    for (const auto& s : *sources) {
        if (s.description.empty() || s.channels == 0) continue;
        devices.push_back(AudioDevice{std::string(INPUT_PREFIX) + s.description, s.description,
                                      "in", s.channels});
    }
    return devices;
}

Capture& Capture::operator=(Capture&& other) noexcept {
    if (this != &other) {
        stop();
        stop_ = std::move(other.stop_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

Capture::~Capture() {
    stop();
}

void Capture::stop() {
    if (stop_) {
        stop_->store(true);
        stop_->notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

std::expected<Capture, std::string> start_capture(std::shared_ptr<AudioBus> bus,
                                                  std::optional<std::string> label,
                                                  std::optional<std::size_t> channel,
                                                  std::chrono::milliseconds limit) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::promise<std::optional<std::string>> ready;
    auto answer = ready.get_future();
    std::thread thread;
    try {
        thread = std::thread(run_capture, std::move(bus), std::move(label), channel, stop,
                             std::move(ready));
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    const std::string no_answer = "o dispositivo de áudio não respondeu";
    if (answer.wait_for(limit) != std::future_status::ready) {
        // Nobody will hold this capture: a device that answers late must close
        // its stream at once instead of running on.
        stop->store(true);
        stop->notify_all();
        thread.detach();
        return std::unexpected(no_answer);
    }
    std::optional<std::string> error;
    try {
        error = answer.get();
    } catch (const std::future_error&) {
        error = no_answer;  // the thread ended without answering
    }
    if (error) {
        thread.join();
        return std::unexpected(*error);
    }
    return Capture(std::move(stop), std::move(thread));
}

}  // namespace audio
