#include "session/controller.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <tuple>

#include "bible/biblia.hpp"
#include "clients/descoberta.hpp"
#include "clients/holyrics_limites.hpp"
#include "foundation/json.hpp"
#include "foundation/segredos.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "listening/local_ctc.hpp"
#include "scripture/pregacao.hpp"
#include "session/controller_leitura.hpp"

#ifndef SAMBRIQUEL_VERSION
#define SAMBRIQUEL_VERSION "0.0.0"
#endif

namespace controller {

namespace asio = rt::asio;
using json = nlohmann::json;
using rt::Clock;

// ---- Helpers ---------------------------------------------------------------------------

double round_to(double value, int places) {
    const double scale = std::pow(10.0, places);
    return std::round(value * scale) / scale;
}

std::optional<int64_t> checked_add(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::optional<int64_t> checked_sub(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::string device_debug(const std::optional<std::string>& device) {
    if (!device) return "None";
    std::string out = "Some(\"";
    for (char c : *device) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out + "\")";
}

bool acompanha(const holyrics::Presentation& p, bool modo_musica, bool modo_biblia) {
    if (p.is_bible()) return modo_biblia;
    return p.type == "song" && modo_musica;
}

std::optional<std::string> contexto_asr(bool reading, std::string_view title,
                                        const std::vector<std::string>& texts) {
    if (reading) return std::nullopt;
    std::string out(title);
    out += '\n';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += '\n';
        out += texts[i];
    }
    return out;
}

bool local_delay_rule(std::string_view rule) {
    return rule == "fim_llr";
}

uint64_t local_delay_ms(double advance_delay_s) {
    const double shortfall = 0.2 - advance_delay_s;
    if (!std::isfinite(shortfall)) return 0;
    return static_cast<uint64_t>(std::round(std::clamp(shortfall, 0.0, 1.5) * 1000.0));
}

double local_extra_delay(double advance_delay_s) {
    const double excess = advance_delay_s - 0.2;
    if (!std::isfinite(excess)) return 0.0;
    return std::min(1.5, std::max(0.0, excess));
}

json last_advance_json(const std::optional<LastDecision>& last, double now) {
    if (!last) return nullptr;
    return json{{"de", last->from},
                {"para", last->to},
                {"regra", last->rule},
                {"confianca", round_to(last->score, 2)},
                {"ha_s", round_to(now - last->time, 1)}};
}

bool Session::sung(std::string_view text) const {
    std::size_t hits = 0;
    std::size_t longs = 0;
    for (const std::string& w : text::words(text)) {
        if (w.size() < 3) continue;
        ++longs;
        if (song_words.contains(w)) ++hits;
    }
    return hits >= 3 && 2 * hits >= longs;
}

std::pair<bool, std::size_t> Session::indice(int64_t verse, int64_t part) const {
    if (reading_parts.empty()) return {false, static_cast<std::size_t>(std::max<int64_t>(part, 0))};
    for (std::size_t i = 0; i < reading_parts.size(); ++i) {
        const auto& p = reading_parts[i];
        const auto de = static_cast<int64_t>(p.de);
        const auto ate = static_cast<int64_t>(p.ate);
        if (de <= verse && verse <= ate && static_cast<int64_t>(p.parte) == part)
            return {true, i + 1};
    }
    return {false, reading_parts.size()};
}

namespace {

constexpr std::size_t kRecogniserCapacity = 256;
constexpr std::size_t kFailureCapacity = 16;

std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n\f\v");
    return std::string(s.substr(first, last - first + 1));
}

// Runs a blocking call on the runtime's blocking pool and resumes with its result
// (an exception from it is rethrown here). Built on a plain completion handler rather
// than on a coroutine taking the function object, which g++ 12 destroys twice.
template <class F>
auto call(F f) {
    using R = std::optional<std::invoke_result_t<F&>>;
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, R)>(
        [](auto handler, std::shared_ptr<F> fn) {
            auto ex = asio::get_associated_executor(handler);
            auto& ambient = rt::detail::ambient(ex);
            ++ambient.blocking_jobs;
            auto work = asio::make_work_guard(ex);
            asio::post(rt::detail::blocking_pool(ex), [h = std::move(handler), fn,
                                                       work = std::move(work), &ambient]() mutable {
                std::exception_ptr error;
                R result;
                try {
                    result.emplace((*fn)());
                } catch (...) {
                    error = std::current_exception();
                }
                auto back = work.get_executor();
                asio::post(back, [h = std::move(h), error, result = std::move(result)]() mutable {
                    std::move(h)(error, std::move(result));
                });
                --ambient.blocking_jobs;
            });
        },
        asio::use_awaitable, std::make_shared<F>(std::move(f)));
}

bool aborted(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const boost::system::system_error& err) {
        return err.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

std::string what_of(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& err) {
        return err.what();
    } catch (...) {
        return "erro desconhecido";
    }
}

// A float for an event: null when it is not finite.
json finite_or_null(double v) {
    return std::isfinite(v) ? json(v) : json(nullptr);
}

void safe_emit(const EventCallback& events, const json& event) {
    if (!events) return;
    try {
        events(event);
    } catch (...) {  // the callback's own failures are not the session's
    }
}

// One move at a time, newest last: the lock orders the moves, and a move older than
// one already sent is dropped (sending it would leave the screen on a stale slide).
struct MoveGate {
    rt::AsyncMutex lock;
    std::atomic<uint64_t> generation{0};
    uint64_t last_sent = 0;  // under `lock`
};

struct SlideChange {
    std::optional<int64_t> own_target;
    std::vector<holyrics::ParteLeitura> reading_parts;
    std::shared_ptr<SharedPos> position;
    holyrics::HolyricsClient client;
    EventCallback events;
    rt::Sender<Internal> failures;
    std::shared_ptr<MoveGate> gate;
    uint64_t generation = 0;
    double delay = 0.0;
    int64_t from = 0;
    int64_t to = 0;
    bool reading = false;
};

asio::awaitable<void> slide_change_task(SlideChange job) {
    if (job.delay > 0.0) {
        co_await rt::sleep(
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(job.delay)));
        if (job.gate->generation.load() != job.generation) co_return;
    }
    std::optional<Internal> failure;
    {
        auto guard = co_await job.gate->lock.lock();
        if (job.gate->last_sent > job.generation) co_return;
        job.gate->last_sent = job.generation;
        Clock* clock = co_await rt::current_clock();
        const auto t0 = clock->now();
        std::optional<std::string> error;
        try {
            // A Bible passage shown by Holyrics need not match the reading slides one to
            // one: it is walked there slide by slide, checking where Holyrics really is.
            const auto k = static_cast<std::size_t>(std::max<int64_t>(job.to - 1, 0));
            const bool walk = job.reading && job.client.projetor == holyrics::Projetor::Holyrics &&
                              job.position && k < job.reading_parts.size();
            std::expected<bool, std::string> result = true;
            if (walk) {
                Walk w{job.client,
                       job.reading_parts,
                       job.position,
                       job.own_target,
                       &job.gate->generation,
                       job.generation,
                       job.from,
                       job.to};
                result = co_await walk_reading(std::move(w));
            } else {
                auto move = [c = job.client, to = job.to] {
                    return holyrics::sync::go_to_slide(c, to);
                };
                auto jumped = *co_await call(std::move(move));
                if (!jumped) result = std::unexpected(jumped.error().message());
            }
            if (!result) {
                error = result.error();
            } else if (*result) {
                const auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - t0);
                safe_emit(job.events,
                          json{{"type", "executed"}, {"to", job.to}, {"ms", ms.count()}});
            }
        } catch (...) {  // a detached task's exception would be lost: report it
            if (aborted(std::current_exception())) throw;
            error = what_of(std::current_exception());
        }
        if (error) failure = Internal{holyrics::redact(*error, job.client.token), job.from, job.to};
    }
    if (failure) co_await job.failures.send(std::move(*failure));
}

asio::awaitable<void> manual_move_task(holyrics::HolyricsClient client, EventCallback events,
                                       std::shared_ptr<MoveGate> gate, bool next,
                                       std::vector<std::string> secrets) {
    auto guard = co_await gate->lock.lock();
    auto move = [c = client, next] {
        return next ? holyrics::sync::next_slide(c) : holyrics::sync::previous_slide(c);
    };
    std::optional<std::string> error;
    try {
        auto result = *co_await call(std::move(move));
        if (!result) error = result.error().message();
    } catch (...) {  // a detached task's exception would be lost: report it
        if (aborted(std::current_exception())) throw;
        error = what_of(std::current_exception());
    }
    guard.release();
    if (error)
        safe_emit(events, json{{"type", "error"},
                               {"msg", std::string("Holyrics (") + (next ? "próximo" : "anterior") +
                                           "): " + segredos::mascarar(*error, secrets)}});
}

// What one wait gave, by source; the last one is the instant an armed end-of-slide
// advance comes due.
using Got = std::variant<Clock::time_point, Clock::time_point, std::optional<Cmd>,
                         std::optional<asr::AsrEvent>, std::optional<Internal>, Clock::time_point>;

template <std::size_t R, class Tuple>
asio::awaitable<Got> select_rotated(Tuple t) {
    constexpr std::size_t N = std::tuple_size_v<Tuple>;
    auto r = co_await [&]<std::size_t... I>(std::index_sequence<I...>) {
        return rt::select(std::get<(I + R) % N>(t)...);
    }
    (std::make_index_sequence<N>{});
    Got out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((r.index() == I
                    ? (out.template emplace<(I + R) % N>(std::move(std::get<I>(r))), true)
                    : false) ||
               ...);
    }
    (std::make_index_sequence<N>{});
    co_return out;
}

// Waits on the sources checked in an order that starts at a random one.
template <class Tuple>
asio::awaitable<Got> select_random(Tuple t, std::mt19937_64& rng) {
    constexpr std::size_t N = std::tuple_size_v<Tuple>;
    static_assert(N == 5 || N == 6);
    switch (std::uniform_int_distribution<int>(0, static_cast<int>(N) - 1)(rng)) {
        case 0:
            co_return co_await select_rotated<0>(t);
        case 1:
            co_return co_await select_rotated<1>(t);
        case 2:
            co_return co_await select_rotated<2>(t);
        case 3:
            co_return co_await select_rotated<3>(t);
        case 4:
            co_return co_await select_rotated<4>(t);
        default:
            co_return co_await select_rotated<N - 1>(t);
    }
}

class Loop {
  public:
    Loop(Inputs in, rt::Receiver<Cmd> commands, EventCallback events, Hooks hooks)
        : in_(std::move(in)),
          commands_(std::move(commands)),
          events_(std::move(events)),
          hooks_(std::move(hooks)),
          rng_(hooks_.seed ? *hooks_.seed : std::random_device{}()),
          tuning_(in_.tuning),
          live_(in_.live),
          cut_limit_(in_.leitura_corte) {}

    // A session that ends without finish() (cancelled) still stops the preaching mode.
    ~Loop() {
        if (preaching_) preaching_->parar = true;
    }

    asio::awaitable<void> run();

  private:
    double now_s() const { return std::chrono::duration<double>(clock_->now() - start_).count(); }
    void emit(const json& event) const { safe_emit(events_, event); }
    // Every secret the session holds: the presentation program's token, the account
    // token and the speech service's key.
    std::vector<std::string> secrets() const {
        return {in_.token, in_.asr.bearer.value_or(""), in_.asr.api_key};
    }
    // A text from outside (an error, a service's message) as it may be logged or shown.
    std::string mask(std::string_view text) const { return segredos::mascarar(text, secrets()); }

    asio::awaitable<void> startup();
    asio::awaitable<Got> wait_one();
    // When the matcher's armed end-of-slide advance comes due, while it can fire.
    std::optional<Clock::time_point> advance_due() const;
    asio::awaitable<bool> on_poll();
    // The presentation program did not answer, or refused: status, problem, item ended.
    void program_failed(const holyrics::HolyricsError& e);
    // A new item on screen: ends the followed one and starts following `p`.
    asio::awaitable<void> start_item(const holyrics::Presentation& p, bool was_unfollowed,
                                     double now);
    // The slide on screen as the followed item counts it (a reading slide's index).
    std::optional<int64_t> slide_on_screen(Session& s, const holyrics::Presentation& p);
    asio::awaitable<void> check_bible_version();
    void on_status();
    void on_command(Cmd& c);
    void on_recogniser(asr::AsrEvent& e);
    void on_failure(const Internal& f);
    void tail();
    void handle_decision(const matcher::Decision& d);
    void end_item(std::string_view reason);
    void start_cloud(Session& s);
    using Started = std::pair<Session, rt::Receiver<asr::AsrEvent>>;
    asio::awaitable<std::expected<Started, SemInicio>> start_session(double now);
    void finish();

    Inputs in_;
    rt::Receiver<Cmd> commands_;
    EventCallback events_;
    Hooks hooks_;
    std::mt19937_64 rng_;

    Clock* clock_ = nullptr;
    Clock::time_point start_{};
    asio::any_io_executor ex_;

    std::optional<holyrics::HolyricsClient> client_;
    std::shared_ptr<audio::AudioBus> bus_;
    std::optional<audio::Capture> capture_;
    matcher::MatcherConfig tuning_;
    bool live_;
    bool operator_paused_ = false;
    std::optional<Session> session_;
    std::optional<rt::Receiver<asr::AsrEvent>> recogniser_events_;
    // Waited on while no recogniser serves an item: its sender stays here, so it never
    // becomes ready.
    std::optional<rt::Sender<asr::AsrEvent>> idle_tx_;
    std::optional<rt::Receiver<asr::AsrEvent>> idle_rx_;
    std::optional<rt::Sender<Internal>> failures_tx_;
    std::optional<rt::Receiver<Internal>> failures_;
    std::string holyrics_status_ = "conectando";
    // The last problem reported, as the pages read it; null once the program answers.
    json problem_;
    Clock::time_point poll_not_before_{};
    std::string last_heard_;
    std::optional<int64_t> last_seen_slide_;
    std::optional<uint64_t> learned_cut_;
    std::set<std::string> recut_items_;
    double suppression_deadline_ = 0.0;
    std::shared_ptr<MoveGate> gate_ = std::make_shared<MoveGate>();
    std::optional<double> unfollowed_since_;
    std::optional<std::pair<std::string, double>> failed_item_;
    // The item whose last start failed for want of an answer while the polls were answered.
    std::optional<std::string> unanswered_start_;
    std::vector<float> level_history_;
    double last_audio_report_ = 0.0;
    std::optional<double> last_words_at_;
    std::optional<LastDecision> last_decision_;
    std::shared_ptr<pregacao::Controle> preaching_;
    std::shared_ptr<SharedText> bible_version_ = std::make_shared<SharedText>();
    uint64_t cut_limit_;
    double last_version_check_ = 0.0;
    std::optional<rt::Interval> poll_timer_;
    std::optional<rt::Interval> status_timer_;
    std::optional<matcher::Decision> pending_decision_;
};

asio::awaitable<void> Loop::startup() {
    clock_ = co_await rt::current_clock();
    start_ = clock_->now();
    ex_ = co_await asio::this_coro::executor;
    if (!hooks_.start_cloud)
        hooks_.start_cloud = [ex = ex_](asr::AsrConfig c, std::shared_ptr<audio::AudioBus> b,
                                        rt::Sender<asr::AsrEvent> tx) {
            return rt::spawn(ex, asr::run(std::move(c), std::move(b), std::move(tx)));
        };
    if (!hooks_.start_local)
        hooks_.start_local = [ex = ex_](LocalStart s) {
            return spawn_local_authorized(ex, std::move(s));
        };
    if (!hooks_.open_audio)
        hooks_.open_audio = [](std::shared_ptr<audio::AudioBus> b, std::optional<std::string> d,
                               std::optional<std::size_t> c) {
            return audio::start_capture(std::move(b), std::move(d), c);
        };

    client_ =
        holyrics::HolyricsClient::with(holyrics::Projetor::from_setting(in_.projetor), in_.host,
                                       in_.port, in_.token, hooks_.client_timeout_s);
    bus_ = audio::AudioBus::create(3.0f, hooks_.bus_clock ? hooks_.bus_clock : audio::now_ms);

    try {
        auto open = [open = hooks_.open_audio, bus = bus_, device = in_.device,
                     channel = in_.channel] { return open(bus, device, channel); };
        auto opened = *co_await call(std::move(open));
        if (opened) {
            capture_.emplace(std::move(*opened));
        } else {
            const std::string why = mask(opened.error());
            emit(json{{"type", "error"}, {"msg", "Erro no áudio: " + why}});
            settings::app_log("audio: falhou ao abrir " + device_debug(in_.device) + ": " + why);
        }
    } catch (...) {
        if (aborted(std::current_exception())) throw;
        // The opening task itself failed: the operator must still learn that there is
        // no audio.
        const std::string why = mask(what_of(std::current_exception()));
        emit(json{{"type", "error"}, {"msg", "Erro no áudio: " + why}});
        settings::app_log("audio: falhou ao abrir " + device_debug(in_.device) + ": " + why);
    }

    poll_not_before_ = clock_->now();
    last_audio_report_ = now_s();
    level_history_.reserve(40);
    {
        auto [tx, rx] = rt::channel<Internal>(kFailureCapacity);
        failures_tx_.emplace(std::move(tx));
        failures_.emplace(std::move(rx));
    }
    {
        auto [tx, rx] = rt::channel<asr::AsrEvent>(1);
        idle_tx_.emplace(std::move(tx));
        idle_rx_.emplace(std::move(rx));
    }

    json canal = in_.channel ? json(static_cast<uint64_t>(*in_.channel) + 1) : json("todos");
    emit(json{{"type", "inicio"},
              {"versao", SAMBRIQUEL_VERSION},
              {"sistema", "linux"},
              {"projetor", in_.projetor},
              {"modo", in_.tuning.jump_any ? "ensaio" : "culto"},
              {"passa_slides", live_},
              {"momento_troca_s", finite_or_null(in_.tuning.advance_delay_s)},
              {"entrada", in_.device ? *in_.device : std::string("padrão do sistema")},
              {"canal", canal},
              {"audio_ok", capture_.has_value()}});

    preaching_ = pregacao::Controle::create();
    bible_version_->set(std::string(biblia::VERSAO_PADRAO));
    if (in_.modo_biblia && in_.asr.local && capture_) {
        if (!hooks_.start_preaching)
            hooks_.start_preaching = [](std::shared_ptr<audio::AudioBus> b,
                                        std::shared_ptr<pregacao::Controle> c, EventCallback e) {
                pregacao::iniciar(std::move(b), std::move(c),
                                  std::make_shared<const pregacao::Callback>(std::move(e)));
            };
        rt::spawn(ex_, bible_mode_task(*client_, bible_version_, preaching_, events_, bus_,
                                       hooks_.start_preaching));
    }
    if (in_.modo_biblia && client_->projetor == holyrics::Projetor::Holyrics)
        rt::spawn(ex_, permission_task(*client_, events_, preaching_));

    poll_timer_.emplace(std::chrono::milliseconds(300), rt::MissedTick::Delay);
    status_timer_.emplace(std::chrono::milliseconds(150), rt::MissedTick::Skip);
}

asio::awaitable<Got> Loop::wait_one() {
    rt::Receiver<asr::AsrEvent>& recogniser = recogniser_events_ ? *recogniser_events_ : *idle_rx_;
    auto sources = std::tie(*poll_timer_, *status_timer_, commands_, recogniser, *failures_);
    if (const auto due = advance_due()) {
        rt::Deadline deadline(*due);
        auto with_due = std::tuple_cat(sources, std::tie(deadline));
        co_return co_await select_random(with_due, rng_);
    }
    co_return co_await select_random(sources, rng_);
}

std::optional<Clock::time_point> Loop::advance_due() const {
    if (!session_ || session_->engine.paused || !session_->engine.pending()) return std::nullopt;
    const double due = session_->engine.pending()->due;
    if (!(due >= 0.0 && due < 1e9)) return std::nullopt;
    // Rounded up and a microsecond late, so that the matcher finds it due once woken.
    return start_ + std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(due)) +
           std::chrono::microseconds(1);
}

asio::awaitable<void> Loop::run() {
    co_await startup();
    for (;;) {
        Got got = co_await wait_one();
        pending_decision_.reset();
        try {
            bool with_tail = true;
            switch (got.index()) {
                case 0:
                    with_tail = co_await on_poll();
                    break;
                case 1:
                    on_status();
                    break;
                case 2: {
                    auto& c = std::get<2>(got);
                    if (!c) {
                        finish();
                        co_return;
                    }
                    on_command(*c);
                    break;
                }
                case 3: {
                    auto& e = std::get<3>(got);
                    if (e)
                        on_recogniser(*e);
                    else
                        recogniser_events_.reset();
                    break;
                }
                case 4: {
                    auto& f = std::get<4>(got);
                    if (f) on_failure(*f);
                    break;
                }
                default:
                    // An armed end-of-slide advance came due: it moves now, not at the
                    // next poll up to 300 ms later.
                    if (session_) pending_decision_ = session_->engine.tick(now_s());
                    break;
            }
            if (with_tail) tail();
        } catch (...) {
            if (aborted(std::current_exception())) throw;
            settings::app_log("controller: erro inesperado: " +
                              mask(what_of(std::current_exception())));
        }
    }
}

void Loop::tail() {
    bool listening = true;
    if (operator_paused_)
        listening = false;
    else if (session_)
        listening = !session_->is_reading && now_s() - session_->last_activity > 20.0;
    preaching_->ouvindo = listening;
    if (pending_decision_) {
        matcher::Decision d = std::move(*pending_decision_);
        pending_decision_.reset();
        handle_decision(d);
    }
}

void Loop::end_item(std::string_view reason) {
    if (!session_) return;
    Session s = std::move(*session_);
    session_.reset();
    if (s.local_control) s.local_control->stop = true;
    s.recogniser_task.cancel();
    recogniser_events_.reset();
    last_seen_slide_.reset();
    emit(json{{"type", "song_stop"}, {"name", s.item_name}, {"reason", reason}});
}

void Loop::start_cloud(Session& s) {
    auto [tx, rx] = rt::channel<asr::AsrEvent>(kRecogniserCapacity);
    s.recogniser_task = hooks_.start_cloud(s.asr_config, bus_, std::move(tx));
    recogniser_events_.emplace(std::move(rx));
}

void Loop::finish() {
    end_item("parado");
    preaching_->ouvindo = false;
    preaching_->parar = true;
    poll_timer_.reset();
    status_timer_.reset();
    level_history_.clear();
    failures_.reset();
    failures_tx_.reset();
    recogniser_events_.reset();
    session_.reset();
    capture_.reset();
    bus_.reset();
    client_.reset();
}

// ---- Poll -------------------------------------------------------------------------------

asio::awaitable<bool> Loop::on_poll() {
    if (clock_->now() < poll_not_before_) co_return false;
    auto ask = [c = *client_] { return holyrics::sync::current_presentation(c, false); };
    auto polled = *co_await call(std::move(ask));
    const double now = now_s();
    if (!polled) {
        // An outage the polls see too: the start it cut short is no fault of the item.
        unanswered_start_.reset();
        program_failed(polled.error());
    } else {
        if (holyrics_status_ != "ok" && holyrics_status_ != "conectando")
            settings::app_log("Holyrics voltou a responder");
        holyrics_status_ = "ok";
        problem_ = nullptr;
        std::optional<holyrics::Presentation>& p = *polled;
        if (!p || !acompanha(*p, in_.modo_musica, in_.modo_biblia)) {
            if (session_) {
                if (!unfollowed_since_) unfollowed_since_ = now;
                if (now - *unfollowed_since_ >= 2.0) end_item("música saiu do Holyrics");
            }
        } else {
            const bool was_unfollowed = unfollowed_since_.has_value();
            unfollowed_since_.reset();
            const bool same = session_ && session_->item_id == p->id;
            const bool blocked = failed_item_ && failed_item_->first == p->id &&
                                 now - failed_item_->second < 30.0 && !same;
            if (blocked) {
                // retried no sooner than 30 s after the failed start
            } else if (!same) {
                co_await start_item(*p, was_unfollowed, now);
            } else if (now >= suppression_deadline_) {
                Session& s = *session_;
                const std::optional<int64_t> o = slide_on_screen(s, *p);
                if (o && (!last_seen_slide_ || *o != *last_seen_slide_)) {
                    last_seen_slide_ = o;
                    if (*o != s.engine.current()) {
                        json ctx{{"type", "operator_ctx"},
                                 {"de", s.engine.current()},
                                 {"para", *o},
                                 {"motor_achava", s.engine.current()},
                                 {"ultima_decisao", last_advance_json(last_decision_, now)},
                                 {"desde_ultima_palavra_s",
                                  last_words_at_ ? json(round_to(now - *last_words_at_, 1))
                                                 : json(nullptr)},
                                 {"ultimo_trecho", last_heard_},
                                 {"pausado", operator_paused_},
                                 {"passa_slides", live_}};
                        emit(ctx);
                        s.engine.reset(*o, false, now);
                        if (s.local_control) s.local_control->pending_jump = *o;
                        emit(json{{"type", "operator"}, {"slide", *o}});
                    }
                    s.last_activity = now;
                    s.woke_by_sound = false;
                    if (s.asleep) {
                        start_cloud(s);
                        s.asleep = false;
                        if (!operator_paused_) s.engine.resume(now);
                        settings::app_log("operador mudou o slide: reconhecimento religado");
                        emit(json{{"type", "asr_wake"}, {"reason", "operador"}});
                    }
                }
            }
        }
    }

    // A verse-cut limit learned during this poll restarts the passage with it.
    if (learned_cut_) {
        const uint64_t limit = *learned_cut_;
        learned_cut_.reset();
        const std::string key = session_ ? session_->item_id : std::string();
        if (limit != cut_limit_ && recut_items_.insert(key).second) {
            settings::app_log("leitura: o Holyrics corta os versículos com " +
                              std::to_string(limit) + " letras (antes " +
                              std::to_string(cut_limit_) + "); remontando");
            cut_limit_ = limit;
            emit(json{{"type", "leitura_corte"}, {"limite", limit}});
            end_item("corte de versículo aprendido");
        }
    }
    co_await check_bible_version();

    if (session_ && !pending_decision_) pending_decision_ = session_->engine.tick(now);
    co_return true;
}

void Loop::program_failed(const holyrics::HolyricsError& e) {
    const std::string kind(e.kind());
    const std::string text = kind == "token"        ? "token"
                             : kind == "permission" ? "permissão"
                             : kind == "offline"    ? "sem conexão"
                                                    : "erro";
    json problem{
        {"type", "holyrics_problem"}, {"kind", kind}, {"host", trim(in_.host)}, {"port", in_.port}};
    // A reply too large to read is no sign of a wrong port, and one that began but did not
    // finish in time no sign of a closed program: the page says so.
    if (holyrics::e_grande_demais(e)) problem["grande"] = true;
    if (holyrics::e_lenta_demais(e)) problem["lenta"] = true;
    // Whether the program that does not answer is on this computer, however its address was
    // typed (a loopback address, this computer's own): the page's advice differs.
    problem["local"] = descoberta::e_este_computador(trim(in_.host));
    // Reported whenever what the page says of it changes, within one short status too (the
    // kind decides that status).
    if (problem != problem_) {
        settings::app_log("Holyrics " + in_.host + ":" + std::to_string(in_.port) + ": " +
                          mask(e.message()));
        problem_ = problem;
        emit(problem);
        holyrics_status_ = text;
    }
    end_item("Holyrics fora");
    poll_not_before_ = clock_->now() + std::chrono::milliseconds(1500);
}

asio::awaitable<void> Loop::start_item(const holyrics::Presentation& p, bool was_unfollowed,
                                       double now) {
    end_item("operador trocou de música no Holyrics");
    emit(json{{"type", "troca_musica"},
              {"motivo", was_unfollowed ? "nova música depois de a anterior sair"
                                        : "música projetada no Holyrics"},
              {"nome", p.name}});
    auto started = co_await start_session(now);
    if (started) {
        last_seen_slide_ = started->first.engine.current();
        session_.reset();
        session_.emplace(std::move(started->first));
        recogniser_events_.emplace(std::move(started->second));
        failed_item_.reset();
        unanswered_start_.reset();
        co_return;
    }
    const auto& no_answer = started.error().sem_resposta;
    if (!no_answer) {
        failed_item_ = std::make_pair(p.id, now);
        co_return;
    }
    // The program stopped answering while the item was read: it starts once the program
    // answers again. Failing so twice while the polls in between were answered, the
    // program cannot give this item, and it waits like one that cannot be followed.
    const bool again = unanswered_start_ == p.id;
    settings::app_log("\"" + p.name + "\" não começou, sem resposta do Holyrics (" +
                      mask(no_answer->message()) +
                      "): " + (again ? "tenta de novo em 30 s" : "começa quando ele responder"));
    if (again) failed_item_ = std::make_pair(p.id, now);
    unanswered_start_ = p.id;
    program_failed(*no_answer);
}

std::optional<int64_t> Loop::slide_on_screen(Session& s, const holyrics::Presentation& p) {
    if (!p.slide_number || s.reading_parts.empty()) return p.slide_number;
    std::pair<int64_t, uint8_t> at;
    {
        std::lock_guard lock(s.position->mutex);
        at = s.position->pos.ver(*p.slide_number, p.orig_slide);
    }
    const auto [verse, part] = at;
    if (part == 1 && p.orig_slide)
        if (auto limit = s.aprender_corte(verse, *p.orig_slide)) learned_cut_ = limit;
    if (s.reading_anchor && p.orig_slide) {
        // Holyrics' own slide numbers come from outside: their sums are checked.
        const auto [a, w] = *s.reading_anchor;
        const auto moved = checked_sub(*p.orig_slide, w);
        const auto o = moved ? checked_add(static_cast<int64_t>(a), *moved) : std::nullopt;
        if (o && *o >= 1 && static_cast<uint64_t>(*o) <= s.reading_parts.size()) return o;
        return std::nullopt;
    }
    auto found = s.indice(verse, part);
    if (!found.first) found = s.indice(verse, 1);
    if (!found.first) return std::nullopt;
    return static_cast<int64_t>(found.second);
}

// A passage whose Bible version changed on Holyrics starts again in the new one.
asio::awaitable<void> Loop::check_bible_version() {
    const double now = now_s();
    if (client_->projetor != holyrics::Projetor::Holyrics || now - last_version_check_ < 4.0 ||
        !session_ || !session_->is_reading || session_->reading_version.empty())
        co_return;
    last_version_check_ = now;
    auto ask = [c = *client_] {
        return holyrics::sync::holyrics_call(c, "GetBibleSettings", json::object());
    };
    auto reply = *co_await call(std::move(ask));
    std::string name;
    if (reply && reply->is_object())
        if (const json* t = ::json::member(*reply, "tab_version_1"); t && t->is_string())
            name = t->get<std::string>();
    const std::string in_use =
        biblia::versao_sem_texto(name) ? std::string() : biblia::versao_de(name);
    if (!session_ || in_use == session_->reading_version) co_return;
    settings::app_log("leitura: versão trocada no Holyrics (" + session_->reading_version + " → " +
                      in_use + ")");
    end_item("versão trocada no Holyrics");
}

// ---- Start of a followed item ------------------------------------------------------------

asio::awaitable<std::expected<Loop::Started, SemInicio>> Loop::start_session(double now) {
    auto ask = [c = *client_] { return holyrics::sync::current_presentation(c, true); };
    auto polled = *co_await call(std::move(ask));
    if (!polled && polled.error().is_network())
        co_return std::unexpected(SemInicio{polled.error()});
    if (!polled || !*polled) co_return std::unexpected(SemInicio{});
    holyrics::Presentation p = std::move(**polled);
    if (!acompanha(p, in_.modo_musica, in_.modo_biblia)) co_return std::unexpected(SemInicio{});
    const bool reading = p.is_bible();
    std::optional<ReadingStart> passage;
    if (reading) {
        if (!in_.asr.local) {
            emit(json{{"type", "info"},
                      {"msg",
                       "A leitura da Bíblia usa o motor deste computador; ele não está "
                       "disponível agora."}});
            co_return std::unexpected(SemInicio{});
        }
        if (client_->projetor == holyrics::Projetor::ProPresenter) {
            reescrever_versos(p.slides);
        } else {
            auto built =
                co_await start_reading(*client_, p, cut_limit_, events_, secrets(), clock_->now());
            if (!built) co_return std::unexpected(std::move(built.error()));
            passage = std::move(*built);
        }
    }

    song::Song song =
        song::build_song(p.slides, tuning_.skip_title_slide && !reading, tuning_.repeat_similarity);
    if (song.slides.empty()) {
        emit(json{{"type", "info"},
                  {"msg", "\"" + p.name + "\" não tem letra, então não há o que acompanhar."}});
        co_return std::unexpected(SemInicio{});
    }
    int64_t start = 1;
    const auto count = static_cast<int64_t>(std::max<std::size_t>(p.slides.size(), 1));
    if (p.slide_number && *p.slide_number >= 1 && *p.slide_number <= count) start = *p.slide_number;

    matcher::Engine engine(song, tuning_, start, now);
    if (operator_paused_) engine.paused = true;

    bus_->flush();
    auto [tx, rx] = rt::channel<asr::AsrEvent>(kRecogniserCapacity);

    asr::AsrConfig config = in_.asr;
    std::vector<std::string> texts;
    for (const auto& slide : p.slides) {
        std::string t = trim(slide.text);
        if (!t.empty()) texts.push_back(std::move(t));
    }
    config.context = contexto_asr(reading, p.name, texts);
    if (reading)
        if (auto model = local_ctc::find_reading_model()) config.model_path = model->string();

    Session s(std::move(engine));
    for (const auto& slide : p.slides)
        for (std::string& w : text::words(slide.text))
            if (w.size() >= 3) s.song_words.insert(std::move(w));

    if (in_.asr.local) {
        auto control = local_ctc::LocalControl::create(operator_paused_, tuning_.jump_any);
        control->reading = reading;
        control->delay_ms = local_delay_ms(tuning_.advance_delay_s);
        s.recogniser_task =
            hooks_.start_local(LocalStart{config, song, start, bus_, std::move(tx), control});
        s.local_control = std::move(control);
    } else {
        s.recogniser_task = hooks_.start_cloud(config, bus_, std::move(tx));
    }

    const std::vector<holyrics::ParteLeitura> no_parts;
    const auto& parts = passage ? passage->parts : no_parts;
    json slides = json::array();
    for (std::size_t i = 0; i < p.slides.size(); ++i)
        slides.push_back(json{{"n", p.slides[i].number},
                              {"text", p.slides[i].text},
                              {"rotulo", rotulo(parts, i, p.slides[i].number)}});
    emit(json{{"type", "song_start"},
              {"name", p.name},
              {"slide", start},
              {"total", p.total_slides ? json(*p.total_slides) : json(nullptr)},
              {"slides", std::move(slides)},
              {"leitura", reading}});

    s.item_id = p.id;
    s.item_name = p.name;
    s.asr_config = std::move(config);
    s.last_activity = now;
    s.is_reading = reading;
    if (passage) {
        s.reading_parts = std::move(passage->parts);
        s.reading_version = std::move(passage->version);
        s.position->pos = std::move(passage->position);
        s.reading_ref = passage->reading_ref;
        s.reading_seen = passage->reading_seen;
        s.reading_anchor = passage->reading_anchor;
        s.cut_discovered = passage->cut_discovered;
    }
    co_return Started(std::move(s), std::move(rx));
}

// ---- Status -----------------------------------------------------------------------------

void Loop::on_status() {
    const float level = bus_->current_rms();
    json song = nullptr;
    json slide = nullptr;
    std::string slide_text;
    bool listening = false;
    std::string mode = "aguardando música";
    if (session_) {
        const Session& s = *session_;
        song = s.item_name;
        slide = s.engine.current();
        for (const auto& sl : s.engine.song().slides)
            if (sl.number == s.engine.current()) {
                slide_text = sl.text;
                break;
            }
        listening = !s.recogniser_down;
        mode = s.asleep            ? "PAUSADO (sem voz)"
               : s.recogniser_down ? "MANUAL (ASR fora do ar)"
               : operator_paused_  ? "PAUSADO"
               : live_             ? "automático"
                                   : "só observando";
    }

    const double now = now_s();
    if (session_) {
        Session& s = *session_;
        if (s.asleep) {
            bus_->flush();
            if (level < 0.006f) {
                if (!s.quiet_since) s.quiet_since = now;
            } else if (level > 0.015f && s.quiet_since && now - *s.quiet_since >= 3.0) {
                start_cloud(s);
                s.asleep = false;
                s.woke_by_sound = true;
                s.last_activity = now;
                if (!operator_paused_) s.engine.resume(now);
                settings::app_log("som de volta: reconhecimento religado");
                emit(json{{"type", "asr_wake"}, {"reason", "som"}});
            } else {
                s.quiet_since.reset();
            }
        } else if (s.local_control) {
            // the local recogniser is never stopped for silence
        } else {
            const double limit = s.woke_by_sound ? 120.0 : 600.0;
            if (!s.recogniser_down && now - s.last_activity > limit) {
                s.recogniser_task.cancel();
                recogniser_events_.reset();
                s.asleep = true;
                s.quiet_since.reset();
                s.engine.paused = true;
                settings::app_log("sem voz há " + std::to_string(std::lround(limit / 60.0)) +
                                  " min: reconhecimento pausado");
                emit(json{{"type", "asr_idle"}, {"minutes", std::round(limit / 60.0)}});
            }
        }

        level_history_.push_back(level);
        if (now - last_audio_report_ >= 5.0 && !level_history_.empty()) {
            float sum = 0.0f;
            float peak = 0.0f;
            std::size_t voiced = 0;
            for (float v : level_history_) {
                sum += v;
                peak = std::max(peak, v);
                if (v > 0.015f) ++voiced;
            }
            const auto n = static_cast<float>(level_history_.size());
            const float mean = sum / n;
            const float share = static_cast<float>(voiced) / n;
            emit(json{{"type", "audio"},
                      {"media", static_cast<double>(std::round(mean * 1000.0f) / 1000.0f)},
                      {"pico", static_cast<double>(std::round(peak * 1000.0f) / 1000.0f)},
                      {"voz_pct", static_cast<double>(std::round(share * 100.0f))}});
            level_history_.clear();
            last_audio_report_ = now;
        }
    } else if (!level_history_.empty()) {
        level_history_.clear();
        last_audio_report_ = now;
    }

    std::string pregacao;
    const uint8_t estado = preaching_->estado.load();
    if (!in_.modo_biblia)
        pregacao = "desligada";
    else if (estado < pregacao::Controle::kPronto)
        pregacao = "carregando";
    else if (estado == pregacao::Controle::kSemModelo)
        pregacao = "sem_modelo";
    else if (operator_paused_)
        pregacao = "pausada";
    else if (session_ && session_->is_reading)
        pregacao = "leitura";
    else if (preaching_->ouvindo.load())
        pregacao = "ouvindo";
    else
        pregacao = "cantando";

    emit(json{{"type", "status"},
              {"pregacao", pregacao},
              {"pregacao_ouvido", preaching_->ouvido()},
              {"pregacao_erro", preaching_->erro()},
              {"holyrics", holyrics_status_},
              {"song", song},
              {"slide", slide},
              {"slide_text", slide_text},
              {"listening", listening},
              {"mode", mode},
              {"heard", session_ ? last_heard_ : std::string()},
              {"level", static_cast<double>(level)}});
}

// ---- Commands -----------------------------------------------------------------------------

void Loop::on_command(Cmd& c) {
    const double now = now_s();
    if (std::holds_alternative<cmd::Next>(c) || std::holds_alternative<cmd::Previous>(c)) {
        rt::spawn(ex_, manual_move_task(*client_, events_, gate_,
                                        std::holds_alternative<cmd::Next>(c), secrets()));
    } else if (std::holds_alternative<cmd::PauseToggle>(c)) {
        operator_paused_ = !operator_paused_;
        if (session_) {
            Session& s = *session_;
            if (s.local_control) s.local_control->paused = operator_paused_;
            if (operator_paused_)
                s.engine.paused = true;
            else if (!s.recogniser_down)
                s.engine.resume(now);
        }
        emit(json{{"type", "info"},
                  {"msg", operator_paused_ ? "Automático pausado" : "Automático retomado"}});
    } else if (auto* live = std::get_if<cmd::Live>(&c)) {
        live_ = live->on;
        emit(json{{"type", "info"},
                  {"msg", live_ ? "Passando os slides no Holyrics"
                                : "Só observando, sem mexer no Holyrics"}});
    } else if (auto* nc = std::get_if<cmd::NewConfig>(&c)) {
        tuning_ = nc->config;
        emit(json{{"type", "ajuste"},
                  {"modo", tuning_.jump_any ? "ensaio" : "culto"},
                  {"momento_troca_s", finite_or_null(tuning_.advance_delay_s)}});
        if (session_) {
            Session& s = *session_;
            s.engine.config = tuning_;
            if (s.local_control) {
                s.local_control->jump_any = tuning_.jump_any;
                s.local_control->delay_ms = local_delay_ms(tuning_.advance_delay_s);
            }
        }
    } else if (std::holds_alternative<cmd::Retry>(c)) {
        poll_not_before_ = clock_->now();
    } else if (auto* v = std::get_if<cmd::ProjectVerse>(&c)) {
        rt::spawn(ex_, verse_task(*client_, events_, v->livro, v->capitulo, v->verso));
    } else if (auto* b = std::get_if<cmd::BibleVersion>(&c)) {
        settings::app_log("versão da Bíblia pedida (" + b->nome +
                          ") ignorada: segue a do projetor");
    }
}

// ---- Recogniser events and failures -----------------------------------------------------

void Loop::on_recogniser(asr::AsrEvent& e) {
    if (!session_) return;
    Session& s = *session_;
    const double now = now_s();
    if (auto* t = std::get_if<asr::Transcript>(&e)) {
        if (s.sung(t->text)) {
            s.last_activity = now;
            s.woke_by_sound = false;
        }
        last_heard_ = t->text;
        if (!trim(t->text).empty()) last_words_at_ = now;
        emit(json{{"type", "transcript"},
                  {"text", t->text},
                  {"final", t->final},
                  {"slide", s.engine.current()}});
        if (!s.local_control) pending_decision_ = s.engine.on_transcript(t->text, t->final, now);
    } else if (auto* d = std::get_if<asr::TrackerDecision>(&e)) {
        if (operator_paused_ || s.recogniser_down) return;
        if (d->decision.to != s.engine.current()) s.engine.reset(d->decision.to, false, now);
        pending_decision_ = d->decision;
    } else if (auto* f = std::get_if<asr::LocalFailure>(&e)) {
        settings::app_log("motor local indisponível (" + mask(f->text) +
                          "); usando Soniox na nuvem");
        if (s.local_control) {
            s.local_control->stop = true;
            s.local_control.reset();
        }
        s.recogniser_task.cancel();
        s.asr_config.local = false;
        bus_->flush();
        start_cloud(s);  // replaces recogniser_events_: the failed channel is dropped
        emit(json{{"type", "info"},
                  {"msg",
                   "O motor deste computador não abriu; por enquanto ele ouve pela reserva "
                   "online. Reinstale o Sambriquel pelo site se isso continuar."}});
    } else if (auto* r = std::get_if<asr::Reconnecting>(&e)) {
        const std::string text = mask(r->text);
        settings::app_log("ASR reconectando: " + text);
        emit(json{{"type", "asr_reconnect"}, {"error", text}});
    } else if (auto* down = std::get_if<asr::Down>(&e)) {
        const std::string text = mask(down->text);
        s.recogniser_down = true;
        s.engine.paused = true;
        settings::app_log("ASR caiu: " + text);
        emit(json{{"type", "asr_down"}, {"error", text}});
    } else if (std::holds_alternative<asr::Up>(e)) {
        const bool was_down = s.recogniser_down;
        s.recogniser_down = false;
        if (!operator_paused_) s.engine.resume(now);
        if (was_down) emit(json{{"type", "asr_up"}});
    } else if (auto* pv = std::get_if<asr::Provider>(&e)) {
        s.engine.config.advance_delay_s = tuning_.advance_delay_s;
        const std::string provider = mask(pv->name);
        settings::app_log("reconhecimento: " + provider);
        emit(json{{"type", "asr_provider"}, {"provider", provider}});
    }
}

void Loop::on_failure(const Internal& f) {
    emit(json{{"type", "error"},
              {"msg", "Não foi possível trocar para o slide " + std::to_string(f.alvo) + ": " +
                          mask(f.erro)}});
    if (session_ && f.alvo == session_->engine.current()) {
        Session& s = *session_;
        if (f.atual != s.engine.current()) s.engine.reset(f.atual, false, now_s());
        if (s.local_control) s.local_control->pending_jump = f.atual;
    }
    last_seen_slide_ = f.atual;
}

void Loop::handle_decision(const matcher::Decision& d) {
    const double now = now_s();
    last_decision_ = LastDecision{d.rule, d.from, d.to, d.score, now};
    bool cloud = true;
    if (session_) {
        session_->last_activity = now;
        session_->woke_by_sound = false;
        cloud = !session_->local_control;
    }
    emit(json{{"type", "decision"},
              {"from", d.from},
              {"to", d.to},
              {"rule", d.rule},
              {"score", finite_or_null(d.score)},
              {"heard", d.heard},
              {"live", live_},
              {"latency_s", finite_or_null(round_to(d.latency, 2))}});
    if (!live_) return;
    const bool reading = session_ && session_->is_reading;
    double extra = 0.0;
    if (!reading && !cloud && local_delay_rule(d.rule))
        extra = local_extra_delay(tuning_.advance_delay_s);
    last_seen_slide_ = d.to;
    suppression_deadline_ = now + (reading ? 2.0 : 0.8) + extra;
    const uint64_t generation = gate_->generation.fetch_add(1) + 1;

    SlideChange job{.own_target = std::nullopt,
                    .reading_parts = {},
                    .position = nullptr,
                    .client = *client_,
                    .events = events_,
                    .failures = *failures_tx_,
                    .gate = gate_,
                    .generation = generation,
                    .delay = extra,
                    .from = d.from,
                    .to = d.to,
                    .reading = reading};
    if (session_) {
        job.reading_parts = session_->reading_parts;
        job.position = session_->position;
        // Holyrics' own slide number of the target (w + to - a), known once a passage's
        // anchor is; a sum that overflows gives none.
        if (const auto& anchor = session_->reading_anchor) {
            if (auto a = checked_sub(d.to, static_cast<int64_t>(anchor->first)))
                job.own_target = checked_add(anchor->second, *a);
        }
    }
    rt::spawn(ex_, slide_change_task(std::move(job)));
}

}  // namespace

// The run ends when `control->stop` is set or the events' receiver is gone. Cancelling
// the task does not cut it short: the pooled run ignores cancellation, so the task ends
// once the run has returned.
rt::Task<void> spawn_local_authorized(const asio::any_io_executor& ex, LocalStart start) {
    auto body = [](LocalStart s) -> asio::awaitable<void> {
        if (s.control->stop.load() || s.events.closed()) co_return;
        auto job = [s = std::move(s)]() mutable {
            local_ctc::run_local_blocking(
                s.config.model_path ? std::optional<std::filesystem::path>(*s.config.model_path)
                                    : std::nullopt,
                std::move(s.song), s.start_slide, true, std::move(s.bus), std::move(s.events),
                std::move(s.control));
            return true;
        };
        co_await call(std::move(job));
    };
    return rt::spawn(ex, body(std::move(start)));
}

asio::awaitable<void> run(Inputs inputs, rt::Receiver<Cmd> commands, EventCallback events,
                          Hooks hooks) {
    Loop loop(std::move(inputs), std::move(commands), std::move(events), std::move(hooks));
    co_await loop.run();
}

}  // namespace controller
