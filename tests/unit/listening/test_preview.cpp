#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "listening/preview.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(Preview, ChannelArgument) {
    const struct {
        std::optional<std::string> text;
        std::optional<std::size_t> channel;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"all", std::nullopt},
        {"0", 0},
        {"2", 2},
        {"+2", 2},
        {"007", 7},
        {"+", std::nullopt},
        {"++2", std::nullopt},
        {"-1", std::nullopt},
        {" 2", std::nullopt},  // not trimmed
        {"2 ", std::nullopt},
        {"2a", std::nullopt},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},  // past 64 bits
        {"１", std::nullopt},                    // full-width digit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preview::parse_channel(c.text), c.channel) << c.text.value_or("(none)");
    }
}

// The level loop in virtual time, on a hub with a virtual wall clock.
class LevelLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        task_ = rt::spawn(runtime_, preview::preview_level_loop(
                                        [this](const json& e) { events_.push_back(e); }, bus_));
        runtime_.poll();
    }
    void TearDown() override {
        task_.cancel();
        runtime_.poll();
    }
    // Lets 100 ms pass on both clocks.
    void tick() {
        *wall_ += 100;
        runtime_.advance(100ms);
    }
    void put(std::vector<float> levels, float rms) {
        bus_->set_levels(std::move(levels));
        bus_->last_rms = rms;
        bus_->put(audio::Chunk(audio::CHUNK_SAMPLES, 0));
    }

    std::shared_ptr<rt::ManualClock> clock_ = std::make_shared<rt::ManualClock>();
    rt::Runtime runtime_{{.threads = 0, .clock = clock_}};
    std::shared_ptr<std::atomic<std::uint64_t>> wall_ =
        std::make_shared<std::atomic<std::uint64_t>>(5'000'000);
    std::shared_ptr<audio::AudioBus> bus_ =
        audio::AudioBus::create(1.0f, [w = wall_] { return w->load(); });
    std::vector<json> events_;
    rt::Task<void> task_;
};

TEST_F(LevelLoop, FirstEventAtOnceThenEvery100Ms) {
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].dump(), R"({"channels":[],"level":0.0,"suggest":null,"type":"level"})");
    tick();
    tick();
    EXPECT_EQ(events_.size(), 3u);
}

TEST_F(LevelLoop, HeldLevelsSuggestionAndDrainedHub) {
    put({0.01f, 0.0f, 0.25f, 0.01f}, 0.125f);
    put({0.01f, 0.0f, 0.25f, 0.01f}, 0.125f);
    tick();
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[1].dump(), json({{"type", "level"},
                                       {"level", 0.125},
                                       {"channels", {double(0.01f), 0.0, 0.25, double(0.01f)}},
                                       {"suggest", 2}})
                                     .dump());
    EXPECT_FALSE(bus_->pop());  // the loop discards the chunks

    // The meter holds the peak while the new levels are lower.
    put({0.0f, 0.0f, 0.05f, 0.0f}, 0.03f);
    tick();
    EXPECT_EQ(events_[2]["channels"][2].get<double>(), double(0.25f * 0.92f));
    EXPECT_EQ(events_[2]["level"].get<double>(), double(0.03f));

    // Nothing for more than 400 ms: no level, no channels, no suggestion.
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(events_.back()["channels"].size(), 4u);  // exactly 400 ms: still current
    *wall_ += 1;
    tick();
    EXPECT_EQ(events_.back().dump(),
              R"({"channels":[],"level":0.0,"suggest":null,"type":"level"})");
}

TEST_F(LevelLoop, LevelThatIsNotANumberIsNull) {
    put({0.1f}, std::numeric_limits<float>::quiet_NaN());
    tick();
    EXPECT_TRUE(events_.back()["level"].is_null());
    put({0.1f}, std::numeric_limits<float>::infinity());
    tick();
    EXPECT_TRUE(events_.back()["level"].is_null());
}

TEST_F(LevelLoop, EndsOnlyWhenCancelled) {
    for (int i = 0; i < 20; ++i) tick();
    EXPECT_FALSE(task_.finished());
    task_.cancel();
    runtime_.poll();
    EXPECT_TRUE(task_.finished());
    const auto sent = events_.size();
    tick();
    EXPECT_EQ(events_.size(), sent);
}

}  // namespace
