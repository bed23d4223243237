// The audio test of the settings page and the wizard: the device list and a
// preview of one device's levels, sent to the windows about ten times a second.
// The shell wires these bodies to its commands and hands them its preview slot,
// a look at its session slot and its event emitter.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/rt.hpp"
#include "listening/audio.hpp"

namespace preview {

// Sends one event to every window (the shell's emit_ui_event with its handle).
using Emit = std::function<void(const nlohmann::json&)>;

// The running audio test. Dropping it cancels the level task and stops the device.
struct RunningPreview {
    RunningPreview(audio::Capture capture, rt::Task<void> level_task)
        : capture(std::move(capture)), level_task(std::move(level_task)) {}
    ~RunningPreview() { level_task.cancel(); }
    RunningPreview(const RunningPreview&) = delete;
    RunningPreview& operator=(const RunningPreview&) = delete;

    audio::Capture capture;
    rt::Task<void> level_task;
};

// The shell's preview slot: at most one running test, behind its mutex.
struct PreviewSlot {
    std::mutex mutex;
    std::unique_ptr<RunningPreview> running;
};

// Tells whether a live session runs (locks the shell's session slot briefly).
// It is called with the preview slot locked: the lock order is preview slot,
// then session slot. Switching the assistant on must therefore put its session
// into the slot before it calls stop_preview, and not hold the session slot
// while it does.
using SessionRuns = std::function<bool()>;

// Takes the running test out of the slot and stops it. Nothing when empty.
void stop_preview(PreviewSlot& slot);

// The command `list_devices`: [{"label", "name", "kind", "channels"}, ...] in
// the platform's order, members in that order; [] when listing failed.
rt::asio::awaitable<nlohmann::ordered_json> list_devices();

// The `channel` argument: digits with at most one leading "+", fitting 64 bits;
// anything else (absent, "all", blanks, signs, too large) is no channel.
std::optional<std::size_t> parse_channel(const std::optional<std::string>& text);

// The command `start_preview`: stops the running test, then (unless a session
// runs) opens `device` (a label, or the default input when absent or empty) on a
// hub of its own and starts the level loop. Problems go out as a
// "preview_error" event; the result is always null.
rt::asio::awaitable<nlohmann::json> start_preview(std::shared_ptr<PreviewSlot> slot,
                                                  SessionRuns session_runs, Emit emit,
                                                  std::optional<std::string> device,
                                                  std::optional<std::string> channel);

// Every 100 ms: discards the hub's chunks and sends {"type": "level", "level",
// "channels", "suggest"}. Runs until its task is cancelled.
rt::asio::awaitable<void> preview_level_loop(Emit emit, std::shared_ptr<audio::AudioBus> bus);

// One round's event from the hub and the loop's meter.
nlohmann::json level_event(const audio::AudioBus& bus, audio::ChannelMeter& meter);

}  // namespace preview
