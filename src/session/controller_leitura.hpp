// The Bible side of the live session, used by the session loop only: the start of a
// Bible passage shown by Holyrics, the step-by-step walk to a reading slide, and the
// tasks of Bible mode (version and citations), permissions and verse projection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/leitura.hpp"
#include "session/controller.hpp"

namespace controller {

// The Bible version the presentation program shows, shared with the citation callback.
struct SharedText {
    mutable std::mutex mutex;
    std::string text;

    std::string get() const {
        std::lock_guard lock(mutex);
        return text;
    }
    void set(std::string t) {
        std::lock_guard lock(mutex);
        text = std::move(t);
    }
};

// ---- Start of an item ----------------------------------------------------------------

// Why an item on screen did not start.
struct SemInicio {
    // The presentation program's failure when it did not answer while the item was read:
    // the item may be fine, and is tried again once the program answers. Empty when the
    // item cannot be followed as it is.
    std::optional<holyrics::HolyricsError> sem_resposta;
};

// ---- Start of a passage ------------------------------------------------------------

// What a Holyrics passage adds to its session.
struct ReadingStart {
    std::vector<holyrics::ParteLeitura> parts;
    std::string version;
    holyrics::PosHolyrics position;
    std::optional<std::pair<uint64_t, uint64_t>> reading_ref;
    std::optional<std::pair<int64_t, int64_t>> reading_seen;
    std::optional<std::pair<std::size_t, int64_t>> reading_anchor;
    bool cut_discovered = false;
};

// The `motivo` of a failed passage from its reason text.
std::string motivo_leitura(std::string_view reason);

// Records the failure of passage `name` at `now`; false when the same passage already
// failed less than 600 s before (it is then not reported again). One record per process.
bool falha_a_relatar(std::string_view name, rt::Clock::time_point now);

// Whether the reading data package is installed.
bool leitura_pronta();

// A reading slide's label: its first verse, and "(part/parts)" for a cut verse.
std::string rotulo(const std::vector<holyrics::ParteLeitura>& parts, std::size_t index,
                   int64_t number);

// Builds the reading slides of the Holyrics passage `p` and rewrites `p` to show them
// (slides, total, slide on screen, name). A passage that cannot be followed is reported
// here; Holyrics not answering is left to the caller. `cut_limit` is the session's
// limit in force, replaced by a limit found.
rt::asio::awaitable<std::expected<ReadingStart, SemInicio>> start_reading(
    holyrics::HolyricsClient client, holyrics::Presentation& p, uint64_t& cut_limit,
    EventCallback events, std::vector<std::string> secrets, rt::Clock::time_point now);

// ProPresenter's verse slides rewritten into lines of at most 7 words.
void reescrever_versos(std::vector<song::Slide>& slides);

// ---- The walk to a reading slide -------------------------------------------------

struct Walk {
    holyrics::HolyricsClient client;
    std::vector<holyrics::ParteLeitura> reading_parts;
    std::shared_ptr<SharedPos> position;
    std::optional<int64_t> own_target;
    // The newest move's number, and this move's: the walk stops once a newer one started.
    const std::atomic<uint64_t>* generation = nullptr;
    uint64_t mine = 0;
    int64_t from = 0;
    int64_t to = 0;
};

// Steps Holyrics one slide at a time to the target reading slide. true: reached; false:
// a newer move started (nothing to report); an error: the move failed or gave up.
rt::asio::awaitable<std::expected<bool, std::string>> walk_reading(Walk walk);

// ---- Tasks -------------------------------------------------------------------------

using StartPreaching = decltype(Hooks::start_preaching);

// The citation completion callback: adds the version, the verse text and whether the
// verse can be projected to each "citacao" event, then passes every event on.
EventCallback completar_citacoes(std::shared_ptr<SharedText> version, EventCallback events,
                                 bool pode_projetar);

// Picks the version on screen and starts the preaching mode with the completion callback.
rt::asio::awaitable<void> bible_mode_task(holyrics::HolyricsClient client,
                                          std::shared_ptr<SharedText> version,
                                          std::shared_ptr<pregacao::Controle> preaching,
                                          EventCallback events,
                                          std::shared_ptr<audio::AudioBus> bus,
                                          StartPreaching start);

// Asks Holyrics for the Bible actions until none is missing, reporting each change.
rt::asio::awaitable<void> permission_task(holyrics::HolyricsClient client, EventCallback events,
                                          std::shared_ptr<pregacao::Controle> preaching);

// Projects a cited verse and the rest of its chapter.
rt::asio::awaitable<void> verse_task(holyrics::HolyricsClient client, EventCallback events,
                                     uint32_t livro, uint32_t cap, uint32_t verso);

}  // namespace controller
