// Capture through a private PulseAudio server fed by FIFO sources.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

#include "fakes/pulse_daemon.hpp"
#include "listening/audio.hpp"

namespace {

using namespace std::chrono_literals;
using audio::AudioBus;
using testkit::eventually;
using testkit::PipeSource;
using testkit::PulseDaemon;
using Feeder = testkit::ToneFeeder;

class PulseCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        daemon_ = PulseDaemon::start();
        ASSERT_TRUE(daemon_);
    }

    // Waits for `count` chunks on the bus; false when they do not come.
    static bool chunks_arrive(AudioBus& bus, int count) {
        int seen = 0;
        return eventually([&] {
            while (auto c = bus.pop()) {
                EXPECT_EQ(c->size(), audio::CHUNK_SAMPLES);
                ++seen;
            }
            return seen >= count;
        });
    }

    std::unique_ptr<PulseDaemon> daemon_;
};

TEST_F(PulseCapture, DeviceListHasInputsAndOutputMonitors) {
    PipeSource mesa(*daemon_, "mesa", "Mesa de som", "s16le", 48000, 4);
    PipeSource usb(*daemon_, "usb", "Microfone USB", "float32le", 44100, 1);
    ASSERT_TRUE(mesa.loaded() && usb.loaded());
    const auto devices = audio::list_devices();
    ASSERT_EQ(devices.size(), 3u);
    // The output's monitor came with the server, before the other two.
    EXPECT_EQ(devices[0].label, "Entrada: Monitor of Fones");
    EXPECT_EQ(devices[0].name, "Monitor of Fones");
    EXPECT_EQ(devices[0].kind, "in");
    EXPECT_EQ(devices[0].channels, 2);
    EXPECT_EQ(devices[1].label, "Entrada: Mesa de som");
    EXPECT_EQ(devices[1].name, "Mesa de som");
    EXPECT_EQ(devices[1].kind, "in");
    EXPECT_EQ(devices[1].channels, 4);
    EXPECT_EQ(devices[2].label, "Entrada: Microfone USB");
    EXPECT_EQ(devices[2].channels, 1);
}

// What plays on an output reaches the program through the monitor that the
// device list offers, opened by the label the list gave.
TEST_F(PulseCapture, ListedMonitorCapturesWhatTheOutputPlays) {
    PipeSource usb(*daemon_, "usb", "Microfone USB", "s16le", 48000, 1);
    ASSERT_TRUE(usb.loaded());
    ASSERT_TRUE(daemon_->pactl({"set-default-source", "usb"}));
    std::string label;
    for (const auto& d : audio::list_devices()) {
        if (d.name == "Monitor of Fones") label = d.label;
    }
    ASSERT_EQ(label, "Entrada: Monitor of Fones");

    auto bus = AudioBus::create(3.0f);
    auto capture = audio::start_capture(bus, label, std::nullopt);
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(daemon_->recording_sources(), std::vector<std::string>{"fones.monitor"});
    ASSERT_TRUE(chunks_arrive(*bus, 3));
    EXPECT_EQ(bus->current_rms(), 0.0f);  // nothing plays yet

    ASSERT_TRUE(daemon_->load_module("module-sine", "sink=fones frequency=440"));
    EXPECT_TRUE(eventually([&] { return bus->current_rms() > 0.05f; }));
}

TEST_F(PulseCapture, ToneOnOneChannelOfFour) {
    PipeSource mesa(*daemon_, "mesa", "Mesa de som", "s16le", 48000, 4);
    ASSERT_TRUE(mesa.loaded());
    Feeder feeder(mesa, "s16le", 48000, 4, 2, 0.5);
    const float tone_rms = 0.5f / std::numbers::sqrt2_v<float>;

    const struct {
        std::optional<std::size_t> channel;
        float rms;
    } cases[] = {
        {2, tone_rms},
        {0, 0.0f},
        {7, tone_rms / 4},  // beyond the channels: the mean of all four
        {std::nullopt, tone_rms / 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel ? static_cast<long>(*c.channel) : -1L);
        auto bus = AudioBus::create(3.0f);
        auto capture = audio::start_capture(bus, "Entrada: Mesa de som", c.channel);
        ASSERT_TRUE(capture) << capture.error();
        EXPECT_EQ(daemon_->recording_sources(), std::vector<std::string>{"mesa"});
        ASSERT_TRUE(chunks_arrive(*bus, 4));
        EXPECT_NEAR(bus->current_rms(), c.rms, 0.01f);
        const auto levels = bus->channel_levels();
        ASSERT_EQ(levels.size(), 4u);
        EXPECT_EQ(levels[0], 0.0f);
        EXPECT_EQ(levels[1], 0.0f);
        EXPECT_NEAR(levels[2], tone_rms, 0.01f);
        EXPECT_EQ(levels[3], 0.0f);
        EXPECT_EQ(audio::suggest_channel(levels), 2u);
    }
    // Dropping the captures closed their streams.
    EXPECT_TRUE(daemon_->recording_sources().empty());
}

TEST_F(PulseCapture, StaleAudioGivesZeroLevels) {
    PipeSource mesa(*daemon_, "mesa", "Mesa de som", "s16le", 16000, 2);
    ASSERT_TRUE(mesa.loaded());
    auto bus = AudioBus::create(3.0f);
    auto capture = audio::start_capture(bus, "Entrada: Mesa de som", std::nullopt);
    ASSERT_TRUE(capture) << capture.error();
    {
        Feeder feeder(mesa, "s16le", 16000, 2, 1, 0.3);
        ASSERT_TRUE(chunks_arrive(*bus, 3));
        EXPECT_EQ(bus->channel_levels().size(), 2u);
        EXPECT_GT(bus->current_rms(), 0.05f);
    }
    // Nothing arrives any more: after 400 ms the hub reports no sound.
    EXPECT_TRUE(eventually([&] { return bus->channel_levels().empty(); }, 1500ms));
    EXPECT_EQ(bus->current_rms(), 0.0f);
    // Sound coming back brings the levels back on the same capture.
    Feeder again(mesa, "s16le", 16000, 2, 1, 0.3);
    EXPECT_TRUE(eventually([&] { return bus->channel_levels().size() == 2; }));
}

TEST_F(PulseCapture, SourceThatDisappearsStopsTheAudioNotTheCapture) {
    PipeSource mesa(*daemon_, "mesa", "Mesa de som", "s16le", 48000, 2);
    ASSERT_TRUE(mesa.loaded());
    Feeder feeder(mesa, "s16le", 48000, 2, 0, 0.4);
    auto bus = AudioBus::create(3.0f);
    auto capture = audio::start_capture(bus, "Entrada: Mesa de som", 0);
    ASSERT_TRUE(capture) << capture.error();
    ASSERT_TRUE(chunks_arrive(*bus, 2));

    mesa.unload();
    feeder.stop();
    EXPECT_TRUE(eventually([&] { return bus->channel_levels().empty(); }, 1500ms));
    EXPECT_EQ(bus->current_rms(), 0.0f);
    // The stream did not move over to another source.
    EXPECT_TRUE(daemon_->recording_sources().empty());
    const auto last = bus->last_put_ms.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(bus->last_put_ms.load(), last);

    const auto before = std::chrono::steady_clock::now();
    { auto dropped = std::move(*capture); }
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST_F(PulseCapture, LabelChoosesTheSource) {
    PipeSource mesa(*daemon_, "mesa", "Mesa de som", "s16le", 48000, 2);
    PipeSource usb(*daemon_, "usb", "Microfone USB", "float32le", 44100, 1);
    ASSERT_TRUE(mesa.loaded() && usb.loaded());
    ASSERT_TRUE(daemon_->pactl({"set-default-source", "usb"}));
    const struct {
        std::optional<std::string> label;
        std::string source;
    } cases[] = {
        {"Entrada: Mesa de som", "mesa"},
        {"Entrada: Microfone USB", "usb"},
        {"Entrada: mesa de som", "usb"},  // case counts: no match, the default
        {"Entrada: Nada", "usb"},
        {"Entrada:Mesa de som", "usb"},  // the prefix has its blank
        {"Mesa de som", "usb"},
        {"", "usb"},
        {std::nullopt, "usb"},
        {"Saída: Fones (som que está tocando)", "fones.monitor"},
        {"Saída: Fones", "fones.monitor"},
        {"Entrada: Monitor of Fones", "fones.monitor"},  // the output's own sound
        {"Entrada: Monitor of Mesa de som", "usb"},      // no output of that name
        {"Saída: Mesa de som", "usb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label.value_or("(none)"));
        auto capture = audio::start_capture(AudioBus::create(1.0f), c.label, std::nullopt);
        ASSERT_TRUE(capture) << capture.error();
        EXPECT_EQ(daemon_->recording_sources(), std::vector<std::string>{c.source});
    }
}

TEST_F(PulseCapture, NativeFormatsPassAndU8IsRefused) {
    const struct {
        const char* format;
        unsigned rate;
    } cases[] = {{"float32le", 44100}, {"s32le", 16000}, {"s16le", 48000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        PipeSource src(*daemon_, "src", "Fonte", c.format, c.rate, 1);
        ASSERT_TRUE(src.loaded());
        Feeder feeder(src, c.format, c.rate, 1, 0, 0.5);
        auto bus = AudioBus::create(3.0f);
        auto capture = audio::start_capture(bus, "Entrada: Fonte", std::nullopt);
        ASSERT_TRUE(capture) << capture.error();
        ASSERT_TRUE(chunks_arrive(*bus, 3));
        EXPECT_NEAR(bus->current_rms(), 0.5f / std::numbers::sqrt2_v<float>, 0.01f);
        capture = std::unexpected(std::string());
        src.unload();
    }
    PipeSource u8(*daemon_, "u8", "Antiga", "u8", 8000, 1);
    ASSERT_TRUE(u8.loaded());
    auto capture = audio::start_capture(AudioBus::create(1.0f), "Entrada: Antiga", std::nullopt);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error(), "formato de áudio não suportado: U8");
}

TEST(PulseCaptureFailures, NoSourceAtAll) {
    auto daemon = PulseDaemon::start(false);
    ASSERT_TRUE(daemon);
    EXPECT_TRUE(audio::list_devices().empty());
    auto capture = audio::start_capture(AudioBus::create(1.0f), std::nullopt, std::nullopt);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error(), "nenhum microfone encontrado");
}

TEST(PulseCaptureFailures, NoServer) {
    testkit::TempDir dir;
    testkit::ScopedEnv server("PULSE_SERVER", "unix:" + (dir.path() / "nada").string());
    EXPECT_TRUE(audio::list_devices().empty());
    const auto before = std::chrono::steady_clock::now();
    auto capture = audio::start_capture(AudioBus::create(1.0f), std::nullopt, std::nullopt);
    ASSERT_FALSE(capture);
    EXPECT_TRUE(capture.error().starts_with("erro do PulseAudio: ")) << capture.error();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

// A server socket that holds the first client until released, then relays
// it to the real server; it notes when the client hangs up.
class HeldProxy {
  public:
    HeldProxy(std::filesystem::path path, std::string target) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 4);
        thread_ = std::thread([this, target] { relay(target); });
    }
    ~HeldProxy() {
        done_ = true;
        released_ = true;
        thread_.join();
        ::close(listener_);
    }
    void release() { released_ = true; }
    bool client_hung_up() const { return hung_up_; }
    bool relayed() const { return relayed_; }

  private:
    void relay(const std::string& target) {
        pollfd p{listener_, POLLIN, 0};
        while (!done_ && ::poll(&p, 1, 20) == 0) {
        }
        if (done_) return;
        const int client = ::accept(listener_, nullptr, nullptr);
        while (!released_) std::this_thread::sleep_for(5ms);
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, target.c_str(), sizeof addr.sun_path - 1);
        if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            char buf[65536];
            while (!done_) {
                if (::poll(fds, 2, 20) <= 0) continue;
                if (fds[0].revents) {
                    const ssize_t n = ::read(client, buf, sizeof buf);
                    if (n <= 0) {
                        hung_up_ = true;
                        break;
                    }
                    relayed_ = true;
                    if (::write(server, buf, n) != n) break;
                }
                if (fds[1].revents) {
                    const ssize_t n = ::read(server, buf, sizeof buf);
                    if (n <= 0) break;
                    // The daemon may answer just as the client closes its end: a client
                    // that can no longer be written to has hung up as well.
                    if (::send(client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
                        hung_up_ = true;
                        break;
                    }
                }
            }
        }
        ::close(server);
        ::close(client);
    }

    int listener_ = -1;
    std::atomic<bool> done_{false}, released_{false}, hung_up_{false}, relayed_{false};
    std::thread thread_;
};

TEST_F(PulseCapture, LateDeviceAfterTheTimeOutIsClosed) {
    PipeSource mesa(*daemon_, "mesa", "Mesa de som", "s16le", 16000, 1);
    ASSERT_TRUE(mesa.loaded());
    Feeder feeder(mesa, "s16le", 16000, 1, 0, 0.3);
    const auto proxy_path = daemon_->dir() / "held";
    HeldProxy proxy(proxy_path, (daemon_->dir() / "native").string());
    testkit::ScopedEnv server("PULSE_SERVER", "unix:" + proxy_path.string());

    auto capture =
        audio::start_capture(AudioBus::create(1.0f), "Entrada: Mesa de som", std::nullopt, 300ms);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error(), "o dispositivo de áudio não respondeu");

    // The device answers now: the capture thread opens its stream, finds that
    // nobody holds it any more, closes it and hangs up.
    proxy.release();
    EXPECT_TRUE(eventually([&] { return proxy.client_hung_up(); }, 10000ms));
    EXPECT_TRUE(proxy.relayed());
    // The daemon learns of the hang-up on its own time.
    EXPECT_TRUE(eventually([&] { return daemon_->recording_sources().empty(); }, 10000ms));
}

}  // namespace
