// The "tone alphabet" of the local recogniser's end-to-end tests: a CTC model, written at
// test time, that hears each of its 29 symbols as one sine tone; texts sung as those
// tones; and a singer that writes them to a PulseAudio source in real time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numbers>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "fakes/pulse_daemon.hpp"
#include "listening/local_ctc.hpp"
#include "testkit.hpp"

namespace testkit::tones {

inline constexpr double kRate = 16000.0;

struct ToneModel {
    std::filesystem::path model;
    std::vector<double> tones;  // hertz, by symbol id
};

// Writes the model and its tone list to `dir`.
inline ToneModel make_tone_model(const std::filesystem::path& dir) {
    ToneModel m{dir / "tons.onnx", {}};
    const std::filesystem::path tones = dir / "tons.json";
    EXPECT_EQ(testkit::run_model_script("tone_model.py", {m.model.string(), tones.string()}), 0);
    for (double hz : nlohmann::json::parse(testkit::read_file(tones))) m.tones.push_back(hz);
    return m;
}

// 16 kHz samples of a text sung in tones: each symbol 80 ms, the filler (the blank's
// tone) 40 ms between symbols; filler before and after.
inline std::vector<std::int16_t> sing(const ToneModel& m, std::string_view text, double lead_s,
                                      double tail_s) {
    std::vector<std::int16_t> out;
    double phase = 0.0;
    auto tone = [&](std::uint8_t id, double seconds) {
        const double step = 2 * std::numbers::pi * m.tones[id] / kRate;
        for (int i = 0; i < static_cast<int>(seconds * kRate); ++i) {
            out.push_back(static_cast<std::int16_t>(std::lround(0.3 * 32767 * std::sin(phase))));
            phase += step;
        }
    };
    tone(local_ctc::kBlank, lead_s);
    for (std::uint8_t id : local_ctc::text_to_29(text)) {
        tone(id, 0.08);
        tone(local_ctc::kBlank, 0.04);
    }
    tone(local_ctc::kBlank, tail_s);
    return out;
}

// Writes samples to a 16 kHz mono s16le source in real time, in 20 ms blocks, then
// silence until destroyed.
class Singer {
  public:
    Singer(testkit::PipeSource& source, std::vector<std::int16_t> samples)
        : thread_([this, &source, samples = std::move(samples)] {
              using namespace std::chrono_literals;
              std::size_t at = 0;
              auto next = std::chrono::steady_clock::now();
              while (!stop_) {
                  std::vector<std::int16_t> block(320, 0);
                  for (std::size_t i = 0; i < block.size() && at < samples.size(); ++i) {
                      block[i] = samples[at++];
                  }
                  if (!source.write(std::as_bytes(std::span(block)))) break;
                  next += 20ms;
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~Singer() {
        stop_ = true;
        thread_.join();
    }
    Singer(const Singer&) = delete;
    Singer& operator=(const Singer&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace testkit::tones
