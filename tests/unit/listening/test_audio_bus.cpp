#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "listening/audio.hpp"

namespace {

using audio::AudioBus;
using audio::Chunk;

// A chunk whose first sample carries its number.
Chunk numbered(int n) {
    return Chunk(audio::CHUNK_SAMPLES, static_cast<std::int16_t>(n));
}

TEST(AudioBus, CapacityFromSeconds) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float seconds;
        std::size_t chunks;
    } cases[] = {
        {3.0f, 30},
        {1.0f, 10},
        {0.0f, 1},
        {0.05f, 1},
        {-2.0f, 1},
        {0.19f, 1},  // 1.9 chunks truncate to 1
        {2.55f, 25},
        {0.7f, 7},  // 0.7f x 10 is 7 in 32-bit arithmetic, 6.99... in 64-bit
        {0.9f, 9},
        {2.3f, 23},
        {std::nanf(""), 1},
        {-inf, 1},
        {inf, std::numeric_limits<std::size_t>::max()},
        {std::numeric_limits<float>::max(), std::numeric_limits<std::size_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AudioBus::create(c.seconds)->capacity(), c.chunks) << c.seconds;
    }
}

TEST(AudioBus, FullQueueDropsOldest) {
    auto bus = AudioBus::create(3.0f);
    for (int i = 1; i <= 31; ++i) bus->put(numbered(i));
    for (int i = 2; i <= 31; ++i) {
        auto c = bus->pop();
        ASSERT_TRUE(c);
        EXPECT_EQ((*c)[0], i);
    }
    EXPECT_FALSE(bus->pop());
}

TEST(AudioBus, ChunksOfAnyLengthPassUntouched) {
    auto bus = AudioBus::create(1.0f);
    bus->put(Chunk{1, -2, 3});
    bus->put(Chunk{});
    EXPECT_EQ(*bus->pop(), (Chunk{1, -2, 3}));
    EXPECT_EQ(*bus->pop(), Chunk{});
}

TEST(AudioBus, ClosedTapStaysClosed) {
    auto bus = AudioBus::create(1.0f);
    bus->put(numbered(1));
    bus->flush_tap();
    EXPECT_FALSE(bus->pop_tap());
    bus->abrir_tap();
    EXPECT_FALSE(bus->pop_tap());  // opened empty: earlier puts are not in it
}

TEST(AudioBus, TapKeepsNewestFiftyIndependently) {
    auto bus = AudioBus::create(3.0f);
    bus->abrir_tap();
    for (int i = 1; i <= 60; ++i) bus->put(numbered(i));
    // Popping the main queue leaves the tap alone.
    for (int i = 31; i <= 60; ++i) EXPECT_EQ((*bus->pop())[0], i);
    EXPECT_FALSE(bus->pop());
    bus->abrir_tap();  // already open: keeps its chunks
    for (int i = 11; i <= 60; ++i) EXPECT_EQ((*bus->pop_tap())[0], i);
    EXPECT_FALSE(bus->pop_tap());
}

TEST(AudioBus, FlushesTouchOnlyTheirQueue) {
    auto bus = AudioBus::create(1.0f);
    bus->abrir_tap();
    bus->put(numbered(1));
    bus->put(numbered(2));
    bus->flush();
    EXPECT_FALSE(bus->pop());
    EXPECT_EQ((*bus->pop_tap())[0], 1);
    bus->flush_tap();
    EXPECT_FALSE(bus->pop_tap());
    bus->put(numbered(3));  // still open after the flush
    EXPECT_EQ((*bus->pop_tap())[0], 3);
}

TEST(AudioBus, LevelsAndRmsAreCurrentFor400Ms) {
    auto clock = std::make_shared<std::atomic<std::uint64_t>>(1'000'000);
    auto bus = AudioBus::create(1.0f, [clock] { return clock->load(); });
    bus->set_levels({0.25f, 0.5f});
    EXPECT_TRUE(bus->channel_levels().empty());  // nothing put yet
    EXPECT_EQ(bus->current_rms(), 0.0f);

    bus->last_rms = 0.125f;
    bus->put(numbered(1));
    EXPECT_EQ(bus->last_put_ms.load(), 1'000'000u);
    EXPECT_EQ(bus->channel_levels(), (std::vector<float>{0.25f, 0.5f}));
    *clock += 400;
    EXPECT_EQ(bus->channel_levels().size(), 2u);
    EXPECT_EQ(bus->current_rms(), 0.125f);
    *clock += 1;
    EXPECT_TRUE(bus->channel_levels().empty());
    EXPECT_EQ(bus->current_rms(), 0.0f);

    // A clock that reads earlier than the last put counts as no time passed.
    *clock = 5;
    EXPECT_EQ(bus->channel_levels().size(), 2u);
}

TEST(AudioBus, NowMsIsWallClock) {
    const auto before = static_cast<std::uint64_t>(std::time(nullptr)) * 1000;
    const auto t = audio::now_ms();
    EXPECT_GE(t + 1000, before);
    EXPECT_LE(t, before + 2000);
}

}  // namespace
