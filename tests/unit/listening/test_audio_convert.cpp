#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "listening/audio.hpp"

namespace {

using audio::AudioBus;
using audio::Chunk;
using audio::Converter;
using audio::SampleFormat;

template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& v) {
    return std::as_bytes(std::span(v));
}

std::vector<std::int16_t> drain(AudioBus& bus) {
    std::vector<std::int16_t> out;
    while (auto c = bus.pop()) {
        EXPECT_EQ(c->size(), audio::CHUNK_SAMPLES);
        out.insert(out.end(), c->begin(), c->end());
    }
    return out;
}

// What the conversion should give, computed frame by frame from the rules:
// scale, measure, pick or mix, then interpolate from the carried sample.
struct Reference {
    Reference(std::optional<std::size_t> chosen, unsigned channels, double step)
        : chosen(chosen), channels(channels), step(step) {}

    std::optional<std::size_t> chosen;
    unsigned channels;
    double step;

    double pos = 0.0;
    float carried = 0.0f;
    std::vector<float> energy = std::vector<float>(channels, 0.0f);
    std::size_t frames = 0;
    std::vector<std::int16_t> pending;
    std::vector<std::int16_t> out;
    std::vector<float> levels;
    float rms = 0.0f;

    void call(const std::vector<std::vector<float>>& frame_list) {
        std::vector<float> mono;
        for (const auto& frame : frame_list) {
            float mix = 0.0f;
            for (unsigned c = 0; c < channels; ++c) {
                energy[c] += frame[c] * frame[c];
                mix += frame[c];
            }
            ++frames;
            if (chosen && *chosen < channels) {
                mono.push_back(frame[*chosen]);
            } else {
                mono.push_back(mix / static_cast<float>(channels));
            }
        }
        if (mono.empty()) return;
        mono.insert(mono.begin(), carried);
        for (; pos + 1.0 < static_cast<double>(mono.size()); pos += step) {
            const double k = std::floor(pos);
            const float a = mono[static_cast<std::size_t>(k)];
            const float b = mono[static_cast<std::size_t>(k) + 1];
            float v = a + (b - a) * static_cast<float>(pos - k);
            v = std::min(1.0f, std::max(-1.0f, v));
            pending.push_back(static_cast<std::int16_t>(std::trunc(v * 32767.0f)));
            if (pending.size() == 1600) finish_chunk();
        }
        pos -= static_cast<double>(mono.size() - 1);
        carried = mono.back();
    }

    void finish_chunk() {
        float sum = 0.0f;
        for (auto s : pending) sum += (s / 32768.0f) * (s / 32768.0f);
        rms = std::sqrt(sum / 1600.0f);
        if (frames > 0) {
            levels.clear();
            for (float e : energy) levels.push_back(std::sqrt(e / static_cast<float>(frames)));
            std::fill(energy.begin(), energy.end(), 0.0f);
            frames = 0;
        }
        out.insert(out.end(), pending.begin(), pending.end());
        pending.clear();
    }
};

// A test signal: a different tone and some noise on each channel, near full
// scale so that clamping happens now and then.
std::vector<std::vector<float>> signal(unsigned channels, std::size_t frames, double rate,
                                       std::mt19937& rng) {
    std::uniform_real_distribution<float> noise(-0.08f, 0.08f);
    std::vector<std::vector<float>> out(frames, std::vector<float>(channels));
    for (std::size_t f = 0; f < frames; ++f) {
        for (unsigned c = 0; c < channels; ++c) {
            const double t = static_cast<double>(f) / rate;
            out[f][c] = static_cast<float>(0.3 * (c + 1) *
                                           std::sin(2 * std::numbers::pi * 220.0 * (c + 1) * t)) +
                        noise(rng);
        }
    }
    return out;
}

// Device samples of one format, with the value the device itself stands for.
template <class T>
T device_sample(float v);
template <>
float device_sample<float>(float v) {
    return v;
}
template <>
std::int32_t device_sample<std::int32_t>(float v) {
    return static_cast<std::int32_t>(std::clamp(v, -1.0f, 0.999f) * 2147483648.0);
}
template <>
std::int16_t device_sample<std::int16_t>(float v) {
    return static_cast<std::int16_t>(std::clamp(v, -1.0f, 0.999f) * 32768.0f);
}
float unit_of(float s) {
    return s;
}
float unit_of(std::int32_t s) {
    return static_cast<float>(static_cast<double>(s) / 2147483648.0);
}
float unit_of(std::int16_t s) {
    return static_cast<float>(s) / 32768.0f;
}

template <class T>
void check_random_cuts(SampleFormat format, double rate, unsigned channels,
                       std::optional<std::size_t> chosen, std::uint32_t seed) {
    SCOPED_TRACE(testing::Message() << "rate " << rate << " channels " << channels << " chosen "
                                    << (chosen ? static_cast<long>(*chosen) : -1L) << " seed "
                                    << seed << " bytes " << sizeof(T));
    std::mt19937 rng(seed);
    const auto frames = signal(channels, static_cast<std::size_t>(rate * 0.75), rate, rng);

    // A stopped clock: the levels stay fresh however long a loaded machine takes to feed.
    auto bus = AudioBus::create(100.0f, [] { return std::uint64_t{1000}; });
    Converter converter(chosen, channels, rate);
    Reference ref(chosen, channels, rate / 16000.0);

    std::uniform_int_distribution<std::size_t> cut(0, 1500);
    std::size_t start = 0;
    while (start < frames.size()) {
        const std::size_t n = std::min(cut(rng), frames.size() - start);
        std::vector<T> interleaved;
        std::vector<std::vector<float>> as_units;
        for (std::size_t f = start; f < start + n; ++f) {
            std::vector<float> unit;
            for (unsigned c = 0; c < channels; ++c) {
                const T s = device_sample<T>(frames[f][c]);
                interleaved.push_back(s);
                unit.push_back(unit_of(s));
            }
            as_units.push_back(unit);
        }
        converter.feed(format, bytes_of(interleaved), *bus);
        ref.call(as_units);
        start += n;
    }

    ASSERT_GT(ref.out.size(), 0u);
    EXPECT_EQ(drain(*bus), ref.out);
    EXPECT_EQ(bus->channel_levels(), ref.levels);
    EXPECT_EQ(bus->last_rms.load(), ref.rms);
}

TEST(Converter, MatchesReferenceForEveryFormatRateAndCut) {
    std::uint32_t seed = 1;
    for (double rate : {16000.0, 44100.0, 48000.0}) {
        for (auto [channels, chosen] : {std::pair<unsigned, std::optional<std::size_t>>{1, {}},
                                        {2, 1},
                                        {2, {}},
                                        {3, 0},
                                        {3, 7}}) {
            check_random_cuts<float>(SampleFormat::F32, rate, channels, chosen, seed++);
            check_random_cuts<std::int32_t>(SampleFormat::I32, rate, channels, chosen, seed++);
            check_random_cuts<std::int16_t>(SampleFormat::I16, rate, channels, chosen, seed++);
        }
    }
}

TEST(Converter, OutputCountDoesNotDependOnCuts) {
    for (double rate : {44100.0, 48000.0, 22050.0, 96000.0}) {
        std::vector<float> input(static_cast<std::size_t>(rate));  // one second, mono
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = std::sin(0.01f * i);
        auto whole_bus = AudioBus::create(100.0f);
        Converter whole({}, 1, rate);
        whole.feed(SampleFormat::F32, bytes_of(input), *whole_bus);
        const auto expected = drain(*whole_bus);

        auto cut_bus = AudioBus::create(100.0f);
        Converter cut({}, 1, rate);
        for (std::size_t at = 0; at < input.size(); at += 441) {
            std::vector<float> part(input.begin() + at,
                                    input.begin() + std::min(input.size(), at + 441));
            cut.feed(SampleFormat::F32, bytes_of(part), *cut_bus);
        }
        const auto got = drain(*cut_bus);
        ASSERT_EQ(got.size(), expected.size()) << rate;
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_LE(std::abs(got[i] - expected[i]), 1) << rate << " at " << i;
        }
    }
}

TEST(Converter, SampleScalesAndClamping) {
    // At 16 kHz the output follows the input one sample late: the first output
    // is the initial carried sample, 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> in(1600, 0.0f);
    // NaN has no sample value: it gives silence, and so does its interpolation
    // with a neighbour.
    const std::vector<float> firsts = {1.0f, -1.0f, 2.5f, -7.0f, 0.5f, 0.0f, nan, -0.00001f};
    std::copy(firsts.begin(), firsts.end(), in.begin());
    auto bus = AudioBus::create(1.0f);
    Converter conv({}, 1, 16000.0);
    conv.feed(SampleFormat::F32, bytes_of(in), *bus);
    std::vector<float> one = {0.0f};
    conv.feed(SampleFormat::F32, bytes_of(one), *bus);
    const auto out = drain(*bus);
    ASSERT_EQ(out.size(), 1600u);
    const std::vector<std::int16_t> want = {0, 32767, -32767, 32767, -32767, 16383, 0, 0, 0};
    EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.begin() + 9), want);

    // Integer scales: 16-bit ÷ 32,768 and 32-bit × 2^-31.
    auto ibus = AudioBus::create(1.0f);
    Converter i16({}, 1, 16000.0);
    std::vector<std::int16_t> s16(1601, 0);
    s16[0] = -32768;
    s16[1] = 16384;
    i16.feed(SampleFormat::I16, bytes_of(s16), *ibus);
    auto o16 = drain(*ibus);
    EXPECT_EQ(o16[1], -32767);
    EXPECT_EQ(o16[2], 16383);
    Converter i32({}, 1, 16000.0);
    std::vector<std::int32_t> s32(1601, 0);
    s32[0] = std::numeric_limits<std::int32_t>::min();
    s32[1] = 1 << 30;
    i32.feed(SampleFormat::I32, bytes_of(s32), *ibus);
    auto o32 = drain(*ibus);
    EXPECT_EQ(o32[1], -32767);
    EXPECT_EQ(o32[2], 16383);
}

TEST(Converter, StereoAt48kChosenChannelOrMean) {
    // 4,800 frames at 48 kHz make exactly one chunk; channel 1 carries 0.5,
    // channel 0 carries 0.25.
    const struct {
        std::optional<std::size_t> chosen;
        std::int16_t sample;
    } cases[] = {
        {1, 16383},   // 0.5 x 32767, truncated
        {{}, 12287},  // mean 0.375
        {2, 12287},   // beyond the channels: the mean
        {0, 8191},    // 0.25
        {std::size_t(-1), 12287},
    };
    for (const auto& c : cases) {
        std::vector<float> in;
        for (int f = 0; f < 4800; ++f) {
            in.push_back(0.25f);
            in.push_back(0.5f);
        }
        auto bus = AudioBus::create(1.0f, [] { return std::uint64_t{1000}; });
        Converter conv(c.chosen, 2, 48000.0);
        conv.feed(SampleFormat::F32, bytes_of(in), *bus);
        const auto out = drain(*bus);
        ASSERT_EQ(out.size(), 1600u);
        EXPECT_EQ(out[0], 0);  // the carried sample at the start
        EXPECT_EQ(out[1], c.sample);
        EXPECT_EQ(out[1599], c.sample);
        // Every channel is measured whatever the choice.
        EXPECT_EQ(bus->channel_levels(), (std::vector<float>{0.25f, 0.5f}));
    }
}

TEST(Converter, LevelsCoverTheWholeCallbackAndWaitForAChunk) {
    auto bus = AudioBus::create(1.0f, [] { return std::uint64_t{1000}; });
    Converter conv({}, 2, 16000.0);
    // 1,000 frames: no chunk yet, so no levels.
    std::vector<float> loud(2000, 0.5f);
    conv.feed(SampleFormat::F32, bytes_of(loud), *bus);
    EXPECT_TRUE(bus->channel_levels().empty());
    EXPECT_FALSE(bus->pop());
    // 1,000 more frames of silence: the chunk completes in this call and its
    // levels cover all 2,000 frames.
    std::vector<float> quiet(2000, 0.0f);
    conv.feed(SampleFormat::F32, bytes_of(quiet), *bus);
    ASSERT_TRUE(bus->pop());
    const float l = std::sqrt(0.25f * 1000.0f / 2000.0f);
    EXPECT_EQ(bus->channel_levels(), (std::vector<float>{l, l}));
    // The RMS of the chunk: 1,000 samples of 16383 after the carried 0.
    float sum = 0.0f;
    for (int i = 0; i < 1600; ++i) {
        const float x = (i >= 1 && i <= 1000 ? 16383 : 0) / 32768.0f;
        sum += x * x;
    }
    EXPECT_EQ(bus->last_rms.load(), std::sqrt(sum / 1600.0f));
}

TEST(ChannelMeter, HoldsPeaksAndRestartsOnChannelChange) {
    audio::ChannelMeter meter;
    EXPECT_EQ(meter.update({0.5f}), std::vector<float>{0.5f});
    EXPECT_EQ(meter.update({0.0f}), std::vector<float>{0.5f * 0.92f});
    EXPECT_EQ(meter.update({0.1f}), std::vector<float>{0.5f * 0.92f * 0.92f});
    EXPECT_EQ(meter.update({0.9f}), std::vector<float>{0.9f});
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(meter.update({0.0f, 0.2f}), (std::vector<float>{0.0f, 0.2f}));  // restart
    EXPECT_EQ(meter.update({0.3f, 0.1f, nan, -1.0f}), (std::vector<float>{0.3f, 0.1f, 0.0f, 0.0f}));
    EXPECT_EQ(meter.update({inf, 0.0f, nan, -inf}),
              (std::vector<float>{0.3f * 0.92f, 0.1f * 0.92f, 0.0f, 0.0f}));
    EXPECT_TRUE(meter.update({}).empty());
}

TEST(SuggestChannel, Table) {
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        std::vector<float> levels;
        std::optional<std::size_t> expected;
    } cases[] = {
        {{0.0f, 0.05f}, 1},
        {{0.05f, 0.03f}, std::nullopt},  // not twice as loud
        {{0.05f, 0.025f}, 0},            // exactly twice
        {{0.002f, 0.0f}, std::nullopt},  // below 0.003
        {{0.003f, 0.0f}, 0},
        {{0.5f}, std::nullopt},  // a single level
        {{}, std::nullopt},
        {{nan, 0.01f}, 1},  // NaN counts as 0
        {{inf, 0.01f}, 1},  // so does infinity
        {{-0.5f, 0.01f}, 1},
        {{0.01f, 0.2f, 0.02f, 0.01f}, 1},
        {{0.01f, 0.0f, 0.2f, 0.01f}, 2},
        {{0.2f, 0.2f}, std::nullopt},  // a tie is not twice as loud
        {{0.0f, 0.0f, 0.0f}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(audio::suggest_channel(c.levels), c.expected) << testing::PrintToString(c.levels);
    }
}

}  // namespace
