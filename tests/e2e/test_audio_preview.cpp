// The audio test's commands through a private PulseAudio server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>

#include "fakes/pulse_daemon.hpp"
#include "listening/preview.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testkit::eventually;
using testkit::PipeSource;
using testkit::PulseDaemon;
using testkit::ToneFeeder;

const float TONE_RMS = 0.5f / std::numbers::sqrt2_v<float>;

class AudioPreview : public ::testing::Test {
  protected:
    void SetUp() override {
        daemon_ = PulseDaemon::start();
        ASSERT_TRUE(daemon_);
        mesa_ = std::make_unique<PipeSource>(*daemon_, "mesa", "Mesa de som", "s16le", 48000, 4);
        ASSERT_TRUE(mesa_->loaded());
        feeder_ = std::make_unique<ToneFeeder>(*mesa_, "s16le", 48000, 4, 2, 0.5);
    }
    void TearDown() override { preview::stop_preview(*slot_); }

    json start(std::optional<std::string> device, std::optional<std::string> channel) {
        return finish(rt::spawn(runtime_, preview::start_preview(
                                              slot_, [this] { return session_runs(); }, emit(),
                                              std::move(device), std::move(channel))));
    }
    // The value of a command's task (opening a device takes at most 5 seconds).
    template <class T>
    static T finish(rt::Task<T> task) {
        auto r = task.join_for(10s);
        EXPECT_TRUE(r && *r);
        return r && *r ? **r : T("task failed");
    }
    preview::Emit emit() {
        return [this](const json& e) {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
        };
    }
    std::vector<json> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    bool has_preview() {
        std::lock_guard lock(slot_->mutex);
        return slot_->running != nullptr;
    }
    // A level event with `channels` held levels has arrived since the last clear.
    bool level_with(std::size_t channels) {
        for (const auto& e : events()) {
            if (e["type"] == "level" && e["channels"].size() == channels) return true;
        }
        return false;
    }

    virtual bool session_runs() { return session_.load(); }

    std::unique_ptr<PulseDaemon> daemon_;
    std::unique_ptr<PipeSource> mesa_;
    std::unique_ptr<ToneFeeder> feeder_;
    rt::Runtime runtime_;
    std::shared_ptr<preview::PreviewSlot> slot_ = std::make_shared<preview::PreviewSlot>();
    std::atomic<bool> session_{false};
    std::mutex mutex_;
    std::vector<json> events_;
};

TEST_F(AudioPreview, DeviceListInOrderOfMembers) {
    EXPECT_EQ(
        finish(rt::spawn(runtime_, preview::list_devices())).dump(),
        R"([{"label":"Entrada: Monitor of Fones","name":"Monitor of Fones","kind":"in","channels":2},)"
        R"({"label":"Entrada: Mesa de som","name":"Mesa de som","kind":"in","channels":4}])");
}

TEST_F(AudioPreview, LevelsPerChannelAndSuggestion) {
    EXPECT_TRUE(start("Entrada: Mesa de som", "all").is_null());
    EXPECT_TRUE(has_preview());
    ASSERT_TRUE(eventually([&] {
        for (const auto& e : events()) {
            if (e["channels"].size() == 4 && e["suggest"] == 2) return true;
        }
        return false;
    }));
    const auto last = events().back();
    EXPECT_NEAR(last["channels"][2].get<double>(), TONE_RMS, 0.02);
    EXPECT_EQ(last["channels"][0].get<double>(), 0.0);
    EXPECT_NEAR(last["level"].get<double>(), TONE_RMS / 4, 0.01);  // the mix of four

    // Channel "+2" alone carries the whole tone.
    EXPECT_TRUE(start("Entrada: Mesa de som", "+2").is_null());
    clear();
    ASSERT_TRUE(eventually([&] { return level_with(4); }));
    ASSERT_TRUE(eventually([&] {
        const auto e = events().back();
        return e["level"].is_number() && std::abs(e["level"].get<double>() - TONE_RMS) < 0.01;
    }));

    preview::stop_preview(*slot_);
    EXPECT_FALSE(has_preview());
    EXPECT_TRUE(daemon_->recording_sources().empty());
    clear();
    std::this_thread::sleep_for(250ms);
    EXPECT_TRUE(events().empty());  // the level loop ended with the test
}

TEST_F(AudioPreview, StaleAudioGivesZeroLevel) {
    start("Entrada: Mesa de som", std::nullopt);
    ASSERT_TRUE(eventually([&] { return level_with(4); }));
    feeder_->stop();
    ASSERT_TRUE(eventually([&] {
        const auto e = events().back();
        return e == json{{"type", "level"},
                         {"level", 0.0},
                         {"channels", json::array()},
                         {"suggest", nullptr}};
    }));
    EXPECT_TRUE(has_preview());  // the test keeps running
}

TEST_F(AudioPreview, DeviceThatCannotOpenSendsOneError) {
    PipeSource old(*daemon_, "velha", "Antiga", "u8", 8000, 1);
    ASSERT_TRUE(old.loaded());
    EXPECT_TRUE(start("Entrada: Antiga", "0").is_null());
    EXPECT_FALSE(has_preview());
    std::this_thread::sleep_for(200ms);
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0],
              (json{{"type", "preview_error"}, {"msg", "formato de áudio não suportado: U8"}}));
}

TEST_F(AudioPreview, SessionRunningStopsTheTestAndStartsNothing) {
    start("Entrada: Mesa de som", std::nullopt);
    ASSERT_TRUE(has_preview());
    session_ = true;
    EXPECT_TRUE(start("Entrada: Mesa de som", std::nullopt).is_null());
    EXPECT_FALSE(has_preview());
    EXPECT_TRUE(daemon_->recording_sources().empty());
    clear();
    std::this_thread::sleep_for(250ms);
    EXPECT_TRUE(events().empty());
}

// A session that starts while the device is being opened wins: the capture
// is dropped and no level loop starts.
class SessionStartsWhileOpening : public AudioPreview {
  protected:
    bool session_runs() override { return looks_.fetch_add(1) > 0; }
    std::atomic<int> looks_{0};
};

TEST_F(SessionStartsWhileOpening, CaptureIsDropped) {
    EXPECT_TRUE(start("Entrada: Mesa de som", std::nullopt).is_null());
    EXPECT_EQ(looks_.load(), 2);  // before opening, and again under the slot's lock
    EXPECT_FALSE(has_preview());
    EXPECT_TRUE(eventually([&] { return daemon_->recording_sources().empty(); }));
    std::this_thread::sleep_for(250ms);
    EXPECT_TRUE(events().empty());
}

TEST_F(AudioPreview, OneTestRemainsAfterTwoStarts) {
    PipeSource usb(*daemon_, "usb", "Microfone USB", "float32le", 44100, 1);
    ASSERT_TRUE(usb.loaded());
    ToneFeeder usb_feeder(usb, "float32le", 44100, 1, 0, 0.5);

    // One after the other: the second replaces the first.
    start("Entrada: Mesa de som", std::nullopt);
    start("Entrada: Microfone USB", std::nullopt);
    EXPECT_EQ(daemon_->recording_sources(), std::vector<std::string>{"usb"});
    clear();
    ASSERT_TRUE(eventually([&] { return level_with(1); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(level_with(4));

    // Overlapping: both open their device, the one that stores last stays.
    auto a = rt::spawn(
        runtime_, preview::start_preview(
                      slot_, [] { return false; }, emit(), "Entrada: Mesa de som", std::nullopt));
    auto b = rt::spawn(
        runtime_, preview::start_preview(
                      slot_, [] { return false; }, emit(), "Entrada: Microfone USB", std::nullopt));
    EXPECT_TRUE(finish(std::move(a)).is_null());
    EXPECT_TRUE(finish(std::move(b)).is_null());
    EXPECT_TRUE(has_preview());
    EXPECT_TRUE(eventually([&] { return daemon_->recording_sources().size() == 1; }));
    std::this_thread::sleep_for(150ms);
    clear();
    std::this_thread::sleep_for(500ms);
    const auto sent = events();
    ASSERT_FALSE(sent.empty());
    const auto width = sent.front()["channels"].size();
    for (const auto& e : sent) EXPECT_EQ(e["channels"].size(), width);
    EXPECT_LE(sent.size(), 7u);  // one loop: about five events in 500 ms
}

TEST(AudioPreviewNoServer, EmptyDeviceList) {
    testkit::TempDir dir;
    testkit::ScopedEnv server("PULSE_SERVER", "unix:" + (dir.path() / "nada").string());
    rt::Runtime runtime;
    auto r = rt::spawn(runtime, preview::list_devices()).join_for(10s);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->dump(), "[]");
}

}  // namespace
