// A private PulseAudio server for the tests: its own runtime folder and home,
// a native socket in a temporary folder, no desktop session needed (also as
// root). While it lives, PULSE_SERVER points the program's client at it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "testkit.hpp"

namespace testkit {

// Runs a program with an argument list; gives its exit status and standard output.
struct CommandResult {
    int status = -1;
    std::string out;
};
CommandResult run_command(const std::vector<std::string>& argv);

class PulseDaemon {
  public:
    // Starts the server (with a null sink "Fones", whose monitor source is
    // "Monitor of Fones", unless `with_sink` is off);
    // nullptr when it does not come up within 10 seconds (the log is printed).
    static std::unique_ptr<PulseDaemon> start(bool with_sink = true);
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    const std::filesystem::path& dir() const { return dir_.path(); }

    // pactl against this server; the output, or nullopt when it failed.
    std::optional<std::string> pactl(const std::vector<std::string>& args) const;
    // Loads a module; its index, or nullopt.
    std::optional<std::uint32_t> load_module(const std::string& name,
                                             const std::string& args) const;
    bool unload_module(std::uint32_t index) const;
    // Names of the sources that record streams are attached to right now.
    std::vector<std::string> recording_sources() const;

  private:
    PulseDaemon() = default;

    TempDir dir_;
    pid_t pid_ = -1;
    std::unique_ptr<ScopedEnv> server_env_;
    std::unique_ptr<ScopedEnv> cookie_env_;
};

// A source fed through a FIFO (module-pipe-source) in the given sample format
// ("s16le", "s32le", "float32le", "u8"), rate and channel count.
class PipeSource {
  public:
    PipeSource(const PulseDaemon& daemon, std::string name, std::string description,
               std::string format, unsigned rate, unsigned channels);
    ~PipeSource();
    PipeSource(const PipeSource&) = delete;
    PipeSource& operator=(const PipeSource&) = delete;

    bool loaded() const { return module_.has_value(); }
    // Writes raw bytes to the FIFO without waiting (what does not fit is lost);
    // false when the source is gone.
    bool write(std::span<const std::byte> bytes);
    // Removes the source from the server, as an unplugged device.
    void unload();

  private:
    const PulseDaemon& daemon_;
    std::optional<std::uint32_t> module_;
    int fd_ = -1;
};

// Feeds a source in real time, in blocks of 20 ms: a 440 Hz tone of the given
// amplitude on one channel, silence on the others.
class ToneFeeder {
  public:
    ToneFeeder(PipeSource& source, std::string format, unsigned rate, unsigned channels,
               unsigned tone_channel, double amplitude);
    ~ToneFeeder() { stop(); }
    ToneFeeder(const ToneFeeder&) = delete;
    ToneFeeder& operator=(const ToneFeeder&) = delete;
    void stop();

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Polls `pred` every 10 ms until it holds or `limit` passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testkit
