#include "listening/preview.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>

namespace preview {

namespace {

constexpr auto LEVEL_PERIOD = std::chrono::milliseconds(100);
constexpr float PREVIEW_SECONDS = 1.0f;

}  // namespace

void stop_preview(PreviewSlot& slot) {
    std::unique_ptr<RunningPreview> running;
    {
        std::lock_guard lock(slot.mutex);
        running = std::move(slot.running);
    }
    // Stopping waits for the capture thread: outside the lock.
    running.reset();
}

rt::asio::awaitable<nlohmann::ordered_json> list_devices() {
    auto devices = nlohmann::ordered_json::array();
    try {
        const auto list = co_await rt::blocking([] { return audio::list_devices(); });
        for (const auto& d : list) {
            nlohmann::ordered_json entry;
            entry["label"] = d.label;
            entry["name"] = d.name;
            entry["kind"] = d.kind;
            entry["channels"] = d.channels;
            devices.push_back(std::move(entry));
        }
    } catch (const boost::system::system_error&) {
        throw;  // cancellation of the command's task
    } catch (const std::exception&) {
        devices = nlohmann::ordered_json::array();
    }
    co_return devices;
}

std::optional<std::size_t> parse_channel(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return static_cast<std::size_t>(value);
}

nlohmann::json level_event(const audio::AudioBus& bus, audio::ChannelMeter& meter) {
    const auto& held = meter.update(bus.channel_levels());
    const float level = bus.current_rms();
    const auto suggest = audio::suggest_channel(held);

    nlohmann::json channels = nlohmann::json::array();
    for (float h : held) channels.push_back(static_cast<double>(h));
    nlohmann::json event;
    event["type"] = "level";
    event["level"] = std::isfinite(level) ? nlohmann::json(static_cast<double>(level)) : nullptr;
    event["channels"] = std::move(channels);
    event["suggest"] = suggest ? nlohmann::json(*suggest) : nullptr;
    return event;
}

rt::asio::awaitable<void> preview_level_loop(Emit emit, std::shared_ptr<audio::AudioBus> bus) {
    audio::ChannelMeter meter;
    for (;;) {
        while (bus->pop()) {
        }
        emit(level_event(*bus, meter));
        co_await rt::sleep(LEVEL_PERIOD);
    }
}

rt::asio::awaitable<nlohmann::json> start_preview(std::shared_ptr<PreviewSlot> slot,
                                                  SessionRuns session_runs, Emit emit,
                                                  std::optional<std::string> device,
                                                  std::optional<std::string> channel) {
    stop_preview(*slot);
    if (session_runs()) co_return nullptr;

    const auto chosen = parse_channel(channel);
    auto bus = audio::AudioBus::create(PREVIEW_SECONDS);
    std::optional<std::string> label;
    if (device && !device->empty()) label = std::move(device);

    // The pool hands results back through a default value: hence the optional.
    // The job only refers to this frame, which outlives it: g++ 12 destroys a
    // callable handed through co_await twice, harmless only for trivial ones.
    auto open = [&bus, &label, &chosen] {
        return std::optional(audio::start_capture(bus, label, chosen));
    };
    std::optional<std::expected<audio::Capture, std::string>> opened;
    try {
        opened = co_await rt::blocking(open);
    } catch (const boost::system::system_error&) {
        throw;  // cancellation of the command's task
    } catch (const std::exception&) {
        co_return nullptr;
    }
    if (!opened) co_return nullptr;
    auto& capture = *opened;
    if (!capture) {
        emit(nlohmann::json{{"type", "preview_error"}, {"msg", capture.error()}});
        co_return nullptr;
    }

    // Opening took a while: a session may have started meanwhile. It wins, and
    // this capture is dropped (after the lock is released).
    auto running = std::make_unique<RunningPreview>(std::move(*capture), rt::Task<void>());
    const auto executor = co_await rt::asio::this_coro::executor;
    {
        std::lock_guard lock(slot->mutex);
        if (!session_runs()) {
            running->level_task = rt::spawn(executor, preview_level_loop(emit, bus));
            std::swap(slot->running, running);
        }
    }
    running.reset();  // the test replaced, or the one a session made unwanted
    co_return nullptr;
}

}  // namespace preview
