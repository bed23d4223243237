#include "fakes/live_session.hpp"

#include <cmath>
#include <thread>
#include <utility>

namespace testkit {

using namespace std::chrono_literals;

namespace {
// Constants, not globals built at start-up: other files' globals may be built from them.
constexpr const char* kV1 = "Eu vou cantar ao Rei dos reis\nE proclamar o seu amor";
constexpr const char* kCoro = "Glória, glória, aleluia!\nDigno é o Cordeiro de Deus";
constexpr const char* kV2 = "Na cruz ele venceu a morte\nE hoje vive para sempre";
constexpr const char* kFinal = "Toda língua confessará\nQue Jesus Cristo é o Senhor";

constexpr SungLine kSung[] = {
    {1.0, "Eu vou", false},
    {1.5, "Eu vou cantar ao Rei", false},
    {2.0, "Eu vou cantar ao Rei dos reis", true},
    {2.6, "E proclamar o seu", false},
    {3.5, "E proclamar o seu amor", true},
    {4.0, "Glória, glória, aleluia", false},
    {4.5, "Glória, glória, aleluia, digno é o Cordeiro de Deus", true},
    {6.0, "Na cruz ele venceu", false},
    {6.5, "Na cruz ele venceu a morte", true},
    {7.5, "E hoje vive para", false},
    {8.5, "E hoje vive para sempre", true},
    {10.0, "Glória, glória, aleluia", false},
    {10.5, "Glória, glória, aleluia, digno é o Cordeiro de Deus", true},
    {12.0, "Toda língua confessará", false},
    {12.5, "Toda língua confessará que Jesus Cristo é o Senhor", true},
};
}  // namespace

std::span<const SungLine> repeated_chorus_lines() {
    return kSung;
}

const std::vector<std::string>& repeated_chorus_song() {
    static const std::vector<std::string> song = {
        "Digno é o Cordeiro", kV1, kCoro, kV2, kCoro, kFinal};
    return song;
}

fakes::AsrServer::Plan repeated_chorus_sung(double pace, std::size_t after_audio) {
    return sung_through(kSung, pace, after_audio);
}

fakes::AsrServer::Plan sung_through(std::span<const SungLine> lines, double pace,
                                    std::size_t after_audio) {
    std::vector<fakes::AsrServer::Step> steps;
    steps.push_back(fakes::AsrServer::send(
        R"({"message_type":"session_started","provider":"soniox"})", after_audio));
    double before = 0.0;
    for (const auto& l : lines) {
        const nlohmann::json msg{
            {"message_type", l.final ? "committed_transcript" : "partial_transcript"},
            {"text", l.text}};
        const auto gap = std::chrono::milliseconds(std::lround((l.at - before) * pace * 1000.0));
        steps.push_back(fakes::AsrServer::send(msg.dump(), 0, gap));
        before = l.at;
    }
    return fakes::AsrServer::script(std::move(steps));
}

LiveSession::LiveSession(Options o) : options(std::move(o)) {
    feed_->level = options.level;
    feed_->sample = options.sample;
    holyrics.add_token_with_all("tok-live");
    holyrics.start();
    holyrics.set_presentation(
        fakes::HolyricsPresentation::song(options.song_id, options.song_name, options.slides));
}

LiveSession::~LiveSession() {
    stop();
    task_ = rt::Task<void>();  // its strand belongs to the runtime
    runtime_.reset();
}

controller::Inputs LiveSession::inputs() const {
    controller::Inputs in;
    in.projetor = "holyrics";
    in.port = holyrics.port();
    in.token = "tok-live";
    in.modo_biblia = false;
    in.tuning = options.tuning;
    in.asr = asr::AsrConfig::server(asr.base(), "tok-asr", "dev-live");
    return in;
}

void LiveSession::start() {
    controller::Hooks hooks;
    // The capture: a thread that puts one 100 ms chunk on the hub every 100 ms, stamping
    // its level first as the capture's converter does, until the session stops it.
    hooks.open_audio =
        [feed = feed_](std::shared_ptr<audio::AudioBus> bus, std::optional<std::string>,
                       std::optional<std::size_t>) -> std::expected<audio::Capture, std::string> {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        std::thread feeder([feed, bus = std::move(bus), stop] {
            auto next = std::chrono::steady_clock::now();
            while (!stop->load()) {
                bus->last_rms = feed->level.load();
                bus->put(audio::Chunk(audio::CHUNK_SAMPLES, feed->sample));
                ++feed->chunks;
                next += 100ms;
                std::this_thread::sleep_until(next);
            }
        });
        return audio::Capture(std::move(stop), std::move(feeder));
    };
    start(inputs(), std::move(hooks));
}

void LiveSession::start(controller::Inputs in, controller::Hooks hooks) {
    auto [tx, rx] = rt::channel<controller::Cmd>(32);
    commands_.emplace(std::move(tx));
    runtime_.emplace(rt::Runtime::Options{.threads = options.threads, .blocking_threads = 4});
    task_ = rt::spawn(*runtime_, controller::run(
                                     std::move(in), std::move(rx),
                                     [this](const nlohmann::json& e) {
                                         const auto at = std::chrono::system_clock::now();
                                         std::lock_guard lock(mutex_);
                                         events_.push_back({at, e});
                                     },
                                     std::move(hooks)));
}

bool LiveSession::stop(std::chrono::milliseconds limit) {
    commands_.reset();
    if (task_.finished()) return true;
    return task_.join_for(limit).has_value();
}

bool LiveSession::send(controller::Cmd command) {
    return commands_ && commands_->try_send(std::move(command));
}

bool LiveSession::wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= end) return ready();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::vector<LiveSession::Event> LiveSession::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<nlohmann::json> LiveSession::of(std::string_view type) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& e : events_)
        if (e.body.at("type") == type) out.push_back(e.body);
    return out;
}

}  // namespace testkit
