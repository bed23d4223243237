#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "listening/audio.hpp"

// One 20 ms callback of a 48 kHz device through the converter, as on the
// audio thread: (channel count, chosen channel or -1 for the mix).
static void BM_ConvertCallback(benchmark::State& state) {
    const auto channels = static_cast<unsigned>(state.range(0));
    const std::optional<std::size_t> chosen =
        state.range(1) < 0 ? std::nullopt : std::optional<std::size_t>(state.range(1));
    std::vector<float> block(960 * channels);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.3f * std::sin(0.01f * i);
    auto bus = audio::AudioBus::create(3.0f);
    audio::Converter converter(chosen, channels, 48000.0);
    for (auto _ : state) {
        converter.feed(audio::SampleFormat::F32, std::as_bytes(std::span(block)), *bus);
        while (bus->pop()) {
        }
    }
    state.SetItemsProcessed(state.iterations() * 960);
}
BENCHMARK(BM_ConvertCallback)->Args({2, -1})->Args({8, 3});
