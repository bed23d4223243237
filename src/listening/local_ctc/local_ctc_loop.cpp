// The local recogniser loop.
#include "listening/local_ctc_loop.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "foundation/rt.hpp"
#include "foundation/settings.hpp"
#include "listening/audio.hpp"

namespace local_ctc {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kHeldBack = 25;      // rows at the newest edge never handed over
constexpr std::size_t kDecodedRows = 100;  // rows decoded for the transcript (2 s)
constexpr std::size_t kSilenceSamples = 16000;
constexpr float kSilentSong = 0.004f;
constexpr float kSilentReading = 0.0012f;
constexpr auto kNoAudioWait = 25ms;

const char* const kNoModel = "Modelo local não encontrado na pasta do programa.";

// A row of silence: the blank at 0, every other symbol at -12.
void fill_silence(std::vector<float>& rows, std::size_t n) {
    rows.assign(n * kSymbols, -12.0f);
    for (std::size_t i = 0; i < n; ++i) rows[i * kSymbols] = 0.0f;
}

// A send that waits for room on the channel; false once the receiver is gone.
bool send_waiting(rt::Sender<asr::AsrEvent>& events, const asr::AsrEvent& event) {
    for (;;) {
        if (events.try_send(event)) return true;
        if (events.closed()) return false;
        std::this_thread::sleep_for(2ms);
    }
}

// The shortest text that reads back as the same float ("-2.4").
std::string float_text(float v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

int thread_count() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(std::min(n, 2u));
}

}  // namespace

std::shared_ptr<LocalControl> LocalControl::create(bool paused, bool jump_any) {
    auto c = std::make_shared<LocalControl>();
    c->paused = paused;
    c->jump_any = jump_any;
    return c;
}

float score_threshold(std::optional<std::uintmax_t> model_bytes, bool reading) {
    float thr = model_bytes && *model_bytes >= kLargeModelBytes ? -2.0f : -2.4f;
    if (reading) thr = -1.5f;
    return env_float("SAMBRIQUEL_CTC_THR").value_or(thr);
}

std::size_t rows_for_step(std::size_t new_samples, bool reading) {
    if (!reading) return 25;
    return std::max<std::size_t>(12, std::min<std::size_t>(new_samples / kRowSamples, 150));
}

namespace detail {

LocalLoop::LocalLoop(const song::Song& song, int64_t start_slide, bool reading, float threshold,
                     std::shared_ptr<audio::AudioBus> bus, std::shared_ptr<LocalControl> control,
                     Infer infer, EventSink sink, std::function<double()> clock)
    : bus_(std::move(bus)),
      control_(std::move(control)),
      infer_(std::move(infer)),
      sink_(std::move(sink)),
      clock_(std::move(clock)),
      reading_(reading),
      tracker_(CtcSlideTracker::from_song(song, start_slide, !reading_, threshold)),
      ring_(kRing, 0.0f),
      window_(kRing, 0.0f) {
    tracker_.jump_any = control_->jump_any.load();
    if (reading_) {
        tracker_.reading = true;
        tracker_.min_gap = 1.0;
        tracker_.song_mode = false;
    }
    fill_silence(silence_, rows_for_step(0, reading_));
}

LocalLoop::Turn LocalLoop::turn() {
    if (sink_.closed()) return Turn::End;
    const int64_t jump = control_->pending_jump.exchange(-1);
    if (jump >= 0) tracker_.set_slide(jump, clock_());

    Turn result = Turn::Waiting;
    bool any = false;
    while (auto chunk = bus_->pop()) {
        any = true;
        for (std::int16_t s : *chunk) {
            ring_[ring_head_] = static_cast<float>(s) / 32768.0f;
            ring_head_ = (ring_head_ + 1) % kRing;
        }
        new_samples_ += chunk->size();
    }
    if (!any) {
        result = Turn::NoAudio;
    } else if (new_samples_ >= (reading_ ? kReadingStep : kSongStep)) {
        evaluate();
        new_samples_ = 0;
        result = Turn::Evaluated;
    }
    return control_->stop ? Turn::End : result;
}

void LocalLoop::evaluate() {
    const std::size_t n = rows_for_step(new_samples_, reading_);
    std::copy(ring_.begin() + static_cast<std::ptrdiff_t>(ring_head_), ring_.end(),
              window_.begin());
    std::copy(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(ring_head_),
              window_.begin() + static_cast<std::ptrdiff_t>(kRing - ring_head_));
    double squares = 0.0;
    for (std::size_t i = kRing - kSilenceSamples; i < kRing; ++i) {
        squares += static_cast<double>(window_[i]) * window_[i];
    }
    const double rms = std::sqrt(squares / kSilenceSamples);
    const double t = clock_();

    if (rms < (reading_ ? kSilentReading : kSilentSong)) {
        if (silence_.size() != n * kSymbols) fill_silence(silence_, n);
        tracker_.push_silence(silence_, n, t);
        return;
    }

    auto rows = infer_(window_);
    if (!rows) {
        settings::app_log("local_ctc infer erro: " + rows.error());
        return;
    }
    const std::size_t total = std::min(rows->t, rows->values.size() / kSymbols);
    const std::size_t end = std::min(std::max(total > kHeldBack ? total - kHeldBack : 0, n), total);
    const std::size_t first = end > n ? end - n : 0;
    const std::size_t decoded_from = end > kDecodedRows ? end - kDecodedRows : 0;
    const std::span<const float> values(rows->values);
    const std::string heard =
        greedy_decode_29(values.subspan(decoded_from * kSymbols, (end - decoded_from) * kSymbols),
                         end - decoded_from);
    if (!heard.empty()) sink_.send(asr::Transcript{heard, false});
    if (control_->paused) return;

    tracker_.jump_any = control_->jump_any.load();
    tracker_.advance_delay = static_cast<double>(control_->delay_ms.load()) / 1000.0;
    if (reading_) tracker_.advance_delay = std::max(tracker_.advance_delay, 0.9);
    // Only the rows that exist are handed over, however many the step asked for.
    const std::size_t count = end - first;
    if (auto d = tracker_.push_and_eval(values.subspan(first * kSymbols, count * kSymbols), count,
                                        heard, t)) {
        sink_.send(asr::TrackerDecision{std::move(*d)});
    }
}

}  // namespace detail

void run_local_blocking(std::optional<std::filesystem::path> model_path, song::Song song,
                        int64_t start_slide, bool song_flag, std::shared_ptr<audio::AudioBus> bus,
                        rt::Sender<asr::AsrEvent> events, std::shared_ptr<LocalControl> control) {
    (void)song_flag;
    const std::optional<std::filesystem::path> path = model_path ? model_path : find_local_model();
    if (!path) {
        send_waiting(events, asr::LocalFailure{kNoModel});
        return;
    }
    const std::optional<std::filesystem::path> library = find_ort_dylib();
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(*path, ec);
    const std::optional<std::uintmax_t> size =
        ec ? std::nullopt : std::optional<std::uintmax_t>(bytes);
    const bool reading = control->reading;
    const float threshold = score_threshold(size, reading);
    const int threads = thread_count();

    // The run keeps the model it started with: the cache may evict it meanwhile (another
    // item's model loaded), and the run must go on hearing until it ends.
    std::shared_ptr<LocalWhisperCtc> model;
    std::optional<std::string> failure;
    {
        auto cache = model_cache().lock();
        model = cache.find(*path);
        if (!model) {
            settings::app_log("local_ctc: carregando " + path->string() + " (" +
                              std::to_string(size ? *size >> 20 : 24) + " MB, thr=" +
                              float_text(threshold) + ", threads=" + std::to_string(threads) +
                              ", dylib=" + (library ? library->string() : "None") + ")");
            if (auto loaded = cache.get_or_load(*path, library, threads); loaded) {
                model = *loaded;
            } else {
                failure = loaded.error();
            }
        }
    }
    if (failure) {
        settings::app_log("local_ctc: erro ao carregar: " + *failure);
        send_waiting(events, asr::LocalFailure{"Erro ao carregar motor local: " + *failure});
        return;
    }
    send_waiting(events, asr::Provider{"local"});
    send_waiting(events, asr::Up{});

    // Inference still runs under the cache's lock, which serialises it with loads and
    // with the other runs sharing the model.
    auto infer = [model](std::span<const float> window) -> std::expected<Rows, std::string> {
        auto cache = model_cache().lock();
        return model->infer(window);
    };
    const auto started = std::chrono::steady_clock::now();
    auto clock = [started] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    detail::EventSink sink{[&events](asr::AsrEvent e) { return send_waiting(events, e); },
                           [&events] { return events.closed(); }};
    detail::LocalLoop loop(song, start_slide, reading, threshold, bus, control, std::move(infer),
                           std::move(sink), clock);
    bus->flush();
    if (control->stop) return;
    for (;;) {
        const auto turn = loop.turn();
        if (turn == detail::LocalLoop::Turn::End) return;
        if (turn == detail::LocalLoop::Turn::NoAudio) {
            std::this_thread::sleep_for(kNoAudioWait);
            if (control->stop) return;
        }
    }
}

}  // namespace local_ctc
