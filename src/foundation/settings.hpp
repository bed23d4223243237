// Settings, application folder, application log and the server address.
#pragma once

#include "foundation/matcher_config.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// The per-user application folder ($XDG_DATA_HOME or ~/.local/share, then
// "Sambriquel"), created on use. On its first creation the settings file of the
// program's former name is carried over once.
std::filesystem::path app_dir();

// The path app_dir() returns, from the environment alone: nothing is created or
// looked at on disk.
std::filesystem::path app_dir_path();

// Appends one time-stamped line to "sambriquel.log" in the application folder.
// Control characters in the message are escaped so that one call is one line, and
// bytes that are not UTF-8 are replaced by U+FFFD.
// Never fails towards the caller.
void app_log(std::string_view message);

// The local time as "%Y-%m-%d %H:%M:%S.mmm" (the application log's stamp).
std::string log_timestamp();

// Replaces `target` with `contents` so that a reader, or a crash at any moment, sees
// either the old file whole or the new one whole: a temporary file of a unique name in
// the same folder ("<target>.tmp.XXXXXX", locked while open), written, synced and
// renamed over the target. The file gets `mode`.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view contents, unsigned mode = 0600);

// The learned length, in characters, at which the presentation program cuts a verse
// into slides; 0: not learned.
struct Corte {
    uint64_t limite = 0;

    bool operator==(const Corte&) const = default;
};

// The operator's persistent configuration, stored whole in "settings.json".
struct Settings {
    std::string projetor = "holyrics";
    std::string host = "127.0.0.1";
    uint16_t port = 8091;
    std::string token;
    std::optional<std::string> device;  // none: the default input device
    std::optional<uint64_t> channel;    // none: the mean of all channels
    bool live = true;
    bool auto_start = true;
    bool onboarded = false;
    bool auto_update = true;
    std::string account_token;
    std::string device_id;
    nlohmann::json matcher = nlohmann::json::object();  // MatcherConfig overrides by key
    bool ensaio = false;
    std::string ensaio_desde;      // "%Y-%m-%d %H:%M" local, or empty
    std::vector<uint16_t> cultos;  // minutes of the week, oldest first
    bool use_cloud = false;
    bool send_logs = true;
    std::string versao_vista;
    bool modo_musica = true;
    bool modo_biblia = true;
    nlohmann::json enderecos = nlohmann::json::object();  // by program: {"host", "port"}
    std::string versao_biblia;
    Corte leitura_corte;

    bool operator==(const Settings&) const = default;

    static Settings defaults();

    // "settings.json" in the application folder (created when needed).
    static std::filesystem::path path();

    // Reads the settings file. A missing file gives the defaults; a file that cannot be
    // used at all is moved aside to "settings.json.rejeitado" (".rejeitado.2" and on
    // when earlier ones are there; the newest five are kept; one application-log line)
    // and the defaults are used. When the identifier of the installation is empty a new
    // one is made and the whole record saved; otherwise nothing is written. Temporary
    // files that interrupted saves left behind are removed first.
    static Settings load();

    // Writes the whole record atomically (file 0600). A failure is logged and given
    // back as a Portuguese text for the operator.
    std::expected<void, std::string> save() const;

    // The file's text: the 24 keys in order, pretty-printed, maps sorted by key.
    std::string to_text() const;

    // Strict reading of the file's text: one JSON object, each known key of its exact
    // type, unknown keys skipped, missing keys at their defaults, a repeated key
    // refused. The error says why, never quoting a value (the file holds tokens).
    static std::expected<Settings, std::string> from_text(std::string_view text);

    // The matcher's tuning: the defaults overlaid with `matcher` (all defaults when any
    // value there is unusable), then the rehearsal-mode values when `ensaio` is on.
    ::matcher::MatcherConfig matcher_config() const;
};

// A new identifier of this installation: "pc-" and 32 lowercase hexadecimal digits.
std::string new_device_id();

// A copy of an engine event without Bible text; follows, in `reading`, whether the item
// on screen is a Bible passage (set by "song_start" with `leitura` true, cleared by
// another "song_start" or by "song_stop").
nlohmann::json sem_texto_biblico(const nlohmann::json& event, std::atomic<bool>& reading);

// Writer of the per-day event logs: "logs/%Y-%m-%d.jsonl" in the application folder,
// one compact JSON record per line. One per process, shared by every event source.
class EventLog {
  public:
    // Creates the folder "logs" (a failure is ignored).
    EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Appends the event with its time stamp `ts` (local time); "status" and "level"
    // events are skipped. Never fails towards the caller.
    void write(const nlohmann::json& event);
    // The same at a given instant (the stamp and the day file both come from it).
    void write(const nlohmann::json& event, std::chrono::system_clock::time_point now);

    // True while the item on screen is a Bible passage.
    bool reading() const { return reading_.load(std::memory_order_relaxed); }

  private:
    std::mutex append_;
    std::atomic<bool> reading_{false};
};

}  // namespace settings

// Base address of the maker's server: SAMBRIQUEL_SERVER when set and not empty,
// else the built-in default (no trailing slash).
std::string server_base_url();
