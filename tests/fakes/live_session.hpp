// The live session in real time against the fakes: a runtime with threads and the real
// clock, the real cloud recogniser talking to the fake recognition service, the fake
// Holyrics showing a song, and audio put on the hub by a feeder thread every 100 ms as
// a capture would. Every event is recorded with the time it reached the callback.
//
//     testkit::LiveSession live({.slides = kSong});
//     live.asr.push(fakes::AsrServer::script({...}));   // what the service answers
//     live.start();
//     live.wait_until([&] { return live.of("executed").size() == 5; }, 20s);
//     live.stop();                                       // "song_stop" "parado"
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/asr_server.hpp"
#include "fakes/holyrics_fake.hpp"
#include "foundation/rt.hpp"
#include "listening/audio.hpp"
#include "session/controller.hpp"
#include "testkit.hpp"

namespace testkit {

// A six-slide song with a repeated chorus: 1 title, 2 V1, 3 chorus, 4 V2, 5 chorus, 6 ending.
const std::vector<std::string>& repeated_chorus_song();
// One line of that song as a recogniser hears it: at a session time, partial or final.
struct SungLine {
    double at;
    const char* text;
    bool final;
};
// The song sung through once, line by line, in about 12.5 s.
std::span<const SungLine> repeated_chorus_lines();
// The service's answers for that song sung through once: "session_started" once `after_audio`
// audio messages came, then partial and final transcripts over about 12.5 s times `pace`.
fakes::AsrServer::Plan repeated_chorus_sung(double pace = 1.0, std::size_t after_audio = 3);
// The same for any song's lines.
fakes::AsrServer::Plan sung_through(std::span<const SungLine> lines, double pace = 1.0,
                                    std::size_t after_audio = 3);

class LiveSession {
  public:
    struct Options {
        std::string song_id = "s1";
        std::string song_name = "Digno";
        std::vector<std::string> slides;  // the song on screen, slide 1 first
        float level = 0.05f;              // RMS of the fed audio (speech is above 0.015)
        int16_t sample = 1500;            // the value of every fed sample
        unsigned threads = 2;             // the runtime's task threads
        matcher::MatcherConfig tuning{};
    };
    struct Event {
        std::chrono::system_clock::time_point at;
        nlohmann::json body;
    };

    explicit LiveSession(Options options);
    ~LiveSession();
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

    // Starts the session with inputs() and a feeder thread for the capture.
    void start();
    // Starts the session with these inputs and hooks (empty hooks: the real audio input
    // and recognisers).
    void start(controller::Inputs in, controller::Hooks hooks);
    // The fake Holyrics with the token "tok-live", the fake service, the options' tuning.
    controller::Inputs inputs() const;
    // Ends the session (every command sender dropped); true when it finished within `limit`.
    bool stop(std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool send(controller::Cmd command);

    // Polls `ready` every 5 ms until it holds or `limit` passes; gives its last answer.
    static bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit);

    std::vector<Event> events() const;
    std::vector<nlohmann::json> of(std::string_view type) const;
    bool has(std::string_view type) const { return !of(type).empty(); }
    // Waits (bounded) for an event of `type`; whether one came.
    bool wait_for(std::string_view type, std::chrono::milliseconds limit) const {
        return wait_until([&] { return has(type); }, limit);
    }
    // How many chunks the feeder put on the hub; the feed's level can change at any time.
    uint64_t chunks_fed() const { return feed_->chunks.load(); }
    void set_level(float level) { feed_->level.store(level); }

    const Options options;
    ScopedAppHome home;
    fakes::HolyricsFake holyrics;
    fakes::AsrServer asr;

  private:
    struct Feed {
        std::atomic<float> level{0.0f};
        std::atomic<uint64_t> chunks{0};
        int16_t sample = 0;
    };
    std::shared_ptr<Feed> feed_ = std::make_shared<Feed>();
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::optional<rt::Sender<controller::Cmd>> commands_;
    // Made by start(), so that the session's threads are all younger than the fakes'; it
    // goes first (after the task's handle): the session ends before the fakes and the folder.
    std::optional<rt::Runtime> runtime_;
    rt::Task<void> task_;
};

}  // namespace testkit
