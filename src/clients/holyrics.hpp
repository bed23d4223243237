// The presentation-program clients: the Holyrics API Server and the ProPresenter
// network API, behind one client value, one error type and one presentation record.
//
// Every call has a blocking form in `holyrics::sync` (for code already on the
// blocking pool) and an asynchronous form that runs it on the blocking pool.
// Call the blocking forms qualified: with a client argument, an unqualified
// name also finds the asynchronous form.
// Calls never retry; their errors begin with the action name or path and carry
// the access token masked. A reply whose body did not arrive whole fails as what
// happened to it: too large to read (an Api error, `grande_demais`), late (a Network
// error, `e_lenta_demais`), or cut off on the way (a Network error with the HTTP layer's
// words).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/net.hpp"
#include "lyrics/song.hpp"

namespace holyrics {

// Which presentation program is driven.
struct Projetor {
    enum Valor : uint8_t { Holyrics, ProPresenter };
    Valor valor = Holyrics;

    constexpr Projetor(Valor v = Holyrics) : valor(v) {}
    // "propresenter" (trimmed, ASCII case ignored) is ProPresenter; anything else Holyrics.
    static Projetor from_setting(std::string_view setting);
    friend constexpr bool operator==(Projetor, Projetor) = default;
};

// The failure of a call: no HTTP reply (Network), or a reply that is a refusal,
// an error or not the program's API (Api). The message is Portuguese.
class HolyricsError {
  public:
    enum class Variante : uint8_t { Network, Api };

    static HolyricsError network(std::string message) {
        return HolyricsError(Variante::Network, std::move(message));
    }
    static HolyricsError api(std::string message) {
        return HolyricsError(Variante::Api, std::move(message));
    }
    // An Api error that Holyrics gave in its permission-refusal form: an error object
    // carrying "request_status" or "unauthorized_actions". Its kind is "permission"
    // unless its message speaks of an invalid token.
    static HolyricsError recusa(std::string message) {
        HolyricsError e(Variante::Api, std::move(message));
        e.recusa_ = true;
        return e;
    }

    Variante variante() const { return variante_; }
    bool is_network() const { return variante_ == Variante::Network; }
    bool is_recusa() const { return recusa_; }
    // What the error displays: the message alone.
    const std::string& message() const { return message_; }
    // "offline", "token", "permission" or "api".
    std::string_view kind() const;

    friend bool operator==(const HolyricsError&, const HolyricsError&) = default;

  private:
    HolyricsError(Variante v, std::string m) : variante_(v), message_(std::move(m)) {}
    Variante variante_;
    std::string message_;
    bool recusa_ = false;
};

template <class T>
using Resultado = std::expected<T, HolyricsError>;
// An asynchronous call: it runs on the runtime's blocking pool.
template <class T>
using Tarefa = boost::asio::awaitable<Resultado<T>>;

struct Permissoes;

// A client of the configured presentation program; fixed once built. Copies
// share one HTTP transport.
struct HolyricsClient {
    Projetor projetor;
    std::string base;   // "http://" + host + ":" + port; empty when the host is unusable
    std::string api;    // base + "/api"
    std::string token;  // trimmed; may be empty
    net::HttpClient transport;

    // Builds the client; makes no request. A host that cannot be part of an
    // address (a "/", "?", "#" or "@", blanks inside, control characters, or an
    // empty one) gives a client whose every call fails as a network failure
    // with the connect reason. IPv6 literals are put in brackets.
    static HolyricsClient with(Projetor projetor, std::string_view host, uint16_t port,
                               std::string_view token, double timeout_s);

    bool host_ok() const { return !base.empty(); }

    // Asks Holyrics for the permissions a feature needs (Holyrics then shows the
    // operator a request) and reports which of `actions` are still refused.
    // ProPresenter: nothing is asked and nothing is missing.
    Tarefa<Permissoes> pedir_permissoes(std::vector<std::string> actions) const;
};

// The Portuguese reason for a request that got no HTTP reply.
std::string_view network_reason(const net::Failure& failure);
// Whether an error is a reply that began but did not arrive whole before the time limit:
// the program answers, too slowly. It is a Network error (kind "offline"), told apart from
// no answer at all.
bool e_lenta_demais(const HolyricsError& error);
// The text with the access token, and every "token=" value, masked as "***".
std::string redact(std::string_view text, std::string_view token);

// ---- Holyrics API Server --------------------------------------------------

// The fourteen actions the program uses, in catalogue order; the first five
// are required for following songs.
extern const std::vector<std::string> ACOES;
extern const std::vector<std::string> ACOES_NECESSARIAS;
// The fourteen names joined by commas, as the permission checks send them.
std::string lista_de_permissoes();

// An entry of Holyrics' media list.
struct MediaItem {
    std::string type;
    std::string key;  // verse_id for verses, song_id for songs, else the name
    // The item's display name ("name"; a song's title), and whether the reply left
    // out the id member of a song or verse: Holyrics' documented reply gives only the
    // item's own "id", its "type" and its "name".
    std::string name;
    bool sem_id = false;
    friend bool operator==(const MediaItem&, const MediaItem&) = default;
};

// The listed actions that a refusal value names, or nothing when the value
// carries no refusal list.
std::optional<std::vector<std::string>> nao_autorizadas(const nlohmann::json& error,
                                                        std::span<const std::string> actions);
// A refusal of `action` (a message that says "unauthorized", or an error in the refusal
// form) becomes the operator's instruction; anything else is kept.
HolyricsError sem_permissao(const HolyricsError& error, std::string_view action);

// What a permission request left refused, and Holyrics' request status.
struct Permissoes {
    std::vector<std::string> recusadas;
    std::string request_status;
    friend bool operator==(const Permissoes&, const Permissoes&) = default;
};

// ---- ProPresenter network API -----------------------------------------------

// The name in a "/version" reply that shows ProPresenter's signs (a "name" that holds
// "ProPresenter" in any case, or an "api_version" or "host_description" member; the name
// may then be empty), or nothing for any other reply: another program's port.
std::optional<std::string> propresenter_da_versao(const nlohmann::json& version);

// ---- Presentation on screen ------------------------------------------------

struct Presentation {
    std::optional<int64_t> slide_number;  // from 1; the verse for Holyrics Bible passages
    std::optional<int64_t> total_slides;
    std::optional<int64_t> orig_slide;  // Holyrics' own slide number of a Bible passage
    std::string id;
    std::string type;
    std::string name;
    std::vector<song::Slide> slides;
    bool propresenter = false;

    // The record of a Holyrics "GetCurrentPresentation" data value; never fails.
    static Presentation from_api(const nlohmann::json& data);
    bool is_bible() const;

    friend bool operator==(const Presentation&, const Presentation&) = default;
};

// True when a presentation name reads as a Bible reference.
bool looks_like_reference(std::string_view name);

// ---- Verse-slide position tracker -----------------------------------------

// One reading slide of a Bible passage shown by Holyrics.
struct ParteLeitura {
    uint64_t de = 0;      // first verse of the slide's verse group
    uint64_t ate = 0;     // last verse of the group
    uint64_t letras = 0;  // characters of the whole group text
    uint8_t parte = 1;    // this slide among the parts of its verse, from 1
    uint8_t partes = 1;   // parts of the verse
    friend bool operator==(const ParteLeitura&, const ParteLeitura&) = default;
};

// Maps (verse, Holyrics' own slide number) to (verse, part of the verse),
// learning verses cut into more parts than expected (up to 8).
class PosHolyrics {
  public:
    static PosHolyrics novo(std::span<const ParteLeitura> partes);
    std::pair<int64_t, uint8_t> ver(int64_t verso, std::optional<int64_t> own);

  private:
    uint8_t partes_de(int64_t verso) const;

    std::optional<std::pair<int64_t, int64_t>> last_seen_;
    std::map<int64_t, uint8_t> parts_per_verse_;
    std::map<int64_t, int64_t> first_slide_;
};

// ---- Blocking calls ----------------------------------------------------------

namespace sync {

Resultado<nlohmann::json> holyrics_call(const HolyricsClient& client, std::string_view action,
                                        const nlohmann::json& body);
// The required actions the token lacks. An error that is no refusal (a reply too large
// or too slow, a token Holyrics does not know) fails as it is, never as actions missing.
// ProPresenter: its "/version" must show the program's signs (`propresenter_da_versao`).
Resultado<std::vector<std::string>> holyrics_check_permissions(const HolyricsClient& client);
Resultado<Permissoes> pedir_permissoes(const HolyricsClient& client,
                                       std::span<const std::string> actions);
// Holyrics' media list; data that is not a list fails (it is no empty list).
Resultado<std::vector<MediaItem>> read_media_playlist(const HolyricsClient& client);

Resultado<nlohmann::json> propresenter_get_json(const HolyricsClient& client,
                                                std::string_view path);
Resultado<nlohmann::json> propresenter_send_json(const HolyricsClient& client,
                                                 std::string_view method, std::string_view path,
                                                 const nlohmann::json& body);

// Nothing on screen is an empty optional, not an error.
Resultado<std::optional<Presentation>> current_presentation(const HolyricsClient& client,
                                                            bool include_slides);
// A move Holyrics refuses in its refusal form fails with the operator's instruction;
// a move ProPresenter answers with 404 (past the last slide) fails.
Resultado<void> next_slide(const HolyricsClient& client);
Resultado<void> previous_slide(const HolyricsClient& client);
Resultado<void> go_to_slide(const HolyricsClient& client, int64_t slide);

}  // namespace sync

// ---- Asynchronous calls (the blocking ones, run on the blocking pool) -------

Tarefa<nlohmann::json> holyrics_call(HolyricsClient client, std::string action,
                                     nlohmann::json body);
Tarefa<std::vector<std::string>> holyrics_check_permissions(HolyricsClient client);
Tarefa<std::vector<MediaItem>> read_media_playlist(HolyricsClient client);
Tarefa<nlohmann::json> propresenter_get_json(HolyricsClient client, std::string path);
Tarefa<nlohmann::json> propresenter_send_json(HolyricsClient client, std::string method,
                                              std::string path, nlohmann::json body);
Tarefa<std::optional<Presentation>> current_presentation(HolyricsClient client,
                                                         bool include_slides);
Tarefa<void> next_slide(HolyricsClient client);
Tarefa<void> previous_slide(HolyricsClient client);
Tarefa<void> go_to_slide(HolyricsClient client, int64_t slide);

}  // namespace holyrics
