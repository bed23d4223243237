#include "platform/audio_pulse.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <utility>

namespace audio_pulse {

namespace {

// How long one request to the server may take.
constexpr pa_usec_t REQUEST_LIMIT_US = 5 * PA_USEC_PER_SEC;
// The fragment size asked of record streams; the server's default would hand
// audio over in bursts of seconds.
constexpr pa_usec_t FRAGMENT_US = 20 * PA_USEC_PER_MSEC;

std::string server_error(pa_context* ctx) {
    return std::string("erro do PulseAudio: ") + pa_strerror(pa_context_errno(ctx));
}

class MainloopLock {
  public:
    explicit MainloopLock(pa_threaded_mainloop* ml) : ml_(ml) { pa_threaded_mainloop_lock(ml_); }
    ~MainloopLock() { pa_threaded_mainloop_unlock(ml_); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

  private:
    pa_threaded_mainloop* ml_;
};

Format format_of(pa_sample_format_t f) {
    switch (f) {
        case PA_SAMPLE_U8:
            return Format::U8;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
            return Format::S32;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
            return Format::F32;
        default:  // 16-bit of either order, A-law, mu-law
            return Format::S16;
    }
}

pa_sample_format_t pa_format_of(Format f) {
    switch (f) {
        case Format::S32:
            return PA_SAMPLE_S32NE;
        case Format::F32:
            return PA_SAMPLE_FLOAT32NE;
        case Format::U8:
            return PA_SAMPLE_U8;
        case Format::S16:
            break;
    }
    return PA_SAMPLE_S16NE;
}

}  // namespace

struct Client::State {
    pa_threaded_mainloop* ml = nullptr;
    pa_context* ctx = nullptr;
    pa_stream* stream = nullptr;
    DataFn on_data;
    std::size_t frame_bytes = 1;
    std::vector<std::byte> pending;  // a partial frame carried to the next read

    ~State() {
        if (!ml) return;
        {
            MainloopLock lock(ml);
            if (stream) {
                pa_stream_set_read_callback(stream, nullptr, nullptr);
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_disconnect(stream);
                pa_stream_unref(stream);
            }
            if (ctx) {
                pa_context_set_state_callback(ctx, nullptr, nullptr);
                pa_context_disconnect(ctx);
            }
        }
        pa_threaded_mainloop_stop(ml);
        if (ctx) pa_context_unref(ctx);
        pa_threaded_mainloop_free(ml);
    }

    void signal() { pa_threaded_mainloop_signal(ml, 0); }

    // Waits, with the mainloop locked, until `done` holds, the connection
    // fails, or the request limit passes. True when `done` holds.
    template <class Done>
    bool wait(Done done) {
        struct Timer {
            State* state;
            bool expired = false;
        } timer{this};
        pa_time_event* event = pa_context_rttime_new(
            ctx, pa_rtclock_now() + REQUEST_LIMIT_US,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
                auto* t = static_cast<Timer*>(data);
                t->expired = true;
                t->state->signal();
            },
            &timer);
        bool ok = false;
        while (!(ok = done()) && !timer.expired && PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx))) {
            pa_threaded_mainloop_wait(ml);
        }
        if (event) pa_threaded_mainloop_get_api(ml)->time_free(event);
        return ok;
    }

    // Runs one introspection request and waits for its answer.
    template <class Result>
    std::expected<Result, std::string> request(pa_operation* op, const bool& done,
                                               const bool& failed, Result& result) {
        if (!op) return std::unexpected(server_error(ctx));
        const bool answered = wait([&] { return done; });
        if (!answered) pa_operation_cancel(op);
        pa_operation_unref(op);
        if (!answered) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx))) {
                return std::unexpected(server_error(ctx));
            }
            return std::unexpected(std::string("o PulseAudio não respondeu"));
        }
        if (failed) return std::unexpected(server_error(ctx));
        return std::move(result);
    }

    void deliver(const std::byte* data, std::size_t size) {
        if (pending.empty() && size % frame_bytes == 0) {
            on_data({data, size});
            return;
        }
        pending.insert(pending.end(), data, data + size);
        const std::size_t whole = pending.size() - pending.size() % frame_bytes;
        if (whole == 0) return;
        on_data({pending.data(), whole});
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
    }
};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::~Client() = default;

std::expected<std::unique_ptr<Client>, std::string> Client::connect() {
    auto st = std::make_unique<State>();
    st->ml = pa_threaded_mainloop_new();
    if (!st->ml) return std::unexpected(std::string("erro do PulseAudio: sem laço de eventos"));
    st->ctx = pa_context_new(pa_threaded_mainloop_get_api(st->ml), "Sambriquel");
    if (!st->ctx) return std::unexpected(std::string("erro do PulseAudio: sem contexto"));
    pa_context_set_state_callback(
        st->ctx, [](pa_context*, void* data) { static_cast<State*>(data)->signal(); }, st.get());
    if (pa_threaded_mainloop_start(st->ml) < 0) {
        return std::unexpected(std::string("erro do PulseAudio: o laço de eventos não iniciou"));
    }
    {
        MainloopLock lock(st->ml);
        if (pa_context_connect(st->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return std::unexpected(server_error(st->ctx));
        }
        pa_context* ctx = st->ctx;
        if (!st->wait([ctx] { return pa_context_get_state(ctx) == PA_CONTEXT_READY; })) {
            if (PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx))) {
                return std::unexpected(std::string("o PulseAudio não respondeu"));
            }
            return std::unexpected(server_error(ctx));
        }
    }
    return std::unique_ptr<Client>(new Client(std::move(st)));
}

namespace {

template <class Item>
struct Listing {
    Client::State* state = nullptr;
    std::vector<Item> items;
    bool done = false;
    bool failed = false;
};

// Marks the end of a listing; true while items are still coming.
template <class Item>
bool listing_item(Listing<Item>& l, int eol) {
    if (eol == 0) return true;
    if (eol < 0) l.failed = true;
    l.done = true;
    l.state->signal();
    return false;
}

std::string text_or_empty(const char* s) {
    return s ? s : "";
}

}  // namespace

std::expected<std::vector<Source>, std::string> Client::sources() {
    MainloopLock lock(state_->ml);
    Listing<Source> listing;
    listing.state = state_.get();
    pa_operation* op = pa_context_get_source_info_list(
        state_->ctx,
        [](pa_context*, const pa_source_info* i, int eol, void* data) {
            auto& l = *static_cast<Listing<Source>*>(data);
            if (!listing_item(l, eol) || !i) return;
            if (!pa_sample_spec_valid(&i->sample_spec)) return;
            l.items.push_back(Source{text_or_empty(i->name), text_or_empty(i->description),
                                     format_of(i->sample_spec.format), i->sample_spec.rate,
                                     i->sample_spec.channels, i->channel_map});
        },
        &listing);
    return state_->request(op, listing.done, listing.failed, listing.items);
}

std::expected<std::vector<Sink>, std::string> Client::sinks() {
    MainloopLock lock(state_->ml);
    Listing<Sink> listing;
    listing.state = state_.get();
    pa_operation* op = pa_context_get_sink_info_list(
        state_->ctx,
        [](pa_context*, const pa_sink_info* i, int eol, void* data) {
            auto& l = *static_cast<Listing<Sink>*>(data);
            if (!listing_item(l, eol) || !i) return;
            l.items.push_back(
                Sink{text_or_empty(i->description), text_or_empty(i->monitor_source_name)});
        },
        &listing);
    return state_->request(op, listing.done, listing.failed, listing.items);
}

std::expected<std::string, std::string> Client::default_source() {
    MainloopLock lock(state_->ml);
    struct Answer {
        State* state = nullptr;
        std::string name;
        bool done = false;
        bool failed = false;
    } answer;
    answer.state = state_.get();
    pa_operation* op = pa_context_get_server_info(
        state_->ctx,
        [](pa_context*, const pa_server_info* i, void* data) {
            auto& a = *static_cast<Answer*>(data);
            if (i) {
                a.name = text_or_empty(i->default_source_name);
            } else {
                a.failed = true;
            }
            a.done = true;
            a.state->signal();
        },
        &answer);
    return state_->request(op, answer.done, answer.failed, answer.name);
}

std::expected<void, std::string> Client::record(const Source& source, DataFn on_data) {
    MainloopLock lock(state_->ml);
    State& st = *state_;
    if (st.stream) return std::unexpected(std::string("erro do PulseAudio: captura já aberta"));
    const pa_sample_spec spec{pa_format_of(source.format), source.rate, source.channels};
    st.stream = pa_stream_new(st.ctx, "Sambriquel", &spec, &source.map);
    if (!st.stream) return std::unexpected(server_error(st.ctx));
    st.on_data = std::move(on_data);
    st.frame_bytes = pa_frame_size(&spec);

    pa_stream_set_state_callback(
        st.stream, [](pa_stream*, void* data) { static_cast<State*>(data)->signal(); }, &st);
    pa_stream_set_read_callback(
        st.stream,
        [](pa_stream* s, std::size_t, void* data) {
            auto* state = static_cast<State*>(data);
            for (;;) {
                const void* bytes = nullptr;
                std::size_t size = 0;
                if (pa_stream_peek(s, &bytes, &size) < 0 || size == 0) return;
                // A hole in the stream (no data for `size` bytes) is skipped.
                if (bytes) state->deliver(static_cast<const std::byte*>(bytes), size);
                pa_stream_drop(s);
            }
        },
        &st);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(FRAGMENT_US, &spec));
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(st.stream, source.name.c_str(), &attr, flags) < 0) {
        return std::unexpected(server_error(st.ctx));
    }
    pa_stream* stream = st.stream;
    const bool ready = st.wait([stream] {
        const auto s = pa_stream_get_state(stream);
        return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    if (ready && pa_stream_get_state(stream) == PA_STREAM_READY) return {};
    if (!ready && PA_CONTEXT_IS_GOOD(pa_context_get_state(st.ctx))) {
        return std::unexpected(std::string("o PulseAudio não respondeu"));
    }
    return std::unexpected(server_error(st.ctx));
}

}  // namespace audio_pulse
