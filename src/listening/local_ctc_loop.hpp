// The local recogniser loop: follows one song or read passage on this computer with the
// CTC model, reporting transcripts and the acoustic tracker's slide decisions as
// recogniser events. Run `run_local_blocking` on a plain thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "listening/asr.hpp"
#include "listening/local_ctc.hpp"
#include "lyrics/song.hpp"

namespace audio {
class AudioBus;
}

namespace local_ctc {

// Shared by the session and a running loop; the session writes, the loop reads.
struct LocalControl {
    std::atomic<int64_t> pending_jump{-1};   // the slide now on screen, after a move
                                             // the loop did not decide; -1 for none
    std::atomic<std::uint64_t> delay_ms{0};  // the advance delay
    std::atomic<bool> stop{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> jump_any{false};
    std::atomic<bool> reading{false};  // read once, when the run starts

    static std::shared_ptr<LocalControl> create(bool paused, bool jump_any);
};

inline constexpr std::size_t kRing = 64000;                  // 4 s of 16 kHz samples
inline constexpr std::size_t kRowSamples = 320;              // one model row
inline constexpr std::size_t kSongStep = 8000;               // 0.5 s
inline constexpr std::size_t kReadingStep = 3840;            // 0.24 s
inline constexpr std::uint64_t kLargeModelBytes = 47185920;  // 45 MiB

// The tracker's score threshold: -2.4 for a model under 45 MiB or of unknown size,
// else -2.0; -1.5 when reading; SAMBRIQUEL_CTC_THR, when a finite number, in any case.
float score_threshold(std::optional<std::uintmax_t> model_bytes, bool reading);

// Rows handed to the tracker at an evaluation after `new_samples` samples.
std::size_t rows_for_step(std::size_t new_samples, bool reading);

// Follows `song` from the slide `start_slide` until `control->stop` is set or the
// receiving end of `events` is gone. Sends `LocalFailure` and returns when no model is
// found or it cannot be loaded; else `Provider` "local", `Up`, then transcripts and
// tracker decisions. Sends wait while the channel is full. `song_flag` is always true.
void run_local_blocking(std::optional<std::filesystem::path> model_path, song::Song song,
                        int64_t start_slide, bool song_flag, std::shared_ptr<audio::AudioBus> bus,
                        rt::Sender<asr::AsrEvent> events, std::shared_ptr<LocalControl> control);

namespace detail {

// Where a loop's events go: `send` waits for room and is false once the receiver is
// gone; `closed` tells whether it is gone.
struct EventSink {
    std::function<bool(asr::AsrEvent)> send;
    std::function<bool()> closed;
};

// The model's rows for a window of samples, or an error text.
using Infer = std::function<std::expected<Rows, std::string>(std::span<const float>)>;

// One run's state after the model is ready: the ring, the step and the tracker.
class LocalLoop {
  public:
    enum class Turn { NoAudio, Waiting, Evaluated, End };

    LocalLoop(const song::Song& song, int64_t start_slide, bool reading, float threshold,
              std::shared_ptr<audio::AudioBus> bus, std::shared_ptr<LocalControl> control,
              Infer infer, EventSink sink, std::function<double()> clock);

    // One turn: the pending jump, the audio waiting on the hub and, once a step of new
    // audio arrived, an evaluation. End when stopped or the receiver is gone.
    Turn turn();

    const CtcSlideTracker& tracker() const { return tracker_; }
    bool reading() const { return reading_; }

  private:
    void evaluate();

    std::shared_ptr<audio::AudioBus> bus_;
    std::shared_ptr<LocalControl> control_;
    Infer infer_;
    EventSink sink_;
    std::function<double()> clock_;
    bool reading_;
    CtcSlideTracker tracker_;
    std::vector<float> ring_;  // kRing samples, circular, oldest at ring_head_
    std::size_t ring_head_ = 0;
    std::vector<float> window_;
    std::size_t new_samples_ = 0;
    std::vector<float> silence_;  // silence rows, grown on demand
};

}  // namespace detail
}  // namespace local_ctc
