// The live session: one task that runs while the assistant is switched on. It polls
// the presentation program, follows the song on screen with a recogniser and the
// lyric matcher, moves the slides and reports everything as JSON events.
//
//     auto [tx, rx] = rt::channel<controller::Cmd>(32);
//     rt::spawn(runtime, controller::run(inputs, std::move(rx), sink));
//     co_await tx.send(controller::cmd::Next{});   // the operator's "next"
//     // dropping every sender ends the session ("song_stop" "parado" first)
//
// Bible passages are followed the same way, as reading slides cut as the presentation
// program cuts its verses (controller_leitura.hpp).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "clients/holyrics.hpp"
#include "foundation/matcher_config.hpp"
#include "foundation/rt.hpp"
#include "listening/asr.hpp"
#include "listening/audio.hpp"
#include "listening/local_ctc_loop.hpp"
#include "lyrics/matcher.hpp"
#include "lyrics/song.hpp"

namespace pregacao {
struct Controle;
}

namespace controller {

// ---- Commands and failure reports ------------------------------------------

namespace cmd {
struct Next {};
struct Previous {};
struct PauseToggle {};
struct Live {
    bool on = true;
};
struct NewConfig {
    matcher::MatcherConfig config;
};
struct Retry {};
struct ProjectVerse {
    uint32_t livro = 0;
    uint32_t capitulo = 0;
    uint32_t verso = 0;
};
struct BibleVersion {
    std::string nome;
};
}  // namespace cmd

// A session command, in the order of its variants.
using Cmd = std::variant<cmd::Next, cmd::Previous, cmd::PauseToggle, cmd::Live, cmd::NewConfig,
                         cmd::Retry, cmd::ProjectVerse, cmd::BibleVersion>;

// The failure report of a slide-change task.
struct Internal {
    std::string erro;   // what went wrong, in Portuguese (token masked)
    int64_t atual = 0;  // the decision's from slide
    int64_t alvo = 0;   // the slide asked for
};

// The one engine callback: takes a JSON event, callable from any thread.
using EventCallback = std::function<void(const nlohmann::json&)>;

// ---- Inputs ------------------------------------------------------------------

// What the shell builds from the settings when the assistant is switched on.
struct Inputs {
    std::string projetor = "holyrics";  // the kind text, as stored
    std::string host = "127.0.0.1";
    uint16_t port = 8091;
    std::string token;
    std::optional<std::string> device;
    std::optional<std::size_t> channel;  // 0-based
    bool live = true;
    bool modo_musica = true;
    bool modo_biblia = true;
    uint64_t leitura_corte = 0;
    matcher::MatcherConfig tuning;
    asr::AsrConfig asr;  // with `local` set by the shell
};

// Everything the local recogniser's start needs.
struct LocalStart {
    asr::AsrConfig config;
    song::Song song;
    int64_t start_slide = 1;
    std::shared_ptr<audio::AudioBus> bus;
    rt::Sender<asr::AsrEvent> events;
    std::shared_ptr<local_ctc::LocalControl> control;
};

// Seams for tests; every empty member means the real thing.
struct Hooks {
    // The seed of each turn's starting source; empty: a random seed.
    std::optional<uint64_t> seed;
    // The clock of the audio hub (wall-clock milliseconds).
    audio::AudioBus::Clock bus_clock;
    // Opens the audio input (runs on the blocking pool).
    std::function<std::expected<audio::Capture, std::string>(
        std::shared_ptr<audio::AudioBus>, std::optional<std::string>, std::optional<std::size_t>)>
        open_audio;
    // Starts the cloud recogniser as a task.
    std::function<rt::Task<void>(asr::AsrConfig, std::shared_ptr<audio::AudioBus>,
                                 rt::Sender<asr::AsrEvent>)>
        start_cloud;
    // Starts the local recogniser as a task.
    std::function<rt::Task<void>(LocalStart)> start_local;
    // Starts the preaching mode on the session's hub (pregacao::iniciar).
    std::function<void(std::shared_ptr<audio::AudioBus>, std::shared_ptr<pregacao::Controle>,
                       EventCallback)>
        start_preaching;
    // How long a request to the presentation program may take, in real seconds.
    double client_timeout_s = 1.0;
};

// ---- The followed item -------------------------------------------------------

// A value behind its own mutex, shared between the session and a slide-change task.
struct SharedPos {
    std::mutex mutex;
    holyrics::PosHolyrics pos;
};

// The candidate verse-cut limits, in the order they are tried.
inline const std::vector<uint64_t> kCutCandidates = {0,  80,  100, 120, 150, 200, 50,  60, 70,
                                                     90, 140, 160, 180, 225, 250, 275, 300};

struct Session {
    explicit Session(matcher::Engine e) : engine(std::move(e)) {}

    std::optional<double> quiet_since;
    // Bible passages only.
    std::optional<std::pair<uint64_t, uint64_t>> reading_ref;
    std::optional<std::pair<int64_t, int64_t>> reading_seen;
    std::optional<std::pair<std::size_t, int64_t>> reading_anchor;
    std::string item_id;
    std::string item_name;
    matcher::Engine engine;
    asr::AsrConfig asr_config;
    std::vector<holyrics::ParteLeitura> reading_parts;
    std::string reading_version;
    std::vector<uint64_t> cut_candidates = kCutCandidates;
    rt::Task<void> recogniser_task;
    std::set<std::string, std::less<>> song_words;
    std::shared_ptr<SharedPos> position = std::make_shared<SharedPos>();
    std::shared_ptr<local_ctc::LocalControl> local_control;
    double last_activity = 0.0;
    bool recogniser_down = false;
    bool asleep = false;
    bool woke_by_sound = false;
    bool is_reading = false;
    bool cut_discovered = false;

    // Whether a transcript is singing of this song: at least 3 of its words of 3 or
    // more bytes are song words, and they are at least half of those words.
    bool sung(std::string_view text) const;
    // (found, 1-based index) of the reading part holding `part` of `verse`.
    std::pair<bool, std::size_t> indice(int64_t verse, int64_t part) const;
    // The verse-cut limit that a jump from the passage's start to (`verse`, Holyrics' own
    // slide `own`) reveals, when it differs from how the reading parts are cut. Narrows
    // `cut_candidates` on the way.
    std::optional<uint64_t> aprender_corte(int64_t verse, int64_t own);
};

// Whether an item on screen is followed.
bool acompanha(const holyrics::Presentation& p, bool modo_musica, bool modo_biblia);
// The recognition context of an item: none for a Bible passage; the title and the
// slide texts, one per line, for a song.
std::optional<std::string> contexto_asr(bool reading, std::string_view title,
                                        const std::vector<std::string>& texts);
// The decision rules whose moves wait the extra advance delay: "fim_llr" only.
bool local_delay_rule(std::string_view rule);
// The local recogniser's advance delay in ms for an advance_delay_s setting:
// round(clamp(0.2 - s, 0, 1.5) x 1000); a non-finite setting gives 0.
uint64_t local_delay_ms(double advance_delay_s);
// The extra wait of a local song decision: clamp(s - 0.2, 0, 1.5); non-finite gives 0.
double local_extra_delay(double advance_delay_s);

// The last decision taken, for the operator-change record.
struct LastDecision {
    std::string rule;
    int64_t from = 0;
    int64_t to = 0;
    double score = 0.0;
    double time = 0.0;
};
nlohmann::json last_advance_json(const std::optional<LastDecision>& last, double now);

// Rounds half away from zero to `places` decimals.
double round_to(double value, int places);
// a + b and a - b, or nothing when the result overflows.
std::optional<int64_t> checked_add(int64_t a, int64_t b);
std::optional<int64_t> checked_sub(int64_t a, int64_t b);
// The device as the audio log line writes it: None, or Some("name") with escapes.
std::string device_debug(const std::optional<std::string>& device);

// Starts the local recogniser's task for an item (see LocalStart).
rt::Task<void> spawn_local_authorized(const rt::asio::any_io_executor& ex, LocalStart start);

// ---- The session loop --------------------------------------------------------

// Runs until every sender of `commands` is gone; never fails.
rt::asio::awaitable<void> run(Inputs inputs, rt::Receiver<Cmd> commands, EventCallback events,
                              Hooks hooks = {});

}  // namespace controller
